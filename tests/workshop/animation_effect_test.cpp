// The animation-effect package: a GIF made by FFmpeg gets a GIF preview within 900 KiB,
// a PNG gets the drawn 512 x 512 preview, bad input leaves nothing behind.
#include "workshop/animation_effect.h"

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "media_io/image_codec.h"
#include "support/files.h"
#include "util/base64.h"
#include "workshop/workshop_manifest.h"

namespace velkaro::workshop {
namespace {

namespace fs = std::filesystem;

TEST(AnimationEffect, GifPackageWithGifPreview) {
    const fs::path data = test::fresh_dir("effect_gif");
    const fs::path gif = data / "in.gif";
    platform::Command c;
    c.program = "ffmpeg";
    c.args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=15:duration=3", gif.string()};
    auto made = media_io::run_command_timed(std::move(c), std::chrono::seconds(120), "test");
    ASSERT_TRUE(made && made->exit_code == 0);
    const std::string url = "data:image/gif;base64," + base64_encode(test::slurp(gif));
    auto r = workshop_pack_animation_effect(data, "  Sparkle ", "", Json{{"customImage", url}, {"cursorSize", 48}, {"brandOffset", nullptr}, {"other", 1}});
    ASSERT_TRUE(r) << r.error().message;
    const fs::path item = (*r)["contentFolder"].get<std::string>();
    const fs::path preview = (*r)["previewPath"].get<std::string>();
    EXPECT_EQ(preview.extension(), ".gif");
    EXPECT_EQ(preview.parent_path(), item.parent_path());
    const auto size = fs::file_size(preview);
    EXPECT_GE(size, 1u);
    EXPECT_LE(size, kMaxPreviewGifBytes);
    EXPECT_EQ(test::slurp(preview).substr(0, 3), "GIF");
    EXPECT_EQ(test::slurp(item / "animation-effect" / "assets" / "effect.gif"), test::slurp(gif));
    EXPECT_EQ(test::slurp(item / "animation-effect" / "config.json"),
              "{\n  \"formatVersion\": 1,\n  \"type\": \"animation-effect\",\n  \"asset\": \"assets/effect.gif\",\n"
              "  \"settings\": {\n    \"cursorSize\": 48,\n    \"brandOffset\": null\n  }\n}");
    auto manifest = parse_workshop_manifest(test::slurp(item / "workshop.json"));
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->name, "Sparkle");
    EXPECT_EQ(manifest->description, "An animated cursor effect shared from Velkaro.");
    EXPECT_EQ(manifest->category, WorkshopCategory::AnimationEffect);

    // A second package never replaces the first.
    auto again = workshop_pack_animation_effect(data, "Sparkle", "d", Json{{"customImage", url}});
    ASSERT_TRUE(again);
    EXPECT_NE((*again)["contentFolder"], (*r)["contentFolder"]);
    EXPECT_TRUE(fs::exists(item / "workshop.json"));
}

TEST(AnimationEffect, StaticPreviewsAndRefusals) {
    const fs::path data = test::fresh_dir("effect_png");
    media_io::RgbaImage img;
    img.width = 100;
    img.height = 50;
    img.pixels.assign(100 * 50 * 4, 255);
    const auto png = *media_io::encode_png(img);
    auto r = workshop_pack_animation_effect(data, "Still", "", Json{{"customImage", "data:image/png;base64," + base64_encode(png)}});
    ASSERT_TRUE(r) << r.error().message;
    auto preview = media_io::decode_png(*media_io::read_file_bytes((*r)["previewPath"].get<std::string>()));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->image.width, 512u);
    auto px = [&](int x, int y) { return std::vector<int>(preview->image.pixels.begin() + (y * 512 + x) * 4, preview->image.pixels.begin() + (y * 512 + x) * 4 + 4); };
    EXPECT_EQ(px(0, 0), (std::vector<int>{15, 24, 39, 255}));
    EXPECT_EQ(px(256, 256), (std::vector<int>{255, 255, 255, 255}));  // the 384 x 192 picture in the middle
    EXPECT_EQ(px(256, 100), (std::vector<int>{15, 24, 39, 255}));

    // An SVG given percent-encoded is stored as its text; its preview is the drawn placeholder.
    auto svg = workshop_pack_animation_effect(data, "Vector", "", Json{{"customImage", "data:image/svg+xml,%3Csvg%2F%3E"}});
    ASSERT_TRUE(svg) << svg.error().message;
    EXPECT_EQ(test::slurp(fs::path((*svg)["contentFolder"].get<std::string>()) / "animation-effect" / "assets" / "effect.svg"), "<svg/>");
    auto placeholder = media_io::decode_png(*media_io::read_file_bytes((*svg)["previewPath"].get<std::string>()));
    ASSERT_TRUE(placeholder);
    const auto* p = placeholder->image.pixels.data() + (256 * 512 + 256 + 120) * 4;
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0, 210, 211, 210}));

    const auto before = std::distance(fs::directory_iterator(data / "workshop-staging"), fs::directory_iterator());
    struct Case {
        std::string title;
        Json settings;
        std::string error;
    };
    const Case cases[] = {
        {"  ", Json::object(), "Animation effect title cannot be empty"},
        {"x", Json{{"customImage", "http://x"}}, "No current animation effect image found. Select a custom image or GIF first."},
        {"x", Json{{"customImage", "data:image/png;base64"}}, "Invalid data URL for animation effect asset"},
        {"x", Json{{"customImage", "data:image/png;base64,%%%"}}, "Invalid base64 char: %"},
        {"x", Json{{"customImage", "data:image/png;base64,"}}, "Current animation effect image is empty"},
        {"x", Json{{"customImage", "data:image/png;base64,AAAA"}, {"previewImage", "data:image/png;base64,@@"}}, "Invalid base64 char: @"},
    };
    for (const auto& c : cases) {
        auto bad = workshop_pack_animation_effect(data, c.title, "", c.settings);
        ASSERT_FALSE(bad) << c.error;
        EXPECT_EQ(bad.error().message, c.error);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(data / "workshop-staging"), fs::directory_iterator()), before);
}

}  // namespace
}  // namespace velkaro::workshop
