# Unity builds: the C++ sources of each target are compiled in batches, one translation
# unit per batch, so that the heavy headers (JSON, fmt, spdlog, GoogleTest) are parsed and
# their inline code generated once per batch instead of once per file.
#
# CMake's own UNITY_BUILD writes absolute paths into its batch files, which would give
# every clone and worktree different sources and so no shared ccache hits. The batch files
# here include their sources by a path relative to the batch file, which is the same in
# every checkout whose build folder sits at the same place inside it.
#
#   VELKARO_UNITY        ON by default; OFF compiles every file alone
#   VELKARO_UNITY_BATCH  sources per batch (default 8)
#
# cmake/unity_batches.py chooses the batches: two sources share one only when neither names
# what the other declares for itself (see there). A source also stays alone when it has
# compile properties of its own, is generated, or is listed in VELKARO_UNITY_ALONE. A
# target whose property VELKARO_NO_UNITY is true is left as it is. Debug information is
# unchanged: a batch's code keeps the file and line of the source it came from.

option(VELKARO_UNITY "Compile each target's sources in batches" ON)
set(VELKARO_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
set(_velkaro_unity_script ${CMAKE_CURRENT_LIST_DIR}/unity_batches.py)
if(VELKARO_UNITY)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    message(STATUS "No Python 3: every source is compiled alone")
    set(VELKARO_UNITY OFF)
  endif()
endif()

# Paths relative to the source tree, for a clash the batching script does not see.
set(VELKARO_UNITY_ALONE)

function(_velkaro_unity_collect_targets dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    _velkaro_unity_collect_targets(${_sub} _sub_targets)
    list(APPEND _targets ${_sub_targets})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)

function(velkaro_unity_target target)
  get_target_property(_type ${target} TYPE)
  if(NOT _type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(_skip ${target} VELKARO_NO_UNITY)
  if(_skip)
    return()
  endif()
  get_target_property(_src_dir ${target} SOURCE_DIR)
  get_target_property(_bin_dir ${target} BINARY_DIR)
  get_target_property(_sources ${target} SOURCES)
  set(_alone_abs)
  foreach(_a IN LISTS VELKARO_UNITY_ALONE)
    list(APPEND _alone_abs ${CMAKE_SOURCE_DIR}/${_a})
  endforeach()

  set(_kept)
  set(_batched)
  foreach(_s IN LISTS _sources)
    if(_s MATCHES "\\$<" OR NOT _s MATCHES "\\.(cpp|cc|cxx)$")
      list(APPEND _kept ${_s})
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH _s BASE_DIRECTORY ${_src_dir} NORMALIZE OUTPUT_VARIABLE _abs)
    set(_own_props FALSE)
    foreach(_p GENERATED COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
        SKIP_UNITY_BUILD_INCLUSION OBJECT_DEPENDS)
      get_source_file_property(_v ${_s} DIRECTORY ${_src_dir} ${_p})
      if(_v)
        set(_own_props TRUE)
      endif()
    endforeach()
    if(_own_props OR _abs IN_LIST _alone_abs OR NOT _abs MATCHES "^${CMAKE_SOURCE_DIR}/")
      list(APPEND _kept ${_s})
    else()
      list(APPEND _batched ${_abs})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _batched)
  list(LENGTH _batched _count)
  if(_count LESS 2)
    return()
  endif()
  list(SORT _batched)

  # The batches: cmake/unity_batches.py keeps apart sources whose file-local names clash.
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${_velkaro_unity_script} ${VELKARO_UNITY_BATCH}
      ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests -- ${_batched}
    OUTPUT_VARIABLE _lines RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "unity batches of ${target}: ${_velkaro_unity_script} failed")
  endif()
  string(REPLACE ";" "|" _lines "${_lines}")
  string(REPLACE "\n" ";" _lines "${_lines}")

  set(_unity_dir ${_bin_dir}/velkaro_unity/${target})
  set(_new_sources ${_kept})
  set(_index 0)
  set(_check_batches)
  foreach(_line IN LISTS _lines)
    string(REPLACE "|" ";" _members "${_line}")
    list(LENGTH _members _n)
    if(_n EQUAL 0)
      continue()
    elseif(_n EQUAL 1)
      list(APPEND _new_sources ${_members})
      continue()
    endif()
    set(_content "// Compiled as one translation unit (cmake/UnityBuild.cmake).\n")
    foreach(_abs IN LISTS _members)
      file(RELATIVE_PATH _rel ${_unity_dir} ${_abs})
      string(APPEND _content "#include \"${_rel}\"\n")
    endforeach()
    velkaro_write_if_changed(${_unity_dir}/batch_${_index}.cpp "${_content}")
    # GCC takes the included sources for headers and warns that their types use the
    # anonymous namespace (-Wsubobject-linkage), which in a source of its own is fine.
    set_source_files_properties(${_unity_dir}/batch_${_index}.cpp TARGET_DIRECTORY ${target}
      PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
    list(APPEND _new_sources ${_unity_dir}/batch_${_index}.cpp)
    list(APPEND _check_batches "${_line}")
    math(EXPR _index "${_index} + 1")
  endforeach()
  if(_index EQUAL 0)
    return()
  endif()

  # The batches were chosen from the sources as they were at configure time. Before the
  # target compiles, a check re-reads the batched sources that changed since; when an edit
  # made two of them clash (a new file-local helper, say), it fails and has CMake choose
  # again on the next build, so that no batch compiles with a helper hiding another's.
  set(_stamp ${_unity_dir}/checked.stamp)
  add_custom_command(OUTPUT ${_stamp}
    COMMAND ${Python3_EXECUTABLE} ${_velkaro_unity_script} --check ${_stamp}
      ${_velkaro_unity_reconfigure} ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests
      -- ${_check_batches}
    DEPENDS ${_batched} ${_velkaro_unity_script}
    COMMENT "Checking the unity batches of ${target}"
    VERBATIM)
  add_custom_target(${target}_unity_check DEPENDS ${_stamp})
  add_dependencies(${target} ${target}_unity_check)
  set_property(TARGET ${target} PROPERTY SOURCES ${_new_sources})
  # A batch includes its sources, so ninja's header dependencies rebuild it when one of
  # them changes; a source added or removed re-runs CMake through CONFIGURE_DEPENDS.
endfunction()

# Applies the unity build to every target defined under `dir` (call it last, at the top).
function(velkaro_unity_all dir)
  if(NOT VELKARO_UNITY)
    return()
  endif()
  # Touched by a failed batch check, so that the next build runs CMake again.
  set(_velkaro_unity_reconfigure ${CMAKE_BINARY_DIR}/velkaro_unity_rebatch)
  if(NOT EXISTS ${_velkaro_unity_reconfigure})
    file(WRITE ${_velkaro_unity_reconfigure} "")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${_velkaro_unity_reconfigure})
  _velkaro_unity_collect_targets(${dir} _all)
  foreach(_t IN LISTS _all)
    velkaro_unity_target(${_t})
  endforeach()
endfunction()
