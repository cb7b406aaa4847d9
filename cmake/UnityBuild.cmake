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
# what the other declares for itself (see there), and only with the same compile options
# (a source's own COMPILE_OPTIONS, such as -O3, go to its batch). A source also stays alone
# when it has other compile properties of its own, is generated, or is listed in
# VELKARO_UNITY_ALONE. A target whose property VELKARO_NO_UNITY is true is left as it is.
# The script runs once for all targets at configure time. Debug information is unchanged:
# a batch's code keeps the file and line of the source it came from.

option(VELKARO_UNITY "Compile each target's sources in batches" ON)
set(VELKARO_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
set(_velkaro_unity_script ${CMAKE_CURRENT_LIST_DIR}/unity_batches.py)
if(VELKARO_UNITY)
  find_package(Python3 COMPONENTS Interpreter)
  if(NOT Python3_Interpreter_FOUND)
    message(STATUS "No Python 3: every source is compiled alone")
    set(VELKARO_UNITY OFF)
  else()
    # The interpreter itself, not a version manager's shim in front of it (which costs a
    # tenth of a second at each of the script's runs), without the site packages it
    # does not use.
    execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
      OUTPUT_VARIABLE _velkaro_unity_python OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0 OR NOT EXISTS "${_velkaro_unity_python}")
      set(_velkaro_unity_python ${Python3_EXECUTABLE})
    endif()
    set(_velkaro_unity_python ${_velkaro_unity_python} -S)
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

# The first pass over a target: which of its sources are batched, in groups of equal
# compile options. Adds the groups to the global request list; the rest stay as they are.
function(_velkaro_unity_plan target)
  get_target_property(_type ${target} TYPE)
  if(NOT _type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  get_target_property(_skip ${target} VELKARO_NO_UNITY)
  if(_skip)
    return()
  endif()
  get_target_property(_src_dir ${target} SOURCE_DIR)
  get_target_property(_sources ${target} SOURCES)
  set(_alone_abs)
  foreach(_a IN LISTS VELKARO_UNITY_ALONE)
    list(APPEND _alone_abs ${CMAKE_SOURCE_DIR}/${_a})
  endforeach()

  # Sources whose only property of their own is a list of compile options are batched with
  # those of the same options; a batch file takes its members' options.
  set(_kept)
  set(_keys)
  foreach(_s IN LISTS _sources)
    if(_s MATCHES "\\$<" OR NOT _s MATCHES "\\.(cpp|cc|cxx)$")
      list(APPEND _kept ${_s})
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH _s BASE_DIRECTORY ${_src_dir} NORMALIZE OUTPUT_VARIABLE _abs)
    set(_own_props FALSE)
    foreach(_p GENERATED COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
        SKIP_UNITY_BUILD_INCLUSION OBJECT_DEPENDS)
      get_source_file_property(_v ${_s} DIRECTORY ${_src_dir} ${_p})
      if(_v)
        set(_own_props TRUE)
      endif()
    endforeach()
    get_source_file_property(_options ${_s} DIRECTORY ${_src_dir} COMPILE_OPTIONS)
    if(NOT _options)
      set(_options "")
    endif()
    if(_own_props OR _abs IN_LIST _alone_abs OR NOT _abs MATCHES "^${CMAKE_SOURCE_DIR}/")
      list(APPEND _kept ${_s})
      continue()
    endif()
    string(MD5 _key "${_options}")
    if(NOT _key IN_LIST _keys)
      list(APPEND _keys ${_key})
      set(_group_${_key})
      set_property(GLOBAL PROPERTY VELKARO_UNITY_OPTIONS_${target}_${_key} "${_options}")
    endif()
    list(APPEND _group_${_key} ${_abs})
  endforeach()

  set(_requests)
  foreach(_key IN LISTS _keys)
    list(REMOVE_DUPLICATES _group_${_key})
    list(LENGTH _group_${_key} _count)
    if(_count LESS 2)
      list(APPEND _kept ${_group_${_key}})
      continue()
    endif()
    list(SORT _group_${_key})
    list(JOIN _group_${_key} "|" _members)
    list(APPEND _requests "${target}:${_key}\t${_members}")
  endforeach()
  if(NOT _requests)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY VELKARO_UNITY_TARGETS ${target})
  set_property(GLOBAL PROPERTY VELKARO_UNITY_KEPT_${target} "${_kept}")
  set_property(GLOBAL APPEND PROPERTY VELKARO_UNITY_REQUESTS ${_requests})
endfunction()

# The second pass: the target's sources become its batch files (each with its group's
# options) and the sources left alone. `_lines` are the script's answers for the target.
function(_velkaro_unity_apply target)
  get_target_property(_bin_dir ${target} BINARY_DIR)
  get_property(_new_sources GLOBAL PROPERTY VELKARO_UNITY_KEPT_${target})
  get_property(_lines GLOBAL PROPERTY VELKARO_UNITY_BATCHES_${target})
  set(_unity_dir ${_bin_dir}/velkaro_unity/${target})
  set(_index 0)
  set(_check_batches)
  set(_batched)
  string(LENGTH "${target}:" _prefix)
  foreach(_line IN LISTS _lines)
    string(FIND "${_line}" "\t" _tab)
    math(EXPR _key_length "${_tab} - ${_prefix}")
    string(SUBSTRING "${_line}" ${_prefix} ${_key_length} _key)
    math(EXPR _from "${_tab} + 1")
    string(SUBSTRING "${_line}" ${_from} -1 _joined)
    string(REPLACE "|" ";" _members "${_joined}")
    list(APPEND _batched ${_members})
    list(LENGTH _members _n)
    if(_n EQUAL 1)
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
    get_property(_options GLOBAL PROPERTY VELKARO_UNITY_OPTIONS_${target}_${_key})
    set_source_files_properties(${_unity_dir}/batch_${_index}.cpp TARGET_DIRECTORY ${target}
      PROPERTIES COMPILE_OPTIONS "-Wno-subobject-linkage;${_options}")
    list(APPEND _new_sources ${_unity_dir}/batch_${_index}.cpp)
    list(APPEND _check_batches "${_joined}")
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
    COMMAND ${_velkaro_unity_python} ${_velkaro_unity_script} --check ${_stamp}
      ${_velkaro_unity_reconfigure} --manifest ${_velkaro_unity_manifest}
      ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests -- ${_check_batches}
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
    _velkaro_unity_plan(${_t})
  endforeach()

  # One run of the script chooses the batches of every group, reading each header once.
  get_property(_requests GLOBAL PROPERTY VELKARO_UNITY_REQUESTS)
  if(NOT _requests)
    return()
  endif()
  set(_velkaro_unity_manifest ${CMAKE_BINARY_DIR}/velkaro_unity_sources.txt)
  set(_request_file ${CMAKE_BINARY_DIR}/velkaro_unity_requests.txt)
  list(JOIN _requests "\n" _request_text)
  file(WRITE ${_request_file} "${_request_text}\n")
  execute_process(
    COMMAND ${_velkaro_unity_python} ${_velkaro_unity_script} --plan ${VELKARO_UNITY_BATCH}
      ${_request_file} ${_velkaro_unity_manifest} ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests
    OUTPUT_VARIABLE _lines RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "unity batches: ${_velkaro_unity_script} failed")
  endif()
  string(REPLACE ";" "|" _lines "${_lines}")
  string(REPLACE "\n" ";" _lines "${_lines}")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^([^:]+):")
      set_property(GLOBAL APPEND PROPERTY VELKARO_UNITY_BATCHES_${CMAKE_MATCH_1}
        "${_line}")
    endif()
  endforeach()
  get_property(_targets GLOBAL PROPERTY VELKARO_UNITY_TARGETS)
  foreach(_t IN LISTS _targets)
    _velkaro_unity_apply(${_t})
  endforeach()
endfunction()
