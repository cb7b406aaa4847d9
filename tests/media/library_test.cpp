// Thumbnails, scene cuts, the folder scan, recent projects and project titles.
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "media/clip_library.h"
#include "media/clip_probe.h"
#include "media_fixture.h"
#include "support/files.h"

namespace velkaro::media {
namespace {
namespace fs = std::filesystem;

struct LibraryTest : test::MediaTest {
    void set_mtime(const fs::path& p, std::chrono::seconds ago) {
        fs::last_write_time(p, fs::file_time_type::clock::now() - ago);
    }
};

TEST_F(LibraryTest, SceneCutsOfAGeneratedVideo) {
    // Four colour blocks of 1 s each at 25 fps, with moving noise inside each block: cuts
    // at 1, 2 and 3 s exactly, nothing else.
    auto video = dir / "cuts.mp4";
    ff({"-f", "lavfi", "-i", "color=c=red:s=320x240:r=25:d=1", "-f", "lavfi", "-i", "color=c=blue:s=320x240:r=25:d=1",
        "-f", "lavfi", "-i", "color=c=green:s=320x240:r=25:d=1", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1",
        "-filter_complex", "[0][1][2][3]concat=n=4:v=1:a=0", "-c:v", "libx264", "-preset", "ultrafast", video.string()});
    auto cuts = scene_detect(video.string());
    ASSERT_TRUE(cuts) << cuts.error().message;
    ASSERT_EQ(cuts->size(), 3u) << ::testing::PrintToString(*cuts);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*cuts)[i], i + 1.0, 0.04);
    auto missing = scene_detect((dir / "nope.mp4").string());
    EXPECT_FALSE(missing);
}

TEST(SceneCuts, ParsesShowinfoLines) {
    std::string text = "[Parsed_showinfo_2 @ 0x1] n:   0 pts:   312 pts_time:12.48 duration:1\r\n"
                       "[Parsed_showinfo_2 @ 0x1] n:   1 pts:  -1 pts_time:-0.04 x\n"
                       "no marker here\n";
    EXPECT_EQ(parse_scene_cuts(text), (std::vector<double>{12.48}));
    std::string many;
    for (int i = 0; i < 450; ++i) many += "pts_time:" + std::to_string(i) + "\n";
    EXPECT_EQ(parse_scene_cuts(many).size(), 400u);
}

TEST_F(LibraryTest, Thumbnails) {
    auto video = make_clip("v.mp4", {640, 360, 30, 2, 1, 0});
    auto thumbs = extract_thumbs(video.string(), {0, 1.5, 99, -3}, false, false);
    ASSERT_TRUE(thumbs) << thumbs.error().message;
    ASSERT_EQ(thumbs->size(), 4u);
    EXPECT_TRUE(fs::path((*thumbs)[0]).filename() == "t_000.jpg");
    EXPECT_TRUE(fs::exists((*thumbs)[1]));
    EXPECT_EQ((*thumbs)[2], "");  // beyond the end
    EXPECT_TRUE(fs::exists((*thumbs)[3]));
    auto img = run_ff({"-v", "error", "-i", (*thumbs)[1], "-f", "null", "-"});
    EXPECT_TRUE(img.status.success());
    const auto folder = fs::path((*thumbs)[0]).parent_path();
    auto urls = extract_thumbs(video.string(), {0.5}, true, true);
    ASSERT_TRUE(urls);
    EXPECT_TRUE((*urls)[0].starts_with("data:image/jpeg;base64,/9j/"));
    fs::remove_all(folder);
}

// What has no frame to give is an error, and no thumbnail folder stays behind for it
// (nor for data URLs, which carry the pictures themselves).
TEST_F(LibraryTest, ThumbnailFailuresAreErrorsAndLeaveNoFolder) {
    auto folders = [] {
        const std::string mine = "velkaro_thumbs_" + std::to_string(::getpid()) + "_";
        int n = 0;
        for (auto& e : fs::directory_iterator(fs::temp_directory_path())) n += e.path().filename().string().starts_with(mine);
        return n;
    };
    const int before = folders();
    auto d = test::fresh_dir("thumbfail");
    test::write(d / "garbage.mp4", std::string(4000, 'x'));
    ASSERT_EQ(::mkfifo((d / "pipe.mp4").c_str(), 0600), 0);
    auto garbage = extract_thumbs((d / "garbage.mp4").string(), {0, 1}, false, false);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().message.starts_with("no frame could be read from " + (d / "garbage.mp4").string()))
        << garbage.error().message;
    auto pipe = extract_thumbs((d / "pipe.mp4").string(), {0}, false, true);
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().message, "not a regular file: " + (d / "pipe.mp4").string());
    EXPECT_FALSE(extract_thumbs((d / "none.mp4").string(), {0}, false, false));
    auto video = make_clip("w.mp4", {320, 240, 10, 1, 1, 0});
    ASSERT_TRUE(extract_thumbs(video.string(), {0.2}, false, true));
    EXPECT_EQ(folders(), before);
}

TEST(FolderScan, SkipsCachesSideFilesAndDeepFolders) {
    auto d = test::fresh_dir("scan");
    fs::create_directories(d / "velkaro-stitch-cache");
    fs::create_directories(d / "a" / "b" / "c" / "d");
    for (const auto& f : {"clip.MP4", "clip_webcam.webm", "VELKARO-STITCH-1.mp4", "clip.proxy.mp4", "notes.txt",
                          "velkaro-stitch-cache/norm_1.mp4", "a/b/c/three.mkv", "a/b/c/d/four.mov",
                          "clip_stitched.mp4", "clip_stitched_insert_in.mp4", "clip_card_c1.mp4", "talk_preview.mp4", "talk_preview_mouse.json"})
        test::write(d / f, "x");
    auto r = scan_folder_videos(d.string());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<std::string>{(d / "a/b/c/three.mkv").string(), (d / "clip.MP4").string(), (d / "talk_preview.mp4").string()}));
    auto bad = scan_folder_videos((d / "notes.txt").string());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "not a folder: " + (d / "notes.txt").string());
    fs::remove_all(d);
}

TEST(ProjectTitle, Rules) {
    auto d = test::fresh_dir("title");
    struct Case {
        std::string body;
        Json title;
    } table[] = {
        {R"({"narrationDraft":{"title":"  Hello  "}})", "Hello"},
        {R"({"narrationDraft":{"title":"   "},"textMarkers":[{"text":"x"}]})", nullptr},
        {R"({"textMarkers":[{"nope":1},{"text":"second"}]})", "second"},
        {Json{{"narrationDraft", {{"title", std::string(45, 'a')}}}}.dump(), std::string(40, 'a') + "\u2026"},
        {Json{{"narrationDraft", {{"title", std::string(40, 'b')}}}}.dump(), std::string(40, 'b')},
        {Json{{"narrationDraft", {{"title", "\u6807\u9898" + std::string(39, 'c')}}}}.dump(),
         "\u6807\u9898" + std::string(38, 'c') + "\u2026"},
        {R"([1,2])", nullptr},
    };
    for (const auto& c : table) {
        test::write(d / "p.velkaro", c.body);
        auto t = project_title(d / "p.velkaro");
        EXPECT_EQ(t ? Json(*t) : Json(nullptr), c.title) << c.body;
    }
    test::write(d / "big.velkaro", R"({"narrationDraft":{"title":"x"},"pad":")" + std::string(600000, ' ') + "\"}");
    EXPECT_FALSE(project_title(d / "big.velkaro"));
    fs::remove_all(d);
}

TEST_F(LibraryTest, RecentProjectsListsStitchedFilmsAndNotedProjects) {
    const auto ledger = dir / "data" / "recent_projects.json";
    auto project = dir / "work" / "Talk.velkaro";
    fs::create_directories(project.parent_path());
    test::write(project, R"({"narrationDraft":{"title":"My talk"},"sourcePath":"/nowhere.mp4"})");
    set_mtime(project, std::chrono::hours(24));
    ASSERT_TRUE(note_recent_project(ledger, "  " + project.string() + " "));
    ASSERT_TRUE(note_recent_project(ledger, (dir / "plain.mp4").string()));
    ASSERT_TRUE(note_recent_project(ledger, project.string()));  // moves to the front, once
    EXPECT_EQ(load_recent_projects(ledger), (std::vector<std::string>{project.string(), (dir / "plain.mp4").string()}));
    EXPECT_NE(test::slurp(ledger).find("\n  \""), std::string::npos);  // two-space indent
    // A film the stitcher made, in the folder.
    const std::vector<test::ClipSpec> specs{{320, 240, 30, 1, 0.5, 1}, {320, 240, 30, 1, 0.5, 1}};
    auto a = make_clip("work/a.mp4", specs[0]);
    auto b = make_clip("work/b.mp4", specs[1]);
    test::write(dir / "work" / "velkaro-stitch-1.mp4", "x");
    test::write(dir / "work" / "deep" / "x" / "y" / "z.velkaro", "{}");  // three levels down: not found
    auto list = recent_projects(ledger, (dir / "work").string(), std::nullopt);
    ASSERT_EQ(list.size(), 2u) << list.dump();
    EXPECT_EQ(list[0]["kind"], "stitch");
    EXPECT_EQ(list[0]["title"], nullptr);
    EXPECT_EQ(list[1]["path"], project.string());
    EXPECT_EQ(list[1]["kind"], "project");
    EXPECT_EQ(list[1]["title"], "My talk");
    EXPECT_EQ(recent_projects(ledger, (dir / "work").string(), 0).size(), 0u);
    // A ledger holding an object counts as empty.
    test::write(ledger, "{}");
    EXPECT_TRUE(load_recent_projects(ledger).empty());
}

// A recording after a save, an automatic save and two exports: the library lists its
// project and both films with the recording they came from; the recovery file and the
// export's own files are not listed; a recording whose name looks like a film's stays out.
TEST_F(LibraryTest, TheLibraryListsAProjectAndItsFilmsBesideTheirRecording) {
    const auto ledger = dir / "data" / "recent_projects.json";
    const auto films_ledger = dir / "data" / "exported_films.json";
    const auto work = dir / "rec";
    fs::create_directories(work);
    const auto take = work / "take.mp4";
    test::write(take, "v");
    test::write(work / "take_mouse.json", "[]");
    test::write(work / "take.velkaro", Json{{"sourcePath", take.string()}}.dump());
    test::write(work / "take_quickedit.velkaro", Json{{"sourcePath", take.string()}}.dump());
    test::write(work / "take_quickedit-2.velkaro", Json{{"sourcePath", take.string()}}.dump());
    test::write(work / "take_edit_16x9.mp4", "f");
    test::write(work / "take_stitched.mp4", "i");
    test::write(work / "take_card_c1.mp4", "i");
    fs::create_directories(dir / "films");
    test::write(dir / "films" / "My film.mp4", "f");  // exported to a folder of its own
    test::write(work / "old_edit_16x9.mp4", "r");     // a recording, as its input log says
    test::write(work / "old_edit_16x9_mouse.json", "[]");
    ASSERT_TRUE(note_exported_film(films_ledger, (dir / "films" / "My film.mp4").string(), take.string()));
    ASSERT_TRUE(note_exported_film(films_ledger, (dir / "films" / "gone.mp4").string(), take.string()));

    const Json list = recent_projects(ledger, work.string(), 30, load_exported_films(films_ledger));
    std::map<std::string, std::pair<std::string, Json>> got;  // name -> kind, source
    for (const auto& e : list) got[e["name"].get<std::string>()] = {e["kind"].get<std::string>(), e["source"]};
    const std::map<std::string, std::pair<std::string, Json>> want = {
        {"take.velkaro", {"project", take.string()}},
        {"take_edit_16x9.mp4", {"film", take.string()}},
        {"My film.mp4", {"film", take.string()}},
    };
    EXPECT_EQ(got, want) << list.dump(1);

    EXPECT_TRUE(is_recovery_project_name("Take_QuickEdit-12.velkaro"));
    EXPECT_TRUE(is_recovery_project_name("take_recovery.velkaro"));  // the editor's unsaved work
    EXPECT_TRUE(is_recovery_project_name("take_recovery-2.velkaro"));
    EXPECT_FALSE(is_recovery_project_name("quickedit notes.velkaro"));
}

TEST(ProjectPaths, ResolveProjectsAndFinishedFilms) {
    auto d = test::fresh_dir("resolve");
    test::write(d / "raw.mp4", "x");
    test::write(d / "demo.VELKARO", Json{{"sourcePath", (d / "raw.mp4").string()}}.dump());
    auto r = resolve_project_media_path((d / "demo.VELKARO").string());
    EXPECT_EQ(r.path, (d / "raw.mp4").string());
    EXPECT_EQ(r.replaced, (d / "demo.VELKARO").string());
    // The finished film beside its project is swapped for the recording.
    test::write(d / "film.velkaro", Json{{"sourcePath", (d / "raw.mp4").string()}}.dump());
    test::write(d / "film.mp4", "x");
    EXPECT_EQ(resolve_project_media_path((d / "film.mp4").string()).path, (d / "raw.mp4").string());
    // A project naming the film itself, or a deleted recording: unchanged.
    test::write(d / "self.velkaro", Json{{"sourcePath", (d / "self.mp4").string()}}.dump());
    test::write(d / "self.mp4", "x");
    EXPECT_FALSE(resolve_project_media_path((d / "self.mp4").string()).replaced);
    test::write(d / "gone.velkaro", Json{{"sourcePath", (d / "gone_raw.mp4").string()}}.dump());
    EXPECT_FALSE(resolve_project_media_path((d / "gone.velkaro").string()).replaced);
    EXPECT_FALSE(is_project_file(d / ".velkaro"));
    fs::remove_all(d);
}

}  // namespace
}  // namespace velkaro::media
