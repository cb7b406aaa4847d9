// Scene-change scores of the picture and voice intervals of the microphone track, read
// with FFmpeg.
#include "director/beats/scene_scan.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "director/beats/run_splits.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

constexpr std::chrono::minutes kSceneScanLimit{90};
constexpr std::chrono::minutes kSilenceScanLimit{20};

// The first white-space separated word after `pos`.
std::string_view first_word(std::string_view line, std::size_t pos) {
    std::size_t a = pos;
    while (a < line.size() && (line[a] == ' ' || line[a] == '\t')) ++a;
    std::size_t b = a;
    while (b < line.size() && line[b] != ' ' && line[b] != '\t') ++b;
    return line.substr(a, b - a);
}

template <typename F>
void for_each_scan_line(std::string_view text, F f) {
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.ends_with('\r')) line.remove_suffix(1);
        f(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

}  // namespace

std::string scene_filter_chain(bool use_cuda, bool key_frames_only) {
    constexpr std::string_view tail = "select=gte(scene\\,0),metadata=print:file=-";
    if (use_cuda)
        return key_frames_only ? fmt::format("fps=1,scale_cuda=320:-2,hwdownload,format=nv12,{}", tail)
                               : fmt::format("scale_cuda=320:-2,hwdownload,format=nv12,fps=4,{}", tail);
    return key_frames_only ? fmt::format("fps=1,scale=320:-2,{}", tail) : fmt::format("fps=4,scale=320:-2,{}", tail);
}

std::vector<std::string> scene_scan_args(const std::string& input, bool use_cuda, bool key_frames_only) {
    std::vector<std::string> args = {"-v", "error"};
    if (use_cuda) args.insert(args.end(), {"-hwaccel", "cuda", "-hwaccel_output_format", "cuda"});
    if (key_frames_only) args.insert(args.end(), {"-skip_frame", "nokey"});
    args.insert(args.end(), {"-i", input, "-vf", scene_filter_chain(use_cuda, key_frames_only), "-an", "-f", "null", "-"});
    return args;
}

std::vector<SceneSample> parse_scene_scores(std::string_view text) {
    std::vector<SceneSample> out;
    std::optional<double> current;
    for_each_scan_line(text, [&](std::string_view line) {
        if (auto p = line.find("pts_time:"); p != std::string_view::npos) {
            current = read_log_number(trim_ascii(first_word(line, p + 9)));
        } else if (auto q = line.find("lavfi.scene_score="); q != std::string_view::npos) {
            auto score = read_log_number(trim_ascii(line.substr(q + 18)));
            if (score && current) out.push_back({*current, *score});
        }
    });
    return out;
}

std::vector<SceneSample> scan_scene_scores(const std::string& ffmpeg, const std::string& video_path, bool use_cuda,
                                           bool key_frames_only) {
    auto input = media_io::ffmpeg_input_arg(video_path);
    if (!input) return {};
    platform::Command cmd(ffmpeg, scene_scan_args(*input, use_cuda, key_frames_only));
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Null;
    auto out = media_io::run_command_timed(std::move(cmd), kSceneScanLimit, "scene-scan");
    if (!out || out->exit_code != 0) return {};
    return parse_scene_scores(out->stdout_text());
}

std::vector<TimePair> parse_silences(std::string_view text, double duration) {
    std::vector<TimePair> out;
    bool is_open = false;
    double open_at = 0;
    for_each_scan_line(text, [&](std::string_view line) {
        if (auto p = line.find("silence_start:"); p != std::string_view::npos) {
            const auto start = read_log_number(trim_ascii(first_word(line, p + 14)));
            is_open = start.has_value();
            open_at = start.value_or(0.0);
        } else if (auto q = line.find("silence_end:"); q != std::string_view::npos) {
            const auto end = read_log_number(trim_ascii(first_word(line, q + 12)));
            if (is_open && end && open_at < *end) out.emplace_back(open_at, *end);
            is_open = false;
        }
    });
    if (is_open && open_at < duration) out.emplace_back(open_at, duration);
    sort_by_start(out);
    return out;
}

std::vector<TimePair> voice_between_silences(const std::vector<TimePair>& silences, double duration) {
    std::vector<TimePair> voice;
    double p = 0;
    for (auto [s, e] : silences) {
        if (s - p > 0.35) voice.emplace_back(p, s);
        p = std::max(p, e);
    }
    if (duration - p > 0.35) voice.emplace_back(p, duration);
    return voice;
}

std::optional<std::vector<TimePair>> detect_silences(const std::string& ffmpeg, const std::string& audio_path,
                                                     std::string_view noise, std::string_view min_duration, double duration) {
    auto input = media_io::ffmpeg_input_arg(audio_path);
    if (!input) return std::nullopt;
    platform::Command cmd(ffmpeg, {"-hide_banner", "-nostats", "-i", *input, "-af",
                                   fmt::format("silencedetect=noise={}:d={}", noise, min_duration), "-f", "null", "-"});
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto out = media_io::run_command_timed(std::move(cmd), kSilenceScanLimit, "silencedetect");
    if (!out) return std::nullopt;
    return parse_silences(out->stderr_text(), duration);
}

}  // namespace velkaro::director
