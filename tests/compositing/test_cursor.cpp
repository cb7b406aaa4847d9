// The cursor sprite map of a scheme folder and the drawing of a cursor frame.
#include <gtest/gtest.h>

#include "compositing/cursor_compositor.h"
#include "test_support.h"

namespace velkaro::compositing {
namespace {

using media_io::CursorFrame;

std::filesystem::path real_cursor(const char* name) {
    auto p = std::filesystem::path("/work/shared/testdata/cursors") / name;
    if (!std::filesystem::exists(p)) p = std::filesystem::path(VELKARO_SOURCE_DIR) / "tests/data/cursors" / name;
    return p;
}

TEST(CursorSprites, SpriteMapTakesTheFirstUsableFile) {
    test::TempDir dir;
    const auto good = real_cursor("pillow_deerstalker.cur");
    auto scheme = dir / "scheme";
    std::filesystem::create_directories(scheme);
    std::filesystem::copy_file(good, scheme / "Hand.cur");
    std::filesystem::copy_file(good, scheme / "Normal.cur");
    test::write_bytes(scheme / "Normal.ani", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'C', 'O', 'N', 0, 0});
    test::write_bytes(scheme / "Text.png", test::read_bytes(good));
    auto map = load_cursor_sprites(scheme);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_TRUE(map.count("link"));
    EXPECT_TRUE(map.count("default"));
    EXPECT_FALSE(map.count("text"));
}

TEST(CursorDraw, ScaleHotspotAndOpacity) {
    CursorFrame c;
    c.width = 2;
    c.height = 2;
    c.hotspot_x = 1;
    c.hotspot_y = 1;
    c.pixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 10, 10, 0};
    std::vector<std::uint8_t> f(6 * 6 * 3, 100);
    auto at = [&](int x, int y) { return &f[(y * 6 + x) * 3]; };
    draw_cursor_sprite(f.data(), f.size(), 6, 6, c, 2, 2, 2.0, 1.0);
    // hotspot (1,1) at scale 2 lands on (2,2): image from (0,0), 2x2 blocks
    EXPECT_EQ(at(0, 0)[0], 255);
    EXPECT_EQ(at(1, 1)[0], 255);
    EXPECT_EQ(at(2, 0)[1], 255);
    EXPECT_EQ(at(1, 3)[2], 255);
    EXPECT_EQ(at(3, 3)[0], 100);  // transparent source pixel
    EXPECT_EQ(at(4, 4)[0], 100);

    std::vector<std::uint8_t> g(6 * 6 * 3, 100);
    draw_cursor_sprite(g.data(), g.size(), 6, 6, c, 1, 0, 1.0, 1.0);  // the top row falls outside
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[2], 255);  // source (0,1) lands on (0,0)
    EXPECT_EQ(g[3], 100);  // source (1,1) is transparent
    std::vector<std::uint8_t> h(6 * 6 * 3, 100);
    draw_cursor_sprite(h.data(), h.size(), 6, 6, c, 1, 1, 1.0, 0.5);
    EXPECT_EQ(h[0], (127 * 255 + 128 * 100) / 255);  // a = 127: a blend, not a copy
    EXPECT_EQ(h[1], (128 * 100) / 255);
}

}  // namespace
}  // namespace velkaro::compositing
