// The merged input log of a stitched film: each part's events moved to the film's time and
// picture, and the log written.
#include "media/stitch_log.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "util/atomic_json.h"

namespace velkaro::media {
namespace fs = std::filesystem;

namespace {

std::int64_t R(double v) {
    if (std::isnan(v)) return 0;
    double r = std::round(v);
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::optional<Json> read_json(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    // not an input log: the meta and effects side files beside a log
    auto j = parse_json(ss.str());
    if (!j) return std::nullopt;
    return *j;
}

double num_or0(const Json& obj, const char* key) {
    if (!obj.is_object()) return 0;
    auto it = obj.find(key);
    return (it != obj.end() && it->is_number()) ? it->get<double>() : 0;
}

bool is_click_type(const std::string& t) {
    return t == "click" || t == "rclick" || t == "mclick" || t == "scroll" || t == "mouseup" || t == "mousedown" ||
           t == "ctrl_scroll";
}

std::int64_t clamp_axis(double s, double offset, double extent) {
    const double lo = std::ceil(offset);
    const double hi = std::max(lo, std::floor(offset + extent) - 1);
    const double r = static_cast<double>(R(s));
    return R(std::clamp(r, lo, hi));
}

}  // namespace

LogPlacement log_placement(double w, double h, std::uint32_t tw, std::uint32_t th, double k, double origin_x, double origin_y) {
    if (w == 0) w = 1;
    if (h == 0) h = 1;
    const double fit = std::min(tw / w, th / h);
    LogPlacement p;
    p.scale = fit * k;
    p.picture_w = w * fit;
    p.picture_h = h * fit;
    p.offset_x = (tw - p.picture_w) / 2;
    p.offset_y = (th - p.picture_h) / 2;
    p.origin_x = origin_x;
    p.origin_y = origin_y;
    return p;
}

std::optional<Json> remap_log_event(const Json& event, std::uint64_t start_ms, std::uint64_t part_ms, const LogPlacement& p) {
    if (!event.is_object()) return std::nullopt;
    auto tit = event.find("t");
    if (tit == event.end() || !tit->is_number()) return std::nullopt;
    std::uint64_t v = 0;
    if (tit->is_number_unsigned()) v = tit->get<std::uint64_t>();
    else if (tit->is_number_integer()) {
        auto i = tit->get<std::int64_t>();
        if (i < 0) return std::nullopt;
        v = static_cast<std::uint64_t>(i);
    } else {
        double d = tit->get<double>();
        if (std::isnan(d) || d < 0) return std::nullopt;
        v = d >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(d);
    }
    if (v > part_ms) return std::nullopt;
    Json e = event;
    e["t"] = start_ms + v;
    const std::string type = (e.contains("type") && e["type"].is_string()) ? e["type"].get<std::string>() : std::string();
    if (e.contains("x") && e.contains("y") && e["x"].is_number() && e["y"].is_number()) {
        const double sx = (e["x"].get<double>() - p.origin_x) * p.scale + p.offset_x;
        const double sy = (e["y"].get<double>() - p.origin_y) * p.scale + p.offset_y;
        if (is_click_type(type)) {
            const bool inside = sx >= p.offset_x && sx < p.offset_x + p.picture_w && sy >= p.offset_y && sy < p.offset_y + p.picture_h;
            if (!inside) return std::nullopt;
        }
        e["x"] = clamp_axis(sx, p.offset_x, p.picture_w);
        e["y"] = clamp_axis(sy, p.offset_y, p.picture_h);
    }
    if (type == "away" && e.contains("d") && e["d"].is_number()) {
        const double remaining = part_ms >= v ? static_cast<double>(part_ms - v) : 0.0;
        if (e["d"].get<double>() > remaining) e["d"] = static_cast<std::uint64_t>(remaining);
    }
    if (e.contains("cam_x") && e.contains("cam_y") && e["cam_x"].is_number() && e["cam_y"].is_number()) {
        double cx = (e["cam_x"].get<double>() - p.origin_x) * p.scale + p.offset_x;
        double cy = (e["cam_y"].get<double>() - p.origin_y) * p.scale + p.offset_y;
        e["cam_x"] = std::isfinite(cx) ? Json(cx) : Json(nullptr);
        e["cam_y"] = std::isfinite(cy) ? Json(cy) : Json(nullptr);
    }
    if (e.contains("fx") && e.contains("fy") && e["fx"].is_number() && e["fy"].is_number()) {
        e["fx"] = R((e["fx"].get<double>() - p.origin_x) * p.scale + p.offset_x);
        e["fy"] = R((e["fy"].get<double>() - p.origin_y) * p.scale + p.offset_y);
    }
    for (const char* k : {"fw", "fh"})
        if (e.contains(k) && e[k].is_number()) e[k] = std::max<std::int64_t>(1, R(e[k].get<double>() * p.scale));
    for (const char* k : {"ub", "fb"}) {
        if (e.contains(k) && e[k].is_array() && e[k].size() == 4) {
            Json box = Json::array();
            for (const auto& x : e[k]) box.push_back(R((x.is_number() ? x.get<double>() : 0.0) * p.scale));
            e[k] = std::move(box);
        }
    }
    return e;
}

std::optional<fs::path> clip_log_path(const fs::path& clip) {
    auto stem = clip_stem(clip);
    if (!stem) return std::nullopt;
    auto log = input::locate_input_log(clip.parent_path(), *stem);
    if (!log) return std::nullopt;
    return std::move(log.path);
}

std::size_t merge_stitched_telemetry(std::string_view ffmpeg, const StitchManifest& manifest, const fs::path& film,
                                     const std::optional<StitchBase>& base) {
    auto log = stitch_log();
    Json events = Json::array();
    std::vector<std::optional<bool>> flags;
    std::size_t with_log = 0;
    std::optional<fs::path> effects;
    std::size_t skip = 0;
    std::error_code ec;
    if (base) {
        fs::path bfilm(base->film);
        if (auto bstem = clip_stem(bfilm)) {
            const fs::path blog_path = input::screen_input_log_path(bfilm.parent_path(), *bstem);
            if (auto blog = input::read_input_log_records(blog_path)) {
                events = std::move(*blog);
                skip = std::min(manifest.parts.size(), base->parts);
                with_log = 1;
                fs::path beff = input::input_log_side_file(blog_path, input::InputLogSide::Effects);
                if (fs::exists(beff, ec)) effects = beff;
            }
        }
    }
    std::uint64_t start_ms = 0;
    for (std::size_t i = 0; i < manifest.parts.size(); ++i) {
        const auto& part = manifest.parts[i];
        const double dms = std::round(part.dur * 1000.0);
        const std::uint64_t part_ms = !(dms > 0) ? 0 : (dms >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max()
                                                                                     : static_cast<std::uint64_t>(dms));
        const std::uint64_t this_start = start_ms;
        start_ms += part_ms;
        if (i < skip) continue;
        const fs::path src(part.src);
        if (!fs::exists(src, ec)) {
            log->warn("[Stitch] the clip is gone, so its input log is not joined: {}", part.src);
            continue;
        }
        auto stem = clip_stem(src);
        if (!stem) continue;
        auto log_path = clip_log_path(src);
        if (!log_path) continue;
        auto raw = input::read_input_log_records(*log_path);
        if (!raw) {
            log->warn("[Stitch] the input log does not read, so it is not joined: {}", log_path->string());
            continue;
        }
        auto info = probe_clip(ffmpeg, part.src);
        if (!info) continue;
        Json meta = read_json(input::region_meta_path(src.parent_path(), *stem)).value_or(Json::object());
        const double rx = num_or0(meta, "region_x"), ry = num_or0(meta, "region_y");
        double k = 1;
        if (!(rx > 0 || ry > 0)) {
            double mx = 0, my = 0;
            for (const auto& e : *raw) {
                if (!e.is_object()) continue;
                if (e.contains("x") && e["x"].is_number()) mx = std::max(mx, e["x"].get<double>());
                if (e.contains("y") && e["y"].is_number()) my = std::max(my, e["y"].get<double>());
            }
            if (mx > 1.05 * info->width || my > 1.05 * info->height) {
                if (my < mx) k = mx == 0 ? 1 : info->width / mx;
                else k = my == 0 ? 1 : info->height / my;
            }
        }
        const LogPlacement pl = log_placement(info->width, info->height, manifest.tw, manifest.th, k, rx, ry);
        Json out = Json::array();
        for (const auto& e : *raw)
            if (auto m = remap_log_event(e, this_start, part_ms, pl)) out.push_back(std::move(*m));
        if (!out.empty()) {
            for (const auto& e : out) {
                if (e.contains("x") && e.contains("y") && e["x"].is_number_integer() && e["y"].is_number_integer()) {
                    const Json& t0 = out.front()["t"];
                    if (!(t0.is_number_unsigned() && t0.get<std::uint64_t>() == this_start)) {
                        Json jump = Json::object();
                        jump["t"] = this_start;
                        jump["x"] = e["x"];
                        jump["y"] = e["y"];
                        jump["type"] = "jump";
                        out.insert(out.begin(), std::move(jump));
                    }
                    break;
                }
            }
        }
        log->info("[Stitch] input log joined {}: {} events, from {:.1f}s, coordinates ×{:.3f}", part.name, out.size(), this_start / 1000.0, pl.scale);
        for (auto& e : out) events.push_back(std::move(e));
        ++with_log;
        fs::path eff = input::input_log_side_file(*log_path, input::InputLogSide::Effects);
        std::optional<bool> flag;
        if (fs::exists(eff, ec)) {
            if (auto ej = read_json(eff); ej && ej->is_object() && ej->contains("cursor_baked") && (*ej)["cursor_baked"].is_boolean())
                flag = (*ej)["cursor_baked"].get<bool>();
            if (!effects) effects = eff;
        }
        flags.push_back(flag);
    }
    if (with_log == 0) return 0;
    if (!events.empty()) {
        const Json& t0 = events.front().is_object() && events.front().contains("t") ? events.front()["t"] : Json();
        if (t0.is_number_integer() && t0.get<std::int64_t>() > 0) {
            for (const auto& e : events) {
                if (e.is_object() && e.contains("x") && e.contains("y") && e["x"].is_number_integer() && e["y"].is_number_integer()) {
                    Json jump = Json::object();
                    jump["t"] = 0;
                    jump["x"] = e["x"];
                    jump["y"] = e["y"];
                    jump["type"] = "jump";
                    events.insert(events.begin(), std::move(jump));
                    break;
                }
            }
        }
    }
    for (std::size_t i = 1; i < flags.size(); ++i) {
        if (flags[i] != flags[i - 1]) {
            std::string list;
            for (const auto& f : flags) list += (list.empty() ? "" : ", ") + std::string(f ? (*f ? "true" : "false") : "none");
            log->warn("[Stitch] the clips differ in whether the pointer is in their picture ({}); the joined film takes the first clip's, so the others show one pointer too many or too few", list);
            break;
        }
    }
    auto out_stem = clip_stem(film);
    if (!out_stem) return 0;
    const fs::path out_path = input::screen_input_log_path(film.parent_path(), *out_stem);
    auto text = dump_json(events, -1);
    if (!text) return 0;
    if (auto w = write_text_atomic(out_path, *text); !w) {
        log->warn("[Stitch] the joined input log could not be written: {}", w.error().message);
        return 0;
    }
    if (effects)
        fs::copy_file(*effects, input::input_log_side_file(out_path, input::InputLogSide::Effects),
                      fs::copy_options::overwrite_existing, ec);
    log->info("[Stitch] input logs joined: {} clips, {} of them with one, {} events → {}", manifest.parts.size(), with_log, events.size(), out_path.string());
    return events.size();
}

}  // namespace velkaro::media
