// Moving the assets location: renames on one file system, copies with progress across
// file systems, a failure part way puts everything back, links are not followed and a
// target inside a moved folder is refused.
#include <sys/mount.h>

#include "fixture.h"
#include "settings/asset_store.h"
#include "settings/assets_location.h"

using namespace velkaro;
using namespace velkaro::settings;
using namespace velkaro::settings::test;

namespace {

void fill(const fs::path& folder, int files, std::size_t bytes_each) {
    for (int i = 0; i < files; ++i) spit(folder / fmt::format("sub{}/f{}.bin", i % 2, i), std::string(bytes_each, 'x'));
}

// A small file system of its own (tmpfs), so that moves into it copy; skipped where
// mounting is not allowed.
struct SmallVolume {
    fs::path dir;
    bool mounted = false;
    explicit SmallVolume(const std::string& name, std::size_t bytes) : dir(fresh_dir(name)) {
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, fmt::format("size={}", bytes).c_str()) == 0;
    }
    ~SmallVolume() {
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    }
};

}  // namespace

TEST(AssetsMove, RenamesOnOneVolumeAndRecordsTheNewPlace) {
    App app("move_same");
    app.open_window("settings");
    fill(app.dir / "tts", 3, 1000);
    fill(app.dir / "asr", 2, 500);
    spit(app.dir / "other.txt", "stays");
    auto before = app.call("get_assets_location");
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ((*before)["bytes"], 4000);
    EXPECT_EQ((*before)["isCustom"], false);

    const fs::path target = fresh_dir("move_same_target") / "speech";
    ASSERT_TRUE(app.call("set_assets_location", {{"newDir", target.string()}}).has_value());
    EXPECT_TRUE(fs::exists(target / "tts/sub0/f0.bin"));
    EXPECT_TRUE(fs::exists(target / "asr/sub1/f1.bin"));
    EXPECT_FALSE(fs::exists(app.dir / "tts"));
    EXPECT_TRUE(fs::exists(app.dir / "other.txt"));
    EXPECT_FALSE(fs::exists(target / ".velkaro_write_test"));
    EXPECT_EQ(slurp(app.dir / "assets_location.txt"), target.string());
    EXPECT_FALSE(fs::exists(app.dir / kAssetsMoveJournal));

    auto events = app.events("settings", "assets-migrate-progress");
    ASSERT_EQ(events.size(), 2u);  // one per renamed folder
    EXPECT_EQ(events.back(), (Json{{"copied", 4000}, {"total", 4000}}));
    auto after = app.call("get_assets_location");
    EXPECT_EQ(*after, (Json{{"dir", target.string()}, {"bytes", 4000}, {"isCustom", true}, {"keptBytes", 4000}}));

    // Moving to where it already is writes nothing.
    fs::remove(app.dir / "assets_location.txt");
    spit(app.dir / "assets_location.txt", target.string() + "/");
    ASSERT_TRUE(app.call("set_assets_location", {{"newDir", target.string()}}).has_value());
    EXPECT_EQ(slurp(app.dir / "assets_location.txt"), target.string() + "/");
}

// Settings ▸ Storage tells what the folder it names holds for the program: in the
// application data folder all of it (the asset store, the cards, the speech models), in a
// folder the person chose the speech models moved there; the speech models apart.
TEST(AssetsMove, TheSizeInUseIsWhatTheFolderHoldsForTheProgram) {
    App app("size_in_use");
    const auto before = app.call("get_assets_location");
    ASSERT_TRUE(before.has_value());
    fill(app.dir / "assets", 4, 250000);
    fill(app.dir / "cards", 1, 30000);
    fill(app.dir / "tts", 2, 1000);
    const auto after = app.call("get_assets_location");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ((*after)["bytes"], 2000) << "the speech models";
    EXPECT_EQ((*after)["keptBytes"].get<std::uint64_t>() - (*before)["keptBytes"].get<std::uint64_t>(), 1032000u) << after->dump();

    const fs::path target = fresh_dir("size_in_use_target") / "speech";
    spit(target.parent_path() / "theirs.bin", std::string(5000, 'y'));
    ASSERT_TRUE(app.call("set_assets_location", {{"newDir", target.string()}}).has_value());
    const auto moved = app.call("get_assets_location");
    EXPECT_EQ(*moved, (Json{{"dir", target.string()}, {"bytes", 2000}, {"isCustom", true}, {"keptBytes", 2000}}));
}

TEST(AssetsMove, RefusalsBeforeAnythingMoves) {
    App app("move_refuse");
    fill(app.dir / "tts", 1, 10);
    fill(app.dir / "asr", 1, 10);
    const fs::path busy = fresh_dir("move_busy");
    fs::create_directories(busy / "asr");
    struct Case {
        fs::path target;
        std::string message_start;
    };
    const fs::path plain = fresh_dir("move_file") / "plain";
    spit(plain, "x");
    for (const auto& c : std::vector<Case>{
             {busy, "the new place already holds a asr folder; empty it or choose another"},
             {app.dir / "tts" / "inside", "the new place is inside the tts folder being moved"},
             {app.dir / "asr", "the new place is inside the asr folder being moved"},
             {plain / "below", "the folder could not be made: "},
         }) {
        auto r = app.call("set_assets_location", {{"newDir", c.target.string()}});
        ASSERT_FALSE(r.has_value()) << c.target;
        EXPECT_TRUE(r.error().message.starts_with(c.message_start)) << r.error().message;
        EXPECT_TRUE(fs::exists(app.dir / "tts/sub0/f0.bin"));
        EXPECT_TRUE(fs::exists(app.dir / "asr/sub0/f0.bin"));
        EXPECT_FALSE(fs::exists(app.dir / "assets_location.txt"));
    }
}

TEST(AssetsMove, LinksAreCopiedAsLinksAndNeverFollowed) {
    App app("move_links");
    fill(app.dir / "tts", 2, 100);
    const fs::path outside = fresh_dir("move_outside");
    fill(outside, 4, 10'000);
    fs::create_directory_symlink(outside, app.dir / "tts" / "elsewhere");
    fs::create_directory_symlink(app.dir / "tts", app.dir / "tts" / "loop");
    EXPECT_EQ(measure_dir_size(app.dir / "tts"), 200u);

    SmallVolume volume("move_links_vol", 8 << 20);
    if (!volume.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    app.open_window("settings");
    ASSERT_TRUE(app.call("set_assets_location", {{"newDir", (volume.dir / "data").string()}}).has_value());
    EXPECT_TRUE(fs::is_symlink(volume.dir / "data/tts/elsewhere"));
    EXPECT_TRUE(fs::is_symlink(volume.dir / "data/tts/loop"));
    EXPECT_EQ(measure_dir_size(volume.dir / "data/tts"), 200u);
    EXPECT_EQ(measure_dir_size(outside), 40'000u);  // the linked folder itself untouched
    auto events = app.events("settings", "assets-migrate-progress");
    ASSERT_EQ(events.size(), 2u);  // one per copied file
    EXPECT_EQ(events.back(), (Json{{"copied", 200}, {"total", 200}}));
    EXPECT_FALSE(fs::exists(app.dir / "tts"));
}

TEST(AssetsMove, AFailurePartWayPutsEverythingBack) {
    App app("move_fail");
    fill(app.dir / "tts", 2, 20'000);    // fits
    fill(app.dir / "asr", 4, 200'000);   // does not
    SmallVolume volume("move_fail_vol", 256 << 10);
    if (!volume.mounted) GTEST_SKIP() << "cannot mount a tmpfs here";
    app.open_window("settings");
    auto r = app.call("set_assets_location", {{"newDir", volume.dir.string()}});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("moving asr failed (the disk may be full, or a file in use): ")) << r.error().message;
    // Every folder is whole at the place the location names; nothing stays at the target.
    EXPECT_EQ(get_data_dir(app.dir), app.dir);
    EXPECT_EQ(measure_dir_size(app.dir / "tts"), 40'000u);
    EXPECT_EQ(measure_dir_size(app.dir / "asr"), 800'000u);
    EXPECT_FALSE(fs::exists(volume.dir / "tts"));
    EXPECT_FALSE(fs::exists(volume.dir / "asr"));
    EXPECT_FALSE(fs::exists(app.dir / kAssetsMoveJournal));
    EXPECT_FALSE(app.events("settings", "assets-migrate-progress").empty());
}

TEST(AssetsMove, AMoveCutShortIsRolledBackFromItsJournal) {
    const fs::path data = fresh_dir("move_journal");
    const fs::path target = fresh_dir("move_journal_target");
    // A crash after "tts" was renamed and while "asr" was being copied.
    fill(target / "tts", 1, 10);
    fill(target / "asr", 1, 5);
    fill(data / "asr", 2, 10);
    spit(data / kAssetsMoveJournal,
         Json{{"from", data.string()}, {"to", target.string()}, {"folders", {{"tts", "renamed"}, {"asr", "copying"}}}}
             .dump());
    EXPECT_TRUE(recover_interrupted_move(data));
    EXPECT_TRUE(fs::exists(data / "tts/sub0/f0.bin"));
    EXPECT_EQ(measure_dir_size(data / "asr"), 20u);
    EXPECT_FALSE(fs::exists(target / "tts"));
    EXPECT_FALSE(fs::exists(target / "asr"));
    EXPECT_FALSE(fs::exists(data / kAssetsMoveJournal));
    EXPECT_FALSE(recover_interrupted_move(data));

    // A crash after the location was switched only leaves the copied sources to remove.
    fill(target / "asr", 1, 5);
    spit(data / "assets_location.txt", target.string());
    spit(data / kAssetsMoveJournal,
         Json{{"from", data.string()}, {"to", target.string()}, {"folders", {{"asr", "copied"}}}}.dump());
    EXPECT_TRUE(recover_interrupted_move(data));
    EXPECT_FALSE(fs::exists(data / "asr"));
    EXPECT_TRUE(fs::exists(target / "asr/sub0/f0.bin"));
}
