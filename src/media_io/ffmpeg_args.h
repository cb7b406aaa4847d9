// Safe FFmpeg arguments: media paths that come from pages or agents, and values placed
// inside filter graphs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro::media_io {

// Checks a page- or agent-supplied media path: it must name an existing regular local
// file. Returns its absolute real path, or an error text naming it.
Result<std::filesystem::path> checked_media_path(std::string_view path);

// The same check, returning the FFmpeg input argument: "file:" + the absolute path. The
// protocol prefix keeps FFmpeg from reading a name as an option ("-..."), a URL or another
// protocol ("concat:", "http:", "pipe:").
Result<std::string> ffmpeg_input_arg(std::string_view path);

// Escapes a value placed inside a filter graph as an option value ("key=<value>"), at both
// levels of FFmpeg's escaping: first the option-value level (\ ' :), then the filter-graph
// level (\ ' [ ] , ;). White space at either end is escaped so it is kept. Use the
// key=value form. Filters that interpret their values further (drawtext's "%{...}"
// expansion: use expansion=none or textfile) need their own care; a file path for a
// filter that opens it through FFmpeg's I/O should carry the "file:" prefix.
std::string escape_filter_value(std::string_view value);

// One level only, for callers that build an option string that goes through one parser.
std::string escape_filter_option(std::string_view value);  // \ ' :
std::string escape_filter_graph(std::string_view text);    // \ ' [ ] , ;

}  // namespace velkaro::media_io
