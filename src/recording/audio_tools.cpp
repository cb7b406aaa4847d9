// Audio measurements and take processing on FFmpeg: loudness, true peak and noise floor,
// levelling, denoising, presenter audio and a recording's speech track.
#include "recording/audio_tools.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include <unistd.h>

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/process.h"
#include "recording/child_names.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::recording {

using media_io::checked_media_path;
using media_io::find_ffmpeg;
using media_io::path_text;
using media_io::duration_seconds;
using media_io::media_facts;
using media_io::probe_timed_out;

namespace {

std::string in_arg(const fs::path& p) { return "file:" + fs::absolute(p).string(); }

bool is_space_at(std::string_view s, std::size_t i, std::size_t* len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        *len = 1;
        return true;
    }
    // U+3000 ideographic space, U+00A0 no-break space.
    if (s.substr(i, 3) == "\xE3\x80\x80") {
        *len = 3;
        return true;
    }
    if (s.substr(i, 2) == "\xC2\xA0") {
        *len = 2;
        return true;
    }
    return false;
}

std::string_view first_token(std::string_view s) {
    std::size_t i = 0, len = 0;
    while (i < s.size() && is_space_at(s, i, &len)) i += len;
    std::size_t j = i;
    while (j < s.size() && !is_space_at(s, j, &len)) ++j;
    return s.substr(i, j - i);
}

std::optional<double> parse_number(std::string_view token) {
    if (token.empty()) return std::nullopt;
    std::string t(token);
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);  // accepts inf, -inf, nan in any case
    if (end != t.c_str() + t.size()) return std::nullopt;
    return v;
}

std::optional<std::string> run_for_stderr(std::string_view ffmpeg, std::vector<std::string> args) {
    Command cmd{std::string(ffmpeg), std::move(args)};
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Pipe;
    auto out = run_command_timed(cmd, kMediaTimeout, "measure");
    if (!out) return std::nullopt;
    return out->stderr_text();
}

Result<void> run_ffmpeg_quiet(std::string_view ffmpeg, std::vector<std::string> args) {
    Command cmd{std::string(ffmpeg), std::move(args)};
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Null;
    auto out = run_command_timed(cmd, kMediaTimeout, "process");
    if (!out) return fail("ffmpeg spawn failed: {}", probe_timed_out() ? "timed out" : "could not start");
    if (out->exit_code != 0) return fail("ffmpeg exited {}", out->exit_code);
    return {};
}

std::string stem_text(const fs::path& p, const char* fallback) {
    std::string s = p.stem().string();
    return is_valid_utf8(s) && !s.empty() ? s : fallback;
}

// A unique suffix for temporary files: two calls on one file never share them.
std::string unique_tag() {
    static std::atomic<unsigned> counter{0};
    return fmt::format("{}_{}", ::getpid(), counter.fetch_add(1));
}

Json num_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Result<void> move_or_copy(const fs::path& from, const fs::path& to) {
    std::error_code ec_move, ec_copy;
    fs::rename(from, to, ec_move);
    if (!ec_move) return {};
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec_copy);
    if (ec_copy) return fail("finalize failed: {} / {}", ec_move.message(), ec_copy.message());
    std::error_code ec;
    fs::remove(from, ec);
    return {};
}

// A checked media file and the FFmpeg to work on it with.
struct MediaWork {
    fs::path media;
    std::string ffmpeg;
};

Result<MediaWork> media_work(std::string_view path) {
    auto media = checked_media_path(path);
    if (!media) return std::unexpected(media.error());
    auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) return fail_text("FFmpeg not found");
    return MediaWork{std::move(*media), std::move(*ffmpeg)};
}

// The answer about a processed take: its file and its length; the step adds its figures.
Json processed_take_json(const std::string& ffmpeg, const fs::path& take) {
    Json j = Json::object();
    j["path"] = path_text(take);
    j["duration"] = num_or_null(duration_seconds(media_facts(ffmpeg, take.string())).value_or(0.0));
    return j;
}

}  // namespace

std::optional<double> value_after_label(std::string_view text, std::string_view heading, std::string_view label) {
    auto h = text.find(heading);
    if (h == std::string_view::npos) return std::nullopt;
    auto l = text.find(label, h);
    if (l == std::string_view::npos) return std::nullopt;
    return parse_number(first_token(text.substr(l + label.size())));
}

std::optional<LoudnessReading> parse_loudness_report(std::string_view text) {
    auto i = value_after_label(text, "Integrated loudness", "I:");
    if (!i) return std::nullopt;
    return LoudnessReading{*i, value_after_label(text, "True peak", "Peak:").value_or(0.0)};
}

std::optional<double> parse_noise_floor_report(std::string_view text) {
    std::optional<double> value;
    std::size_t i = 0;
    const std::string_view key = "Noise floor dB:";
    while (i < text.size()) {
        auto j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view line = text.substr(i, j - i);
        i = j + 1;
        auto k = line.find(key);
        if (k == std::string_view::npos) continue;
        auto tok = first_token(line.substr(k + key.size()));
        if (!tok.empty() && tok.back() == '\r') tok.remove_suffix(1);
        if (tok.empty()) return std::nullopt;
        if (auto v = parse_number(tok)) value = *v;
    }
    if (!value) return std::nullopt;
    return std::isfinite(*value) ? *value : -120.0;
}

std::optional<LoudnessReading> measure_loudness(std::string_view ffmpeg, const fs::path& media) {
    auto err = run_for_stderr(ffmpeg, {"-hide_banner", "-nostats", "-vn", "-sn", "-dn", "-i", in_arg(media), "-af",
                                       "ebur128=peak=true", "-f", "null", "-"});
    if (!err) return std::nullopt;
    return parse_loudness_report(*err);
}

std::optional<double> measure_noise_floor(std::string_view ffmpeg, const fs::path& media) {
    auto err = run_for_stderr(ffmpeg, {"-hide_banner", "-nostats", "-i", in_arg(media), "-af", "astats", "-f", "null", "-"});
    if (!err) return std::nullopt;
    return parse_noise_floor_report(*err);
}

double bed_volume_for(double lufs) {
    if (!std::isfinite(lufs) || lufs < -70.0 || lufs <= -26.0) return 1.0;
    return std::max(std::pow(10.0, (-26.0 - lufs) / 20.0), 0.05);
}

Result<Json> original_bed_volume(std::string_view path) {
    auto work = media_work(path);
    if (!work) return std::unexpected(work.error());
    auto reading = measure_loudness(work->ffmpeg, work->media);
    if (!reading) return fail_text("measure loudness failed (no audio?)");
    const double l = reading->integrated;
    const double volume = bed_volume_for(l);
    if (std::isfinite(l) && l >= -70.0) {
        recorder_log()->info("[AudioBed] Original sound {:.1f} LUFS → target {:.1f}, its volume {:.2f}", l, -26.0,
                             volume);
    }
    Json j = Json::object();
    j["lufs"] = num_or_null(l);
    j["volume"] = volume;
    return j;
}

Result<LoudnessResult> normalize_loudness(std::string_view ffmpeg, const fs::path& input) {
    std::error_code ec;
    if (!fs::exists(input, ec)) return fail("take not found: {}", path_text(input));
    const fs::path dir = input.has_parent_path() ? input.parent_path() : fs::path(".");
    const std::string stem = stem_text(input, "take");
    const fs::path output = dir / (stem + "_norm.wav");
    const std::string tag = unique_tag();
    const fs::path a = dir / fmt::format("{}_norm.a.{}.tmp.wav", stem, tag);
    const fs::path b = dir / fmt::format("{}_norm.b.{}.tmp.wav", stem, tag);
    struct Temps {
        fs::path a, b;
        ~Temps() {
            std::error_code e;
            fs::remove(a, e);
            fs::remove(b, e);
        }
    } temps{a, b};

    if (auto r = run_ffmpeg_quiet(ffmpeg, {"-y", "-hide_banner", "-nostats", "-i", in_arg(input), "-ar", "48000", "-ac",
                                           "1", "-c:a", "pcm_s16le", in_arg(a)});
        !r)
        return fail("to-mono failed: {}", r.error().message);
    auto m = measure_loudness(ffmpeg, a);
    if (!m) return fail_text("loudness measure failed");
    double i = m->integrated, tp = m->true_peak;
    if (i < -55.0) return fail("take is (near) silent: {:.1f} LUFS, not boosting noise", i);
    LoudnessResult result{output, i, i};
    fs::path current = a;
    for (int pass = 0; pass < 2; ++pass) {
        const double gain = std::clamp(-16.0 - i, -20.0, 24.0);
        std::string filter = fmt::format("volume={:.2f}dB", gain);
        if (tp + gain > -1.5) filter += ",alimiter=limit=0.8413:level=false:attack=5:release=50";
        const fs::path target = pass == 0 ? b : a;
        if (auto r = run_ffmpeg_quiet(ffmpeg, {"-y", "-hide_banner", "-nostats", "-i", in_arg(current), "-af", filter,
                                               "-ar", "48000", "-ac", "1", "-c:a", "pcm_s16le", in_arg(target)});
            !r)
            return fail("gain pass failed: {}", r.error().message);
        current = target;
        auto again = measure_loudness(ffmpeg, current);
        if (!again) break;
        i = again->integrated;
        tp = again->true_peak;
        result.output_lufs = i;
        if (std::abs(i - -16.0) < 0.5) break;
    }
    if (auto r = move_or_copy(current, output); !r) {
        fs::remove(output, ec);
        return std::unexpected(r.error());
    }
    recorder_log()->info("[Loudness] {} -> {} : {:.1f} -> {:.1f} LUFS", path_text(input), path_text(output), result.input_lufs,
                   result.output_lufs);
    return result;
}

std::string denoise_chain(std::string_view level) {
    if (level == "light") return "highpass=f=80,afftdn=nr=6:nf=-45:tn=1";
    if (level == "strong")
        return "highpass=f=80,afftdn=nr=12:nf=-40:tn=1,agate=threshold=0.02:ratio=2:attack=10:release=200";
    return "highpass=f=80,afftdn=nr=12:nf=-40:tn=1";
}

Result<DenoiseResult> denoise_take(std::string_view ffmpeg, const fs::path& take, std::string_view level) {
    std::error_code ec;
    if (!fs::exists(take, ec)) return fail("take not found: {}", path_text(take));
    auto before = measure_noise_floor(ffmpeg, take);
    if (!before) return fail_text("could not measure the noise floor");
    if (*before < -55.0)
        return fail("this take is already clean (noise floor {:.1f} dB) — denoising it would only dull the voice", *before);
    const fs::path dir = take.has_parent_path() ? take.parent_path() : fs::path(".");
    const std::string stem = stem_text(take, "take");
    const fs::path tmp = dir / (stem + "_dn.tmp.wav");
    Command cmd{std::string(ffmpeg),
                {"-y", "-hide_banner", "-nostats", "-i", in_arg(take), "-af", denoise_chain(level), "-ar", "48000", "-ac",
                 "1", "-c:a", "pcm_s16le", in_arg(tmp)}};
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Null;
    auto out = run_command_timed(cmd, kMediaTimeout, "denoise");
    if (!out) return fail("ffmpeg spawn failed: {}", probe_timed_out() ? "timed out" : "could not start");
    if (out->exit_code != 0 || !fs::exists(tmp, ec)) {
        fs::remove(tmp, ec);
        return fail("denoise failed (ffmpeg exited {})", out->exit_code);
    }
    DenoiseResult result;
    result.floor_before = *before;
    result.floor_after = measure_noise_floor(ffmpeg, tmp).value_or(*before);
    if (auto lev = normalize_loudness(ffmpeg, tmp)) {
        fs::remove(tmp, ec);
        result.path = lev->path;
    } else {
        recorder_log()->warn("[Denoise] level-match after denoise failed ({}), keeping denoised file", lev.error().message);
        const fs::path fin = dir / (stem + "_norm.wav");
        std::error_code em, ecopy;
        fs::rename(tmp, fin, em);
        if (em) {
            fs::copy_file(tmp, fin, fs::copy_options::overwrite_existing, ecopy);
            if (ecopy) return fail("finalize failed: {}", ecopy.message());
            fs::remove(tmp, ec);
        }
        result.path = fin;
    }
    recorder_log()->info("[Denoise] {} [{}] floor {:.1f} -> {:.1f} dB, leveled: {}", path_text(take), level, result.floor_before,
                   result.floor_after, path_text(result.path));
    return result;
}

Result<Json> voiceover_normalize_take(std::string_view path) {
    auto work = media_work(path);
    if (!work) return std::unexpected(work.error());
    auto r = normalize_loudness(work->ffmpeg, work->media);
    if (!r) return std::unexpected(r.error());
    Json j = processed_take_json(work->ffmpeg, r->path);
    j["inputLufs"] = num_or_null(r->input_lufs);
    j["outputLufs"] = num_or_null(r->output_lufs);
    return j;
}

Result<Json> voiceover_denoise_take(std::string_view path, std::string_view level) {
    auto work = media_work(path);
    if (!work) return std::unexpected(work.error());
    auto r = denoise_take(work->ffmpeg, work->media, level);
    if (!r) return std::unexpected(r.error());
    Json j = processed_take_json(work->ffmpeg, r->path);
    j["floorBefore"] = num_or_null(r->floor_before);
    j["floorAfter"] = num_or_null(r->floor_after);
    j["level"] = std::string(level);
    return j;
}

Result<Json> presenter_extract_audio(std::string_view video_path) {
    auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) return fail_text("FFmpeg not found");
    auto video = checked_media_path(video_path);
    if (!video) return fail("presenter take not found: {}", video_path);
    const fs::path dir = video->has_parent_path() ? video->parent_path() : fs::path(".");
    const fs::path out = dir / (video->stem().string() + "_vo_presenter.wav");
    Command cmd{*ffmpeg,
                {"-y", "-i", in_arg(*video), "-vn", "-ac", "1", "-ar", "48000", "-c:a", "pcm_s16le", in_arg(out)}};
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Null;
    auto r = run_command_timed(cmd, kMediaTimeout, "presenter");
    if (!r) return fail("ffmpeg spawn failed: {}", probe_timed_out() ? "timed out" : "could not start");
    if (r->exit_code != 0) return fail("ffmpeg exited {} while extracting presenter audio", r->exit_code);
    std::error_code ec;
    auto size = fs::file_size(out, ec);
    if (ec) size = 0;
    if (size < 1000) {
        fs::remove(out, ec);
        return fail_text("presenter take has no audio track");
    }
    double duration = duration_seconds(media_facts(*ffmpeg, out.string())).value_or(0.0);
    recorder_log()->info("[Presenter] audio extracted: {} ({} bytes, {:.2f}s)", path_text(out), size, duration);
    fs::path result = out;
    if (auto n = normalize_loudness(*ffmpeg, out)) {
        recorder_log()->info("[Presenter] loudness aligned {:.1f} → {:.1f} LUFS", n->input_lufs, n->output_lufs);
        result = n->path;
        if (auto d = duration_seconds(media_facts(*ffmpeg, result.string()))) duration = *d;
    } else {
        recorder_log()->warn("[Presenter] loudness align skipped: {}", n.error().message);
    }
    Json j = Json::object();
    j["path"] = path_text(result);
    j["duration"] = num_or_null(duration);
    return j;
}

std::string choose_speech_audio(std::string_view ffmpeg, const fs::path& video) {
    const fs::path dir = video.has_parent_path() ? video.parent_path() : fs::path(".");
    std::string stem = video.stem().string();
    if (!is_valid_utf8(stem)) stem.clear();
    const fs::path mic = dir / (stem + "_mic.m4a");
    std::error_code ec;
    if (!fs::exists(mic, ec)) return video.string();
    auto err = run_for_stderr(ffmpeg, {"-hide_banner", "-nostats", "-t", "120", "-i", in_arg(mic), "-af", "volumedetect",
                                       "-f", "null", "-"});
    std::optional<double> mean;
    if (err) {
        auto k = err->find("mean_volume:");
        if (k != std::string::npos) mean = parse_number(first_token(std::string_view(*err).substr(k + 12)));
    }
    if (!mean) {
        recorder_log()->warn(
            "[AudioSrc] The microphone track's loudness cannot be measured → the video's own sound is used");
        return video.string();
    }
    if (*mean > -60.0) {
        recorder_log()->info("[AudioSrc] The microphone track holds sound (mean {:.1f} dB) → it is used", *mean);
        return mic.string();
    }
    recorder_log()->warn(
        "[AudioSrc] The microphone track is about silent (mean {:.1f} dB) → the video's own sound is used", *mean);
    return video.string();
}

std::vector<std::pair<double, double>> parse_silence_ranges(std::string_view text) {
    std::vector<std::pair<double, double>> out;
    std::optional<double> pending;
    std::size_t i = 0;
    while (i < text.size()) {
        auto j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        std::string_view line = text.substr(i, j - i);
        i = j + 1;
        if (auto k = line.find("silence_start:"); k != std::string_view::npos) {
            if (auto v = parse_number(first_token(line.substr(k + 14)))) pending = *v;
        } else if (auto e = line.find("silence_end:"); e != std::string_view::npos) {
            auto v = parse_number(first_token(line.substr(e + 12)));
            if (pending && v && *v > *pending) out.emplace_back(*pending, *v);
            pending.reset();
        }
    }
    if (pending) out.emplace_back(*pending, 1e9);
    return out;
}

namespace {

// The detector's threshold (-60..-10 dB) and shortest silence (0.2..5 s).
std::pair<double, double> clamped_silence_settings(double noise_db, double min_silence_s) {
    return {std::clamp(std::isfinite(noise_db) ? noise_db : -35.0, -60.0, -10.0),
            std::clamp(std::isfinite(min_silence_s) ? min_silence_s : 0.5, 0.2, 5.0)};
}

}  // namespace

std::string silence_filter(double noise_db, double min_silence_s) {
    const auto [noise, shortest] = clamped_silence_settings(noise_db, min_silence_s);
    return fmt::format("silencedetect=noise={}dB:d={}", noise, shortest);
}

Result<Json> detect_silence(std::string_view video_path, double noise_db, double min_silence_s) {
    auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    auto video = checked_media_path(video_path);
    if (!video) return std::unexpected(video.error());
    const std::string source = choose_speech_audio(*ffmpeg, *video);
    const std::string filter = silence_filter(noise_db, min_silence_s);
    Command cmd{*ffmpeg, {"-hide_banner", "-nostats", "-i", in_arg(source), "-af", filter, "-f", "null", "-"}};
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Pipe;
    auto out = run_command_timed(cmd, kMediaTimeout, "silencedetect");
    if (!out) return fail("ffmpeg spawn failed: {}", probe_timed_out() ? "timed out" : "could not start");
    auto ranges = parse_silence_ranges(out->stderr_text());
    const auto [noise, shortest] = clamped_silence_settings(noise_db, min_silence_s);
    recorder_log()->info("[Silence] {} silent ranges (noise={}dB d={}s src={})", ranges.size(), noise, shortest, source);
    Json j = Json::array();
    for (auto& [a, b] : ranges) j.push_back(Json::array({a, b}));
    return j;
}

}  // namespace velkaro::recording
