# Turns the MCP tool catalogue (src/mcp/tools.json) into the tool table the server is built
# from:
#
#     cmake -DTOOLS=<tools.json> -DOUT_DIR=<folder> -P cmake/mcp_tools.cmake
#
# writes three files into <folder>/mcp/:
#   tool_handlers.h  the declaration of every function a row names: for a tool the
#                    program answers itself ("route" "native") tools::<name>(args); for a
#                    picture ("frame") tools::<name>(services, args) and its caption
#                    tools::<name>_caption(picture, args); the "check" and "complete"
#                    functions of the rows.
#   tool_rows.inc    kToolRows, one ToolRow per tool in the catalogue's order (sections in
#                    their order, the tools of each in theirs), the second names
#                    (kToolAliases) and the catalogue's text (kToolCatalogueText), from
#                    which the tool objects of "tools/list" are read at start-up, members
#                    in their written order.
#   tool_names.h     velkaro::mcp::tool_name::<name>, the name of every tool and of every
#                    request the program sends the pages ("pageRequests", and the native
#                    tools marked "asksPage"), a C++ keyword with a trailing underscore
#                    (tool_name::export_); kWindowRequests, the requests a window's page
#                    answers. The program names a tool or a page request by these only.
#
# A row: "name", "title", the hints "readOnly", "destructive" and "openWorld" (false when
# left out; never both of the first two), "route" (native, editor, background or frame),
# "timeoutSecs" (10), "sendsInput", "editorLock" (true), "noEditor", "check", "complete",
# "aliases", "paths" (the arguments that carry a path; each a property of the schema),
# "asksPage" (a native tool that asks the page under its own name: "editor" or "window"),
# "description" (a text, or its lines as a list) and "inputSchema". A malformed catalogue
# stops the build.
cmake_policy(VERSION 3.25)
if(NOT TOOLS OR NOT OUT_DIR)
  message(FATAL_ERROR "mcp_tools.cmake needs -DTOOLS=<tools.json> and -DOUT_DIR=<folder>")
endif()
file(READ "${TOOLS}" _table)
set(_delimiter "mcp_tools")
string(FIND "${_table}" ")${_delimiter}\"" _clash)
if(NOT _clash EQUAL -1)
  message(FATAL_ERROR "${TOOLS}: the text holds \")${_delimiter}\"\", which ends the literal it is embedded in")
endif()

# A C++ string literal of `text`.
function(_cxx_literal text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The member `key` of the tool at `path` into `out` (empty when it is missing), with its
# JSON type into `out_type`.
macro(_member out out_type key)
  string(JSON ${out_type} ERROR_VARIABLE _err TYPE "${_table}" sections ${_s} tools ${_t} ${key})
  if(_err)
    set(${out_type} NULL)
    set(${out} "")
  else()
    string(JSON ${out} GET "${_table}" sections ${_s} tools ${_t} ${key})
  endif()
endmacro()

set(_routes native editor background frame)
set(_route_enum Native Editor Background Frame)
set(_names "")
set(_aliases "")
set(_native_decls "")
set(_frame_decls "")
set(_hook_decls "")
set(_hooks "")
set(_paths "")
set(_rows "")
set(_alias_rows "")
set(_count 0)
set(_window_requests "")
set(_page_requests "")

string(JSON _sections ERROR_VARIABLE _err LENGTH "${_table}" sections)
if(_err OR _sections EQUAL 0)
  message(FATAL_ERROR "${TOOLS}: no \"sections\" array: ${_err}")
endif()
math(EXPR _last_section "${_sections} - 1")
foreach(_s RANGE ${_last_section})
  string(JSON _section ERROR_VARIABLE _err GET "${_table}" sections ${_s} section)
  if(_err OR NOT _section MATCHES "^[a-z][a-z_]*$")
    message(FATAL_ERROR "${TOOLS}: section ${_s} needs a lower-case \"section\" name (${_err})")
  endif()
  string(JSON _tools ERROR_VARIABLE _err LENGTH "${_table}" sections ${_s} tools)
  if(_err OR _tools EQUAL 0)
    message(FATAL_ERROR "${TOOLS}: the section \"${_section}\" has no \"tools\" array: ${_err}")
  endif()
  math(EXPR _last_tool "${_tools} - 1")
  foreach(_t RANGE ${_last_tool})
    _member(_name _type name)
    if(NOT _name MATCHES "^[a-z][a-z0-9_]*$")
      message(FATAL_ERROR "${TOOLS}: tool ${_t} of \"${_section}\" needs a snake_case \"name\" (${_name})")
    endif()
    if(_name IN_LIST _names OR _name IN_LIST _aliases)
      message(FATAL_ERROR "${TOOLS}: the name \"${_name}\" is given twice")
    endif()
    list(APPEND _names "${_name}")
    set(_where "${TOOLS}: \"${_name}\"")

    _member(_title _type title)
    if(NOT _type STREQUAL "STRING" OR _title STREQUAL "")
      message(FATAL_ERROR "${_where} needs a \"title\"")
    endif()
    _cxx_literal("${_title}" _title)
    _cxx_literal("${_section}" _section_literal)
    set(_row "{.name = \"${_name}\", .section = ${_section_literal}, .title = ${_title}")

    foreach(_hint readOnly destructive openWorld)
      _member(_value _type ${_hint})
      set(_on_${_hint} OFF)
      if(_type STREQUAL "BOOLEAN" AND _value)
        set(_on_${_hint} ON)
      elseif(NOT _type STREQUAL "NULL" AND NOT _type STREQUAL "BOOLEAN")
        message(FATAL_ERROR "${_where}: \"${_hint}\" is true or false")
      endif()
    endforeach()
    if(_on_readOnly AND _on_destructive)
      message(FATAL_ERROR "${_where}: a read-only tool is never destructive")
    endif()
    if(_on_readOnly)
      string(APPEND _row ", .read_only = true")
    endif()
    if(_on_destructive)
      string(APPEND _row ", .destructive = true")
    endif()
    if(_on_openWorld)
      string(APPEND _row ", .open_world = true")
    endif()

    _member(_route _type route)
    list(FIND _routes "${_route}" _route_at)
    if(_route_at EQUAL -1)
      list(JOIN _routes ", " _route_names)
      message(FATAL_ERROR "${_where}: \"route\" is one of ${_route_names}, not \"${_route}\"")
    endif()
    list(GET _route_enum ${_route_at} _enum)
    string(APPEND _row ", .route = ToolRoute::${_enum}")

    _member(_timeout _type timeoutSecs)
    if(_type STREQUAL "NUMBER" AND _timeout MATCHES "^[1-9][0-9]*$")
      string(APPEND _row ", .timeout_secs = ${_timeout}")
    elseif(NOT _type STREQUAL "NULL")
      message(FATAL_ERROR "${_where}: \"timeoutSecs\" is a whole number of seconds")
    endif()

    # The arguments that carry a path, each a property of the input schema.
    _member(_path_type _type paths)
    if(NOT _type STREQUAL "NULL")
      string(JSON _path_count LENGTH "${_table}" sections ${_s} tools ${_t} paths)
      set(_path_list "")
      math(EXPR _last_path "${_path_count} - 1")
      foreach(_p RANGE ${_last_path})
        string(JSON _path GET "${_table}" sections ${_s} tools ${_t} paths ${_p})
        string(JSON _ptype ERROR_VARIABLE _err TYPE "${_table}" sections ${_s} tools ${_t} inputSchema properties "${_path}")
        if(_err)
          message(FATAL_ERROR "${_where}: the path argument \"${_path}\" is not a property of its input schema")
        endif()
        list(APPEND _path_list "\"${_path}\"")
      endforeach()
      list(JOIN _path_list ", " _path_text)
      string(APPEND _paths "constexpr std::array<std::string_view, ${_path_count}> kPaths_${_name} = {${_path_text}};\n")
      string(APPEND _row ", .paths = kPaths_${_name}")
    endif()

    if(_route STREQUAL "native")
      string(APPEND _native_decls "Result<Json> ${_name}(const Json& args);\n")
      string(APPEND _row ", .run = tools::${_name}")
    elseif(_route STREQUAL "frame")
      string(APPEND _frame_decls "Result<FramePicture> ${_name}(const FrameServices& services, const Json& args);\n")
      string(APPEND _frame_decls "std::string ${_name}_caption(const FramePicture& picture, const Json& args);\n")
      string(APPEND _row ", .grab = tools::${_name}, .caption = tools::${_name}_caption")
    endif()

    _member(_value _type asksPage)
    if(NOT _type STREQUAL "NULL")
      if(NOT _route STREQUAL "native" OR NOT (_value STREQUAL "editor" OR _value STREQUAL "window"))
        message(FATAL_ERROR "${_where}: \"asksPage\" is \"editor\" or \"window\", for a tool the program answers itself")
      endif()
      if(_value STREQUAL "window")
        list(APPEND _window_requests "${_name}")
      endif()
    endif()

    _member(_value _type sendsInput)
    if(_type STREQUAL "BOOLEAN" AND _value)
      if(NOT _route STREQUAL "native")
        message(FATAL_ERROR "${_where}: only a tool the program answers itself sends input")
      endif()
      string(APPEND _row ", .sends_input = true")
    endif()
    _member(_value _type editorLock)
    if(_type STREQUAL "BOOLEAN" AND NOT _value)
      string(APPEND _row ", .editor_lock = false")
    endif()
    _member(_value _type noEditor)
    if(_type STREQUAL "STRING")
      _cxx_literal("${_value}" _value)
      string(APPEND _row ", .no_editor = ${_value}")
    endif()

    _member(_check _type check)
    if(_type STREQUAL "STRING")
      if(NOT _check MATCHES "^[a-z][a-z0-9_]*$")
        message(FATAL_ERROR "${_where}: \"check\" names a function")
      endif()
      if(NOT _check IN_LIST _hooks)
        list(APPEND _hooks "${_check}")
        string(APPEND _hook_decls "Result<void> ${_check}(const Json& args);\n")
      endif()
      string(APPEND _row ", .check = ${_check}")
    endif()
    _member(_complete _type complete)
    if(_type STREQUAL "STRING")
      if(NOT _complete MATCHES "^[a-z][a-z0-9_]*$" OR NOT _route STREQUAL "editor")
        message(FATAL_ERROR "${_where}: \"complete\" names a function, for a tool the editor answers")
      endif()
      if(NOT _complete IN_LIST _hooks)
        list(APPEND _hooks "${_complete}")
        string(APPEND _hook_decls "void ${_complete}(Json& reply);\n")
      endif()
      string(APPEND _row ", .complete = ${_complete}")
    endif()

    _member(_alias_type _type aliases)
    if(NOT _type STREQUAL "NULL")
      string(JSON _alias_count LENGTH "${_table}" sections ${_s} tools ${_t} aliases)
      math(EXPR _last_alias "${_alias_count} - 1")
      foreach(_a RANGE ${_last_alias})
        string(JSON _alias GET "${_table}" sections ${_s} tools ${_t} aliases ${_a})
        if(NOT _alias MATCHES "^[a-z][a-z0-9_]*$" OR _alias IN_LIST _names OR _alias IN_LIST _aliases)
          message(FATAL_ERROR "${_where}: the second name \"${_alias}\" is no name of its own")
        endif()
        list(APPEND _aliases "${_alias}")
        string(APPEND _alias_rows "    {\"${_alias}\", \"${_name}\"},\n")
      endforeach()
    endif()

    _member(_value _type description)
    if(NOT _type STREQUAL "STRING" AND NOT _type STREQUAL "ARRAY")
      message(FATAL_ERROR "${_where} needs a \"description\": a text or its lines")
    endif()
    _member(_value _type inputSchema)
    if(NOT _type STREQUAL "OBJECT")
      message(FATAL_ERROR "${_where} needs an \"inputSchema\" object")
    endif()

    string(APPEND _rows "    ${_row}},\n")
    math(EXPR _count "${_count} + 1")
  endforeach()
endforeach()
foreach(_alias IN LISTS _aliases)
  if(_alias IN_LIST _names)
    message(FATAL_ERROR "${TOOLS}: the second name \"${_alias}\" is the name of a tool")
  endif()
endforeach()
list(LENGTH _aliases _alias_count)

# The requests to the pages that are no tool's name.
foreach(_side editor window)
  string(JSON _n ERROR_VARIABLE _err LENGTH "${_table}" pageRequests ${_side})
  if(_err)
    message(FATAL_ERROR "${TOOLS}: \"pageRequests\" needs an \"${_side}\" list of names: ${_err}")
  endif()
  if(_n GREATER 0)
    math(EXPR _last "${_n} - 1")
    foreach(_i RANGE ${_last})
      string(JSON _request GET "${_table}" pageRequests ${_side} ${_i})
      if(NOT _request MATCHES "^[a-z][a-z0-9_]*$" OR _request IN_LIST _names OR _request IN_LIST _aliases OR _request IN_LIST _page_requests)
        message(FATAL_ERROR "${TOOLS}: the page request \"${_request}\" is no snake_case name of its own")
      endif()
      list(APPEND _page_requests "${_request}")
      if(_side STREQUAL "window")
        list(APPEND _window_requests "${_request}")
      endif()
    endforeach()
  endif()
endforeach()

# The name constants; a C++ keyword among the names takes a trailing underscore.
set(_keywords alignas alignof and asm auto bool break case catch char class const constexpr continue default
  delete do double else enum explicit export extern false float for friend goto if inline int long mutable
  namespace new noexcept not nullptr operator or private protected public register return short signed sizeof
  static struct switch template this throw true try typedef typeid typename union unsigned using virtual void
  volatile while xor)
set(_name_consts "")
foreach(_n IN LISTS _names _page_requests)
  set(_id "${_n}")
  if(_n IN_LIST _keywords)
    set(_id "${_n}_")
  endif()
  string(APPEND _name_consts "inline constexpr char ${_id}[] = \"${_n}\";\n")
  set(_id_of_${_n} "${_id}")
endforeach()
set(_window_ids "")
foreach(_n IN LISTS _window_requests)
  list(APPEND _window_ids "tool_name::${_id_of_${_n}}")
endforeach()
list(LENGTH _window_ids _window_count)
list(JOIN _window_ids ", " _window_ids)

set(_banner "// Generated from src/mcp/tools.json by cmake/mcp_tools.cmake.\n")
set(_header "${_banner}// The functions the rows of the tool catalogue name.
#pragma once

#include <string>

#include \"mcp/jsonrpc.h\"
#include \"util/json.h\"
#include \"util/result.h\"

namespace velkaro::mcp {

struct FrameServices;

// Checks of the arguments and completions of the page's answer.
${_hook_decls}
}  // namespace velkaro::mcp

namespace velkaro::mcp::tools {

// The tools the program answers itself.
${_native_decls}
// The pictures of the frame grabs, and the text that follows each.
${_frame_decls}
}  // namespace velkaro::mcp::tools
")

set(_inc "${_banner}// Included by mcp/catalogue.cpp, inside its own namespace.

${_paths}
constexpr std::array<ToolRow, ${_count}> kToolRows = {{
${_rows}}};
")
if(_alias_count GREATER 0)
  string(APPEND _inc "
constexpr std::array<std::pair<std::string_view, std::string_view>, ${_alias_count}> kToolAliases = {{
${_alias_rows}}};
")
else()
  string(APPEND _inc "
constexpr std::array<std::pair<std::string_view, std::string_view>, 0> kToolAliases = {};
")
endif()
string(APPEND _inc "
constexpr std::string_view kToolCatalogueText = R\"${_delimiter}(${_table})${_delimiter}\";
")

set(_names_header "${_banner}// The name of every MCP tool and of every request the program sends the pages.
#pragma once

#include <array>
#include <string_view>

namespace velkaro::mcp::tool_name {

${_name_consts}
}  // namespace velkaro::mcp::tool_name

namespace velkaro::mcp {

// The requests the program sends to the page of the window named by their \"window\"
// argument (\"zoom-export\" or \"settings\"): the interface tools' questions. The pages answer
// every other request in the editor.
inline constexpr std::array<std::string_view, ${_window_count}> kWindowRequests = {${_window_ids}};

}  // namespace velkaro::mcp
")

include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
file(MAKE_DIRECTORY "${OUT_DIR}/mcp")
velkaro_write_if_changed("${OUT_DIR}/mcp/tool_handlers.h" "${_header}")
velkaro_write_if_changed("${OUT_DIR}/mcp/tool_rows.inc" "${_inc}")
velkaro_write_if_changed("${OUT_DIR}/mcp/tool_names.h" "${_names_header}")
