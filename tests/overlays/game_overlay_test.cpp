// The game cursor overlay: scheme loading, the scheme id as one plain name, drawing, and
// the sprite at the pointer on an X display with the desktop around it untouched.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <X11/Xlib.h>

#include "../input/x_test_support.h"
#include "media_io/image_codec.h"
#include "overlays/game_overlay.h"
#include "platform/screen_capture.h"
#include "support/files.h"

namespace velkaro::overlays {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path make_scheme(const fs::path& data) {
    const fs::path folder = data / "cursors" / "green";
    fs::create_directories(folder);
    media_io::RgbaImage img;
    img.width = img.height = 20;
    img.pixels.resize(20 * 20 * 4);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) img.pixels[i + 1] = 255, img.pixels[i + 3] = 255;
    auto png = media_io::encode_png(img);
    test::write(folder / "Normal.png", std::string(png->begin(), png->end()));
    test::write(folder / "meta.json", R"({"hotspots":{"Normal":{"x":2,"y":3}}})");
    return folder;
}

TEST(GameOverlayRules, SchemesAndDrawing) {
    auto data = test::fresh_dir("scheme");
    make_scheme(data);
    for (const char* bad : {"../green", "..", ".", "a/b", ""}) EXPECT_FALSE(scheme_folder(data, bad)) << bad;
    EXPECT_FALSE(scheme_folder(data, 5));
    auto folder = scheme_folder(data, "green");
    ASSERT_TRUE(folder);
    auto sprites = load_cursor_scheme(*folder);
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites["default"].hot_x, 2);
    EXPECT_EQ(sprites["default"].hot_y, 3);
    EXPECT_EQ(canvas_side(sprites), 128u);
    EXPECT_EQ(canvas_side({}), 192u);
    platform::BgraFrame c;
    c.width = c.height = 128;
    c.pixels.assign(128 * 128 * 4, 0);
    draw_sprite(c, sprites["default"]);
    auto px = [&](int x, int y) { return c.pixels.data() + (y * 128 + x) * 4; };
    EXPECT_EQ(px(62, 61)[1], 255);   // the top-left pixel sits at the centre minus the hotspot
    EXPECT_EQ(px(61, 61)[3], 0);
    platform::BgraFrame cross = c;
    cross.pixels.assign(128 * 128 * 4, 0);
    draw_fallback_cross(cross);
    EXPECT_EQ(cross.pixels[(64 * 128 + 64 + 12) * 4 + 2], 220);
    EXPECT_EQ(cross.pixels[(64 * 128 + 64 + 13) * 4 + 3], 0);
    fs::remove_all(data);
}

TEST(GameOverlay, SpriteAtThePointer) {
    SKIP_WITHOUT_DISPLAY();
    auto data = test::fresh_dir("game");
    make_scheme(data);
    Display* d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    for (int i = 0; i < 50; ++i) {
        XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, 300, 300);
        XSync(d, False);
        auto p = platform::pointer_position();
        if (p && p->first == 300 && p->second == 300) break;
        std::this_thread::sleep_for(20ms);
    }
    auto shot = [] {
        auto g = platform::ScreenGrabber::open(platform::ScreenRect{200, 200, 200, 200});
        platform::BgraFrame f;
        if (g) (void)(*g)->grab(f);
        return f;
    };
    const auto before = shot();
    EXPECT_EQ(start_game_overlay_with_scheme(data, {{"schemeId", "green"}}), (Json{{"success", true}}));
    EXPECT_EQ(start_game_overlay_with_scheme(data, {{"schemeId", "green"}}), (Json{{"success", true}, {"message", "already running"}}));
    auto green = [](const platform::BgraFrame& f, int x, int y) {
        const auto* p = f.pixels.data() + ((y - 200) * 200 + (x - 200)) * 4;
        return p[1] == 255 && p[0] == 0 && p[2] == 0;
    };
    platform::BgraFrame after;
    for (int i = 0; i < 100; ++i) {
        after = shot();
        if (!after.pixels.empty() && green(after, 298, 297)) break;
        std::this_thread::sleep_for(20ms);
    }
    // The sprite's top-left is the pointer minus the hotspot; it is 20 px wide.
    EXPECT_TRUE(green(after, 298, 297));
    EXPECT_TRUE(green(after, 317, 316));
    // Around it the desktop is untouched.
    std::size_t changed = 0;
    for (int y = 200; y < 400; ++y)
        for (int x = 200; x < 400; ++x) {
            if (x >= 298 && x < 318 && y >= 297 && y < 317) continue;
            const std::size_t o = ((y - 200) * 200 + (x - 200)) * 4;
            changed += std::memcmp(before.pixels.data() + o, after.pixels.data() + o, 3) != 0;
        }
    // The system pointer itself was in the first picture and is hidden now.
    EXPECT_LT(changed, 400u);
    EXPECT_TRUE(game_overlay_active());
    restore_game_overlay_cursors();
    EXPECT_FALSE(game_overlay_active());
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
        gone = !green(shot(), 305, 305);
        if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone);
    XCloseDisplay(d);
    fs::remove_all(data);
}

}  // namespace
}  // namespace velkaro::overlays
