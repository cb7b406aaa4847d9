// A recording's files as the library deletes and renames them: the video with the files
// the program wrote beside it, the recorder's folder once empty, and nothing else.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/recording_files.h"
#include "media/preview_tracks.h"
#include "media/proxy.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace velkaro::test;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

}  // namespace

TEST(RecordingFiles, DeleteTakesTheSideFilesAndTheOwnFolderOnly) {
    const auto root = fresh_dir("rec_delete");
    ChosenFolder chosen(root);
    struct Case {
        std::string folder;        // the recording's folder under root
        std::vector<std::string> others;  // files of other names in it
        bool folder_goes;
    };
    const Case cases[] = {
        {"Recording_20261229_101500", {}, true},                       // the recorder's
        {"Recording_20261229_101500", {"notes.txt", "take.velkaro"}, false},  // the person's project stays
        {"take", {}, true},                                              // named after the recording
        {"My videos", {}, false},                                        // the person's, even when empty
    };
    for (const auto& c : cases) {
        const fs::path dir = root / c.folder;
        fs::create_directories(dir);
        const std::string stem = c.folder == "My videos" || c.folder.starts_with("Recording_") ? "take" : c.folder;
        touch(dir / (stem + ".mp4"));
        for (const auto& side : recording_side_names(stem)) touch(dir / side);
        for (const auto& o : c.others) touch(dir / o);
        auto deleted = delete_recording((dir / (stem + ".mp4")).string());
        ASSERT_TRUE(deleted.has_value()) << c.folder << ": " << deleted.error().message;
        EXPECT_FALSE(fs::exists(dir / (stem + ".mp4")));
        for (const auto& side : recording_side_names(stem)) EXPECT_FALSE(fs::exists(dir / side)) << side;
        EXPECT_EQ(fs::exists(dir), !c.folder_goes) << c.folder;
        for (const auto& o : c.others) EXPECT_TRUE(fs::exists(dir / o)) << o;
        fs::remove_all(dir);
    }
    // Not a video, or outside the folders pages may change: refused, nothing touched.
    touch(root / "take_mouse.json");
    EXPECT_FALSE(delete_recording((root / "take_mouse.json").string()).has_value());
    EXPECT_TRUE(fs::exists(root / "take_mouse.json"));
    const auto outside = fresh_dir("rec_outside");
    touch(outside / "a.mp4");
    EXPECT_FALSE(delete_recording((outside / "a.mp4").string()).has_value());
    EXPECT_TRUE(fs::exists(outside / "a.mp4"));
}

// The editor's copies of a recording go with it: its smooth-playback copy beside it, and
// its seek copy, sound-less picture and sound pieces in the cache; another recording's
// cache entries stay.
TEST(RecordingFiles, DeleteTakesTheEditorsCopies) {
    const auto root = fresh_dir("rec_delete_copies");
    ChosenFolder chosen(root);
    const auto cache = fresh_dir("rec_delete_cache");
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const fs::path dir = root / "Recording_20270103_010000";
    fs::create_directories(dir);
    const fs::path video = dir / "take.mp4", other = root / "other.mp4";
    touch(video);
    touch(other);
    touch(dir / "take.proxy.mp4");
    touch(dir / "take.proxy.json");
    const auto seek = media::speed_proxy_file(video.string());
    const auto picture = *media::preview_picture_file(video);
    const auto sound = *media::preview_sound_dir(video);
    const auto others = *media::preview_picture_file(other);
    touch(seek);
    touch(picture);
    touch(others);
    fs::create_directories(sound);
    touch(sound / "00000.flac");
    auto deleted = delete_recording(video.string());
    ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
    for (const auto& gone : {dir / "take.proxy.mp4", dir / "take.proxy.json", seek, picture, sound})
        EXPECT_FALSE(fs::exists(gone)) << gone;
    EXPECT_FALSE(fs::exists(dir)) << "the recorder's folder, empty now, goes";
    EXPECT_TRUE(fs::exists(others));
    EXPECT_TRUE(fs::exists(other));
    ::unsetenv("XDG_CACHE_HOME");
}

TEST(RecordingFiles, RenameMovesTheFamilyAndReplacesNothing) {
    const auto root = fresh_dir("rec_rename");
    ChosenFolder chosen(root);
    touch(root / "take.mp4");
    touch(root / "take_mouse.json");
    touch(root / "take_mouse.effects.json");
    auto to = rename_recording((root / "take.mp4").string(), "Demo day");
    ASSERT_TRUE(to.has_value()) << to.error().message;
    EXPECT_EQ(*to, (root / "Demo day.mp4").string());
    for (const char* f : {"Demo day.mp4", "Demo day_mouse.json", "Demo day_mouse.effects.json"}) EXPECT_TRUE(fs::exists(root / f)) << f;
    for (const char* f : {"take.mp4", "take_mouse.json"}) EXPECT_FALSE(fs::exists(root / f)) << f;

    // A name that is taken, by the video or by one of its side files: nothing moves.
    touch(root / "other.mp4");
    touch(root / "busy_mouse.json");
    for (const char* name : {"other", "busy"}) {
        EXPECT_FALSE(rename_recording((root / "Demo day.mp4").string(), name).has_value()) << name;
        EXPECT_TRUE(fs::exists(root / "Demo day.mp4"));
        EXPECT_TRUE(fs::exists(root / "Demo day_mouse.json"));
    }
    // Names that are no file names.
    for (const char* name : {"", "../up", "a/b", ".hidden", " padded "}) {
        EXPECT_FALSE(rename_recording((root / "Demo day.mp4").string(), name).has_value()) << name;
    }
    EXPECT_EQ(file_sizes({(root / "Demo day.mp4").string(), root.string(), (root / "none").string()}),
              (std::vector<std::optional<std::uint64_t>>{1, std::nullopt, std::nullopt}));
}
