# Turns a JSON file the pages keep into a C++ string literal the back end reads, so that
# both use one table:
#
#     cmake -DIN=<file.json> -DOUT=<file.inc> -DNAME=<identifier> -P cmake/json_literal.cmake
#
# writes `inline constexpr std::string_view <NAME> = R"json(<the file>)json";` (only when it
# changed). A file that is not JSON, or that holds the literal's closing mark, stops the build.
cmake_policy(VERSION 3.25)
if(NOT IN OR NOT OUT OR NOT NAME)
  message(FATAL_ERROR "json_literal.cmake needs -DIN=<file.json>, -DOUT=<file.inc> and -DNAME=<identifier>")
endif()
file(READ "${IN}" _text)
string(JSON _type ERROR_VARIABLE _err TYPE "${_text}")
if(_err)
  message(FATAL_ERROR "${IN}: not JSON: ${_err}")
endif()
string(FIND "${_text}" ")json\"" _closing)
if(NOT _closing EQUAL -1)
  message(FATAL_ERROR "${IN}: holds )json\", the end of the literal it is written into")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
velkaro_write_if_changed("${OUT}" "inline constexpr std::string_view ${NAME} = R\"json(${_text})json\";\n")
