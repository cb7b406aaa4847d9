// The typing probe: frames around each keydown compared to find where the typed text
// appears.
#include "camera/typing_probe.h"

#include "camera/content_probe.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "util/log.h"

namespace velkaro {
namespace {

// Keys more than this far apart are separate runs (the smart zoom's typing rule).
constexpr std::uint64_t kRunGapMs = 4000;
// The text of a key shows within this long (a terminal echoes in a frame or two); the
// frame compared with is the last one before the key.
constexpr double kEchoMs = 200;
// What changed in this long before a key was there already.
constexpr double kControlMs = 250;
// Changes of two keys this close belong to the same text (a line typed on).
constexpr double kSameTextPx = 200;
// Probe pixels: at most this wide; cells of this many probe pixels a side.
constexpr std::uint32_t kProbeMaxWidth = 640;
// The frames are read a few seconds of keys at a time (a long run would hold hundreds
// of megabytes at once).
constexpr std::uint64_t kWindowMs = 5000;
constexpr std::uint32_t kCell = 4;
// A probe pixel changed when its grey level moved this much; a cell when this many did.
constexpr int kPixelDelta = 28;
constexpr int kCellPixels = 2;
// An area larger than this share of the picture is no typed text (a flash, a scroll, a
// window coming up).
constexpr double kLargestShare = 0.04;

struct Component {
    std::uint32_t x0, y0, x1, y1;  // cells, inclusive
    std::size_t cells = 0;
};

// The connected areas (8-neighbourhood) of changed cells.
std::vector<Component> changed_areas(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                                     std::uint32_t w, std::uint32_t h) {
    const std::uint32_t cw = (w + kCell - 1) / kCell, ch = (h + kCell - 1) / kCell;
    std::vector<std::uint8_t> hits(static_cast<std::size_t>(cw) * ch, 0);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            if (std::abs(int(after[i]) - int(before[i])) >= kPixelDelta) {
                auto& c = hits[static_cast<std::size_t>(y / kCell) * cw + x / kCell];
                if (c < 255) ++c;
            }
        }
    std::vector<Component> out;
    std::vector<std::uint32_t> stack;
    for (std::uint32_t start = 0; start < cw * ch; ++start) {
        if (hits[start] < kCellPixels) continue;
        Component c{start % cw, start / cw, start % cw, start / cw, 0};
        stack.assign(1, start);
        hits[start] = 0;
        while (!stack.empty()) {
            const std::uint32_t k = stack.back();
            stack.pop_back();
            const std::uint32_t x = k % cw, y = k / cw;
            ++c.cells;
            c.x0 = std::min(c.x0, x), c.x1 = std::max(c.x1, x), c.y0 = std::min(c.y0, y), c.y1 = std::max(c.y1, y);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const long nx = long(x) + dx, ny = long(y) + dy;
                    if (nx < 0 || ny < 0 || nx >= long(cw) || ny >= long(ch)) continue;
                    const std::uint32_t n = std::uint32_t(ny) * cw + std::uint32_t(nx);
                    if (hits[n] >= kCellPixels) {
                        hits[n] = 0;
                        stack.push_back(n);
                    }
                }
        }
        out.push_back(c);
    }
    return out;
}

// The keys in runs (gaps under kRunGapMs), each cut into windows of kWindowMs; the flag
// says the window starts a run.
std::vector<std::pair<std::vector<ProbeKey>, bool>> windows_of(std::span<const ProbeKey> keys) {
    std::vector<std::pair<std::vector<ProbeKey>, bool>> out;
    for (const ProbeKey& k : keys) {
        const bool new_run = out.empty() || k.t > out.back().first.back().t + kRunGapMs;
        if (new_run || k.t > out.back().first.front().t + kWindowMs) out.push_back({{}, new_run});
        out.back().first.push_back(k);
    }
    return out;
}

}  // namespace

std::vector<std::optional<TextBox>> text_boxes_from_frames(const TypingFrames& fr, std::span<const ProbeKey> keys,
                                                           std::optional<std::pair<double, double>> near) {
    std::vector<std::optional<TextBox>> out(keys.size());
    if (fr.frames.empty() || fr.w == 0 || fr.h == 0 || !(fr.step_ms > 0)) return out;
    const std::size_t largest = static_cast<std::size_t>(kLargestShare * ((fr.w + kCell - 1) / kCell) * ((fr.h + kCell - 1) / kCell));
    auto frame_at = [&](double t_ms) -> std::optional<std::size_t> {
        if (t_ms < static_cast<double>(fr.start_ms)) return std::nullopt;
        const auto i = static_cast<std::size_t>(std::floor((t_ms - static_cast<double>(fr.start_ms)) / fr.step_ms));
        if (i >= fr.frames.size()) return std::nullopt;
        return i;
    };
    // Each key's small areas that changed in step with it: changed after the key, and not
    // wholly changing already before it (a blinking caret, a film playing).
    struct Candidate {
        TextBox box;
        double cx, cy;
    };
    std::vector<std::vector<Candidate>> candidates(keys.size());
    const double s = kCell * fr.scale;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const double t = static_cast<double>(keys[k].t);
        const auto b = frame_at(t - 1), a = frame_at(t + kEchoMs), c = frame_at(t - 1 - kControlMs);
        if (!b || !a || *a <= *b) continue;
        std::vector<Component> before;
        if (c && *c < *b) before = changed_areas(fr.frames[*c], fr.frames[*b], fr.w, fr.h);
        for (const auto& comp : changed_areas(fr.frames[*b], fr.frames[*a], fr.w, fr.h)) {
            if (comp.cells > largest) continue;
            const bool old_change = std::any_of(before.begin(), before.end(), [&](const Component& o) {
                return o.x0 <= comp.x0 && o.y0 <= comp.y0 && o.x1 >= comp.x1 && o.y1 >= comp.y1;
            });
            if (old_change) continue;
            TextBox box{comp.x0 * s, comp.y0 * s, (comp.x1 + 1) * s, (comp.y1 + 1) * s};
            constexpr double kPointerReach = 8;
            if (keys[k].x >= box[0] - kPointerReach && keys[k].x <= box[2] + kPointerReach && keys[k].y >= box[1] - kPointerReach &&
                keys[k].y <= box[3] + kPointerReach)
                continue;
            candidates[k].push_back({box, (box[0] + box[2]) / 2, (box[1] + box[3]) / 2});
        }
    }
    // Typed text goes on where it was: the place most keys of the run changed near wins
    // over a change that happened to come with one key; among equals the one next to the
    // text so far.
    auto run_of = [&](std::size_t k) {
        std::size_t r = 0;
        for (std::size_t i = 1; i <= k; ++i) r += keys[i].t > keys[i - 1].t + kRunGapMs;
        return r;
    };
    std::vector<std::size_t> runs(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) runs[k] = run_of(k);
    // The run's text so far, source pixels.
    bool have_last = near.has_value();
    double last_x = near ? near->first : 0, last_y = near ? near->second : 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k > 0 && runs[k] != runs[k - 1]) have_last = false;
        const Candidate* pick = nullptr;
        std::size_t best_support = 0;
        double best_distance = 0;
        for (const auto& cand : candidates[k]) {
            std::size_t support = 0;
            for (std::size_t j = 0; j < keys.size(); ++j) {
                if (j == k || runs[j] != runs[k]) continue;
                support += std::any_of(candidates[j].begin(), candidates[j].end(), [&](const Candidate& o) {
                    return std::hypot(o.cx - cand.cx, o.cy - cand.cy) <= kSameTextPx;
                });
            }
            const double distance = have_last ? std::hypot(cand.cx - last_x, cand.cy - last_y) : 0;
            if (!pick || support > best_support || (support == best_support && distance < best_distance)) {
                pick = &cand;
                best_support = support;
                best_distance = distance;
            }
        }
        if (!pick) continue;
        out[k] = pick->box;
        have_last = true;
        last_x = pick->cx;
        last_y = pick->cy;
    }
    return out;
}

namespace {

std::mutex g_cache_lock;
using CacheKey = std::tuple<std::string, std::uint64_t, std::int64_t, std::vector<ProbeKey>>;
std::map<CacheKey, std::vector<std::optional<TextBox>>> g_cache;
constexpr std::size_t kCacheLimit = 64;

// The grey frames of [from_ms, to_ms) at `fps`, `w` x `h`.
std::optional<TypingFrames> read_frames(const std::string& ffmpeg, const std::string& input, std::uint64_t from_ms,
                                        std::uint64_t to_ms, std::uint32_t w, std::uint32_t h, double scale) {
    constexpr double kFps = 15;  // a frame before each key and one after its echo is all it takes
    platform::Command cmd(ffmpeg, {"-nostdin", "-v", "error", "-ss", fmt::format("{:.3f}", from_ms / 1000.0), "-i", input, "-t",
                                   fmt::format("{:.3f}", (to_ms - from_ms) / 1000.0), "-map", "0:v:0", "-vf",
                                   fmt::format("fps={},scale={}:{}:flags=area,format=gray", kFps, w, h), "-f", "rawvideo",
                                   "pipe:1"});
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Null;
    auto out = media_io::run_command_timed(std::move(cmd), std::chrono::milliseconds(120000), "typing-probe");
    if (!out || out->exit_code != 0) return std::nullopt;
    TypingFrames fr;
    fr.w = w;
    fr.h = h;
    fr.scale = scale;
    fr.start_ms = from_ms;
    fr.step_ms = 1000.0 / kFps;
    const std::size_t size = static_cast<std::size_t>(w) * h;
    const auto& bytes = out->stdout_bytes;
    for (std::size_t at = 0; at + size <= bytes.size(); at += size)
        fr.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    return fr;
}

}  // namespace

std::vector<std::optional<TextBox>> probe_text_boxes(const std::string& ffmpeg_path, const std::string& video_path,
                                                     std::uint32_t src_w, std::uint32_t src_h,
                                                     const std::vector<ProbeKey>& keys) {
    std::vector<std::optional<TextBox>> out(keys.size());
    if (keys.empty() || src_w == 0 || src_h == 0) return out;
    const auto [size, mtime] = video_file_stamp(video_path);
    CacheKey key{video_path, size, mtime, keys};
    {
        std::lock_guard g(g_cache_lock);
        if (auto it = g_cache.find(key); it != g_cache.end()) return it->second;
    }
    auto input = media_io::ffmpeg_input_arg(video_path);
    if (!input) return out;
    const std::uint32_t w = std::min(src_w, kProbeMaxWidth) & ~1u;
    const std::uint32_t h = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(std::lround(double(src_h) * w / src_w)) & ~1u);
    const double scale = double(src_w) / w;
    std::size_t found = 0, at = 0;
    std::optional<std::pair<double, double>> near;
    for (const auto& [run, starts_run] : windows_of(keys)) {
        if (starts_run) near.reset();
        const std::uint64_t from = run.front().t > 600 ? run.front().t - 600 : 0, to = run.back().t + 400;
        if (auto fr = read_frames(ffmpeg_path, *input, from, to, w, h, scale)) {
            const auto boxes = text_boxes_from_frames(*fr, run, near);
            for (std::size_t i = 0; i < boxes.size(); ++i) {
                out[at + i] = boxes[i];
                found += boxes[i].has_value();
                if (boxes[i]) near = std::pair{((*boxes[i])[0] + (*boxes[i])[2]) / 2, ((*boxes[i])[1] + (*boxes[i])[3]) / 2};
            }
        }
        at += run.size();
    }
    log_for("auto_zoom")->info("[TypingProbe] {} of {} keys with their text found in the pixels of {}", found, keys.size(), video_path);
    std::lock_guard g(g_cache_lock);
    if (g_cache.size() >= kCacheLimit) g_cache.clear();
    g_cache[key] = out;
    return out;
}

TypingProbe make_typing_probe(std::string ffmpeg_path, std::string video_path, std::uint32_t src_w, std::uint32_t src_h) {
    return [ffmpeg_path = std::move(ffmpeg_path), video_path = std::move(video_path), src_w,
            src_h](const std::vector<ProbeKey>& keys) { return probe_text_boxes(ffmpeg_path, video_path, src_w, src_h, keys); };
}

}  // namespace velkaro
