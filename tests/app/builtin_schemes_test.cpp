#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/builtin_schemes.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using velkaro::test::fresh_dir;
using velkaro::test::LogCapture;
using velkaro::test::slurp;
using velkaro::test::spit;
namespace fs = std::filesystem;

TEST(BuiltinSchemes, InstallsOnceAndRefreshesMeta) {
    const auto dir = fresh_dir("schemes");
    const auto first_root = dir / "missing-root";
    const auto root = dir / "res";
    for (const auto& s : kBuiltinSchemes) {
        const auto folder = root / std::string(s.folder);
        fs::create_directories(folder / "sub");
        spit(folder / "meta.json", "{\"v\":1}");
        spit(folder / "Normal.cur", "cur");
        spit(folder / "Help.ani", "ani");
    }
    const auto data = dir / "data";
    LogCapture log("builtin_schemes");
    install_builtin_schemes(data, {first_root, root});
    EXPECT_EQ(log.count("[BuiltinSchemes] Installed '"), 13);
    EXPECT_TRUE(log.contains("[BuiltinSchemes] Installed 'scheme_builtin_gaming_red' (2 files)"));
    const auto red = data / "cursors" / "scheme_builtin_gaming_red";
    EXPECT_EQ(slurp(red / "meta.json"), "{\"v\":1}");
    EXPECT_EQ(slurp(red / "Normal.cur"), "cur");
    EXPECT_FALSE(fs::exists(red / "sub"));

    // Second start: the user's edits stay, only meta.json is refreshed.
    spit(red / "Normal.cur", "edited");
    spit(root / "builtin-schemes/gaming-red/meta.json", "{\"v\":2}");
    // A scheme holding only Normal.ani counts as installed as well.
    const auto pink = data / "cursors" / "scheme_builtin_sakura_pink";
    fs::remove(pink / "Normal.cur");
    spit(pink / "Normal.ani", "ani");
    // A scheme that lost its pointer files is copied again in full.
    const auto blue = data / "cursors" / "scheme_builtin_cyber_blue";
    fs::remove_all(blue);
    // A resource without meta.json leaves the existing one alone.
    fs::remove(root / "builtin-schemes/b2/meta.json");
    spit(data / "cursors" / "scheme_builtin_b2" / "meta.json", "{\"mine\":true}");
    LogCapture again("builtin_schemes");
    install_builtin_schemes(data, {first_root, root});
    EXPECT_EQ(again.count("[BuiltinSchemes] Installed '"), 1);
    EXPECT_TRUE(again.contains("Installed 'scheme_builtin_cyber_blue' (2 files)"));
    EXPECT_EQ(slurp(red / "Normal.cur"), "edited");
    EXPECT_EQ(slurp(red / "meta.json"), "{\"v\":2}");
    EXPECT_FALSE(fs::exists(pink / "Normal.cur"));
    EXPECT_EQ(slurp(data / "cursors" / "scheme_builtin_b2" / "meta.json"), "{\"mine\":true}");
}

TEST(BuiltinSchemes, MissingResourcesAreListed) {
    const auto dir = fresh_dir("noschemes");
    LogCapture log("builtin_schemes");
    install_builtin_schemes(dir / "data", {dir / "a", dir / "b"});
    EXPECT_EQ(log.count("[BuiltinSchemes] Resource not found for '"), 13);
    EXPECT_TRUE(log.contains(fmt::format("[BuiltinSchemes] Resource not found for 'scheme_builtin_fighter', tried: {}, {}",
                                         (dir / "a" / "builtin-schemes/fighter").string(),
                                         (dir / "b" / "builtin-schemes/fighter").string())));
    EXPECT_TRUE(fs::is_directory(dir / "data" / "cursors"));
    EXPECT_TRUE(fs::is_empty(dir / "data" / "cursors"));
}
