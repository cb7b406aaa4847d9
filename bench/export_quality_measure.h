// Measuring an exported film from the outside, as a viewer meets it: where its picture
// flashes white, where its sound beeps, both on the picture's clock (the first frame is
// 0 and the sound's stream start after it is counted), and how far each beep lies from
// the nearest flash. Shared by the quality bench and the export's sync tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <cerrno>
#include <functional>

#include "input/mouse_event.h"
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

// Picture times (s) at which a sound starts: the first sample above `threshold` (or, when
// it is 0, a quarter of the film's loudest) after `quiet_s` below it, placed by the sound
// stream's start after the first frame.
inline std::vector<double> sound_onsets(const std::string& ffmpeg, const std::string& file, int threshold, double quiet_s) {
    std::vector<double> out;
    constexpr int kRate = 48000;
    auto pcm = run_output(ffmpeg, {"-nostdin", "-v", "error", "-i", file, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f",
                                   "s16le", "pipe:1"});
    if (!pcm || pcm->size() < 4) return out;
    const double lead = media_io::sound_lead(media_io::media_facts(ffmpeg, file));
    const std::size_t n = pcm->size() / 2;
    auto sample = [&](std::size_t i) {
        return static_cast<std::int16_t>(static_cast<std::uint8_t>((*pcm)[2 * i]) | (static_cast<std::uint8_t>((*pcm)[2 * i + 1]) << 8));
    };
    if (threshold == 0) {
        int peak = 0;
        for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(sample(i))));
        if (peak < 1000) return out;
        threshold = peak / 4;
    }
    const auto quiet = static_cast<std::size_t>(quiet_s * kRate);
    std::size_t loud_at = 0;
    bool on = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::abs(static_cast<int>(sample(i))) > threshold) {
            if (!on) out.push_back(lead + static_cast<double>(i) / kRate);
            on = true;
            loud_at = i;
        } else if (on && i - loud_at > quiet) {
            on = false;
        }
    }
    return out;
}

// Picture times (s) at which a beep starts: above a quarter of full scale after at least
// 0.1 s of quiet.
inline std::vector<double> beep_times(const std::string& ffmpeg, const std::string& file) { return sound_onsets(ffmpeg, file, 8000, 0.1); }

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

// The mean level (dB) of a file's first sound stream as FFmpeg's volumedetect reads it,
// after `filters` (each ending in a comma, e.g. band_pass()), from `from` seconds on and
// over `length` seconds when that is given; nothing when it cannot be read.
inline std::optional<double> mean_volume(const std::string& ffmpeg, const std::string& file, const std::string& filters = "",
                                         double from = 0, double length = 0) {
    std::vector<std::string> args{"-nostdin", "-v", "info"};
    if (from > 0) args.insert(args.end(), {"-ss", std::to_string(from)});
    if (length > 0) args.insert(args.end(), {"-t", std::to_string(length)});
    args.insert(args.end(), {"-i", file, "-map", "0:a:0", "-af", filters + "volumedetect", "-f", "null", "-"});
    platform::WaitOptions o;
    o.timeout = std::chrono::minutes(1);
    platform::Command c(ffmpeg, std::move(args));
    c.stdin_mode = platform::Stdio::Null;
    auto r = platform::run_to_completion(c, o);
    if (!r || !r->status.success()) return std::nullopt;
    const std::string err = r->stderr_text();
    const auto at = err.find("mean_volume: ");
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(err.c_str() + at + 13, nullptr);
}

// Two band passes `width` Hz wide around `hz`, for mean_volume.
inline std::string band_pass(double hz, double width) {
    const std::string one = "bandpass=f=" + std::to_string(hz) + ":w=" + std::to_string(width) + ",";
    return one + one;
}

// The session player's report ("flash <ms> beep <ms>" for each flash it played): the
// beep's distance (s) after each flash, as played.
inline std::vector<double> played_gaps(const std::string& told) {
    std::vector<double> out;
    for (std::size_t at = 0; (at = told.find("flash ", at)) != std::string::npos; ++at) {
        double f = 0, b = 0;
        if (std::sscanf(told.c_str() + at, "flash %lf beep %lf", &f, &b) == 2) out.push_back((b - f) / 1000.0);
    }
    return out;
}

// The first video stream's size, {0, 0} when unknown.
inline std::pair<int, int> frame_size(const std::string& ffmpeg, const std::string& file) {
    auto t = run_output(media_io::ffprobe_path_for(ffmpeg), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                             "stream=width,height", "-of", "csv=p=0", file});
    int w = 0, h = 0;
    if (t) std::sscanf(t->c_str(), "%d,%d", &w, &h);
    return {w, h};
}

// Reads a film's frames as RGB pictures of `w` x `h` at its own constant frame rate (frame
// i is at i / rate from the first frame), one call of `each(index, pixels)` per frame;
// false ends the reading. `crop` ("w:h:x:y" in the film's pixels) is cut before scaling.
inline bool for_each_frame(const std::string& ffmpeg, const std::string& file, int w, int h,
                           const std::function<bool(std::size_t, const std::vector<std::uint8_t>&)>& each,
                           const std::string& crop = {}) {
    const double fps = frame_rate(ffmpeg, file);
    if (!(fps > 0) || w <= 0 || h <= 0) return false;
    // Counted from the picture's own first frame: FFmpeg's constant rate counts from the
    // file's start, and a film whose sound starts before its picture (the sound encoder's
    // priming) would begin with a repeated frame and every frame one late.
    std::string vf = "setpts=PTS-STARTPTS,";
    if (!crop.empty()) vf += "crop=" + crop + ",";
    vf += "scale=" + std::to_string(w) + ":" + std::to_string(h) + ":flags=area";
    platform::Command c(ffmpeg, {"-nostdin", "-v", "error", "-i", file, "-map", "0:v:0", "-vf", vf, "-fps_mode", "cfr", "-r",
                                 std::to_string(fps), "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
    c.stdin_mode = platform::Stdio::Null;
    c.stdout_mode = platform::Stdio::Pipe;
    c.stderr_mode = platform::Stdio::Null;
    auto child = platform::spawn(c);
    if (!child) return false;
    auto out = child->take_stdout();
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 3);
    bool ok = true;
    for (std::size_t index = 0;; ++index) {
        std::size_t got = 0;
        while (got < frame.size()) {
            const ssize_t n = ::read(out.get(), frame.data() + got, frame.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got < frame.size()) break;
        if (!each(index, frame)) {
            ok = false;
            break;
        }
    }
    child->kill_group();
    (void)child->wait_for(std::chrono::seconds(10));
    return ok;
}

// The session player's flashes as the film shows them: a red bar that grows across its box
// in `grow_s` and then stays full. A frame that shows the bar at a fraction f of its full
// width was taken f * grow_s after the flash began, so the flash's start is known to
// better than a frame. Returns the starts (s on the film's clock); the bar must be in view.
// A bar seen for less than its growing time and a frame more tells nothing: the camera took
// it out of the picture (or cut part of it off) before it was seen whole, so its widest
// frame is not its full width.
//
// The bar is a solid red patch at least 16 source pixels tall (60 in the player, 34 in a
// vertical film's letterbox), so other red things a moving camera shows are not taken for
// it: specks and patches mostly hollow (a window's icon, text) are passed over, and a red
// patch touching the picture's left or right edge may be coming into view rather than
// growing, so its run gives no start.
inline std::vector<double> red_bar_onsets(const std::string& ffmpeg, const std::string& file, double grow_s = 0.1) {
    std::vector<double> out;
    const double fps = frame_rate(ffmpeg, file);
    auto [fw, fh] = frame_size(ffmpeg, file);
    if (!(fps > 0) || fw <= 0 || fh <= 0) return out;
    // Half size keeps a bar of 200 source pixels 100 pixels wide: a millisecond a pixel.
    const int w = std::max(2, fw / 2), h = std::max(2, fh / 2);
    struct Seen {
        std::size_t frame;
        int width;
    };
    std::vector<Seen> run;
    bool run_at_edge = false;
    const auto whole = static_cast<std::size_t>(std::ceil(grow_s * fps)) + 1;
    auto finish_run = [&] {
        if (run.size() < std::max<std::size_t>(2, whole) || run_at_edge) {
            run.clear();
            run_at_edge = false;
            return;
        }
        int full = 0;
        for (const auto& r : run) full = std::max(full, r.width);
        const double f = full > 0 ? static_cast<double>(run.front().width) / full : 1.0;
        if (f < 0.95) out.push_back(static_cast<double>(run.front().frame) / fps - f * grow_s);
        run.clear();
    };
    std::vector<std::uint8_t> red(static_cast<std::size_t>(w) * h);
    std::vector<int> stack;
    for_each_frame(ffmpeg, file, w, h, [&](std::size_t index, const std::vector<std::uint8_t>& px) {
        for (std::size_t i = 0; i < red.size(); ++i) {
            const std::uint8_t* p = &px[i * 3];
            red[i] = p[0] > 170 && p[1] < 80 && p[2] < 80;
        }
        // The largest patch of touching red pixels that fills at least 60% of its bounding
        // box and is 8 rows tall.
        struct Patch {
            std::size_t count = 0;
            int x0 = 0, x1 = -1;
        } best;
        for (std::size_t start = 0; start < red.size(); ++start) {
            if (red[start] != 1) continue;
            Patch p;
            int y0 = h, y1 = -1;
            p.x0 = w;
            red[start] = 2;
            stack.assign(1, static_cast<int>(start));
            while (!stack.empty()) {
                const int at = stack.back();
                stack.pop_back();
                const int x = at % w, y = at / w;
                ++p.count;
                p.x0 = std::min(p.x0, x), p.x1 = std::max(p.x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                        auto& m = red[static_cast<std::size_t>(ny) * w + nx];
                        if (m == 1) {
                            m = 2;
                            stack.push_back(ny * w + nx);
                        }
                    }
            }
            const auto box = static_cast<std::size_t>(p.x1 - p.x0 + 1) * static_cast<std::size_t>(y1 - y0 + 1);
            if (y1 - y0 + 1 >= 8 && p.count * 10 >= box * 6 && p.count > best.count) best = p;
        }
        if (best.count > 0) {
            run.push_back({index, best.x1 - best.x0 + 1});
            run_at_edge = run_at_edge || best.x0 == 0 || best.x1 == w - 1;
        } else {
            finish_run();
        }
        return true;
    });
    finish_run();
    return out;
}

// Picture times (s) at which a tone starts: above a quarter of the film's loudest after at
// least 0.15 s below it (level changes of an export do not move it).
inline std::vector<double> tone_onsets(const std::string& ffmpeg, const std::string& file) { return sound_onsets(ffmpeg, file, 0, 0.15); }

// The logged pointer at `t_ms`: where its last move (or jump) at or before then put it
// (a scripted pointer moves in steps); nothing before the first.
inline std::optional<std::pair<double, double>> pointer_at(const std::vector<MouseEvent>& log, double t_ms) {
    const MouseEvent* before = nullptr;
    for (const auto& e : log) {
        if (e.type != "move" && e.type != "jump") continue;
        if (static_cast<double>(e.t) > t_ms) break;
        before = &e;
    }
    if (!before) return std::nullopt;
    return std::pair{static_cast<double>(before->x), static_cast<double>(before->y)};
}

// The value at fraction q (0..1) of the sorted values (nearest rank); 0 for none.
inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(std::clamp(std::ceil(q * v.size()) - 1, 0.0, v.size() - 1.0));
    return v[i];
}

}  // namespace velkaro::export_quality
