// The editor's cursor data from a recording's input log: samples, clicks with their boxes,
// raw events, pen strokes and the scheme's pictures.
#include "export/render/cursor_log.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "camera/camera.h"
#include "camera/export_inputs.h"
#include "media_io/media_facts.h"
#include "compositing/cursor_compositor.h"
#include "export/records/export_log.h"
#include "input/effects_config.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "input/mouse_event.h"
#include "input/pen_replay.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/image_codec.h"
#include "util/base64.h"
#include "util/log.h"

namespace velkaro::exporting {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 12> kKinds = {"Normal", "Text", "Link",  "Busy",  "SizeWE", "SizeNS",
                                                "SizeNWSE", "SizeNESW", "Move", "Cross", "Help", "No"};

bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\f\v");
    return std::string(s.substr(b, e - b + 1));
}

std::string png_data_url(const media_io::CursorFrame& f) {
    media_io::RgbaImage img{f.pixels, f.width, f.height};
    img.pixels.resize(static_cast<std::size_t>(f.width) * f.height * 4);
    auto png = media_io::encode_png(img);
    if (!png) return {};
    return "data:image/png;base64," + base64_encode(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

// An element box as recorded: the point and the box's offsets around it.
struct RawBox {
    const MouseEvent* e;
    bool click;
    double px, py;
    std::array<std::int32_t, 4> off;
};

// An element box in the video's pixels (the region's corner taken off, then scaled).
Json click_box_json(const RawBox& b, double rx, double ry, double s, std::size_t& n_click, std::size_t& n_type) {
    Json j = Json::object();
    // Seconds on the log's clock, as every other time of the reply (clicks, raw_t, log_t0).
    j["t"] = static_cast<double>(b.e->t) / 1000.0;
    j["kind"] = b.click ? "click" : "type";
    j["x"] = (b.px - rx) * s;
    j["y"] = (b.py - ry) * s;
    j["l"] = (b.px + b.off[0] - rx) * s;
    j["top"] = (b.py + b.off[1] - ry) * s;
    j["r"] = (b.px + b.off[2] - rx) * s;
    j["b"] = (b.py + b.off[3] - ry) * s;
    j["conf"] = b.click ? static_cast<int>(b.e->ubc.value_or(1)) : 2;
    j["pw"] = b.e->pw;
    if (b.click) {
        std::string proc = b.e->proc.value_or("explorer");
        std::transform(proc.begin(), proc.end(), proc.begin(), [](unsigned char c) { return std::tolower(c); });
        j["shell"] = proc == "explorer" && trim(b.e->win.value_or("")).empty();
        if (b.e->uin && !trim(*b.e->uin).empty() && !b.e->uia) j["name"] = *b.e->uin;
        ++n_click;
    } else {
        j["shell"] = false;
        ++n_type;
    }
    return j;
}

// The active scheme's cursors for the editor: hotspots (as fractions), still images and
// animations, one slot a cursor kind.
struct SchemeArt {
    Json hotspots = Json::array(), images = Json::array(), anims = Json::array();
};

SchemeArt load_scheme_art() {
    SchemeArt art;
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        art.hotspots.push_back(Json::array({0.0, 0.0}));
        art.images.push_back(nullptr);
        art.anims.push_back(nullptr);
    }
    if (auto dir = find_active_scheme_dir()) {
        for (std::size_t i = 0; i < kKinds.size(); ++i) {
            const std::string kind = kKinds[i];
            auto frames_of = [&](const char* ext) { return media_io::load_cursor_frames(*dir / (kind + "." + ext)); };
            bool hot = false;
            for (const char* ext : {"cur", "ani"}) {
                auto f = file_exists(*dir / (kind + "." + ext)) ? frames_of(ext) : std::nullopt;
                if (!f || f->empty()) continue;
                double m = std::max((*f)[0].width, (*f)[0].height);
                if (m == 0) m = 1;
                art.hotspots[i] = Json::array({(*f)[0].hotspot_x / m, (*f)[0].hotspot_y / m});
                logger()->info("[CursorLog] {}.{} hotspot=({},{}) dim={}x{} frac=({:.3f},{:.3f})", kind, ext, (*f)[0].hotspot_x,
                               (*f)[0].hotspot_y, (*f)[0].width, (*f)[0].height, (*f)[0].hotspot_x / m, (*f)[0].hotspot_y / m);
                hot = true;
                break;
            }
            if (!hot) logger()->warn("[CursorLog] {} hotspot not found, using (0,0)", kind);
            for (const char* ext : {"ani", "cur"}) {
                if (!file_exists(*dir / (kind + "." + ext))) continue;
                auto f = frames_of(ext);
                if (!f) continue;
                if (f->size() > 1) {
                    Json frames = Json::array(), delays = Json::array();
                    for (const auto& fr : *f) {
                        if (fr.pixels.size() < static_cast<std::size_t>(fr.width) * fr.height * 4) continue;
                        auto url = png_data_url(fr);
                        if (url.empty()) continue;
                        frames.push_back(url);
                        delays.push_back(static_cast<std::uint32_t>((fr.delay == 0 ? 1u : fr.delay) * 1000u / 60u));
                    }
                    if (frames.size() >= 2) {
                        logger()->info("[CursorLog] {} animation: {} frames sent to the preview", kind, frames.size());
                        Json a = Json::object();
                        a["frames"] = std::move(frames);
                        a["delays_ms"] = std::move(delays);
                        art.anims[i] = std::move(a);
                    }
                }
                break;
            }
            for (const char* ext : {"png", "cur", "ani"}) {
                fs::path p = *dir / (kind + "." + ext);
                if (!file_exists(p)) continue;
                std::string url;
                if (std::string(ext) == "png") {
                    auto bytes = media_io::read_file_bytes(p);
                    auto img = bytes ? media_io::decode_image(*bytes) : std::nullopt;
                    if (img) {
                        media_io::CursorFrame f{img->pixels, img->width, img->height};
                        url = png_data_url(f);
                    }
                } else if (auto f = frames_of(ext); f && !f->empty()) {
                    url = png_data_url((*f)[0]);  // cursor formats decode through the cursor reader
                }
                if (url.empty()) {
                    logger()->warn("[CursorLog] {}.{} decode failed", kind, ext);
                    continue;
                }
                art.images[i] = url;
                break;
            }
        }
    }
    return art;
}

}  // namespace

int cursor_kind_code(const std::optional<std::string>& c) {
    if (!c) return 0;
    const std::string& s = *c;
    if (s == "text" || s == "ibeam") return 1;
    if (s == "link" || s == "hand" || s == "pointer") return 2;
    if (s == "busy" || s == "wait" || s == "progress") return 3;
    if (s == "size_we") return 4;
    if (s == "size_ns") return 5;
    if (s == "size_nwse") return 6;
    if (s == "size_nesw") return 7;
    if (s == "move") return 8;
    if (s == "cross") return 9;
    if (s == "help") return 10;
    if (s == "no") return 11;
    return 0;
}

int event_type_code(const std::string& t) {
    if (t == "jump") return 1;
    if (t == "click" || t == "lclick") return 2;
    if (t == "rclick") return 3;
    if (t == "mousedown") return 4;
    if (t == "mouseup") return 5;
    return 0;
}

input::InputLogFile locate_input_log_told(const fs::path& video, std::string_view tag) {
    // The telemetry name is tried by the video's extension, then by its stem: one name.
    const auto tried = [&](const input::InputLogFile& c, bool found) {
        if (c.kind == input::InputLogKind::GameTelemetry) {
            logger()->info("{} Try 1: {} exists={}", tag, c.path.string(), found);
            if (!found && video.has_parent_path()) logger()->info("{} Try 2: {} exists={}", tag, c.path.string(), found);
        } else {
            logger()->info("{} Try 3 ({}): {} exists={}", tag, input::kScreenInputLogSuffix, c.path.string(), found);
        }
    };
    return input::locate_input_log(video, tried);
}

std::optional<std::string> find_cursor_log(const std::string& video_path) {
    if (const auto log = locate_input_log_told(video_path, "[CursorLog]")) return log.path.string();
    const auto pending = pending_zoom();
    if (!pending) {
        logger()->info("[CursorLog] super::PENDING_ZOOM is None");
    } else if (pending->video_path == video_path) {
        const bool exists = !pending->log_path.empty() && file_exists(pending->log_path);
        logger()->info("[CursorLog] Try 4 (super::PENDING_ZOOM): {} exists={}", pending->log_path, exists);
        if (exists) return pending->log_path;
    } else {
        logger()->info("[CursorLog] super::PENDING_ZOOM video path mismatch");
    }
    return std::nullopt;
}

Result<Json> load_cursor_log(const std::string& video_path, std::optional<bool> smooth) {
    logger()->info("[CursorLog] get_cursor_log called with video_path={}", video_path);
    auto log_path = find_cursor_log(video_path);
    if (!log_path) {
        logger()->warn("[CursorLog] Mouse log not found for video: {}", video_path);
        return fail("Mouse log not found");
    }
    logger()->info("[CursorLog] Using log: {}", *log_path);
    const bool is_internal = input::input_log_kind(*log_path) == input::InputLogKind::ScreenInput;

    // The effects side file: whether the cursor is in the picture, and the highlight and
    // click ripple the export draws when the project sets none (read as the export reads
    // them: a file it refuses gives its defaults, here null).
    Json cursor_baked = nullptr;
    Json effects = nullptr;
    if (auto text = read_file_limited(input::input_log_side_file(*log_path, input::InputLogSide::Effects).string(),
                                      kSideFileJsonLimits.max_bytes, kSideFileJsonLimits.what)) {
        // not an input log: the effects side file
        if (auto fx = parse_json(*text, kSideFileJsonLimits);
            fx && fx->is_object() && fx->contains("cursor_baked") && (*fx)["cursor_baked"].is_boolean())
            cursor_baked = (*fx)["cursor_baked"];
        if (auto config = input::read_effects_config(*text)) {
            const Json j = input::effects_config_to_json(*config);
            effects = Json{{"highlight", j["highlight"]}, {"click", j["click"]}};
        }
    }

    auto loaded = input::load_input_log(*log_path);
    if (!loaded) return std::unexpected(loaded.error());
    std::vector<MouseEvent> events = std::move(*loaded);
    if (events.empty()) return fail("Empty mouse log");

    // Element boxes from the recorded points, before smoothing.
    std::vector<RawBox> boxes;
    std::optional<std::uint64_t> prev_key;
    for (const auto& e : events) {
        if (e.pen) continue;
        if (e.type == "keydown") {
            bool burst = prev_key && (e.t < *prev_key || e.t - *prev_key < 2001);
            prev_key = e.t;
            if (!burst && e.fb && e.fx && e.fy) boxes.push_back({&e, false, double(*e.fx), double(*e.fy), *e.fb});
        } else if (e.type == "click" && e.ub) {
            if (e.ct && (*e.ct == 50030 || *e.ct == 50032 || *e.ct == 50033)) continue;
            boxes.push_back({&e, true, double(e.x), double(e.y), *e.ub});
        }
    }
    Json click_boxes = Json::array();
    std::size_t n_click = 0, n_type = 0;
    std::vector<Json> box_json;  // filled after the scale is known

    std::vector<std::pair<std::int32_t, std::int32_t>> pos(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) pos[i] = {events[i].x, events[i].y};
    if (smooth.value_or(true)) {
        auto work = events;
        for (auto& e : work) {
            e.draw_x = e.x;
            e.draw_y = e.y;
        }
        smooth_cursor_path(work);
        for (std::size_t i = 0; i < work.size(); ++i) {
            auto to_i32 = [](double v) -> std::int32_t {
                if (std::isnan(v)) return 0;
                return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
            };
            pos[i] = {to_i32(work[i].draw_x), to_i32(work[i].draw_y)};
        }
    }

    auto info = video_info(media_io::media_facts(media_io::find_ffmpeg().value_or(""), video_path));
    if (!info) return fail("Can't read video info");
    const double width = info->width, height = info->height;

    double rx = 0, ry = 0;
    fs::path v(video_path);
    // not an input log: the recording's meta side file (its capture region)
    if (auto meta = read_json_file(input::region_meta_path(v).string(), kSideFileJsonLimits); meta && meta->is_object()) {
        if (meta->contains("region_x") && (*meta)["region_x"].is_number()) rx = (*meta)["region_x"].get<double>();
        if (meta->contains("region_y") && (*meta)["region_y"].is_number()) ry = (*meta)["region_y"].get<double>();
        logger()->info("[CursorLog] Region meta loaded: offset=({}, {})", rx, ry);
    }
    double mx = 0, my = 0;
    for (auto& [x, y] : pos) {
        mx = std::max<double>(mx, x);
        my = std::max<double>(my, y);
    }
    double s = 1;
    if (rx > 0 || ry > 0) {
        logger()->info("[CursorLog] Region recording detected, skipping DPI auto-detection");
    } else if (mx > 1.05 * width || my > 1.05 * height) {
        // The smaller ratio brings both axes inside the video.
        s = std::min(mx > 0 ? width / mx : 1.0, my > 0 ? height / my : 1.0);
    }
    const std::uint64_t t0 = events.front().t, t_last = events.back().t;
    // Samples exactly 1/30 s apart, so the editor's 30 fps clock never drifts.
    const std::uint64_t span = t_last > t0 ? t_last - t0 : 0;
    const std::uint64_t n = events.size() == 1 ? 1 : span * 30 / 1000 + 1;
    logger()->info("[CursorLog] DPI={:.3f}, video={}x{} @ {:.1f}fps, mouse_range=({},{}), region_off=({},{}), sampling={}fps, total_frames={}",
                   s, width, height, info->fps, mx, my, rx, ry, 30, n);
    auto vx = [&](double x) { return std::min(width, std::max(0.0, (x - rx) * s)); };
    auto vy = [&](double y) { return std::min(height, std::max(0.0, (y - ry) * s)); };

    // The raw lists hold at most kCursorLogMaxRawEvents entries: every event but the
    // moves, and the moves evenly thinned to what is left (a page gets a list it can hold
    // and the pointer's path as it went).
    std::size_t actions = 0;
    for (const auto& e : events) actions += e.type != "move";
    const std::size_t moves = events.size() - actions;
    const std::size_t room = kCursorLogMaxRawEvents > actions ? kCursorLogMaxRawEvents - actions : 0;
    const std::size_t move_stride = moves <= room ? 1 : room == 0 ? 0 : (moves + room - 1) / room;
    const std::size_t action_stride = actions <= kCursorLogMaxRawEvents ? 1 : (actions + kCursorLogMaxRawEvents - 1) / kCursorLogMaxRawEvents;
    if (move_stride != 1 || action_stride != 1)
        logger()->warn("[CursorLog] {} events ({} moves): the raw lists keep every {} move and every {} other event",
                       events.size(), moves, move_stride, action_stride);
    Json raw_t = Json::array(), raw_x = Json::array(), raw_y = Json::array(), raw_type = Json::array(), raw_cursor = Json::array();
    std::size_t move_seen = 0, action_seen = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].type == "move") {
            if (move_stride == 0 || move_seen++ % move_stride != 0) continue;
        } else if (action_seen++ % action_stride != 0) {
            continue;
        }
        raw_t.push_back(static_cast<double>(events[i].t - std::min(events[i].t, t0)) / 1000.0);
        raw_x.push_back(vx(pos[i].first));
        raw_y.push_back(vy(pos[i].second));
        raw_type.push_back(event_type_code(events[i].type));
        raw_cursor.push_back(cursor_kind_code(events[i].cursor));
    }
    Json positions = Json::array(), cursor_types = Json::array();
    const std::uint64_t count = std::min<std::uint64_t>(n, 100000);
    std::size_t k = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(t0) + static_cast<double>(i) * 1000.0 / 30.0;
        while (k + 1 < events.size() && static_cast<double>(events[k + 1].t) <= t) ++k;
        positions.push_back(Json::array({vx(pos[k].first), vy(pos[k].second)}));
        cursor_types.push_back(cursor_kind_code(events[k].cursor));
    }

    // Pen strokes.
    Json pen = nullptr;
    const fs::path pen_path = input::pen_log_for_reader(*log_path, v);
    if (file_exists(pen_path)) {
        auto map = [rx, ry, s](double px, double py) { return std::pair{(px - rx) * s, (py - ry) * s}; };
        if (auto p = input::load_pen_log(pen_path, map, s)) {
            pen = *p;
            logger()->info("[CursorLog] {} pen strokes (in the recording: {})", pen.contains("items") && pen["items"].is_array() ? pen["items"].size() : 0,
                           pen.contains("captured") ? pen["captured"].dump() : "null");
        }
    }

    for (const auto& b : boxes) {
        click_boxes.push_back(click_box_json(b, rx, ry, s, n_click, n_type));
    }
    if (!click_boxes.empty()) logger()->info("[CursorLog] {} control boxes ({} clicks / {} typing)", click_boxes.size(), n_click, n_type);

    Json clicks = Json::array(), click_named = Json::array();
    for (const auto& e : events)
        if (e.type == "click" || e.type == "rclick") {
            clicks.push_back(static_cast<double>(e.t - std::min(e.t, t0)) / 1000.0);
            click_named.push_back(e.uin && !trim(*e.uin).empty() && !e.uia);
        }

    SchemeArt art = load_scheme_art();

    Json out = Json::object();
    out["src_w"] = info->width;
    out["src_h"] = info->height;
    out["fps"] = 30.0;
    out["positions"] = std::move(positions);
    out["cursor_types"] = std::move(cursor_types);
    out["clicks"] = std::move(clicks);
    out["click_named"] = std::move(click_named);
    out["click_boxes"] = std::move(click_boxes);
    out["log_t0"] = static_cast<double>(t0) / 1000.0;
    out["pen"] = std::move(pen);
    out["raw_t"] = std::move(raw_t);
    out["raw_x"] = std::move(raw_x);
    out["raw_y"] = std::move(raw_y);
    out["raw_type"] = std::move(raw_type);
    out["raw_cursor"] = std::move(raw_cursor);
    out["cursor_images"] = std::move(art.images);
    out["cursor_anims"] = std::move(art.anims);
    out["hotspots"] = std::move(art.hotspots);
    out["is_internal"] = is_internal;
    out["cursor_baked"] = std::move(cursor_baked);
    out["effects"] = std::move(effects);
    return out;
}

}  // namespace velkaro::exporting
