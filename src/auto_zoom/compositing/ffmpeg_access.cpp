#include "auto_zoom/compositing/ffmpeg_access.h"

#include "platform/process.h"
#include "util/text.h"

namespace velkaro::compositing {

std::string ffmpeg_file_arg(const std::filesystem::path& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return "file:" + (ec ? path : abs.lexically_normal()).string();
}

std::string escape_filter_value(std::string_view value) {
    // Level 1: the option value inside the filter's own argument list.
    std::string level1;
    for (char c : value) {
        if (c == '\\' || c == '\'' || c == ':') level1 += '\\';
        level1 += c;
    }
    // Level 2: the filter graph.
    std::string out;
    for (char c : level1) {
        if (c == '\\' || c == '\'' || c == '[' || c == ']' || c == ',' || c == ';') out += '\\';
        out += c;
    }
    return out;
}

std::string ffprobe_for(const std::string& ffmpeg) {
    std::filesystem::path p(ffmpeg);
    std::string name = p.filename().string();
    for (const char* from : {"ffmpeg.exe", "ffmpeg"}) {
        const std::string f = from;
        const std::string to = f == "ffmpeg.exe" ? "ffprobe.exe" : "ffprobe";
        for (std::size_t at = name.find(f); at != std::string::npos; at = name.find(f, at + to.size()))
            name.replace(at, f.size(), to);
    }
    const auto sibling = p.parent_path() / name;
    std::error_code ec;
    if (name.find("ffprobe") != std::string::npos && std::filesystem::is_regular_file(sibling, ec)) return sibling.string();
    return "ffprobe";
}

Result<bool> source_has_audio(const std::string& ffmpeg, const std::filesystem::path& source,
                              std::chrono::milliseconds timeout) {
    platform::Command cmd(ffprobe_for(ffmpeg), {"-v", "error", "-select_streams", "a", "-show_entries", "stream=index",
                                                "-of", "csv=p=0", ffmpeg_file_arg(source)});
    cmd.stdin_mode = platform::Stdio::Null;
    platform::WaitOptions wait;
    wait.timeout = timeout;
    auto out = platform::run_to_completion(std::move(cmd), wait);
    if (!out) return std::unexpected(out.error());
    if (out->timed_out) return fail("ffprobe timed out on {}", source.string());
    if (!out->status.success())
        return fail("ffprobe failed on {}: {}", source.string(), std::string(trim_ascii(out->stderr_text())));
    return !trim_ascii(out->stdout_text()).empty();
}

}  // namespace velkaro::compositing
