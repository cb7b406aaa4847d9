// Checked media paths for FFmpeg inputs and the escaping of values inside filter graphs.
#include "media_io/ffmpeg_args.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace velkaro::media_io {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Backslash before every special character and before white space at either end (FFmpeg's
// tokenizer trims unescaped white space there).
std::string escape_with(std::string_view s, std::string_view specials) {
    std::string out;
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool edge_ws = is_ws(c) && (i == 0 || i + 1 == s.size());
        if (specials.find(c) != std::string_view::npos || edge_ws) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

}  // namespace

Result<std::filesystem::path> checked_media_path(std::string_view path) {
    if (path.empty()) return fail("no media file given");
    if (path.find('\0') != std::string_view::npos) return fail("invalid media path (NUL byte)");
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return fail("invalid media path '{}': {}", path, ec.message());
    struct stat st {};
    if (::stat(abs.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return fail("media file not found: {}", path);
        return fail("cannot open media file '{}': {}", path, std::system_category().message(errno));
    }
    if (!S_ISREG(st.st_mode)) return fail("not a regular file: {}", path);
    // The real path of what was checked (symbolic links and ".." resolved by the system).
    auto real = std::filesystem::canonical(abs, ec);
    if (ec) return fail("cannot open media file '{}': {}", path, ec.message());
    return real;
}

Result<std::string> ffmpeg_input_arg(std::string_view path) {
    auto abs = checked_media_path(path);
    if (!abs) return std::unexpected(abs.error());
    return "file:" + abs->string();
}

std::string escape_filter_option(std::string_view value) { return escape_with(value, "\\':"); }

std::string escape_filter_graph(std::string_view text) { return escape_with(text, "\\'[],;"); }

std::string escape_filter_value(std::string_view value) {
    return escape_filter_graph(escape_filter_option(value));
}

}  // namespace velkaro::media_io
