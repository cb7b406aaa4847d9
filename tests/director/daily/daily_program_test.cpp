// The real program on the X display, driven through the page bridge as the daily window
// drives it: an all-day run with pointer activity, the program killed in the middle, and
// the next start on the same day.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../../input/x_test_support.h"
#include "support/program_bridge.h"
#include "director/daily/day_events.h"
#include "director/daily/daily_store.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/process.h"
#include "platform/private_x.h"
#include "util/json.h"
#include "util/temp_name.h"

using namespace velkaro;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct DailyProgram : ::testing::Test {
    fs::path dir;
    std::string ffmpeg;
    test::ProgramBridge program;
    platform::test_support::PrivateX x;
    std::string old_display;

    fs::path socket() const { return program.socket(); }
    fs::path data() const { return dir / "data" / "Velkaro"; }
    fs::path root() const { return dir / "rec" / "Velkaro" / "Daily"; }

    void SetUp() override {
        auto f = media_io::find_ffmpeg();
        if (!f) GTEST_SKIP() << "no ffmpeg";
        // A small private screen keeps the software encoder well ahead of 15 fps.
        ASSERT_TRUE(x.start("800x600x24")) << "Xvfb did not start";
        old_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        setenv("DISPLAY", x.display.c_str(), 1);
        ffmpeg = *f;
        dir = temp_file_path("dailyprog");
        for (const char* sub : {"data/Velkaro", "rec"}) fs::create_directories(dir / sub);
        Json settings = {{"recordingSavePath", "  " + (dir / "rec").string() + " "}};
        std::ofstream(data() / "settings.json") << settings.dump();
    }
    void TearDown() override {
        program.stop();
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
        if (!old_display.empty()) setenv("DISPLAY", old_display.c_str(), 1);
    }

    void start_program() {
        ASSERT_TRUE(program.start(dir, {{"DISPLAY", x.display}})) << "the page bridge did not come up";
        // The bridge listens before the windows are made; the daily page can attach only
        // once its window exists (on a busy machine the first call came before it).
        Json probe;
        for (int i = 0; i < 300; ++i) {
            probe = call("get_daily_mode_status");
            if (!probe.is_object() || !probe.contains("error")) break;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_FALSE(probe.is_object() && probe.contains("error")) << "the daily window never came: " << probe.dump();
    }

    // A call as the daily page makes it; the reply, or {"error": text}.
    Json call(const std::string& command, const Json& args = Json::object()) {
        return program.call(command, args, "daily", 60s);
    }

    std::string program_log() const { return program.log(); }

    // FFmpeg children still writing into the day folder.
    int writers_alive(const fs::path& day) const {
        int n = 0;
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::ifstream in(e.path() / "cmdline", std::ios::binary);
            std::string cmd((std::istreambuf_iterator<char>(in)), {});
            if (cmd.find(day.string()) != std::string::npos && cmd.find("ffmpeg") != std::string::npos) ++n;
        }
        return n;
    }

    std::optional<double> playable_seconds(const fs::path& video) const {
        platform::Command decode{ffmpeg, {"-v", "error", "-i", video.string(), "-f", "null", "-"}};
        platform::WaitOptions w;
        w.timeout = 60s;
        auto decoded = platform::run_to_completion(decode, w);
        if (!decoded || !decoded->status.success()) return std::nullopt;
        return media_io::duration_seconds(media_io::media_facts(ffmpeg, video.string()));
    }
};

}  // namespace

TEST_F(DailyProgram, KilledMidRunLosesAtMostTwoSecondsAndTheNextStartAppends) {
    start_program();
    const Json idle = call("daily_record_status");
    EXPECT_TRUE(idle.is_null()) << idle.dump();
    Json plan = call("daily_record_plan");
    ASSERT_TRUE(plan.is_object()) << plan.dump();
    const std::string date = fs::path(plan["dir"].get<std::string>()).filename().string();
    const fs::path day = root() / date;
    EXPECT_EQ(plan["dir"], day.string());
    EXPECT_EQ(plan["segment_secs"], 900);

    Json started = call("daily_record_start", {{"segmentSecs", 10}, {"fidelity", 2}});
    ASSERT_EQ(started["running"], true) << started.dump() << program_log();
    EXPECT_TRUE(input_test::xdotool({"mousemove", "50", "50"}));
    for (int i = 0; i < 120; ++i) {  // about 13 s of activity
        EXPECT_TRUE(input_test::xdotool({"mousemove", std::to_string(100 + i * 5), std::to_string(100 + i % 30)}));
        if (i % 40 == 10) EXPECT_TRUE(input_test::xdotool({"click", "1"}));
        std::this_thread::sleep_for(100ms);
    }
    Json mid = call("daily_record_status");
    EXPECT_EQ(mid["running"], true) << mid.dump();
    EXPECT_GE(mid["segments"].get<int>(), 1);
    auto newest_video = [&] {
        fs::path open;
        for (const auto& e : fs::directory_iterator(day))
            if (e.path().extension() == ".mp4" && e.path().string() > open.string()) open = e.path();
        return open;
    };
    // The open segment has more than one keyframe interval written by now.
    std::string sizes;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::ifstream in(e.path() / "cmdline", std::ios::binary);
        std::string cmd((std::istreambuf_iterator<char>(in)), {});
        if (cmd.find(day.string()) != std::string::npos) {
            std::replace(cmd.begin(), cmd.end(), '\0', ' ');
            sizes += "[" + cmd + "] ";
        }
    }
    for (int i = 0; i < 40; ++i) {
        std::error_code ec;
        auto size = fs::file_size(newest_video(), ec);
        sizes += std::to_string(size) + " ";
        if (size > 100000) break;
        std::this_thread::sleep_for(250ms);
    }
    const auto kill_ms = daily::unix_ms_now();
    ASSERT_TRUE(program.end_with(SIGKILL, 30s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(writers_alive(day), 0) << "an encoder outlived the program";

    auto m = daily::read_manifest(day);
    ASSERT_TRUE(m) << "the manifest does not parse";
    ASSERT_GE(m->segments.size(), 1u);
    for (const auto& s : m->segments) EXPECT_TRUE(playable_seconds(s.file)) << s.file;
    // The open segment: the newest video, not listed, playable to about 2 s before the kill.
    fs::path open = newest_video();
    ASSERT_NE(open.string(), m->segments.back().file);
    auto open_secs = playable_seconds(open);
    ASSERT_TRUE(open_secs) << open << " " << fs::file_size(open) << " bytes, before the kill: " << sizes << "\n" << program_log().substr(program_log().size() > 6000 ? program_log().size() - 6000 : 0);
    const auto listed_end = m->segments.back().start_unix_ms + m->segments.back().dur_ms;
    EXPECT_GE(*open_secs * 1000.0, static_cast<double>(kill_ms - listed_end) - 2600.0);

    // The next start the same day: the run's earlier segments and the killed one stay
    // listed, and the new run appends.
    fs::remove(socket());  // the killed program's socket file stays behind
    start_program();
    Json again = call("daily_record_start", {{"payload", {{"segment_secs", 10}}}});
    ASSERT_EQ(again["running"], true) << again.dump();
    std::this_thread::sleep_for(3s);
    Json stopped = call("daily_record_stop");
    EXPECT_EQ(stopped["running"], false) << stopped.dump();
    auto m2 = daily::read_manifest(day);
    ASSERT_TRUE(m2);
    ASSERT_EQ(m2->segments.size(), m->segments.size() + 2) << daily::manifest_text(*m2);
    EXPECT_EQ(m2->segments[m->segments.size()].file, open.string());
    EXPECT_EQ(stopped["segments"], m2->segments.size());

    // The day's readers see the killed run's input; the day is listed.
    auto events = daily::load_day_events(root(), date);
    ASSERT_TRUE(events) << events.error().message;
    int clicks = 0;
    for (const auto& e : *events) clicks += e.kind == daily::DayEventKind::Click;
    EXPECT_GE(clicks, 1);
    Json dates = call("daily_dates");
    ASSERT_TRUE(dates.is_array()) << dates.dump();
    EXPECT_EQ(dates[0], date);
    Json frame = call("daily_frame", {{"date", date}, {"unixMs", m2->segments[0].start_unix_ms + 500}, {"maxW", 320}});
    ASSERT_TRUE(frame.is_string()) << frame.dump();
    EXPECT_EQ(frame.get<std::string>().rfind("data:image/jpeg;base64,", 0), 0u);
    EXPECT_TRUE(call("daily_set_label", {{"date", date}, {"startMs", 1}, {"endMs", 2}, {"label", "x"}}).is_null());
}

namespace {

// A background program on the test's display, ended with the object.
struct Background {
    std::optional<platform::Child> child;
    Background(const std::string& display, std::vector<std::string> argv) {
        platform::Command c{argv.front(), std::vector<std::string>(argv.begin() + 1, argv.end())};
        c.env = {{"DISPLAY", display}};
        c.stdin_mode = platform::Stdio::Null;
        c.stdout_mode = platform::Stdio::Null;
        c.stderr_mode = platform::Stdio::Null;
        if (auto s = platform::spawn(c)) child = std::move(*s);
    }
    ~Background() {
        if (!child) return;
        child->kill_group();
        (void)child->wait_for(10s);
    }
};

}  // namespace

TEST_F(DailyProgram, ARecordedDayThroughTheDailyPage) {
    if (std::system("command -v openbox xterm xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs openbox, xterm, xclip";
    Background wm(x.display, {"openbox"});
    Background editor(x.display, {"xterm", "-T", "Report.txt - Editor", "-e", "sleep", "300"});
    Background browser(x.display, {"xterm", "-T", "Inbox - Browser", "-e", "sleep", "300"});
    for (int i = 0; i < 100 && !input_test::xdotool({"search", "--name", "Inbox - Browser", "windowactivate", "--sync"}); ++i)
        std::this_thread::sleep_for(100ms);  // until the window manager runs
    start_program();
    Json started = call("daily_record_start", {{"segmentSecs", 10}, {"fidelity", 2}});
    ASSERT_EQ(started["running"], true) << started.dump() << program_log();
    const auto run_start = daily::unix_ms_now();
    auto activate = [&](const char* title) {
        EXPECT_TRUE(input_test::xdotool({"search", "--name", title, "windowactivate", "--sync"}));
    };
    for (int round = 0; round < 3; ++round) {
        activate(round % 2 ? "Inbox - Browser" : "Report.txt - Editor");
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(input_test::xdotool({"mousemove", std::to_string(100 + i * 7), std::to_string(120 + round * 40)}));
            if (i % 7 == 3) EXPECT_TRUE(input_test::xdotool({"click", "1"}));
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(input_test::xdotool({"type", "--delay", "80", "hello"}));
        EXPECT_TRUE(input_test::xdotool({"click", "5"}));
        if (round == 1) {
            const std::string copy = "printf 'meeting notes' | DISPLAY=" + x.display + " xclip -selection clipboard";
            EXPECT_EQ(std::system(copy.c_str()), 0);
        }
        std::this_thread::sleep_for(3s);
    }
    Json mid = call("daily_record_status");
    EXPECT_EQ(mid["running"], true) << mid.dump();
    std::this_thread::sleep_for(4s);
    Json stopped = call("daily_record_stop");
    ASSERT_EQ(stopped["running"], false) << stopped.dump();
    const auto run_end = daily::unix_ms_now();
    const std::string date = call("daily_dates")[0];
    auto m = daily::read_manifest(root() / date);
    ASSERT_TRUE(m);
    ASSERT_GE(m->segments.size(), 2u) << daily::manifest_text(*m);

    // Beats: the twelve keys, in order, the programs by their titles.
    Json beats = call("daily_beats", {{"date", date}, {"lang", "en"}});
    ASSERT_TRUE(beats.is_array() && !beats.empty()) << beats.dump();
    std::vector<std::string> keys;
    for (const auto& [k, v] : beats[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"start_ms", "end_ms", "app", "apps", "procs", "labels", "hosts", "names",
                                              "clicks", "keys", "text", "label"}));
    std::string all_text;
    for (const auto& b : beats) all_text += b["text"].get<std::string>() + "\n";
    EXPECT_NE(all_text.find("Editor"), std::string::npos) << all_text;
    EXPECT_NE(all_text.find("Browser"), std::string::npos) << all_text;

    // Steps of the run: the switches, the typing and the copy with its window.
    Json steps = call("daily_steps", {{"date", date}, {"startMs", run_start}, {"endMs", run_end}, {"lang", "en"}});
    ASSERT_TRUE(steps.is_array()) << steps.dump();
    std::string sentences;
    for (const auto& s : steps) sentences += s.get<std::string>() + "\n";
    EXPECT_NE(sentences.find("Switched to Inbox - Browser"), std::string::npos) << sentences;
    EXPECT_NE(sentences.find("Switched to Report.txt - Editor"), std::string::npos) << sentences;
    // No element service answers for the terminal's field: no password field was named,
    // so the presses are written with their key codes, as a screen recording's log has them.
    EXPECT_NE(sentences.find("Typed 5 characters"), std::string::npos) << sentences;
    EXPECT_EQ(sentences.find("hello"), std::string::npos) << sentences;
    int keydowns = 0;
    for (const auto& e : fs::directory_iterator(root() / date)) {
        if (e.path().extension() != ".jsonl") continue;
        std::ifstream in(e.path());
        for (std::string line; std::getline(in, line);) {
            auto l = parse_json(line);
            if (!l || !l->is_object() || l->value("type", "") != "keydown") continue;
            ++keydowns;
            EXPECT_TRUE(l->contains("key")) << line;
        }
    }
    EXPECT_GE(keydowns, 15) << "three rounds of five keys in the input log";
    EXPECT_NE(sentences.find("Copied \"meeting notes\" (13 chars) from "), std::string::npos) << sentences;
    EXPECT_NE(sentences.find("Scrolled"), std::string::npos) << sentences;
    Json zh = call("daily_steps", {{"payload", Json::array({date, nullptr, run_start, run_end})}});
    ASSERT_TRUE(zh.is_array() && !zh.empty()) << zh.dump();
    EXPECT_NE(call("daily_steps", {{"startMs", 1}}).dump().find("date is missing"), std::string::npos);

    // Labels set, replaced and removed; the statistics of a label over the run.
    const Json& b0 = beats[0];
    Json label_args = {{"date", date}, {"startMs", b0["start_ms"]}, {"endMs", b0["end_ms"]}, {"label", "weekly report"}};
    EXPECT_TRUE(call("daily_set_label", label_args).is_null());
    label_args["label"] = "report";
    EXPECT_TRUE(call("daily_set_label", label_args).is_null());
    Json again = call("daily_beats", {{"date", date}});
    EXPECT_EQ(again[0]["label"], "report");
    Json stats = call("daily_label_stats");
    ASSERT_TRUE(stats.is_array() && stats.size() == 1u) << stats.dump();
    keys.clear();
    for (const auto& [k, v] : stats[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"text", "count", "total_ms", "avg_ms", "days", "recent", "evidence"}));
    EXPECT_EQ(stats[0]["text"], "report");
    EXPECT_TRUE(stats[0]["count"].is_number_unsigned());
    EXPECT_TRUE(stats[0]["recent"].is_array());
    label_args["label"] = "  ";
    EXPECT_TRUE(call("daily_set_label", label_args).is_null());
    EXPECT_TRUE(call("daily_beats", {{"date", date}})[0]["label"].is_null());
    EXPECT_TRUE(call("daily_story", {{"date", date}, {"lang", "en"}}).is_array());

    // A clip across the first segment boundary, with an apostrophe in its name.
    const auto& s0 = m->segments[0];
    const std::uint64_t boundary = s0.start_unix_ms + s0.dur_ms;
    Json project = call("daily_extract", {{"date", date}, {"startMs", boundary - 3000}, {"endMs", boundary + 3000},
                                          {"name", "Bob's demo"}});
    ASSERT_TRUE(project.is_string()) << project.dump() << program_log();
    fs::path proj = project.get<std::string>();
    const std::string stem = "Bob's demo_" + [&] {
        std::string d = date;
        std::erase(d, '-');
        return d;
    }();
    EXPECT_EQ(proj, dir / "rec" / stem / (stem + "_quickedit.velkaro"));
    auto secs = playable_seconds(proj.parent_path() / (stem + ".mp4"));
    ASSERT_TRUE(secs);
    EXPECT_GE(*secs, 5.8);  // from the keyframe at or before the start, up to 2 s earlier
    EXPECT_LE(*secs, 8.3);
    auto log = parse_json([&] {
        std::ifstream in(proj.parent_path() / (stem + "_mouse.json"));
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }());
    ASSERT_TRUE(log && log->is_array());
    auto p = parse_json([&] {
        std::ifstream in(proj);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }());
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)["fromDaily"]["label"], "Bob's demo");
    EXPECT_EQ((*p)["autoSavedBy"], "daily");
    Json bad = call("daily_extract", {{"date", date}, {"startMs", 5}, {"endMs", 5}});
    EXPECT_NE(bad.dump().find("the span ends at or before its start"), std::string::npos) << bad.dump();

    // The steps saved as a skill.
    Json skill = call("daily_save_skill", {{"name", "weekly"}, {"markdown", "name: weekly-report\n\n## Steps\n"},
                                           {"steps", steps}});
    ASSERT_TRUE(skill.is_string()) << skill.dump();
    EXPECT_TRUE(fs::exists(fs::path(skill.get<std::string>()) / "steps.txt"));
}
