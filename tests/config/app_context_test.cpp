#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/app_context.h"
#include "config/asset_scope.h"
#include "config/content_policy.h"
#include "test_support.h"

namespace fs = std::filesystem;
using namespace velkaro;
using namespace velkaro::config;

namespace {

TEST(ConfigAppContext, ConstantConfiguration) {
    auto built = build_app_context_on_own_thread(embedded_pages());
    ASSERT_TRUE(built) << built.error().message;
    const AppContext& ctx = *built;
    EXPECT_EQ(ctx.config.product_name, "Velkaro");
    EXPECT_EQ(ctx.config.version, "1.0.8");
    EXPECT_EQ(ctx.config.identifier, "com.velkaro.app");

    ASSERT_EQ(ctx.config.app.windows.size(), 2u);
    const auto& settings = ctx.config.app.windows[0];
    const auto& background = ctx.config.app.windows[1];
    EXPECT_EQ(settings.label, "settings");
    EXPECT_EQ(settings.url, "index.html#/settings");
    EXPECT_EQ(settings.title, "Velkaro Pro");
    EXPECT_EQ(settings.width, 780);
    EXPECT_EQ(settings.height, 800);
    EXPECT_EQ(settings.minWidth, 540);
    EXPECT_EQ(settings.minHeight, 600);
    EXPECT_TRUE(settings.center && settings.visible && settings.decorations && !settings.transparent);
    EXPECT_FALSE(settings.maxWidth || settings.x);
    EXPECT_EQ(background.label, "background");
    EXPECT_EQ(background.url, "index.html#/background");
    EXPECT_EQ(background.width, 200);
    EXPECT_EQ(background.height, 200);
    EXPECT_FALSE(background.minWidth);
    EXPECT_TRUE(background.transparent && background.skipTaskbar);
    EXPECT_FALSE(background.visible || background.decorations || background.center);

    const auto options = window_options_for(background);
    EXPECT_EQ(options.label, "background");
    EXPECT_FALSE(options.visible);
    EXPECT_TRUE(options.transparent && options.skip_taskbar);

    EXPECT_EQ(ctx.config.app.security.content_security_policy, default_content_security_policy());
    EXPECT_EQ(ctx.config.app.security.asset_protocol_scope, default_asset_protocol_scope());
    EXPECT_FALSE(ctx.config.app.security.freeze_prototype);
    ASSERT_TRUE(ctx.config.build.dev_url);
    EXPECT_EQ(ctx.config.build.dev_url->text(), "http://localhost:5173/");
    EXPECT_EQ(ctx.config.build.frontend_dir, "../dist");
    EXPECT_EQ(ctx.config.bundle.external_binaries, (std::vector<std::string>{"binaries/ffmpeg", "binaries/ffprobe"}));
    EXPECT_EQ(ctx.config.bundle.icons.size(), 5u);
    EXPECT_EQ(ctx.config.bundle.icons.back(), "icons/icon.ico");
    EXPECT_EQ(ctx.config.bundle.android_section.min_sdk_version, 24u);
    EXPECT_TRUE(ctx.config.plugin_settings.empty());

    EXPECT_EQ(ctx.package.name, "Velkaro");
    EXPECT_EQ(ctx.package.version, (SemVer{1, 0, 8, "", ""}));
    EXPECT_EQ(ctx.package.description, "Velkaro Pro - Cursor Enhancement Tool");

    ASSERT_TRUE(ctx.default_window_icon);
    EXPECT_EQ(ctx.default_window_icon->width, 256u);
    EXPECT_EQ(ctx.default_window_icon->height, 256u);
    ASSERT_EQ(ctx.default_window_icon->rgba.size(), 262144u);
    // Transparent corner, blue square edge, white pointer body.
    auto px = [&](int x, int y) { return &ctx.default_window_icon->rgba[static_cast<std::size_t>((y * 256 + x) * 4)]; };
    EXPECT_EQ(px(0, 0)[3], 0);
    EXPECT_EQ(px(128, 20)[3], 255);
    EXPECT_GT(px(128, 20)[2], px(128, 20)[0]);
    EXPECT_EQ(px(95, 120)[0], 255);

    ASSERT_TRUE(ctx.pages);
    EXPECT_TRUE(ctx.pages->get_page_body("/index.html"));
    ASSERT_TRUE(ctx.access_authority);
    EXPECT_EQ(ctx.access_authority->catalogue().size(), 15u);
    EXPECT_TRUE(ctx.access_authority->check("plugin:window|close", CallSource{.window_label = "settings"}));
}

TEST(ConfigAppContext, WindowDefaults) {
    const WindowDescription w;
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.width, 800);
    EXPECT_EQ(w.height, 600);
    EXPECT_TRUE(w.create && w.resizable && w.visible && w.decorations && w.shadow && w.allowLinkPreview);
    EXPECT_FALSE(w.center || w.transparent || w.fullscreen || w.alwaysOnTop || w.skipTaskbar);
}

TEST(ConfigAppContext, VersionsAndUrls) {
    struct Case {
        std::string text;
        bool ok;
        SemVer want;
    };
    const std::vector<Case> cases = {
        {"1.0.8", true, {1, 0, 8, "", ""}},
        {"2.10.0-beta.1+build.5", true, {2, 10, 0, "beta.1", "build.5"}},
        {"1.0", false, {}},
        {"01.0.0", false, {}},
        {"1.0.0-", false, {}},
        {"1.0.0-01", false, {}},
        {"a.b.c", false, {}},
        {"1.0.8.1", false, {}},
    };
    for (const auto& c : cases) {
        auto v = parse_semver(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (v && c.ok) {
            EXPECT_EQ(*v, c.want) << c.text;
        }
    }
    auto url = parse_url("http://localhost:5173/");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->host, "localhost");
    EXPECT_EQ(url->port, 5173);
    EXPECT_EQ(url->path, "/");
    EXPECT_FALSE(parse_url("http://localhost:99999/"));
}

class ConfigAssetScope : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::fresh_dir("asset_scope");
        folders.app_data = root / "data";
        folders.recordings = root / "Videos" / "Velkaro Recordings";
        test::write_file(folders.app_data / "schemes" / "a.png", "png");
        test::write_file(folders.recordings / "rec.mp4", "mp4");
        test::write_file(root / "secret.txt", "secret");
        test::write_file(root / "data-other" / "x.png", "x");
        test::write_file(root / "picked[1]*" / "clip.mp4", "clip");
        fs::create_symlink(root / "secret.txt", folders.app_data / "link.txt");
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
    AssetScopeFolders folders;
};

TEST_F(ConfigAssetScope, OnlyTheFoldersPagesNeed) {
    auto scope = default_asset_protocol_scope();
    struct Case {
        fs::path path;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {folders.app_data / "schemes" / "a.png", true},
        {folders.recordings / "rec.mp4", true},
        {root / "secret.txt", false},
        {folders.app_data / "link.txt", false},                        // link leading out
        {folders.app_data / ".." / "secret.txt", false},              // climbing out
        {root / "data-other" / "x.png", false},                       // a sibling with the same prefix
        {folders.app_data / "missing.png", false},
        {folders.app_data / "schemes", false},                        // a folder, not a file
        {"schemes/a.png", false},                                     // relative
        {"/etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(check_asset_path(scope, c.path, folders).has_value(), c.allowed) << c.path;

    // A data folder reached through a link is matched by its real location.
    fs::create_symlink(folders.app_data, root / "data-link");
    EXPECT_TRUE(check_asset_path(scope, root / "data-link" / "schemes" / "a.png", {root / "data-link", {}}));

    // Without a recordings folder its pattern admits nothing.
    EXPECT_FALSE(check_asset_path(scope, folders.recordings / "rec.mp4", {folders.app_data, {}}));

    // The caller extends the scope with a folder the user chose; its name is literal.
    const fs::path picked = root / "picked[1]*";
    EXPECT_FALSE(check_asset_path(scope, picked / "clip.mp4", folders));
    allow_asset_folder(scope, picked);
    EXPECT_TRUE(check_asset_path(scope, picked / "clip.mp4", folders));
}

}  // namespace
