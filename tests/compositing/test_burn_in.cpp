#include <gtest/gtest.h>

#include <random>

#include "compositing/burn_in.h"
#include "media_io/image_codec.h"
#include "support/small_disk.h"
#include "test_support.h"

namespace velkaro::compositing {
namespace {

const std::string kFfmpeg = "/usr/bin/ffmpeg";

TEST(BurnInText, PathEscapingAndColours) {
    EXPECT_EQ(escape_filter_path("\\\\?\\C:\\a\\b.txt"), "C\\\\:/a/b.txt");
    EXPECT_EQ(escape_filter_path("/tmp/it's [x],y;z.ttf"), "/tmp/it\\\\\\'s \\[x\\]\\,y\\;z.ttf");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{" #ff8000 ", "0xff8000"}, {"#ff800080", "0xff8000@0.502"}, {"#f80", "0xff8800"},
                 {"rgba(300, 0, 16, 0.5)", "0xff0010@0.500"}, {"RGB(1,2,3)", "0x010203"}, {"white", "white"},
                 {"", "0xffffff"}, {"rgb(1,2)", "0xffffff"}, {"white;drawbox", "0xffffff"}};
    for (const auto& c : cases) EXPECT_EQ(parse_color(c.in), c.out) << c.in;
}

TEST(BurnInText, CaptionFilesAreFreshAndPrivate) {
    auto a = write_caption_file("第一行 line");
    auto b = write_caption_file("第一行 line");
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(*a, *b);
    auto bytes = test::read_bytes(*a);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "第一行 line");
    EXPECT_EQ(std::filesystem::status(*a).permissions() & std::filesystem::perms::others_read, std::filesystem::perms::none);
    std::filesystem::remove(*a);
    std::filesystem::remove(*b);
}

TEST(BurnInText, CaptionsFitTheWidthOfAVerticalFilm) {
    // The size of a 1280x720 design on wide and vertical films.
    struct Size {
        double font;
        std::uint32_t w, h;
        std::int32_t px;
    } sizes[] = {{64, 1280, 720, 64}, {64, 1920, 1080, 96}, {64, 1080, 1920, 54}, {64, 1080, 1080, 54}, {4, 1920, 1080, 12}};
    for (const auto& c : sizes) EXPECT_EQ(caption_font_px(c.font, c.w, c.h), c.px) << c.w << "x" << c.h;
    // Lines broken at spaces, or between the characters of a script without them; a line
    // that fits stays whole, a word longer than the width stands alone.
    struct Wrap {
        const char* line;
        double width;
        std::vector<std::string> lines;
    } wraps[] = {
        {"Welcome to this tutorial on the new panel", 972, {"Welcome to this tutorial on the", "new panel"}},
        {"Welcome to this tutorial", 972, {"Welcome to this tutorial"}},
        {"欢迎观看这个关于新面板的教程", 432, {"欢迎观看这个关于", "新面板的教程"}},
        {"a Supercalifragilisticexpialidocious b", 400, {"a", "Supercalifragilisticexpialidocious", "b"}},
    };
    for (const auto& w : wraps) {
        const auto lines = wrap_caption_line(w.line, 54, w.width);
        EXPECT_EQ(lines, w.lines) << w.line;
    }
}

TEST(BurnInDraw, FillAndBlitFormulas) {
    std::vector<std::uint8_t> f(4 * 2 * 3, 100);
    fill_rect_alpha(f, 4, 2, 0, 0, 4, 2, Rgb{255, 255, 255}, 0.001f);
    EXPECT_EQ(f, std::vector<std::uint8_t>(4 * 2 * 3, 100));
    fill_rect_alpha(f, 4, 2, -2, 1, 3, 5, Rgb{200, 0, 0}, 1.0f);
    EXPECT_EQ(f[(1 * 4 + 0) * 3], 200);
    EXPECT_EQ(f[(1 * 4 + 1) * 3], 100);

    BurnInSprite two;
    two.w = 2;
    two.h = 1;
    two.colour = {0, 0, 0, 100, 100, 100};
    two.uncovered = {255, 255, 255, 128, 128, 128};
    std::vector<std::uint8_t> g(2 * 1 * 3, 50);
    blit_sprite(g, 2, 1, two, 1.0f, 0);
    EXPECT_EQ(g[0], 50);                          // uncovered: unchanged
    EXPECT_EQ(g[3], 100 + (50 * 128 + 127) / 255);  // c + d * u / 255

    BurnInSprite rgba;
    rgba.rgba = true;
    rgba.w = 1;
    rgba.h = 1;
    rgba.pixels = {255, 0, 0, 0};
    std::vector<std::uint8_t> h(3, 9);
    blit_sprite(h, 1, 1, rgba, 1.0f, 0);
    EXPECT_EQ(h, std::vector<std::uint8_t>(3, 9));

    test::TempDir dir;
    BurnInSprite half;
    half.w = half.h = 1;
    half.colour = {100, 100, 100};
    half.uncovered = {128, 128, 128};
    ASSERT_TRUE(save_alpha_sprite(half, dir / "s.png"));
    auto png = media_io::decode_png(test::read_bytes(dir / "s.png"));
    ASSERT_TRUE(png);
    EXPECT_EQ(png->image.pixels, (std::vector<std::uint8_t>{201, 201, 201, 127}));
}

// A card's text picture that a full disk cannot take fails, and no half-written picture
// is left beside the film.
TEST(BurnInDraw, ASpriteTheDiskCannotHoldLeavesNoFile) {
    test::TempDir dir;
    velkaro::test::SmallDisk disk(dir / "full", "1m");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why;
    disk.fill(0);
    BurnInSprite noise;
    noise.rgba = true;
    noise.w = noise.h = 512;
    noise.pixels.resize(512 * 512 * 4);
    std::mt19937 random(7);  // noise: its picture does not compress below the room left
    for (auto& p : noise.pixels) p = static_cast<std::uint8_t>(random());
    const auto path = disk.dir / "film_cardtxt0_0.png";
    EXPECT_FALSE(save_alpha_sprite(noise, path));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(BurnInDraw, CaptionFadeAndSlide) {
    BurnInLayer layer;
    layer.width = 1;
    layer.height = 60;
    BurnInSprite dot;
    dot.rgba = true;
    dot.w = dot.h = 1;
    dot.pixels = {255, 255, 255, 255};
    layer.captions.push_back({dot, 2, 4, 0.2, 1.0f, false});
    struct Case {
        double t;
        int want;
    } cases[] = {{2.05, 64}, {3.9, 128}, {4.0, 0}, {4.01, 0}, {3.0, 255}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> f(60 * 3, 0);
        draw_burn_in_layer(layer, f, c.t);
        EXPECT_EQ(f[0], c.want) << c.t;
    }
    layer.captions[0].slide = true;
    layer.captions[0].fade = 0;
    for (auto [t, row] : {std::pair{2.0, 50}, {2.1, 25}, {2.3, 0}}) {
        std::vector<std::uint8_t> f(60 * 3, 0);
        draw_burn_in_layer(layer, f, t);
        EXPECT_EQ(f[row * 3], 255) << t;
    }
}

TEST(BurnInDraw, ChapterBarProgress) {
    BurnInLayer layer;
    layer.width = 10;
    layer.height = 4;
    ChapterBar bar;
    bar.total = 10;
    bar.bar_height = 2;
    bar.tick_width = 1;
    bar.background = {0, 0, 0};
    bar.fill = {255, 255, 255};
    layer.chapter_bar = bar;
    std::vector<std::uint8_t> f(10 * 4 * 3, 200);
    draw_burn_in_layer(layer, f, 0);
    EXPECT_EQ(f[(3 * 10 + 9) * 3], (200 * (255 - 184) + 127) / 255);  // background only
    std::vector<std::uint8_t> g(10 * 4 * 3, 200);
    draw_burn_in_layer(layer, g, 20);
    EXPECT_GT(g[(3 * 10 + 9) * 3], 200);  // filled to the right end
    EXPECT_EQ(g[0], 200);                  // above the bar
}

TEST(BurnInRender, SpritesFromTwoPasses) {
    std::vector<SpriteJob> jobs = {
        {"drawbox=x=10:y=5:w=4:h=3:color=0xc8c8c8@0.5:t=fill", 0, 0, 40, 20},
        {"", 0, 0, 10, 10},
        {"drawbox=x=0:y=0:w=4:h=4:color=red:t=fill", 100, 100, 10, 10},  // box outside the frame
        {"drawbox=x=0:y=0:w=4:h=4:color=black:t=fill", -5, -5, 12, 12},
    };
    auto r = render_sprite_jobs(kFfmpeg, 64, 32, jobs);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 4u);
    ASSERT_TRUE((*r)[0]);
    const auto& s = *(*r)[0];
    EXPECT_EQ(s.x, 10);
    EXPECT_EQ(s.y, 5);
    EXPECT_EQ(s.w, 4u);
    EXPECT_EQ(s.h, 3u);
    EXPECT_NEAR(s.colour[0], 100, 2);
    EXPECT_NEAR(s.uncovered[0], 128, 2);
    EXPECT_FALSE((*r)[1]);
    EXPECT_FALSE((*r)[2]);
    ASSERT_TRUE((*r)[3]);  // pure black still belongs to the sprite
    EXPECT_EQ((*r)[3]->x, 0);
    EXPECT_EQ((*r)[3]->w, 4u);

    auto bad = render_sprite_jobs(kFfmpeg, 64, 32, {{"nosuchfilter", 0, 0, 8, 8}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message.rfind("sprite render failed (0 bytes, expected 192): ", 0), 0u);
}

TEST(BurnInRender, ChineseAndEnglishCaptions) {
    BurnInSpec spec;
    auto text = [](std::string t, double y) {
        TextExportConfig c;
        c.start = 0;
        c.end = 5;
        c.text = std::move(t);
        c.font_size = 40;
        c.pos_y = y;
        return c;
    };
    spec.texts = {text("中", 0.2), text("文", 0.4), text("Hello\nworld", 0.7)};
    spec.chapters = {{0, 10, "Intro 开始"}, {10, 10.04, "x"}, {10, 30, " \xE3\x80\x80 "}};  // blank: an ideographic space
    spec.badge = true;
    auto layer = prerender_burn_in(kFfmpeg, 640, 360, spec);
    ASSERT_TRUE(layer) << layer.error().message;
    ASSERT_EQ(layer->captions.size(), 4u);  // two CJK lines, two English lines
    const auto& zhong = layer->captions[0].sprite;
    const auto& wen = layer->captions[1].sprite;
    EXPECT_GT(zhong.w, 10u);
    EXPECT_GT(zhong.h, 10u);
    // Real glyphs, not one missing-glyph box drawn twice.
    EXPECT_TRUE(zhong.w != wen.w || zhong.h != wen.h || zhong.colour != wen.colour);
    EXPECT_LT(layer->captions[2].sprite.y, layer->captions[3].sprite.y);  // line 1 above line 2
    ASSERT_TRUE(layer->chapter_bar);
    EXPECT_EQ(layer->chapter_bar->labels.size(), 1u);
    EXPECT_TRUE(layer->chapter_bar->ticks.empty());
    EXPECT_EQ(layer->chapter_bar->total, 10);
    EXPECT_EQ(layer->chapter_bar->bar_height, 28);
    ASSERT_TRUE(layer->badge);
    EXPECT_GT(layer->badge->x, 400);

    std::vector<std::uint8_t> frame(640 * 360 * 3, 0);
    draw_burn_in_layer(*layer, frame, 1.0);
    std::size_t lit = 0;
    for (std::uint8_t v : frame) lit += v > 128;
    EXPECT_GT(lit, 300u);
    const auto temps = layer->temp_files;
    ASSERT_FALSE(temps.empty());
    { BurnInLayer gone = std::move(*layer); }
    for (const auto& t : temps) EXPECT_FALSE(std::filesystem::exists(t)) << t;
}

TEST(BurnInRender, PlatesAndGradientText) {
    BurnInSpec spec;
    TextExportConfig c;
    c.start = 0;
    c.end = 2;
    c.text = "AB";
    c.font_size = 60;
    c.bg = TextBgExport{{"#ff0000"}, {1.0}, {}, 0, 0.2, 200, 80};
    c.grad = TextBgExport{{"#00ff00", "#0000ff"}, {1.0, 1.0}, {}, 0, 0, 200, 80};
    spec.texts = {c};
    auto layer = prerender_burn_in(kFfmpeg, 320, 180, spec);
    ASSERT_TRUE(layer) << layer.error().message;
    ASSERT_EQ(layer->blocks.size(), 1u);
    EXPECT_EQ(layer->blocks[0].sprite.w, 50u);  // 200 x 180/720
    ASSERT_EQ(layer->captions.size(), 1u);
    EXPECT_TRUE(layer->captions[0].sprite.rgba);
}

TEST(BurnInCache, OneLayerPerSizeAndFailureIsFinal) {
    BurnInSpec spec;
    auto a = get_burn_in_layer(spec, kFfmpeg, 64, 36);
    ASSERT_TRUE(a);
    EXPECT_EQ(get_burn_in_layer(spec, kFfmpeg, 64, 36), a);
    auto b = get_burn_in_layer(spec, kFfmpeg, 32, 18);
    ASSERT_TRUE(b);
    EXPECT_NE(a, b);
    EXPECT_TRUE(burn_in_complete(spec));

    spec.badge = true;
    EXPECT_FALSE(get_burn_in_layer(spec, "/nonexistent/ffmpeg", 16, 16));
    EXPECT_FALSE(get_burn_in_layer(spec, kFfmpeg, 32, 18));  // failed for good
    EXPECT_FALSE(burn_in_complete(spec));
}

}  // namespace
}  // namespace velkaro::compositing
