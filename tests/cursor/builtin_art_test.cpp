// The built-in schemes drawn while building: installed as the shell installs them, then
// listed. Every scheme has all 17 roles with readable previews and hotspots, Working and
// Busy animated with several frames, and each scheme looks different.
#include <gtest/gtest.h>

#include "app/builtin_schemes.h"
#include "fixture.h"
#include "media_io/cursor_codec.h"
#include "media_io/image_codec.h"
#include "util/base64.h"

namespace velkaro::cursor::test {
namespace {

TEST(BuiltinArt, ThirteenSchemesWithEveryRole) {
    App app("builtin");
    app::install_builtin_schemes(app.dir, {fs::path(VELKARO_BINARY_DIR) / "src" / "app" / "resources"});
    auto r = app.call("get_cursor_schemes");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 13u);
    std::set<std::string> looks;
    for (const auto& scheme : *r) {
        SCOPED_TRACE(scheme["id"].get<std::string>());
        EXPECT_EQ(scheme["builtin"], true);
        EXPECT_EQ(scheme["previewCount"], 17);
        ASSERT_EQ(scheme["previews"].size(), 17u);
        for (const auto& p : scheme["previews"]) {
            const std::string url = p["url"];
            ASSERT_TRUE(url.starts_with("data:image/png;base64,"));
            auto bytes = base64_decode(url.substr(22));
            ASSERT_TRUE(bytes);
            std::vector<std::uint8_t> b(bytes->begin(), bytes->end());
            auto png = media_io::decode_png(b);
            ASSERT_TRUE(png) << p["type"];
            ASSERT_TRUE(p["hotspot"].is_object()) << p["type"];
            EXPECT_EQ(p["hotspot"]["width"], 32);
            EXPECT_LT(p["hotspot"]["x"].get<int>(), 32);
            const bool animated = p["type"] == "Working" || p["type"] == "Busy";
            EXPECT_EQ(p["isAnimated"], animated) << p["type"];
            if (p["type"] == "Normal") looks.insert(url);
        }
        const fs::path dir = scheme["path"].get<std::string>();
        for (const char* role : {"Working", "Busy"}) {
            auto frames = media_io::load_cursor_frames(dir / (std::string(role) + ".ani"));
            ASSERT_TRUE(frames);
            EXPECT_GE(frames->size(), 4u);
            EXPECT_NE((*frames)[0].pixels, (*frames)[1].pixels);
        }
        // Every .cur holds a 32 and a 48 pixel entry with an AND mask the decoder honours.
        auto normal = media_io::read_file_bytes(dir / "Normal.cur");
        ASSERT_TRUE(normal);
        EXPECT_EQ((*normal)[4], 2);
        EXPECT_EQ((*normal)[6], 32);
        EXPECT_EQ((*normal)[6 + 16], 48);
        auto img = media_io::decode_cursor_image(*normal);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->width, 48u);
        EXPECT_EQ(img->pixels.back(), 0);  // the corner away from the tip is transparent
    }
    EXPECT_EQ(looks.size(), 13u);
}

}  // namespace
}  // namespace velkaro::cursor::test
