// The game cursor overlay: a scheme's cursors loaded, drawn at the pointer on a
// click-through window, the system pointer hidden and restored.
#include "kernel/command_names.h"
#include "overlays/game_overlay.h"

#include <atomic>
#include <limits>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "input/mouse_hook.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "media_io/image_codec.h"
#include "platform/overlay_window.h"
#include "util/log.h"
#include "util/owned_thread.h"

namespace velkaro::overlays {
namespace fs = std::filesystem;
namespace {

auto glog() { return log_for("game_overlay"); }

std::mutex g_sprites_mutex;
std::shared_ptr<const SpriteMap> g_sprites;
std::atomic<bool> g_active{false};
std::mutex g_thread_mutex;
OwnedThread g_owned;
std::thread& g_thread = g_owned.t;

const std::pair<const char*, const char*> kRoles[] = {
    {"default", "Normal"}, {"link", "Link"},           {"text", "Text"},         {"busy", "Busy"},
    {"size_we", "SizeWE"}, {"size_ns", "SizeNS"},      {"size_nwse", "SizeNWSE"}, {"size_nesw", "SizeNESW"},
    {"move", "Move"},      {"cross", "Cross"},         {"help", "Help"},         {"no", "No"},
};

void window_thread() {
    std::shared_ptr<const SpriteMap> sprites;
    {
        std::lock_guard lk(g_sprites_mutex);
        sprites = g_sprites;
    }
    const std::uint32_t S = canvas_side(sprites ? *sprites : SpriteMap{});
    auto win = platform::OverlayWindow::create("VelkaroGameOverlay", S, S);
    if (!win) {
        glog()->error("[GameOverlay] Window failed: {}", win.error().message);
        g_active = false;
        return;
    }
    auto& w = **win;
    w.hide_system_pointer(true);
    platform::BgraFrame canvas;
    canvas.width = canvas.height = S;
    std::string last_kind;
    std::pair<int, int> last_pos{std::numeric_limits<int>::min(), 0};
    bool shown = false;
    while (g_active.load()) {
        const auto start = std::chrono::steady_clock::now();
        auto p = platform::pointer_position();
        if (!p) p = std::pair<int, int>{input::last_cursor_pos().x, input::last_cursor_pos().y};
        const std::string kind = input::current_cursor_kind();
        if (kind != last_kind || !shown) {
            canvas.pixels.assign(std::size_t{S} * S * 4, 0);
            {
                std::lock_guard lk(g_sprites_mutex);
                sprites = g_sprites;
            }
            const CursorSprite* sp = nullptr;
            if (sprites) {
                auto it = sprites->find(kind);
                if (it == sprites->end()) it = sprites->find("default");
                if (it != sprites->end()) sp = &it->second;
            }
            if (sp) draw_sprite(canvas, *sp);
            else draw_fallback_cross(canvas);
            w.set_picture(canvas);
            last_kind = kind;
        }
        if (*p != last_pos) {
            w.move(p->first - int(S / 2), p->second - int(S / 2));
            last_pos = *p;
        }
        if (!shown) w.show();
        shown = true;
        const auto spent = std::chrono::steady_clock::now() - start;
        if (spent < std::chrono::microseconds(6944)) std::this_thread::sleep_for(std::chrono::microseconds(6944) - spent);
    }
    w.hide_system_pointer(false);
    win->reset();
    glog()->info("[GameOverlay] Window destroyed, cursor restored");
}

}  // namespace

Result<fs::path> scheme_folder(const fs::path& data_dir, const Json& scheme_id) {
    const std::string id = scheme_id.is_string() ? scheme_id.get<std::string>() : std::string();
    // One plain name: no separators, not "." or "..", nothing that leaves "cursors".
    if (id.empty() || id == "." || id == ".." || id.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
        return fail("invalid cursor scheme id: {}", id);
    const fs::path base = data_dir / "cursors";
    const fs::path folder = base / id;
    if (folder.lexically_normal().parent_path() != base.lexically_normal()) return fail("invalid cursor scheme id: {}", id);
    return folder;
}

SpriteMap load_cursor_scheme(const fs::path& folder) {
    SpriteMap out;
    Json hotspots;
    if (auto meta = read_json_file((folder / "meta.json").string()); meta && meta->is_object() && meta->contains("hotspots"))
        hotspots = (*meta)["hotspots"];
    for (const auto& [kind, stem] : kRoles) {
        auto bytes = media_io::read_file_bytes(folder / (std::string(stem) + ".png"));
        if (!bytes) continue;
        auto img = media_io::decode_image(*bytes);
        if (!img) continue;
        CursorSprite s;
        s.width = img->width;
        s.height = img->height;
        s.pixels.resize(img->pixels.size());
        for (std::size_t i = 0; i + 3 < img->pixels.size(); i += 4) {
            const unsigned a = img->pixels[i + 3];
            s.pixels[i] = static_cast<std::uint8_t>(img->pixels[i + 2] * a / 255);
            s.pixels[i + 1] = static_cast<std::uint8_t>(img->pixels[i + 1] * a / 255);
            s.pixels[i + 2] = static_cast<std::uint8_t>(img->pixels[i] * a / 255);
            s.pixels[i + 3] = static_cast<std::uint8_t>(a);
        }
        if (hotspots.is_object() && hotspots.contains(stem) && hotspots[stem].is_object()) {
            const Json& h = hotspots[stem];
            auto coord = [&](const char* k) -> std::int32_t {
                if (!h.contains(k) || !h[k].is_number_integer()) return 0;
                if (h[k].is_number_unsigned() && h[k].get<std::uint64_t>() > 9223372036854775807ULL) return 0;
                return static_cast<std::int32_t>(h[k].get<std::int64_t>());
            };
            s.hot_x = coord("x");
            s.hot_y = coord("y");
        }
        out.emplace(kind, std::move(s));
    }
    return out;
}

std::uint32_t canvas_side(const SpriteMap& sprites) {
    if (sprites.empty()) return 192;
    std::uint32_t m = 0;
    for (const auto& [k, s] : sprites) m = std::max({m, s.width, s.height});
    return std::min<std::uint32_t>(std::max<std::uint32_t>(m + 64, 128), 512);
}

void draw_sprite(platform::BgraFrame& c, const CursorSprite& s) {
    if (s.width == 0 || s.height == 0) return;
    const int ox = int(c.width / 2) - s.hot_x, oy = int(c.height / 2) - s.hot_y;
    for (std::uint32_t y = 0; y < s.height; ++y)
        for (std::uint32_t x = 0; x < s.width; ++x) {
            const int cx = ox + int(x), cy = oy + int(y);
            if (cx < 0 || cy < 0 || cx >= int(c.width) || cy >= int(c.height)) continue;
            const std::uint8_t* src = s.pixels.data() + (std::size_t{y} * s.width + x) * 4;
            std::uint8_t* d = c.pixels.data() + (std::size_t(cy) * c.width + std::size_t(cx)) * 4;
            const unsigned A = src[3];
            if (A == 0) continue;
            if (A == 255) {
                d[0] = src[0], d[1] = src[1], d[2] = src[2], d[3] = 255;
                continue;
            }
            for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>(std::min(255u, d[k] * (255 - A) / 255 + src[k]));
            d[3] = static_cast<std::uint8_t>(std::min(255u, A + (255 - A) * d[3] / 255));
        }
}

void draw_fallback_cross(platform::BgraFrame& c) {
    const int cx = int(c.width / 2), cy = int(c.height / 2);
    auto put = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= int(c.width) || y >= int(c.height)) return;
        std::uint8_t* d = c.pixels.data() + (std::size_t(y) * c.width + std::size_t(x)) * 4;
        d[0] = 0, d[1] = 0, d[2] = 220, d[3] = 220;
    };
    for (int x = cx - 12; x <= cx + 12; ++x)
        for (int y = cy - 2; y <= cy + 2; ++y) put(x, y);
    for (int y = cy - 12; y <= cy + 12; ++y)
        for (int x = cx - 2; x <= cx + 2; ++x) put(x, y);
}

Json start_game_overlay_with_scheme(const fs::path& data_dir, const Json& payload) {
    if (g_active.load()) return Json{{"success", true}, {"message", "already running"}};
    const Json id = payload.is_object() && payload.contains("schemeId") ? payload["schemeId"] : Json("");
    glog()->info("[GameOverlay] Starting with scheme: {}", id.is_string() ? id.get<std::string>() : std::string());
    SpriteMap sprites;
    if (auto folder = scheme_folder(data_dir, id)) sprites = load_cursor_scheme(*folder);
    else glog()->warn("[GameOverlay] {}", folder.error().message);
    std::lock_guard lk(g_thread_mutex);
    if (g_thread.joinable()) g_thread.join();
    {
        std::lock_guard sl(g_sprites_mutex);
        g_sprites = std::make_shared<const SpriteMap>(std::move(sprites));
    }
    if (!input::mouse_hook_running()) input::start_mouse_hook();
    g_active = true;
    g_thread = std::thread(window_thread);
    glog()->info("[GameOverlay] Started");
    return Json{{"success", true}};
}

void restore_game_overlay_cursors() {
    g_active = false;
    {
        std::lock_guard lk(g_thread_mutex);
        if (g_thread.joinable()) g_thread.join();
    }
    {
        std::lock_guard lk(g_sprites_mutex);
        g_sprites.reset();
    }
    glog()->info("[GameOverlay] Stopped");
}

bool game_overlay_active() { return g_active.load(); }

void register_game_overlay_commands() {
    (void)app::register_command({cmd::start_game_overlay, app::CommandKind::Sync,
                                 [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
                                     auto payload = app::arg_value(ctx, args, "payload");
                                     if (!payload) return std::unexpected(payload.error());
                                     if (!ctx.state) return fail_text("no application state");
                                     return start_game_overlay_with_scheme(ctx.state->data_dir, *payload);
                                 }});
    (void)app::register_command({cmd::stop_game_overlay, app::CommandKind::Sync, [](const app::CommandContext&, const Json&) -> Result<Json> {
                                     restore_game_overlay_cursors();
                                     return Json{{"success", true}};
                                 }});
    (void)app::register_command({cmd::is_game_overlay_active, app::CommandKind::Sync,
                                 [](const app::CommandContext&, const Json&) -> Result<Json> { return Json(game_overlay_active()); }});
}

}  // namespace velkaro::overlays
