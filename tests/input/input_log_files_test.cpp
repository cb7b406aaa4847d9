#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "input/input_log_files.h"
#include "input/own_windows.h"
#include "util/temp_name.h"

namespace fs = std::filesystem;
using namespace velkaro;
using input::InputLogKind;

namespace {

fs::path log_files_dir() {
    auto dir = fs::temp_directory_path() / temp_file_name("input_log_files_test");
    fs::create_directories(dir);
    return dir;
}

void touch(const fs::path& p) { std::ofstream(p, std::ios::binary) << "[]"; }

// What stands at a name beside the video.
enum class Entry { File, Folder, LinkToFile, DanglingLink, Fifo };

void make(const fs::path& p, Entry e) {
    switch (e) {
        case Entry::File: touch(p); break;
        case Entry::Folder: fs::create_directories(p); break;
        case Entry::LinkToFile:
            touch(p.parent_path() / "target.json");
            fs::create_symlink("target.json", p);
            break;
        case Entry::DanglingLink: fs::create_symlink("nothing-there.json", p); break;
        case Entry::Fifo: ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); break;
    }
}

TEST(InputLogLocator, PicksTheLogBesideTheVideoByKindAndOrder) {
    struct Case {
        const char* what;
        std::string video;
        std::vector<std::pair<std::string, Entry>> beside;
        InputLogKind kind;
        std::string found;  // file name, "" for none
    };
    const std::vector<Case> cases = {
        {"both logs: the telemetry log wins", "rec.mp4",
         {{"rec_mouse.json", Entry::File}, {"rec.velkaro_log.json", Entry::File}}, InputLogKind::GameTelemetry,
         "rec.velkaro_log.json"},
        {"only the screen log", "rec.mp4", {{"rec_mouse.json", Entry::File}}, InputLogKind::ScreenInput, "rec_mouse.json"},
        {"only the telemetry log", "rec.mp4", {{"rec.velkaro_log.json", Entry::File}}, InputLogKind::GameTelemetry,
         "rec.velkaro_log.json"},
        {"no log", "rec.mp4", {{"other_mouse.json", Entry::File}, {"rec.json", Entry::File}}, InputLogKind::None, ""},
        {"a folder of the telemetry name is passed over", "rec.mp4",
         {{"rec.velkaro_log.json", Entry::Folder}, {"rec_mouse.json", Entry::File}}, InputLogKind::ScreenInput,
         "rec_mouse.json"},
        {"folders of both names are no log", "rec.mp4",
         {{"rec.velkaro_log.json", Entry::Folder}, {"rec_mouse.json", Entry::Folder}}, InputLogKind::None, ""},
        {"a link to a file is the log", "rec.mp4", {{"rec.velkaro_log.json", Entry::LinkToFile}},
         InputLogKind::GameTelemetry, "rec.velkaro_log.json"},
        {"a dangling link is no log", "rec.mp4",
         {{"rec.velkaro_log.json", Entry::DanglingLink}, {"rec_mouse.json", Entry::File}}, InputLogKind::ScreenInput,
         "rec_mouse.json"},
        {"a FIFO is never opened as a log", "rec.mp4", {{"rec_mouse.json", Entry::Fifo}}, InputLogKind::None, ""},
        {"dots in the stem: only the last extension goes", "clip.final.v2.mp4", {{"clip.final.v2_mouse.json", Entry::File}},
         InputLogKind::ScreenInput, "clip.final.v2_mouse.json"},
        {"a stem with spaces", "My Match 3.mkv", {{"My Match 3.velkaro_log.json", Entry::File}},
         InputLogKind::GameTelemetry, "My Match 3.velkaro_log.json"},
        {"a Chinese stem", "录屏 二.mp4", {{"录屏 二_mouse.json", Entry::File}, {"录屏_mouse.json", Entry::File}},
         InputLogKind::ScreenInput, "录屏 二_mouse.json"},
        {"a video without an extension", "noext", {{"noext_mouse.json", Entry::File}}, InputLogKind::ScreenInput,
         "noext_mouse.json"},
        {"a name whose only dot is its first", ".hidden", {{".hidden.velkaro_log.json", Entry::File}},
         InputLogKind::GameTelemetry, ".hidden.velkaro_log.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto dir = log_files_dir();
        for (const auto& [name, entry] : c.beside) make(dir / name, entry);
        const auto log = input::locate_input_log(dir / c.video);
        EXPECT_EQ(log.kind, c.kind);
        EXPECT_EQ(static_cast<bool>(log), c.kind != InputLogKind::None);
        EXPECT_EQ(log.path, c.found.empty() ? fs::path() : dir / c.found);
        // A reader of one kind sees only that naming.
        for (auto kind : {InputLogKind::ScreenInput, InputLogKind::GameTelemetry}) {
            const auto one = input::locate_input_log(dir / c.video, kind);
            if (one) {
                EXPECT_EQ(one.kind, kind);
                EXPECT_EQ(input::input_log_kind(one.path), kind);
            }
            if (log.kind == kind) {
                EXPECT_EQ(one, log);
            }
        }
        fs::remove_all(dir);
    }
}

TEST(InputLogLocator, WhatIsWrittenIsWhatIsFound) {
    const auto dir = log_files_dir();
    const fs::path video = dir / "录屏 a.b.mp4";
    const auto screen = input::screen_input_log_path(dir, input::input_log_stem_of_video(video));
    EXPECT_EQ(screen, dir / "录屏 a.b_mouse.json");
    touch(screen);
    EXPECT_EQ(input::locate_input_log(video), (input::InputLogFile{InputLogKind::ScreenInput, screen}));
    // A telemetry run's log, before and after it has a video.
    const auto run = input::telemetry_run_log_path(dir, 1700000000, 1);
    EXPECT_EQ(run.filename(), "GameTelemetry_1700000000.velkaro_log.json");
    EXPECT_EQ(input::telemetry_run_log_path(dir, 1700000000, 2).filename(), "GameTelemetry_1700000000_2.velkaro_log.json");
    EXPECT_TRUE(input::is_telemetry_run_stem(*input::input_log_video_stem(run)));
    const auto moved = input::input_log_path(video, InputLogKind::GameTelemetry);
    EXPECT_FALSE(input::is_telemetry_run_stem(*input::input_log_video_stem(moved)));
    touch(moved);
    EXPECT_EQ(input::locate_input_log(video).path, moved);
    fs::remove_all(dir);
}

TEST(InputLogLocator, TellsEachNameItTriesUntilTheLog) {
    const auto dir = log_files_dir();
    std::vector<std::pair<InputLogKind, bool>> tries;
    const auto note = [&](const input::InputLogFile& c, bool found) { tries.emplace_back(c.kind, found); };
    EXPECT_FALSE(input::locate_input_log(dir / "a.mp4", note));
    EXPECT_EQ(tries, (std::vector<std::pair<InputLogKind, bool>>{{InputLogKind::GameTelemetry, false},
                                                                 {InputLogKind::ScreenInput, false}}));
    touch(dir / "a.velkaro_log.json");
    touch(dir / "a_mouse.json");
    tries.clear();
    EXPECT_EQ(input::locate_input_log(dir / "a.mp4", note), input::locate_input_log(dir / "a.mp4"));
    EXPECT_EQ(tries, (std::vector<std::pair<InputLogKind, bool>>{{InputLogKind::GameTelemetry, true}}));
    fs::remove_all(dir);
}

TEST(InputLogLocator, NamesAKindAndAStemFromALogsName) {
    struct Case {
        const char* log;
        InputLogKind kind;
        std::optional<std::string> stem;
    };
    const Case cases[] = {
        {"/d/a_mouse.json", InputLogKind::ScreenInput, "a"},
        {"/d/GameTelemetry_7.velkaro_log.json", InputLogKind::GameTelemetry, "GameTelemetry_7"},
        {"/d/a.b c.velkaro_log.json", InputLogKind::GameTelemetry, "a.b c"},
        {"/d/录屏_mouse.json", InputLogKind::ScreenInput, "录屏"},
        {"/d/_mouse.json", InputLogKind::None, std::nullopt},
        {"/d/.velkaro_log.json", InputLogKind::None, std::nullopt},
        {"/d/a_mouse.json.bak", InputLogKind::None, std::nullopt},
        {"/d/a_mouse.effects.json", InputLogKind::None, std::nullopt},
        {"/velkaro_log/a.json", InputLogKind::None, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        EXPECT_EQ(input::input_log_kind(c.log), c.kind);
        EXPECT_EQ(input::input_log_video_stem(c.log), c.stem);
    }
}

TEST(InputLogLocator, SideFilesGoWithTheLogsName) {
    using input::InputLogSide;
    EXPECT_EQ(input::input_log_side_file("/d/a b_mouse.json", InputLogSide::BaseTime), fs::path("/d/a b_mouse.basetime"));
    EXPECT_EQ(input::input_log_side_file("/d/a_mouse.json", InputLogSide::Fidelity), fs::path("/d/a_mouse.fidelity"));
    EXPECT_EQ(input::input_log_side_file("/d/a.velkaro_log.json", InputLogSide::Effects),
              fs::path("/d/a.velkaro_log.effects.json"));
    EXPECT_EQ(input::region_meta_path("/d/x.y.mp4"), fs::path("/d/x.y_mouse_meta.json"));
    // Every side file of the screen log is found from the log's path.
    for (auto side : {InputLogSide::BaseTime, InputLogSide::Fidelity, InputLogSide::Effects, InputLogSide::OwnWindows,
                      InputLogSide::FrameTimes, InputLogSide::FrameTimesJournal}) {
        const auto name = input::input_log_side_file("/d/s_mouse.json", side).filename().string();
        EXPECT_NE(std::find(input::kScreenInputLogFiles.begin(), input::kScreenInputLogFiles.end(), name.substr(1)),
                  input::kScreenInputLogFiles.end())
            << name;
    }

    // The pen log a reader takes: beside the log under the video's stem, else beside the video.
    const auto dir = log_files_dir();
    const fs::path video = dir / "v" / "rec.mp4";
    fs::create_directories(video.parent_path());
    const fs::path log = dir / "G.velkaro_log.json";
    EXPECT_EQ(input::pen_log_for_reader(log, video), video.parent_path() / "rec_pen.json");
    touch(dir / "G_pen.json");
    EXPECT_EQ(input::pen_log_for_reader(log, video), dir / "G_pen.json");
    EXPECT_EQ(input::pen_log_for_reader(dir / "other.json", video), video.parent_path() / "rec_pen.json");
    fs::remove_all(dir);
}

// The program's own windows as the recorder notes them: a window that stays is one span,
// one that moves is two, one that goes ends where it was last missed; the record beside the
// log is what the video's reader gets back, on the video's clock.
TEST(OwnWindows, SpansOfTheRecordersLooksAreReadBackBesideTheVideo) {
    using input::OwnWindowRect;
    const OwnWindowRect home{"settings", 100, 50, 780, 800}, moved{"settings", 300, 50, 780, 800},
        editor{"zoom-export", 0, 0, 1280, 720};
    input::OwnWindowsTrack track;
    const std::uint64_t t0 = 1'700'000'000'000;  // the video's first frame
    track.note(t0 + 100, {home});
    track.note(t0 + 400, {home, editor});
    track.note(t0 + 700, {moved, editor});
    track.note(t0 + 1000, {moved});
    track.note(t0 + 1300, {moved});
    const auto dir = log_files_dir();
    const fs::path video = dir / "rec.mp4", log = input::screen_input_log_path(dir, "rec");
    { std::ofstream(video) << "v"; }
    { std::ofstream(log) << "[]"; }
    ASSERT_TRUE(input::write_own_windows(log, track.spans(static_cast<double>(t0))));
    EXPECT_TRUE(fs::exists(dir / "rec_mouse.own_windows.json"));
    const auto spans = input::read_own_windows(video);
    struct Want {
        OwnWindowRect rect;
        double from, to;
    };
    const std::vector<Want> want{{home, 0.1, 0.7}, {editor, 0.4, 1.0}, {moved, 0.7, 1.3}};
    ASSERT_EQ(spans.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(spans[i].rect, want[i].rect) << i;
        EXPECT_DOUBLE_EQ(spans[i].from_s, want[i].from) << i;
        EXPECT_DOUBLE_EQ(spans[i].to_s, want[i].to) << i;
    }
    // No record, or one that is not of this form: nothing is hidden.
    fs::remove(dir / "rec_mouse.own_windows.json");
    EXPECT_TRUE(input::read_own_windows(video).empty());
    { std::ofstream(dir / "rec_mouse.own_windows.json") << R"({"windows":[{"from":0,"to":1,"rect":[1,2,3]}]})"; }
    EXPECT_TRUE(input::read_own_windows(video).empty());
}

// The part of a window that windows in front of it leave showing: every pixel of the window
// is in exactly one part unless a cover hides it.
TEST(OwnWindows, WindowsInFrontLeaveOnlyTheUncoveredParts) {
    using input::OwnWindowRect;
    const OwnWindowRect home{"settings", 0, 0, 780, 800};
    struct Case {
        const char* what;
        std::vector<OwnWindowRect> covers;
    };
    const std::vector<Case> cases{
        {"nothing in front", {}},
        {"a window beside it", {{"", 800, 0, 400, 300}}},
        {"a terminal over its middle", {{"", 260, 200, 500, 240}}},
        {"one over its right edge and one over its bottom", {{"", 600, -20, 600, 300}, {"", -10, 700, 2000, 400}}},
        {"two that overlap each other", {{"", 100, 100, 300, 300}, {"", 200, 200, 300, 300}}},
        {"a maximised window", {{"", 0, 0, 1280, 1024}}},
    };
    for (const auto& c : cases) {
        const auto parts = input::uncovered_parts(home, c.covers);
        for (const auto& p : parts) EXPECT_EQ(p.label, "settings") << c.what;
        // Sampled every 10 pixels: in one part when no cover holds it, else in none.
        const auto holds = [](const OwnWindowRect& r, int x, int y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; };
        for (int y = home.y; y < home.y + home.h; y += 10)
            for (int x = home.x; x < home.x + home.w; x += 10) {
                const bool covered = std::any_of(c.covers.begin(), c.covers.end(), [&](const OwnWindowRect& r) { return holds(r, x, y); });
                const auto in = std::count_if(parts.begin(), parts.end(), [&](const OwnWindowRect& r) { return holds(r, x, y); });
                ASSERT_EQ(in, covered ? 0 : 1) << c.what << " at " << x << "," << y;
            }
    }
    EXPECT_EQ(input::uncovered_parts(home, {}), std::vector<OwnWindowRect>{home});
}

}  // namespace
