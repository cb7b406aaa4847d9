# The JSON library's header without its user-defined literals ("..."_json, "..."_json_pointer).
#
# Those two are inline functions, not templates, so the whole parser, lexer and value type of
# nlohmann::json (which this code base does not use: Json is ordered_json) is instantiated
# at the end of every translation unit that includes the header, used or not; through the
# precompiled headers that was about a quarter of a second for every unit of the build.
# Nothing here writes those literals: build a value with Json::parse or an initializer list.
#
# The copy, written into the build folder when CMake runs, is found before the installed one
# by everything that links nlohmann_json::nlohmann_json; the library's other headers are the
# installed ones. When the installed header has no such block (another layout or version),
# it is used as it is.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)

function(velkaro_json_without_literals)
  get_target_property(_dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  find_file(VELKARO_NLOHMANN_JSON_HPP nlohmann/json.hpp HINTS ${_dirs} NO_CACHE)
  if(NOT VELKARO_NLOHMANN_JSON_HPP)
    return()
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${VELKARO_NLOHMANN_JSON_HPP})
  file(READ ${VELKARO_NLOHMANN_JSON_HPP} _text)
  set(_open "inline namespace literals\n{\ninline namespace json_literals\n{\n")
  set(_close "}  // namespace json_literals\n}  // namespace literals\n")
  set(_global_open "#if JSON_USE_GLOBAL_UDLS\n")
  set(_global_close "#endif\n")
  string(FIND "${_text}" "${_open}" _a)
  string(FIND "${_text}" "${_close}" _b)
  string(FIND "${_text}" "${_global_open}" _c REVERSE)
  if(_a LESS 0 OR _b LESS _a OR _c LESS _b)
    message(STATUS "The JSON library's header keeps its literals (no known block in ${VELKARO_NLOHMANN_JSON_HPP})")
    return()
  endif()
  string(SUBSTRING "${_text}" ${_c} -1 _after_c)
  string(FIND "${_after_c}" "${_global_close}" _d)
  if(_d LESS 0)
    return()
  endif()
  string(LENGTH "${_close}" _close_len)
  string(LENGTH "${_global_close}" _global_close_len)
  math(EXPR _b_end "${_b} + ${_close_len}")
  math(EXPR _d_end "${_c} + ${_d} + ${_global_close_len}")
  math(EXPR _middle_len "${_c} - ${_b_end}")
  string(SUBSTRING "${_text}" 0 ${_a} _head)
  string(SUBSTRING "${_text}" ${_b_end} ${_middle_len} _middle)
  string(SUBSTRING "${_text}" ${_d_end} -1 _tail)
  set(_dir ${CMAKE_BINARY_DIR}/velkaro_json)
  velkaro_write_if_changed(${_dir}/nlohmann/json.hpp
    "// ${VELKARO_NLOHMANN_JSON_HPP} without its literal operators (cmake/JsonHeader.cmake).\n#pragma GCC system_header\n${_head}${_middle}${_tail}")
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM BEFORE INTERFACE ${_dir})
endfunction()

velkaro_json_without_literals()
