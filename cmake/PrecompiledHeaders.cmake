# Precompiled headers: the heavy library headers (JSON, fmt, spdlog, GoogleTest and the
# standard library's largest) are parsed once per build instead of once per source.
#
# GCC takes a precompiled header only when the code-generation flags (-fPIC for the
# libraries, -fPIE for the programs, -fopenmp) and the macros its headers look at match
# those it was built with, so there are two: one for the libraries under src/ and one for
# the test programs, each built by a small target of its own and reused by every target
# whose flags match. A target that does not match still compiles correctly, with
# -Winvalid-pch saying so.
#
# -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without them; like the fuzz build, that
# build also catches a source that lacks an #include of its own.

set(VELKARO_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstring>
  <expected> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
  <span> <sstream> <string> <string_view> <thread> <unordered_map> <utility> <vector>)
# util/fmt_shared.h before the logger: its templates call the formatting engine.
set(VELKARO_PCH_LIBRARY_HEADERS
  <nlohmann/json.hpp> <fmt/format.h> [["util/fmt_shared.h"]] <spdlog/spdlog.h>)
# Written into the header as they stand, found through the src/ include folder.
set(VELKARO_PCH_PROJECT_HEADERS [["util/result.h"]] [["util/json.h"]] [["util/log.h"]])

# velkaro_pch_donor(name HEADERS ... LIBS ... [EXECUTABLE]): the target that builds a
# precompiled header of HEADERS with the usage requirements of LIBS.
function(velkaro_pch_donor name)
  cmake_parse_arguments(P "EXECUTABLE" "" "HEADERS;LIBS" ${ARGN})
  set(_stub ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  if(P_EXECUTABLE)
    file(CONFIGURE OUTPUT ${_stub} CONTENT "int main() { return 0; }\n")
    add_executable(${name} ${_stub})
  else()
    file(CONFIGURE OUTPUT ${_stub} CONTENT "namespace { [[maybe_unused]] int ${name}_unused; }\n")
    add_library(${name} STATIC ${_stub})
  endif()
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
endfunction()

# velkaro_pch_reuse_in(donor folder SKIP targets...): every static library defined in
# `folder` or below, but the SKIP ones and those built with OpenMP, reuses the donor's
# precompiled header.
function(velkaro_pch_reuse_in donor folder)
  cmake_parse_arguments(R "" "" "SKIP" ${ARGN})
  get_property(_targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    if(_t STREQUAL donor OR _t IN_LIST R_SKIP)
      continue()
    endif()
    get_target_property(_type ${_t} TYPE)
    get_target_property(_libs ${_t} LINK_LIBRARIES)
    if(NOT _type STREQUAL "STATIC_LIBRARY" OR "OpenMP::OpenMP_CXX" IN_LIST _libs)
      continue()
    endif()
    set_property(TARGET ${_t} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM ${donor})
  endforeach()
  get_property(_subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subfolders)
    velkaro_pch_reuse_in(${donor} ${_sub} SKIP ${R_SKIP})
  endforeach()
endfunction()
