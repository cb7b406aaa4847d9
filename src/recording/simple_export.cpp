// The simple export of a recording as MP4, GIF, MP3 or WAV through one FFmpeg child.
#include "recording/simple_export.h"

#include <atomic>
#include <cctype>
#include <filesystem>

#include <unistd.h>

#include "config/path_rule.h"
#include "media_io/container_check.h"
#include "media_io/encoder_table.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"
#include "recording/audio_tools.h"
#include "recording/child_names.h"
#include "recording/recording_options.h"
#include "recording/video_encoder.h"
#include "util/log.h"
#include "util/partial_files.h"
#include "util/temp_name.h"

namespace velkaro::recording {

using media_io::checked_media_path;
using media_io::find_ffmpeg;
using media_io::path_text;
using media_io::probe_timed_out;

namespace {

struct RunOutcome {
    bool started = false;
    bool ok = false;
    std::string error_head;
};

RunOutcome run_export_child(const std::string& ffmpeg, std::vector<std::string> args) {
    Command cmd{ffmpeg, std::move(args)};
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Pipe;
    auto out = run_command_timed(cmd, kMediaTimeout, "export");
    if (!out) return {false, false, probe_timed_out() ? "timed out" : "could not start"};
    std::string err = out->stderr_text();
    return {true, out->exit_code == 0, media_io::ffmpeg_failure_cause(err)};
}

// How one pass of an export names itself when it fails: the error for a pass that could
// not run (the head of what it said follows), its name in the log, the error for a pass
// that ran and failed.
struct PassTexts {
    std::string_view not_run;
    std::string_view log_name;
    std::string_view failed;
};

// A failed pass logs what FFmpeg said and removes the half-written `partial`.
Result<void> check_pass(const RunOutcome& r, const PassTexts& t, const fs::path& partial) {
    if (!r.started) return fail("{}: {}", t.not_run, r.error_head);
    if (!r.ok) {
        recorder_log()->error("[FFmpeg-export] {} error: {}", t.log_name, r.error_head);
        std::error_code ec;
        fs::remove(partial, ec);
        return fail_text(std::string(t.failed));
    }
    return {};
}

Result<std::string> text_field(const Json& v, const char* key) {
    if (!v.is_string()) return fail("invalid type: {} for `{}`, expected a string", v.type_name(), key);
    return v.get<std::string>();
}

}  // namespace

Result<ExportOptions> read_export_options(const Json& value) {
    static const char* keys[] = {"input_path", "output_path", "format", "fps", "resolution"};
    Json fields[5];
    if (value.is_array()) {
        if (value.size() != 5) return fail("invalid length {}, expected struct ExportOptions with 5 elements", value.size());
        for (int i = 0; i < 5; ++i) fields[i] = value[i];
    } else if (value.is_object()) {
        for (int i = 0; i < 5; ++i) {
            auto it = value.find(keys[i]);
            if (it == value.end()) return fail("missing field `{}`", keys[i]);
            fields[i] = *it;
        }
    } else {
        return fail("invalid type: {}, expected struct ExportOptions", value.type_name());
    }
    ExportOptions o;
    auto in = text_field(fields[0], keys[0]);
    if (!in) return std::unexpected(in.error());
    auto out = text_field(fields[1], keys[1]);
    if (!out) return std::unexpected(out.error());
    auto fmt_text = text_field(fields[2], keys[2]);
    if (!fmt_text) return std::unexpected(fmt_text.error());
    if (fields[3].is_null()) return fail_text("invalid type: null for `fps`, expected u32");
    auto fps = read_u32_value(fields[3]);
    if (!fps) return fail("`fps`: {}", fps.error().message);
    auto res = text_field(fields[4], keys[4]);
    if (!res) return std::unexpected(res.error());
    o.input_path = *in;
    o.output_path = *out;
    o.format = *fmt_text;
    o.fps = fps->value_or(30);
    o.resolution = *res;
    return o;
}

std::string export_scale_filter(std::string_view resolution) {
    if (resolution == "720p") return "scale=-2:720";
    if (resolution == "1080p") return "scale=-2:1080";
    if (resolution == "2k") return "scale=-2:1440";
    return {};
}

Result<std::string> run_simple_export(ExportOptions o) {
    auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) return fail_text("FFmpeg not found");
    const std::string encoder = detect_video_encoder(*ffmpeg);
    if (auto allowed = config::check_page_path(o.input_path, config::PathUse::Read); !allowed)
        return std::unexpected(allowed.error());
    auto input = checked_media_path(o.input_path);
    if (!input) return fail("Input file not found: {}", o.input_path);
    if (auto whole = media_io::check_media_complete(*input); !whole) return std::unexpected(whole.error());
    const std::string in_arg = "file:" + input->string();

    fs::path output;
    if (o.output_path.empty()) return fail_text("Output path is empty");
    if (fs::path(o.output_path).is_absolute() || o.output_path.find('/') != std::string::npos ||
        o.output_path.find('\\') != std::string::npos) {
        output = fs::path(o.output_path);
    } else {
        output = input->parent_path() / o.output_path;
        recorder_log()->info("[FFmpeg-export] relative output {} → {} (beside the input, not in the working folder)",
                             o.output_path, path_text(output));
    }
    // An export keeps the media extension of its format (never "exp.sh"), and goes only
    // where the path rule lets a page write.
    const std::string want_ext = o.format == "mp3" || o.format == "wav" || o.format == "gif" ? o.format : "mp4";
    std::string ext = output.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != "." + want_ext) return fail("The export's file name must end in .{}: {}", want_ext, path_text(output));
    auto allowed = config::check_page_path(output.string(), config::PathUse::Write);
    if (!allowed) return std::unexpected(allowed.error());
    output = *allowed;
    std::error_code ec;
    // Written under a unique partial name (two exports over one file never share it, and
    // the input may be the output) and renamed at the end; listed while it is written, so
    // a run killed mid-way leaves nothing the next start keeps.
    const fs::path temp = fs::path(output.string() + "." + temp_file_name("reencode") + ".partial");
    const fs::path target = temp;
    const PartialFile partial(temp.string());
    struct RemoveUnfinished {
        fs::path path;
        ~RemoveUnfinished() {
            std::error_code ignored;
            fs::remove(path, ignored);  // nothing left once renamed into place
        }
    } unfinished{temp};
    const std::string scale = export_scale_filter(o.resolution);
    const std::string fps_text = std::to_string(o.fps);
    const std::string target_arg = "file:" + target.string();

    if (o.format == "mp3" || o.format == "wav") {
        // A sound file has no start time of its own: the recording's sound is laid on its
        // picture's clock (silence for as long as the sound starts after the first frame),
        // so that the file lines up with the video it came from.
        const double shift = media_io::sound_shift_at(media_io::sound_lead(media_io::media_facts(*ffmpeg, path_text(*input))), 0);
        std::vector<std::string> args = {"-y", "-i", in_arg, "-vn", "-af", media_io::sound_on_picture_clock(shift)};
        if (o.format == "mp3") args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp3"});
        else args.insert(args.end(), {"-c:a", "pcm_s16le", "-f", "wav"});
        args.push_back(target_arg);
        recorder_log()->info("[FFmpeg-export] Audio ({}): {}", o.format, command_line_text(Command{*ffmpeg, args}));
        auto pass = check_pass(run_export_child(*ffmpeg, args), {"Audio export failed", "Audio", "Audio export failed"}, target);
        if (!pass) return std::unexpected(pass.error());
    } else if (o.format == "gif") {
        const std::string head = scale.empty() ? "fps=" + fps_text : fmt::format("fps={},{}", fps_text, scale);
        const fs::path palette = temp_file_path("palette", ".png");
        std::vector<std::string> p1 = {"-y", "-i", in_arg, "-vf",
                                       head + ",palettegen=max_colors=256:stats_mode=diff", "file:" + palette.string()};
        recorder_log()->info("[FFmpeg-export] GIF pass 1 (palette): {}", command_line_text(Command{*ffmpeg, p1}));
        auto pass1 = check_pass(run_export_child(*ffmpeg, p1),
                                {"Palette gen failed", "Palette gen", "GIF palette generation failed"}, palette);
        if (!pass1) return std::unexpected(pass1.error());
        std::vector<std::string> p2 = {"-y", "-i", in_arg, "-i", "file:" + palette.string(), "-lavfi",
                                       head + " [x]; [x][1:v] paletteuse=dither=bayer:bayer_scale=5", "-loop", "0",
                                       "-f", "gif", target_arg};
        recorder_log()->info("[FFmpeg-export] GIF pass 2 (encode): {}", command_line_text(Command{*ffmpeg, p2}));
        auto r2 = run_export_child(*ffmpeg, p2);
        fs::remove(palette, ec);
        auto pass2 = check_pass(r2, {"GIF encode failed", "GIF encode", "GIF encoding failed"}, target);
        if (!pass2) return std::unexpected(pass2.error());
    } else {
        std::string chain = "fps=" + fps_text;
        if (!scale.empty()) chain += "," + scale;
        if (encoder == "hevc_nvenc") chain += ",scale=in_range=full:out_range=full:out_color_matrix=bt709,format=nv12";
        std::vector<std::string> args = {"-y", "-i", in_arg, "-vf", chain};
        const auto enc = media_io::encode_args(media_io::EncodePurpose::QuickExport, encoder);
        args.insert(args.end(), enc.begin(), enc.end());
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k"});
        if (encoder != "hevc_nvenc") args.insert(args.end(), {"-pix_fmt", "yuv420p"});
        args.insert(args.end(), {"-movflags", "+faststart", "-r", fps_text, "-f", "mp4", target_arg});
        recorder_log()->info("[FFmpeg-export] MP4 command: {}", command_line_text(Command{*ffmpeg, args}));
        auto pass = check_pass(run_export_child(*ffmpeg, args), {"MP4 export failed", "MP4", "MP4 encoding failed"}, target);
        if (!pass) return std::unexpected(pass.error());
    }
    fs::rename(temp, output, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(temp, ec);
        return fail("The export was encoded but could not take the place of the output ({} → {}): {}", path_text(temp),
                    path_text(output), why);
    }
    if (o.format != "mp3" && o.format != "wav") {
        std::error_code se;
        auto size = fs::file_size(output, se);
        recorder_log()->info("[FFmpeg-export] Export complete: {} ({} bytes)", path_text(output), se ? 0 : size);
    }
    return path_text(output);
}

}  // namespace velkaro::recording
