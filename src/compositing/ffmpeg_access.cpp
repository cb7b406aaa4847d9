// This module's FFmpeg access: its commands, file arguments, filter escaping and the
// ffprobe beside FFmpeg.
#include "compositing/ffmpeg_access.h"

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "util/text.h"

namespace velkaro::compositing {

platform::Command ffmpeg_command(const std::string& ffmpeg, std::vector<std::string> args, platform::Stdio out,
                                 platform::Stdio err) {
    platform::Command c(ffmpeg, std::move(args));
    c.stdin_mode = platform::Stdio::Null;
    c.stdout_mode = out;
    c.stderr_mode = err;
    return c;
}

std::string ffmpeg_file_arg(const std::filesystem::path& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    return "file:" + (ec ? path : abs.lexically_normal()).string();
}

std::string escape_filter_value(std::string_view value) { return media_io::escape_filter_value(value); }

std::string ffprobe_for(const std::string& ffmpeg) { return media_io::ffprobe_path_for(ffmpeg); }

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
        return fail("ffprobe failed on {}: {}", source.string(), media_io::ffmpeg_failure_cause(out->stderr_text()));
    return !trim_ascii(out->stdout_text()).empty();
}

}  // namespace velkaro::compositing
