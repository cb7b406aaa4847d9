// This module's FFmpeg access: its commands, file arguments, filter escaping and the
// audio-stream question.
#include "compositing/ffmpeg_access.h"

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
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

Result<bool> source_has_audio(const std::string& ffmpeg, const std::filesystem::path& source) {
    auto facts = media_io::media_facts(ffmpeg, source.string());
    if (!facts) return fail("the prober could not read {}", source.string());
    return facts->has_audio();
}

}  // namespace velkaro::compositing
