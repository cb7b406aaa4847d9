// Measuring an exported film from the outside, as a viewer meets it: where its picture
// flashes white, where its sound beeps, both on the picture's clock (the first frame is
// 0 and the sound's stream start after it is counted), and how far each beep lies from
// the nearest flash. Shared by the quality bench and the export's sync tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "media_io/ffmpeg_child.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"

namespace velkaro::export_quality {

// Standard output of a program, or nothing when it cannot run or fails.
inline std::optional<std::string> run_output(const std::string& prog, std::vector<std::string> args) {
    platform::WaitOptions o;
    o.timeout = std::chrono::minutes(5);
    platform::Command c(prog, std::move(args));
    c.stdin_mode = platform::Stdio::Null;
    c.stdout_mode = platform::Stdio::Pipe;
    c.stderr_mode = platform::Stdio::Pipe;
    auto r = platform::run_to_completion(c, o);
    if (!r || !r->status.success()) return std::nullopt;
    return r->stdout_bytes;
}

// The first video stream's frame rate (r_frame_rate), 0 when unknown.
inline double frame_rate(const std::string& ffmpeg, const std::string& file) {
    auto t = run_output(media_io::ffprobe_path_for(ffmpeg), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                             "stream=r_frame_rate", "-of", "csv=p=0", file});
    if (!t) return 0;
    const auto slash = t->find('/');
    const double num = std::atof(t->c_str()), den = slash == std::string::npos ? 1 : std::atof(t->c_str() + slash + 1);
    return num > 0 && den > 0 ? num / den : 0;
}

// Picture times (s) at which the frame turns mostly white (mean luma above 200 over an
// 8x8 reduction), frame by frame as decoded.
inline std::vector<double> flash_times(const std::string& ffmpeg, const std::string& file) {
    std::vector<double> out;
    const double fps = frame_rate(ffmpeg, file);
    auto bytes = run_output(ffmpeg, {"-nostdin", "-v", "error", "-i", file, "-map", "0:v:0", "-vf", "scale=8:8", "-fps_mode",
                                     "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"});
    if (!bytes || !(fps > 0)) return out;
    bool on = false;
    for (std::size_t f = 0; (f + 1) * 64 <= bytes->size(); ++f) {
        double sum = 0;
        for (int i = 0; i < 64; ++i) sum += static_cast<std::uint8_t>((*bytes)[f * 64 + i]);
        const bool white = sum / 64 > 200;
        if (white && !on) out.push_back(f / fps);
        on = white;
    }
    return out;
}

// Picture times (s) at which a beep starts: the first sample above a quarter of full
// scale after at least 0.1 s of quiet, placed by the sound stream's start after the first
// frame.
inline std::vector<double> beep_times(const std::string& ffmpeg, const std::string& file) {
    std::vector<double> out;
    constexpr int kRate = 48000;
    auto pcm = run_output(ffmpeg, {"-nostdin", "-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f",
                                   "s16le", "pipe:1"});
    if (!pcm) return out;
    const double lead = media_io::probe_sound_lead(ffmpeg, file);
    std::size_t loud_at = 0;
    bool on = false;
    for (std::size_t i = 0; i + 1 < pcm->size(); i += 2) {
        const auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>((*pcm)[i]) |
                                                 (static_cast<std::uint8_t>((*pcm)[i + 1]) << 8));
        const std::size_t n = i / 2;
        if (std::abs(s) > 8000) {
            if (!on) out.push_back(lead + static_cast<double>(n) / kRate);
            on = true;
            loud_at = n;
        } else if (on && n - loud_at > kRate / 10) {
            on = false;
        }
    }
    return out;
}

// For every flash, the signed distance (s) from it to the nearest beep (positive: the
// sound comes late); a flash with no beep within `search` seconds gives no entry.
inline std::vector<double> beep_offsets(const std::vector<double>& flashes, const std::vector<double>& beeps,
                                        double search = 1.5) {
    std::vector<double> out;
    for (double f : flashes) {
        std::optional<double> best;
        for (double b : beeps)
            if (std::abs(b - f) <= search && (!best || std::abs(b - f) < std::abs(*best))) best = b - f;
        if (best) out.push_back(*best);
    }
    return out;
}

// The value at fraction q (0..1) of the sorted values (nearest rank); 0 for none.
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(std::clamp(std::ceil(q * v.size()) - 1, 0.0, v.size() - 1.0));
    return v[i];
}

}  // namespace velkaro::export_quality
