// The sound of a recording of sound alone mixed again from its devices' stems.
#include "recording/sound_alone.h"

#include <fmt/format.h>

#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/process.h"
#include "util/file_move.h"

namespace velkaro::recording {

namespace fs = std::filesystem;

namespace {

std::string mix_input_arg(const fs::path& p) { return "file:" + fs::absolute(p).string(); }

bool file_holds_sound(const std::string& ffmpeg, const fs::path& p) {
    std::error_code ec;
    if (fs::file_size(p, ec) == 0 || ec) return false;
    const auto d = media_io::duration_seconds(media_io::media_facts(ffmpeg, p.string()));
    return d && *d > 0;
}

}  // namespace

std::string placement_filter(std::int64_t offset_ms) {
    const double place_s = static_cast<double>(offset_ms) / 1000.0 - kAacPrimingSeconds;
    if (place_s >= 0) return fmt::format("adelay={:.3f}:all=1", place_s * 1000.0);
    return fmt::format("atrim=start={:.4f},asetpts=PTS-STARTPTS", -place_s);
}

std::vector<std::string> sound_alone_codec_args(std::string_view format) {
    if (format == "wav") return {"-c:a", "pcm_s16le"};
    if (format == "mp3") return {"-c:a", "libmp3lame", "-b:a", "192k"};
    return {"-c:a", "aac", "-b:a", "128k"};
}

fs::path sound_alone_stem(const fs::path& output, bool second) {
    const fs::path dir = output.has_parent_path() ? output.parent_path() : fs::path(".");
    return dir / (output.stem().string() + (second ? "_mic_tmp.m4a" : "_sys_tmp.m4a"));
}

bool mix_sound_alone_stems(const std::string& ffmpeg, const fs::path& output, const fs::path& target,
                           std::int64_t second_ms, std::chrono::milliseconds timeout) {
    const fs::path first = sound_alone_stem(output, false), second = sound_alone_stem(output, true);
    if (!file_holds_sound(ffmpeg, first) || !file_holds_sound(ffmpeg, second)) {
        media_io::recorder_log()->warn("[FFmpeg-audio] A stem of {} holds no sound — the live mix is kept",
                                       media_io::path_text(output));
        return false;
    }
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::path mixed = dir / (target.stem().string() + "_mixed" + target.extension().string());
    std::string format = target.extension().string();
    if (!format.empty()) format.erase(0, 1);
    platform::Command cmd{ffmpeg,
                          {"-y", "-i", mix_input_arg(first), "-i", mix_input_arg(second), "-filter_complex",
                           fmt::format("[0:a]{}[a];[1:a]{}[b];[a][b]amix=inputs=2:duration=first[aout]",
                                       placement_filter(0), placement_filter(second_ms)),
                           "-map", "[aout]"}};
    for (auto& a : sound_alone_codec_args(format)) cmd.args.push_back(std::move(a));
    cmd.args.push_back(mix_input_arg(mixed));
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    const auto out = media_io::run_command_timed(cmd, timeout, "sound mix");
    std::error_code ec;
    if (!out || out->exit_code != 0 || !file_holds_sound(ffmpeg, mixed)) {
        media_io::recorder_log()->warn("[FFmpeg-audio] Mixing the stems of {} failed — the live mix is kept",
                                       media_io::path_text(output));
        fs::remove(mixed, ec);
        return false;
    }
    if (auto moved = velkaro::move_file(mixed, target); !moved) {
        media_io::recorder_log()->warn("[FFmpeg-audio] The sound mixed from the stems cannot go to {}: {} — the live "
                                       "mix is kept",
                                       media_io::path_text(target), moved.error().message);
        fs::remove(mixed, ec);
        return false;
    }
    media_io::recorder_log()->info("[FFmpeg-audio] The sound mixed from the stems into {}: the second device {:+}ms from "
                                   "the first",
                                   media_io::path_text(target), second_ms);
    return true;
}

void remove_sound_alone_stems(const fs::path& output) {
    std::error_code ec;
    fs::remove(sound_alone_stem(output, false), ec);
    fs::remove(sound_alone_stem(output, true), ec);
}

}  // namespace velkaro::recording
