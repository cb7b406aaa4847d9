// Screenshots and their layers, the desktop frame and cursor caches, snips, the clipboard,
// the cursor-in-window test and pinned pictures.
#include "capture/cmd_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "capture/cmd_recording.h"
#include "capture/dxgi_capture.h"
#include "capture/image_ops.h"
#include "capture/wgc_capture.h"
#include "kernel/run_state.h"
#include "platform/clipboard.h"
#include "platform/fd_io.h"
#include "util/log.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace velkaro::capture {

namespace fs = std::filesystem;

namespace {

auto cmd_capture_log() { return log_for("cmd_capture"); }

std::mutex g_frame_m, g_cursor_m, g_vfx_m, g_zoom_m;
std::optional<CachedFrame> g_frame;
std::optional<CachedCursor> g_cursor;
std::optional<std::pair<std::string, std::string>> g_vfx;  // request id, data URL
std::function<bool()> g_disarm;

std::optional<CachedFrame> take_cached_frame() {
    std::lock_guard lk(g_frame_m);
    return std::exchange(g_frame, std::nullopt);
}
std::optional<CachedCursor> take_cursor() {
    std::lock_guard lk(g_cursor_m);
    return std::exchange(g_cursor, std::nullopt);
}

double num(const Json& o, const char* k, double def) {
    if (!o.is_object()) return def;
    auto it = o.find(k);
    return it != o.end() && it->is_number() ? it->get<double>() : def;
}
bool boolean(const Json& o, const char* k, bool def) {
    if (!o.is_object()) return def;
    auto it = o.find(k);
    return it != o.end() && it->is_boolean() ? it->get<bool>() : def;
}
std::optional<std::string> string_field(const Json& o, const char* k) {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(k);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<Rgba> picture_from_data_url(std::string_view url) {
    auto bytes = decode_base64(data_url_payload(url));
    if (!bytes || bytes->empty()) return std::nullopt;
    return decode_picture(*bytes);
}

// A cursor picture file named by a page: only a regular file inside the application data
// folder (where the cursor schemes live), links resolved, at most 8 MiB.
std::optional<Rgba> picture_from_confined_file(const std::string& path, const fs::path& app_data) {
    std::error_code ec;
    if (app_data.empty() || path.empty()) return std::nullopt;
    fs::path p = fs::canonical(fs::path(path), ec);
    if (ec) return std::nullopt;
    fs::path root = fs::canonical(app_data, ec);
    if (ec) return std::nullopt;
    auto rel = p.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") {
        cmd_capture_log()->warn("[Screenshot] cursorFilePath outside the application data folder ignored");
        return std::nullopt;
    }
    if (!fs::is_regular_file(p, ec) || fs::file_size(p, ec) > (8u << 20)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return decode_picture(bytes);
}

// Straight-alpha layer over the picture: skip a < 0.01, d(1-a) + s a.
void composite_layer(Rgba& dst, const Rgba& src, long ox, long oy) {
    for (std::uint32_t j = 0; j < src.height; ++j) {
        long y = oy + j;
        if (y < 0 || y >= static_cast<long>(dst.height)) continue;
        for (std::uint32_t i = 0; i < src.width; ++i) {
            long x = ox + i;
            if (x < 0 || x >= static_cast<long>(dst.width)) continue;
            const std::uint8_t* s = &src.pixels[(static_cast<std::size_t>(j) * src.width + i) * 4];
            double a = s[3] / 255.0;
            if (a < 0.01) continue;
            std::uint8_t* d = &dst.pixels[(static_cast<std::size_t>(y) * dst.width + x) * 4];
            for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>(std::clamp(d[c] * (1 - a) + s[c] * a, 0.0, 255.0));
            d[3] = 255;
        }
    }
}

}  // namespace

void put_cached_frame(std::optional<CachedFrame> f) {
    std::lock_guard lk(g_frame_m);
    g_frame = std::move(f);
}
void put_cached_cursor(std::optional<CachedCursor> c) {
    std::lock_guard lk(g_cursor_m);
    g_cursor = std::move(c);
}
void forget_cached_still() {
    put_cached_frame(std::nullopt);
    put_cached_cursor(std::nullopt);
}
bool has_cached_frame() {
    std::lock_guard lk(g_frame_m);
    return g_frame.has_value();
}
bool has_cached_cursor() {
    std::lock_guard lk(g_cursor_m);
    return g_cursor.has_value();
}
void set_live_zoom_disarm(std::function<bool()> d) {
    std::lock_guard lk(g_zoom_m);
    g_disarm = std::move(d);
}

Result<std::string> capture_screenshot(const Json& payload, const ScreenshotContext& ctx) {
    const Json& p = payload;
    std::int32_t ix = saturating_i32(num(p, "x", 0)), iy = saturating_i32(num(p, "y", 0));
    std::int32_t iw = saturating_i32(num(p, "width", 0)), ih = saturating_i32(num(p, "height", 0));
    double dpi = num(p, "dpiScale", 1.0);
    if (iw <= 0 || ih <= 0) return fail("Invalid region dimensions");
    std::int32_t px = saturating_i32(ix * dpi), py = saturating_i32(iy * dpi);
    std::int32_t pw = saturating_i32(iw * dpi), ph = saturating_i32(ih * dpi);
    if (pw <= 0 || ph <= 0) return fail("Invalid region dimensions");
    if (static_cast<std::uint64_t>(pw) * static_cast<std::uint64_t>(ph) * 4 > 0x7fffffffull)
        return fail("Failed to create image buffer");

    Rgba pic{std::vector<std::uint8_t>(static_cast<std::size_t>(pw) * ph * 4, 0), static_cast<std::uint32_t>(pw),
             static_cast<std::uint32_t>(ph)};
    std::optional<CachedFrame> frame = take_cached_frame();
    if (boolean(p, "forceLive", false)) {
        if (frame) cmd_capture_log()->info("[Screenshot] forceLive=true, skipping cached DXGI frame");
        frame.reset();
    } else if (frame) {
        cmd_capture_log()->info("[Screenshot] Using cached DXGI frame: {}x{}", frame->width, frame->height);
    }
    if (!frame) {
        cmd_capture_log()->info("[Screenshot] No cached frame, capturing live DXGI frame...");
        if (auto live = grab_single_frame(static_cast<float>(dpi))) {
            cmd_capture_log()->info("[Screenshot] Live DXGI frame captured: {}x{}", live->width, live->height);
            frame = CachedFrame{std::move(live->pixels), live->width, live->height};
        }
    }
    bool from_frame = frame.has_value();
    if (frame) {
        for (std::int32_t j = 0; j < ph; ++j) {
            long fy = static_cast<long>(py) + j;
            if (fy < 0 || fy >= static_cast<long>(frame->height)) continue;
            for (std::int32_t k = 0; k < pw; ++k) {
                long fx = static_cast<long>(px) + k;
                if (fx < 0 || fx >= static_cast<long>(frame->width)) continue;
                std::size_t si = (static_cast<std::size_t>(fy) * frame->width + fx) * 4;
                if (si + 3 >= frame->pixels.size()) continue;
                std::uint8_t* d = &pic.pixels[(static_cast<std::size_t>(j) * pw + k) * 4];
                d[0] = frame->pixels[si + 2];
                d[1] = frame->pixels[si + 1];
                d[2] = frame->pixels[si];
                d[3] = 255;
            }
        }
    } else {
        // Fallback: a plain X picture of the region with the pointer drawn where it is
        // (or where the page says it is).
        cmd_capture_log()->warn("[Screenshot] DXGI failed, using GDI BitBlt fallback (effects won't be captured)");
        platform::BgraFrame f;
        auto g = platform::ScreenGrabber::open(platform::ScreenRect{px, py, static_cast<std::uint32_t>(pw),
                                                                    static_cast<std::uint32_t>(ph)});
        if (g && (*g)->grab(f)) {
            auto area = (*g)->area();
            if (auto ptr = platform::pointer_image()) {
                int cx = ptr->x, cy = ptr->y;
                double qx = num(p, "cursorX", 0), qy = num(p, "cursorY", 0);
                if (qx != 0 || qy != 0) {
                    cx = saturating_i32(qx * dpi);
                    cy = saturating_i32(qy * dpi);
                }
                draw_premultiplied(f, ptr->bgra_premultiplied, ptr->width, ptr->height, cx - ptr->hot_x - area.x,
                                   cy - ptr->hot_y - area.y);
            }
            for (std::uint32_t j = 0; j < f.height; ++j)
                for (std::uint32_t k = 0; k < f.width; ++k) {
                    long dx = area.x - px + static_cast<long>(k), dy = area.y - py + static_cast<long>(j);
                    if (dx < 0 || dy < 0 || dx >= pw || dy >= ph) continue;
                    const std::uint8_t* s = &f.pixels[(static_cast<std::size_t>(j) * f.width + k) * 4];
                    std::uint8_t* d = &pic.pixels[(static_cast<std::size_t>(dy) * pw + dx) * 4];
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                    d[3] = 255;
                }
        }
    }

    if (from_frame && !app::is_vfx_overlay_active()) {
        if (auto c = take_cursor()) {
            long ox = static_cast<long>(c->x) - c->hot_x - px, oy = static_cast<long>(c->y) - c->hot_y - py;
            std::size_t drawn = 0;
            for (std::uint32_t j = 0; j < c->height; ++j)
                for (std::uint32_t i = 0; i < c->width; ++i) {
                    long x = ox + i, y = oy + j;
                    if (x < 0 || y < 0 || x >= pw || y >= ph) continue;
                    const std::uint8_t* s = &c->rgba_premultiplied[(static_cast<std::size_t>(j) * c->width + i) * 4];
                    unsigned a = s[3];
                    if (a == 0) continue;
                    std::uint8_t* d = &pic.pixels[(static_cast<std::size_t>(y) * pw + x) * 4];
                    for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(std::min(255u, d[k] * (255 - a) / 255 + s[k]));
                    d[3] = 255;
                    ++drawn;
                }
            cmd_capture_log()->info("[Screenshot] Composited GDI cursor at ({},{}) {}x{} drawn={}", c->x, c->y, c->width,
                           c->height, drawn);
        }
    }

    if (auto id = string_field(p, "vfxSnapshotId"); id && !id->empty()) {
        std::optional<std::string> url;
        {
            std::lock_guard lk(g_vfx_m);
            if (g_vfx && g_vfx->first == *id) url = g_vfx->second;
        }
        if (!url) cmd_capture_log()->warn("[Screenshot] No matching VFX snapshot for id={}", *id);
        else if (auto snap = picture_from_data_url(*url)) {
            composite_layer(pic, *snap, -static_cast<long>(px), -static_cast<long>(py));  // screen-sized
            cmd_capture_log()->info("[Screenshot] Composited VFX snapshot id={} source={}x{}", *id, snap->width, snap->height);
        }
    }

    std::optional<Rgba> cursor;
    if (auto ci = string_field(p, "cursorImage"); ci && !ci->empty()) cursor = picture_from_data_url(*ci);
    else if (auto cf = string_field(p, "cursorFilePath")) cursor = picture_from_confined_file(*cf, ctx.app_data);
    if (cursor && cursor->width > 0 && cursor->height > 0) {
        double size = std::max(0.0, num(p, "cursorSize", 0));
        std::uint32_t target = size >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(size);
        // The hotspot is in the picture's own pixels: a picture left at its size is drawn
        // at the screen's scale.
        double scale = dpi;
        if (target > 0) {
            double s = target * dpi / std::max(cursor->width, cursor->height);
            auto nw = static_cast<long>(std::round(cursor->width * s)), nh = static_cast<long>(std::round(cursor->height * s));
            if (nw > 0 && nh > 0 && nw <= 8192 && nh <= 8192) {
                *cursor = resize_rgba(*cursor, static_cast<std::uint32_t>(nw), static_cast<std::uint32_t>(nh),
                                      ResizeFilter::Lanczos3);
                scale = s;
            }
        }
        double hx, hy;
        if (boolean(p, "cursorHotspotKnown", false)) {
            hx = num(p, "cursorHotspotX", 0) * scale;
            hy = num(p, "cursorHotspotY", 0) * scale;
        } else {
            hx = cursor->width / 2.0;
            hy = cursor->height / 2.0;
        }
        std::int32_t ox = saturating_i32((num(p, "cursorX", 0) - ix) * dpi - hx);
        std::int32_t oy = saturating_i32((num(p, "cursorY", 0) - iy) * dpi - hy);
        composite_layer(pic, *cursor, ox, oy);
        cmd_capture_log()->info("[Screenshot] Composited cursor at ({}, {}), size {}x{}", ox, oy, cursor->width, cursor->height);
    }

    auto png = encode_png_rgba(pic);
    if (!png) return fail("PNG encode error: {}", png.error().message);
    return "data:image/png;base64," + encode_base64(*png);
}

std::uint32_t cursor_cache_size(std::uint32_t factor) {
    if (factor == 0) factor = 1;
    std::uint64_t v = 32ull * factor;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(v, 16, 256));
}

std::string cache_dxgi_frame(double dpi, platform::Shell* shell) {
    std::function<bool()> disarm;
    {
        std::lock_guard lk(g_zoom_m);
        disarm = g_disarm;
    }
    if (disarm && disarm()) std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // The still is of the desktop behind the program's own windows over it: the presenter
    // window the tools draw in, its live overlays (keystrokes, signs) and whatever a page
    // keeps out of captures, left out the way the recordings leave them out.
    auto f = grab_frame_for_cache(static_cast<float>(dpi), own_windows_left_out(shell, {"daily"}));
    if (!f) {
        cmd_capture_log()->warn("[Screenshot] cache_dxgi_frame: no frame acquired");
        return "";
    }
    cmd_capture_log()->info("[Screenshot] Cached DXGI frame: {}x{} ({} bytes)", f->width, f->height, f->pixels.size());
    std::string preview;
    if (static_cast<std::uint64_t>(f->width) * f->height * 4 <= f->pixels.size()) {
        Rgba rgba{f->pixels, f->width, f->height};
        for (std::size_t i = 0; i + 3 < rgba.pixels.size(); i += 4) std::swap(rgba.pixels[i], rgba.pixels[i + 2]);
        if (dpi > 1.01) {
            long w = std::lround(f->width / dpi), h = std::lround(f->height / dpi);
            if (w > 0 && h > 0)
                rgba = resize_rgba(rgba, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), ResizeFilter::Triangle);
        }
        if (auto jpg = encode_jpeg_rgba(rgba, 75)) preview = "data:image/jpeg;base64," + encode_base64(*jpg);
    }
    put_cached_frame(CachedFrame{std::move(f->pixels), f->width, f->height});

    cmd_capture_log()->info("[Screenshot] Cursor cache: remote_session=false vfx_overlay_active={}",
                   app::is_vfx_overlay_active());
    auto ptr = platform::pointer_image();
    if (!ptr || ptr->width == 0 || ptr->height == 0) {
        put_cached_cursor(std::nullopt);
        return preview;
    }
    std::uint32_t factor = 1;
    if (auto px = platform::configured_pointer_size(); px && *px >= 64) factor = static_cast<std::uint32_t>(*px / 32);
    std::uint32_t csz = cursor_cache_size(factor);
    std::uint32_t native = std::max(1u, std::max(ptr->width, ptr->height));
    std::int32_t hx = saturating_i32(static_cast<double>(ptr->hot_x) * csz / native);
    std::int32_t hy = saturating_i32(static_cast<double>(ptr->hot_y) * csz / native);
    cmd_capture_log()->info("[Screenshot] System cursor: csz={} native={} hotspot=({},{})->({},{})", csz, native, ptr->hot_x,
                   ptr->hot_y, hx, hy);
    // Square picture of the native size with the cursor at its top-left, RGBA premultiplied.
    Rgba sq{std::vector<std::uint8_t>(static_cast<std::size_t>(native) * native * 4, 0), native, native};
    for (std::uint32_t j = 0; j < ptr->height; ++j)
        for (std::uint32_t i = 0; i < ptr->width; ++i) {
            const std::uint8_t* s = &ptr->bgra_premultiplied[(static_cast<std::size_t>(j) * ptr->width + i) * 4];
            std::uint8_t* d = &sq.pixels[(static_cast<std::size_t>(j) * native + i) * 4];
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = s[3];
        }
    if (native != csz) sq = resize_rgba(sq, csz, csz, ResizeFilter::Lanczos3);
    put_cached_cursor(CachedCursor{ptr->x, ptr->y, hx, hy, csz, csz, std::move(sq.pixels)});
    cmd_capture_log()->info("[Screenshot] Cached system cursor at ({}, {})", ptr->x, ptr->y);
    return preview;
}

Result<Json> set_vfx_snapshot(const Json& payload) {
    auto id = string_field(payload, "requestId");
    auto url = string_field(payload, "dataUrl");
    if (!id || id->empty() || !url || url->empty()) return fail("Missing VFX snapshot data");
    cmd_capture_log()->info("[Screenshot] VFX snapshot stored: id={}, bytes={}", *id, url->size());
    {
        std::lock_guard lk(g_vfx_m);
        g_vfx = std::make_pair(std::move(*id), std::move(*url));
    }
    return Json{{"success", true}};
}

std::string snip_base(std::string_view prefix) {
    if (prefix == "snip_") return "step";
    while (!prefix.empty() && prefix.back() == '_') prefix.remove_suffix(1);
    return std::string(prefix);
}

std::string snip_file_name(std::string_view base, std::uint64_t number) {
    return fmt::format("{}_{:03}.png", base, number);
}

std::uint32_t next_snip_number(const fs::path& folder, std::string_view base) {
    std::uint64_t best = 0;
    std::error_code ec;
    std::string head = std::string(base) + "_";
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = decode_utf8_lossy(it->path().filename().string());
        if (name.size() <= head.size() + 4 || name.rfind(head, 0) != 0 || !name.ends_with(".png")) continue;
        std::string mid = name.substr(head.size(), name.size() - head.size() - 4);
        std::string_view digits = mid;
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        if (digits.empty() || digits.size() > 10 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::uint64_t v = std::stoull(std::string(digits));
        if (v > 0xffffffffull) continue;
        best = std::max(best, v);
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(best + 1, 0xffffffffull));
}

Result<Json> auto_save_snip(const fs::path& app_data, const Json& payload) {
    auto url = string_field(payload, "dataUrl").value_or("");
    auto bytes = decode_base64(data_url_payload(url));
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->empty()) return fail("No image data to save");
    auto path_arg = string_field(payload, "path");
    fs::path folder = path_arg && !path_arg->empty() ? fs::path(*path_arg) : app_data / "snips";
    std::string prefix = string_field(payload, "prefix").value_or("snip_");
    // The prefix names a file inside the folder, never a path.
    if (prefix.find('/') != std::string::npos || prefix.find('\\') != std::string::npos ||
        prefix.find("..") != std::string::npos || prefix.find('\0') != std::string::npos)
        return fail("Invalid snip prefix: {}", prefix);
    // What lands under a ".png" name is a PNG: other pictures are re-encoded, anything
    // that is not a picture is refused.
    if (!is_png_signature(*bytes)) {
        auto pic = decode_picture(*bytes);
        if (!pic) return fail("Failed to save: the data is not a picture");
        auto png = encode_png_rgba(*pic);
        if (!png) return fail("Failed to save: {}", png.error().message);
        *bytes = std::move(*png);
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string base = snip_base(prefix);
    std::uint64_t number = next_snip_number(folder, base);
    // Exclusive creation: two snips saved at once never share a number or overwrite.
    for (int attempt = 0; attempt < 1000; ++attempt, ++number) {
        fs::path file = folder / snip_file_name(base, number);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail("Failed to save: {}", std::strerror(errno));
        }
        if (auto w = platform::write_all(fd, bytes->data(), bytes->size()); !w) {
            ::close(fd);
            ::unlink(file.c_str());
            return fail("Failed to save: {}", w.error().message);
        }
        if (::close(fd) != 0) return fail("Failed to save: {}", std::strerror(errno));
        cmd_capture_log()->info("[Capture] Snip saved to: {}", file.string());
        return Json{{"success", true}, {"path", file.string()}};
    }
    return fail("Failed to save: no free snip number in {}", folder.string());
}

Result<Json> copy_image_to_clipboard(const Json& payload) {
    std::string url = payload.is_string() ? payload.get<std::string>() : string_field(payload, "dataUrl").value_or("");
    auto bytes = decode_base64(data_url_payload(url));
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->empty()) return fail("No image data");
    auto pic = decode_picture(*bytes);
    if (!pic) return fail("Failed to decode PNG: unrecognised or damaged picture");
    auto dib = build_dib(*pic);
    if (!dib) return std::unexpected(dib.error());
    std::vector<std::uint8_t> png;
    if (is_png_signature(*bytes)) {
        png = std::move(*bytes);
    } else {
        auto enc = encode_png_rgba(*pic);
        if (!enc) return fail("Failed to decode PNG: {}", enc.error().message);
        png = std::move(*enc);
    }
    auto bmp = dib_to_bmp_file(*dib);
    auto r = platform::set_clipboard_image(std::string(png.begin(), png.end()), std::string(bmp.begin(), bmp.end()));
    if (!r) return fail("Failed to open clipboard: {}", r.error().message);
    cmd_capture_log()->info("[Capture] Image copied to clipboard: {}x{}", pic->width, pic->height);
    return Json{{"success", true}};
}

namespace {

bool valid_pin_label(std::string_view label) {
    return label.rfind("pin-", 0) == 0 && label.find('/') == std::string_view::npos &&
           label.find('\\') == std::string_view::npos && label.find(':') == std::string_view::npos &&
           label.find("..") == std::string_view::npos && label.find('\0') == std::string_view::npos;
}

// Pictures of pins of an earlier run are removed once per process, before the first pin.
void clear_stale_pins_once(const fs::path& folder) {
    static std::once_flag once;
    std::call_once(once, [&] {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            auto name = it->path().filename().string();
            if (name.rfind("pin-", 0) == 0 && name.ends_with(".png")) fs::remove(it->path(), ec);
        }
    });
}

}  // namespace

Result<Json> create_pin_window(platform::Shell& shell, const fs::path& app_data, const Json& payload) {
    cmd_capture_log()->info("[Capture] create_pin_window CALLED");
    auto image = string_field(payload, "image");
    if (!payload.is_object() || !image || image->empty()) return fail("No image data");
    // Unique even for two pins in the same millisecond.
    std::string label = fmt::format("pin-{}", unique_clock_id_ms());
    fs::path folder = app_data / "pin_temp";
    std::error_code ec;
    fs::create_directories(folder, ec);
    clear_stale_pins_once(folder);
    fs::path file = folder / (label + ".png");
    if (image->find(',') != std::string::npos) {
        if (auto bytes = decode_base64(data_url_payload(*image))) {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
            out.close();
            if (out) cmd_capture_log()->info("[Capture] PNG saved: {} ({} bytes)", file.string(), bytes->size());
        }
    }
    const Json bounds = payload.contains("bounds") && payload["bounds"].is_object() ? payload["bounds"] : Json::object();
    platform::WindowOptions o;
    o.label = label;
    o.url = "index.html";
    o.title = "Velkaro Pin";
    o.x = static_cast<int>(num(bounds, "x", 100));
    o.y = static_cast<int>(num(bounds, "y", 100));
    o.width = static_cast<int>(num(bounds, "width", 400));
    o.height = static_cast<int>(num(bounds, "height", 300));
    o.skip_taskbar = true;
    o.resizable = true;
    o.decorations = false;
    o.always_on_top = true;
    if (auto r = shell.create_window(o); !r) {
        cmd_capture_log()->error("[Capture] FAILED to create pin window: {}", r.error().message);
        return fail("Failed to create pin window: {}", r.error().message);
    }
    if (shell.window("vfx")) {
        (void)shell.set_always_on_top("vfx", false);
        (void)shell.set_always_on_top("vfx", true);
    }
    cmd_capture_log()->info("[Capture] Pin window created: {}", label);
    Json reply = Json::object();
    reply["success"] = true;
    reply["id"] = label;
    return reply;
}

Result<std::string> read_pin_image(const fs::path& app_data, const std::string& label) {
    fs::path file = app_data / "pin_temp" / (label + ".png");
    cmd_capture_log()->info("[Capture] get_pin_image: label={}, file={}", label, file.string());
    if (!valid_pin_label(label)) return fail("Pin image not found: {}", file.string());
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return fail("Pin image not found: {}", file.string());
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("Read error: {}", std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::string url = "data:image/png;base64," + encode_base64(bytes);
    cmd_capture_log()->info("[Capture] get_pin_image: returning {} bytes data URL", url.size());
    return url;
}

void shift_pin_window(platform::Shell& shell, const std::string& label, double dx, double dy) {
    auto w = shell.window(label);
    if (!w) return;
    long nx = static_cast<long>(w->x) + saturating_i32(dx), ny = static_cast<long>(w->y) + saturating_i32(dy);
    (void)shell.set_window_position(label, static_cast<int>(std::clamp<long>(nx, INT32_MIN, INT32_MAX)),
                                    static_cast<int>(std::clamp<long>(ny, INT32_MIN, INT32_MAX)));
}

void close_pin_window_by_label(platform::Shell& shell, const fs::path& app_data, const std::string& label) {
    // Only pins: a page must not close the program's other windows through this command.
    if (!valid_pin_label(label)) {
        cmd_capture_log()->warn("[Capture] close_pin_window refused for non-pin label {}", label);
        return;
    }
    if (shell.window(label)) (void)shell.request_close(label);
    std::error_code ec;
    fs::remove(app_data / "pin_temp" / (label + ".png"), ec);
}

}  // namespace velkaro::capture
