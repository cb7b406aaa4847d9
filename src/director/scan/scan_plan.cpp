// Planning the scan: the clicks, typing and keys of the input log, the click quota and the
// sample times.
#include "director/scan/scan_plan.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "director/beats/beats.h"
#include "director/scan/ocr.h"
#include "util/text.h"
#include "director/scan/scan_log.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"

namespace velkaro::director {
namespace {

constexpr std::chrono::minutes kSceneScanLimit{20};

std::optional<std::string> str(const Json& e, const char* key) {
    auto it = e.find(key);
    if (it == e.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::int64_t> integer(const Json& e, const char* key) {
    auto it = e.find(key);
    if (it == e.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

double millis(const Json& e) {
    auto it = e.find("t");
    return it != e.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::optional<std::string> app_label(const Json& e) {
    if (auto a = str(e, "app")) return a;
    return str(e, "proc");
}

}  // namespace

bool in_ranges(const TimeRanges& ranges, double t) {
    if (ranges.empty()) return true;
    return std::any_of(ranges.begin(), ranges.end(), [t](const auto& r) { return r.first <= t && t <= r.second; });
}

std::optional<std::string> click_label(const Json& e) {
    std::string label;
    const auto ct = integer(e, "ct");
    if (auto name = str(e, "uin"); name && !(ct && (*ct == 50006 || *ct == 50020 || *ct == 50030))) {
        auto uia = e.find("uia");
        if (uia != e.end() && uia->is_boolean() && uia->get<bool>()) label += "≈";
        label += *name;
    }
    if (auto role = str(e, "uir")) label += label.empty() ? *role : fmt::format("({})", *role);
    if (auto value = str(e, "uiv")) label += fmt::format("=\"{}\"", *value);
    auto app = app_label(e);
    const auto win = str(e, "win");
    if (app && win && ascii_lower(*win).find(ascii_lower(*app)) != std::string::npos) app.reset();
    if (win) {
        label += label.empty() ? *win : " @ " + *win;
        if (app) label += fmt::format(" ({})", *app);
    } else if (app) {
        label += label.empty() ? *app : " @ " + *app;
    }
    if (auto host = str(e, "host")) label += label.empty() ? fmt::format("[{}]", *host) : fmt::format(" [{}]", *host);
    label = std::string(trim_unicode_white(label));
    if (label.empty()) return std::nullopt;
    return label;
}

namespace {

// Leaves out the clicks `gone` names, with their pauses; how many went.
template <typename Gone>
std::size_t drop_clicks(ScanInput& input, Gone gone) {
    std::size_t kept = 0, dropped = 0;
    for (std::size_t i = 0; i < input.clicks.size(); ++i) {
        if (gone(input.clicks[i])) {
            ++dropped;
            continue;
        }
        if (kept != i) {
            input.clicks[kept] = std::move(input.clicks[i]);
            if (i < input.pauses.size()) input.pauses[kept] = input.pauses[i];
        }
        ++kept;
    }
    input.clicks.resize(kept);
    if (input.pauses.size() > kept) input.pauses.resize(kept);
    return dropped;
}

}  // namespace

std::size_t drop_record_hud_clicks(ScanInput& input, const std::vector<input::OwnWindowSpan>& own_windows) {
    return drop_clicks(input, [&](const ScanClick& c) { return input::click_on_record_hud(own_windows, c.t, c.x, c.y); });
}

std::size_t drop_clicks_off_picture(ScanInput& input, std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return 0;
    return drop_clicks(input, [&](const ScanClick& c) { return c.x < 0 || c.y < 0 || c.x >= width || c.y >= height; });
}

std::optional<std::string> typed_target(const Json& e) {
    const auto win = str(e, "win");
    const auto app = app_label(e);
    if (win && app) {
        if (ascii_lower(*win).find(ascii_lower(*app)) != std::string::npos) return win;
        return fmt::format("{} ({})", *win, *app);
    }
    if (win) return win;
    if (app) return app;
    return std::nullopt;
}

ScanInput read_scan_input(const Json& log, const TimeRanges& ranges) {
    ScanInput in;
    if (!log.is_array()) return in;
    double last = 0;
    double prev_key_t = -std::numeric_limits<double>::infinity();
    std::int64_t prev_key = -1;
    for (const auto& e : log) {
        if (!e.is_object()) continue;
        const auto type = str(e, "type");
        if (!type) continue;
        const double t = millis(e);
        if (*type == "keydown") {
            last = t / 1000.0;
            const std::int64_t key = integer(e, "key").value_or(-1);
            if (!(t - prev_key_t < 60 && key == prev_key && key >= 0)) ++in.keydowns;
            prev_key_t = t;
            prev_key = key;
        } else if (*type == "scroll" || *type == "ctrl_scroll") {
            last = t / 1000.0;
        } else if (*type == "click" || *type == "rclick") {
            const double ct = t / 1000.0;
            in.pauses.push_back(std::max(0.0, ct - last));
            last = ct;
            in.clicks.push_back({ct, integer(e, "x").value_or(0), integer(e, "y").value_or(0), click_label(e)});
        } else if (*type == "typed") {
            auto text = str(e, "text");
            if (!text) continue;
            std::string trimmed(trim_unicode_white(*text));
            if (trimmed.empty()) continue;
            in.typed.push_back({std::move(trimmed), t / 1000.0, typed_target(e)});
        }
    }
    if (!ranges.empty()) {
        ScanInput kept;
        kept.keydowns = in.keydowns;
        for (std::size_t i = 0; i < in.clicks.size(); ++i)
            if (in_ranges(ranges, in.clicks[i].t)) {
                kept.clicks.push_back(std::move(in.clicks[i]));
                kept.pauses.push_back(in.pauses[i]);
            }
        for (auto& ty : in.typed)
            if (in_ranges(ranges, ty.t)) kept.typed.push_back(std::move(ty));
        return kept;
    }
    return in;
}

std::vector<std::size_t> select_clicks(const std::vector<ScanClick>& clicks, const std::vector<double>& pauses,
                                       unsigned quota) {
    const std::size_t n = clicks.size();
    std::vector<std::size_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = i;
    if (n <= quota) return all;
    std::vector<char> chosen(n, 0);
    std::size_t count = 0;
    if (quota > 1 && clicks.front().t < clicks.back().t) {
        const std::size_t buckets = quota / 2;
        const double t0 = clicks.front().t, width = (clicks.back().t - t0) / double(buckets);
        std::vector<std::optional<std::size_t>> best(buckets);
        for (std::size_t i = 0; i < n; ++i) {
            auto b = std::size_t(std::max(0.0, std::floor((clicks[i].t - t0) / width)));
            b = std::min(b, buckets - 1);
            if (!best[b] || pauses[i] > pauses[*best[b]]) best[b] = i;
        }
        for (auto& b : best)
            if (b && !chosen[*b]) {
                chosen[*b] = 1;
                ++count;
            }
    }
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < n; ++i)
        if (!chosen[i]) rest.push_back(i);
    std::stable_sort(rest.begin(), rest.end(), [&](std::size_t a, std::size_t b) { return pauses[a] > pauses[b]; });
    for (std::size_t i : rest) {
        if (count >= quota) break;
        chosen[i] = 1;
        ++count;
    }
    std::vector<std::size_t> out;
    std::string times;
    for (std::size_t i = 0; i < n; ++i)
        if (chosen[i]) {
            out.push_back(i);
            if (!times.empty()) times += ' ';
            times += fmt::format("{:.1f}", clicks[i].t);
        }
    scan_log()->info("[AI-Director] {} clicks over the quota of {}; picked by the pause before them: {}", n, quota, times);
    return out;
}

Quotas scan_quotas(double k, bool dense) {
    auto ceil_u = [](double v) { return v <= 0 ? 0.0 : std::ceil(v); };
    if (dense) {
        const unsigned f = unsigned(std::clamp(ceil_u(k / 7), 6.0, 90.0));
        return {f, (150 - f) / 2};
    }
    return {unsigned(std::clamp(ceil_u(k / 22), 4.0, 30.0)), unsigned(std::clamp(ceil_u(k / 30), 12.0, 40.0))};
}

std::vector<double> uniform_times(unsigned count, double d, const TimeRanges& ranges, double k) {
    std::vector<double> out;
    for (unsigned i = 0; i < count; ++i) {
        const double e = count == 1 ? 0.0 : double(i) / double(count - 1);
        if (ranges.empty()) {
            out.push_back(0.5 + e * (d - 1));
            continue;
        }
        double h = 0.25 + e * std::max(k - 0.5, 0.0);
        std::optional<double> t;
        for (const auto& r : ranges) {
            const double len = r.second - r.first;
            if (h > len) {
                h -= len;
                continue;
            }
            t = r.first + h;
            break;
        }
        double v = t.value_or(ranges.back().second);
        v = std::max(std::min(v, d - 0.05), 0.0);
        out.push_back(v);
    }
    return out;
}

std::vector<double> scene_times_from_output(std::string_view text, double d, const TimeRanges& ranges) {
    std::vector<double> cands{0.5};
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto at = line.find("pts_time:");
        if (at == std::string_view::npos) continue;
        const std::string rest(trim_unicode_white(line.substr(at + 9)));
        char* end = nullptr;
        const double t = std::strtod(rest.c_str(), &end);
        if (rest.empty() || end != rest.c_str() + rest.size() || !std::isfinite(t)) continue;
        if (t > 0.6 && t < d - 0.3) cands.push_back(t);
    }
    std::sort(cands.begin(), cands.end());
    const std::vector<double> kept = space_scene_cuts(cands);
    std::vector<double> out;
    for (double t : kept)
        if (in_ranges(ranges, t)) out.push_back(t);
    return out;
}

std::optional<std::vector<double>> run_scene_scan(std::string_view ffmpeg, std::string_view video, double d,
                                                  const TimeRanges& ranges) {
    auto input = media_io::ffmpeg_input_arg(video);
    if (!input) return std::nullopt;
    // Frames are taken at or after each quarter second, so a reported change is never
    // earlier than the picture it reports.
    platform::Command cmd(std::string(ffmpeg),
                          {"-v", "error", "-i", *input, "-vf",
                           "fps=4:round=up,scale=320:-2,select=gt(scene\\,0.35),metadata=print:file=-", "-an", "-f",
                           "null", "-"});
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Null;
    auto run = media_io::run_command_timed(std::move(cmd), kSceneScanLimit, "scene-scan");
    if (!run) return std::nullopt;
    return scene_times_from_output(run->stdout_text(), d, ranges);
}

std::optional<std::vector<std::uint8_t>> decode_still_mask(std::string_view hex) {
    constexpr std::size_t kCells = 192 * 108;
    std::vector<std::uint8_t> cells;
    cells.reserve(hex.size() * 4);
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        for (int b = 0; b < 4; ++b) cells.push_back(std::uint8_t((v >> b) & 1));
    }
    if (cells.size() < kCells) return std::nullopt;
    cells.resize(kCells);
    return cells;
}

void merge_mark_times(std::vector<double>& times, const std::vector<double>& marks) {
    for (double m : marks) {
        bool near = std::any_of(times.begin(), times.end(), [m](double t) { return std::fabs(t - m) < 1.5; });
        if (!near) times.push_back(m);
    }
    std::sort(times.begin(), times.end());
}

TimeRanges normalise_ranges(const TimeRanges& requested, double d) {
    TimeRanges out;
    for (auto [s, e] : requested) {
        s = std::max(s, 0.0);
        if (std::isnan(e) || e > d) e = d;
        if (e - s > 0.2) out.emplace_back(s, e);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

}  // namespace velkaro::director
