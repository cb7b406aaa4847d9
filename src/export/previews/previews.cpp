// The editor's preview proxy of a recording and the peaks of its sound.
#include "export/previews/previews.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "export/records/export_log.h"
#include "input/mouse_event.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/process.h"
#include "util/file_stem.h"
#include "util/log.h"
#include "util/record_writer.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {
std::mutex preview_build_lock;

}  // namespace

Result<std::string> build_preview(const std::string& video_path) {
    const fs::path v(video_path);
    std::string name = v.filename().string();
    auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == "mp4" || ext == "webm") return video_path;
    auto input = media_io::ffmpeg_input_arg(video_path);
    if (!input) return std::unexpected(input.error());
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail("FFmpeg not found");
    const fs::path folder = v.has_parent_path() ? v.parent_path() : fs::path(".");
    const std::string stem = video_file_stem(v);
    const fs::path proxy = folder / (stem + "_preview.mp4"), part = folder / (stem + "_preview.part.mp4");

    std::lock_guard lock(preview_build_lock);
    std::error_code ec;
    if (fs::exists(proxy, ec)) {
        // A proxy older than the recording belongs to an earlier recording of that name.
        auto pt = fs::last_write_time(proxy, ec);
        auto vt = fs::last_write_time(v, ec);
        if (ec || pt >= vt) {
            logger()->info("[Preview] Reusing existing preview: {}", proxy.string());
            return proxy.string();
        }
        logger()->info("[Preview] {} is older than the recording: made again", proxy.string());
    }
    logger()->info("[Preview] Transcoding {} ?{} (H.264 720p ultrafast)", video_path, proxy.string());
    platform::Command cmd(*ffmpeg, {"-nostdin", "-y", "-i", *input, "-c:v", "libx264", "-preset", "ultrafast", "-crf", "28", "-threads", "4",
                                    "-profile:v", "high", "-pix_fmt", "yuv420p", "-vf", "scale=-2:720", "-c:a", "aac", "-b:a", "128k",
                                    "-movflags", "+faststart", "file:" + fs::absolute(part).string()});
    cmd.stdout_mode = platform::Stdio::Null;
    platform::WaitOptions o;
    o.timeout = std::chrono::hours(6);
    auto r = platform::run_to_completion(std::move(cmd), o);
    if (!r) return fail("FFmpeg spawn error: {}", r.error().message);
    if (!r->status.success()) {
        fs::remove(part, ec);
        auto text = r->stderr_text();
        logger()->error("[Preview] Transcode failed: {}", text);
        auto line = media_io::ffmpeg_failure_cause(text);
        return fail("Transcode failed: {}", line.empty() ? "unknown" : line);
    }
    fs::rename(part, proxy, ec);
    if (ec) return fail("Preview rename failed: {}", ec.message());
    logger()->info("[Preview] Transcode OK: {}", proxy.string());
    return proxy.string();
}

Json audio_peaks_json(const AudioPeaks& p) {
    using P = AudioPeaks;
    return records::write_fields(p, "rms", &P::rms, "peak", &P::peak, "start", &P::start, "span", &P::span);
}

AudioPeaks audio_peak_buckets(const std::vector<std::int16_t>& s, std::uint32_t buckets) {
    AudioPeaks p;
    const std::size_t N = s.size();
    if (N == 0 || buckets == 0) return p;
    const std::size_t L = std::max<std::size_t>(1, (N + buckets - 1) / buckets);
    for (std::size_t at = 0; at < N && p.rms.size() < buckets; at += L) {
        const std::size_t end = std::min(N, at + L);
        double sum = 0;
        int peak = 0;
        for (std::size_t i = at; i < end; ++i) {
            const int v = s[i];
            sum += static_cast<double>(v) * v;
            peak = std::max(peak, std::abs(v));
        }
        p.rms.push_back(static_cast<float>(std::min(1.0, std::sqrt(sum / (end - at)) / 32768.0)));
        p.peak.push_back(std::min(1.0f, static_cast<float>(peak) / 32768.0f));
    }
    p.span = static_cast<float>(N / 8000.0);
    return p;
}

Result<AudioPeaks> decode_audio_peaks(const std::string& path, std::uint32_t buckets) {
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail("ffmpeg not found");
    auto input = media_io::ffmpeg_input_arg(path);
    if (!input) return std::unexpected(input.error());
    platform::WaitOptions o;
    o.timeout = std::chrono::hours(2);
    auto r = platform::run_to_completion(
        platform::Command(*ffmpeg, {"-nostdin", "-v", "error", "-i", *input, "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "-"}), o);
    if (!r) return std::unexpected(r.error());
    auto err = r->stderr_text();
    // A file without sound draws an empty waveform; any other failed decode is an error,
    // never a partial waveform.
    const bool no_sound = err.find_first_not_of(" \t\r\n") == std::string::npos ||
                          err.find("does not contain any stream") != std::string::npos ||
                          err.find("Output file is empty") != std::string::npos ||
                          err.find("matches no streams") != std::string::npos;
    if (r->stdout_bytes.size() <= 3 && no_sound) return AudioPeaks{};
    if (!r->status.success() || r->stdout_bytes.size() <= 3) {
        std::string lines;
        int n = 0;
        for (std::size_t pos = 0; pos < err.size() && n < 3; ++n) {
            auto nl = err.find('\n', pos);
            lines += (lines.empty() ? "" : " | ") + err.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        logger()->warn("[AudioPeaks] decode failed for {}: {}", path, lines);
        return fail("audio decode failed: {}", lines.substr(0, 300));
    }
    const auto& bytes = r->stdout_bytes;
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) | (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    auto peaks = audio_peak_buckets(samples, buckets);
    if (auto facts = media_io::media_facts(*ffmpeg, path); facts && facts->audio()) {
        try {
            std::size_t used = 0;
            float s = std::stof(facts->audio()->start_time, &used);
            if (std::isfinite(s) && s >= 0 && s < 30) peaks.start = s;
        } catch (...) {
        }
    }
    return peaks;
}

}  // namespace velkaro::exporting
