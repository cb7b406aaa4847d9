#include "director/film_check/film_visual.h"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "film_spans.h"
#include "support/files.h"

namespace velkaro::film_check {
namespace {

namespace fs = std::filesystem;

Span mark(double start, std::string text, bool shows = false) {
    Span s = timed_span(start, start + 1, std::move(text));
    s.showsWork = shows;
    return s;
}

TEST(FilmVisualText, FormsTimesAndTruncation) {
    EXPECT_EQ(normalize_alnum_lower("Save File…"), "savefile");
    EXPECT_EQ(normalize_alnum_lower("保存 按钮"), "保存按钮");
    EXPECT_EQ(truncate_with_ellipsis("abcdef", 4), "abcd…");
    EXPECT_EQ(truncate_with_ellipsis("abcd", 4), "abcd");
    EXPECT_EQ(time_text(59.99), "59");
    EXPECT_EQ(time_text(60), "1:00");
    EXPECT_EQ(time_text(125.5), "2:05");
    EXPECT_EQ(time_text(-3), "0");
}

TEST(FilmVisualProbes, StepWordsAndCommandTexts) {
    struct Row {
        const char* mark;
        std::vector<std::string> words;
        const char* command;
    } rows[] = {{"✓ 2: cd app && npm run build:prod", {"buildprod"}, "npm run build:prod"},
                {"timeout 30 make build_all", {"timeout", "buildall"}, "make build_all"},
                {"timeout 30", {"timeout"}, "timeout 30"},
                {"env app_config.json", {"appconfigjson"}, "app_config.json"},
                // The first segment naming any word, not the segment of the first word.
                {"cat notes_a.txt; step: less notes_b.txt notes_a.txt", {"notesbtxt", "notesatxt"}, "cat notes_a.txt"},
                {"✓ 3: cd ..", {}, ""}};
    for (const auto& row : rows) {
        FilmInput in;
        in.marks = {mark(5, row.mark)};
        auto probes = build_visual_probes(in, {});
        if (row.words.empty()) {
            EXPECT_TRUE(probes.empty()) << row.mark;
            continue;
        }
        ASSERT_EQ(probes.size(), 1u) << row.mark;
        EXPECT_EQ(probes[0].words, row.words) << row.mark;
        EXPECT_EQ(probes[0].text, row.command) << row.mark;
        EXPECT_EQ(probes[0].times, (std::vector<double>{4.4, 3.0}));
    }
}

TEST(FilmVisualProbes, NarrationNamesFromTheInputLog) {
    FilmInput in;
    Span line = timed_span(10, 14, "click save now, then 点击确定按钮 with A键 and OK");
    line.srcStart = 100;
    line.srcEnd = 104;
    in.lines = {line};
    std::vector<Json> events = {
        Json{{"t", 97500}, {"type", "click"}, {"uin", "Save"}},   // 2.5 s before: inside
        Json{{"t", 96400}, {"type", "click"}, {"uin", "now"}},    // 3.6 s before: outside
        Json{{"t", 101000}, {"type", "click"}, {"uin", "确定"}},
        Json{{"t", 101000}, {"type", "click"}, {"uin", "A键"}},
        Json{{"t", 101000}, {"type", "typed"}, {"text", "OK"}},
        Json{{"t", 101000}, {"type", "click"}, {"uin", 5}},
        Json{{"t", 101000}, {"type", "click"}, {"uin", std::string(41, 'n')}},
        Json{{"t", 101000}, {"type", "click"}, {"uin", "Save"}},
    };
    auto probes = build_visual_probes(in, events);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].words, (std::vector<std::string>{"save", "确定"}));
    EXPECT_EQ(probes[0].times, (std::vector<double>{11.4, 13.0}));
    in.style = "gameplay";
    EXPECT_TRUE(build_visual_probes(in, events).empty());
    in.style = "Game";
    EXPECT_EQ(build_visual_probes(in, events).size(), 1u);
}

TEST(FilmVisualPlan, TenthsWithinTheBodyAndSpreadBudget) {
    VisualProbe p;
    p.times = {9.95, 9.94, 0, 0, 12.34};
    EXPECT_EQ(plan_probe_times({p}, 10), (std::vector<double>{0, 9.9}));
    std::vector<VisualProbe> many(31);
    for (int i = 0; i < 31; ++i) many[i].times = {double(i)};
    auto planned = plan_probe_times(many, 0);
    ASSERT_EQ(planned.size(), 30u);
    EXPECT_EQ(planned.front(), 0);
    EXPECT_EQ(planned.back(), 30);
}

TEST(FilmVisualCheck, FindingsAndPassedEntries) {
    VisualProbe named{{11.4, 13.0}, {"save"}, "click save now", "on_screen", 10, false};
    VisualProbe step1{{4.4, 3.0}, {"buildprod"}, "npm run build:prod", "step", 5, false};
    VisualProbe step2{{64.4, 63.0}, {"deploysh"}, "deploy.sh", "step", 65, false};
    VisualProbe unread{{100, 101}, {"nothing"}, "x", "step", 102, false};
    std::vector<FrameText> frames = {{11.4, "File  Edit  Save"}, {4.4, "terminal"}, {3.0, ""}, {64.4, "$ deploy.sh"}};
    auto r = check_film_visuals({named, step1, step2, unread}, frames, false);
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_EQ(r.issues[0].kind, "step_off_screen");
    EXPECT_EQ(r.issues[0].severity, "mid");
    EXPECT_EQ(r.issues[0].say, "1 of 2 steps cannot be seen on screen (first at 5: \"npm run build:prod\")");
    ASSERT_EQ(r.passed.size(), 1u);
    EXPECT_EQ(r.passed[0].text, "What the narration names is on screen (1)");

    frames = {{11.4, "nothing here"}, {4.4, "terminal"}, {64.4, "shell"}};
    r = check_film_visuals({named, step1, step2}, frames, false);
    ASSERT_EQ(r.issues.size(), 2u);
    EXPECT_EQ(r.issues[0].say, "At 10 the narration talks about \"save\", but it is not visible on screen then");
    EXPECT_EQ(r.issues[1].severity, "high");
    EXPECT_TRUE(r.issues[1].say.ends_with(" — the recording does not show the window where the work happened"));
    EXPECT_EQ(dump_json(*r.issues[1].fix).value(), R"({"op":"show_work_window","at":[5.0,65.0]})");
    step1.showsWork = true;
    step2.showsWork = true;
    r = check_film_visuals({step1, step2}, frames, true);
    EXPECT_TRUE(r.issues.empty());
    ASSERT_EQ(r.passed.size(), 1u);
    EXPECT_EQ(r.passed[0].text, "每个步骤画面上都看得到(2 个)");
}

TEST(FilmVisualFrames, GrabsOneFramePerTimeAndRemovesThem) {
    auto dir = test::fresh_dir("filmvisual");
    const auto film = dir / "f.mp4";
    auto ffmpeg = media_io::find_ffmpeg();
    ASSERT_TRUE(ffmpeg);
    platform::Command cmd(*ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=10:d=4",
                                    "-c:v", "libx264", "-preset", "ultrafast", film.string()});
    cmd.stderr_mode = platform::Stdio::Pipe;
    ASSERT_TRUE(media_io::run_command_timed(cmd, std::chrono::seconds(60), "test"));
    std::vector<fs::path> seen;
    ImageTextReader reader = [&seen](const fs::path& p) -> Result<std::vector<std::string>> {
        seen.push_back(p);
        std::ifstream in(p, std::ios::binary);
        char sig[4] = {};
        in.read(sig, 4);
        if (std::string(sig + 1, 3) != "PNG") return fail_text("ocr decode: not a PNG");
        if (seen.size() == 2) return fail_text("ocr run: failed");
        return std::vector<std::string>{"hello", "world"};
    };
    auto frames = read_probe_frames(film.string(), {0.5, 1.0, 1.5, 9.0}, 1.0, reader);
    ASSERT_EQ(frames.size(), 2u);  // 9 s + cover lies past the end; one OCR failure
    EXPECT_EQ(frames[0].time, 0.5);
    EXPECT_EQ(frames[0].text, "hello world");
    EXPECT_EQ(frames[1].time, 1.5);
    for (const auto& p : seen) EXPECT_FALSE(fs::exists(p));
    EXPECT_FALSE(fs::exists(seen.front().parent_path()));
    fs::remove_all(dir);
}

// Two marked steps of a 1080p film on a light screen: a shell command in a 44 px monospace
// font shown from 2 to 8 s, and a step that never appears. The program's reader finds the
// shown command on its frame, so one step of two is off screen, not all of them.
TEST(FilmVisualFrames, TheCommandIsFoundOnTheFrameThatShowsIt) {
    auto dir = test::fresh_dir("filmvisual_cmd");
    const auto film = dir / "film.mp4";
    const auto cmd_file = dir / "cmd.txt";
    const auto title_file = dir / "title.txt";
    test::write(cmd_file, "dev@box:~/project$ ./build_release.sh");
    test::write(title_file, "Terminal - dev@box");
    auto ffmpeg = media_io::find_ffmpeg();
    ASSERT_TRUE(ffmpeg);
    const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    platform::Command cmd(
        *ffmpeg, {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xF2F2F2:s=1920x1080:r=10:d=12", "-vf",
                  "drawtext=expansion=none:fontfile=" + mono + ":textfile=" + title_file.string() +
                      ":fontsize=28:fontcolor=0x303030:x=40:y=20,drawtext=expansion=none:fontfile=" + mono +
                      ":textfile=" + cmd_file.string() + ":fontsize=44:fontcolor=0x202020:x=60:y=400:enable='gte(t,2)*lt(t,8)'",
                  "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", film.string()});
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto made = media_io::run_command_timed(cmd, std::chrono::seconds(60), "test");
    ASSERT_TRUE(made && made->exit_code == 0);

    FilmInput in;
    in.marks = {mark(6, "./build_release.sh"), mark(10.5, "./deploy_to_staging.sh")};
    // The only word each step is known by: its script's name.
    ASSERT_EQ(build_visual_probes(in, {}).at(0).words, std::vector<std::string>{"buildreleasesh"});
    const auto probes = build_visual_probes(in, {});
    ASSERT_EQ(probes.size(), 2u);
    const auto frames = read_probe_frames(film.string(), plan_probe_times(probes, 12), 0, &read_film_frame_text);
    ASSERT_FALSE(frames.empty());
    const auto r = check_film_visuals(probes, frames, false);
    std::string read;
    for (const auto& f : frames) read += f.text + " | ";
    ASSERT_EQ(r.issues.size(), 1u) << read;
    EXPECT_EQ(r.issues[0].severity, "mid") << read;
    EXPECT_EQ(r.issues[0].say, "1 of 2 steps cannot be seen on screen (first at 10: \"./deploy_to_staging.sh\")") << read;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::film_check
