// The game-log and metrics commands of the real program, called through the page bridge
// as the editor pages call them: real game logs laid out as the games write them, WoW
// logs matched to FFmpeg-made videos by their file times, and a screen recording made
// under a private X display with xdotool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../../input/x_test_support.h"
#include "analysis/metrics_oracle.h"
#include "analysis/mouse_analysis/wow_log_fixture.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "util/json.h"
#include "util/temp_name.h"

using namespace velkaro;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kData = "/work/shared/testdata";

struct Program : ::testing::Test {
    static inline fs::path dir;
    static inline std::string ffmpeg;
    static inline std::optional<platform::Child> app;

    static fs::path socket() { return dir / "run" / "velkaro" / "pages.sock"; }

    static void SetUpTestSuite() {
        if (!input_test::have_display()) return;
        auto f = media_io::find_ffmpeg();
        if (!f) return;
        ffmpeg = *f;
        dir = temp_file_path("analysis_e2e");
        for (const char* sub : {"run", "home", "data", "config", "cache", "rec", "logs"}) fs::create_directories(dir / sub);
        ::chmod((dir / "run").c_str(), 0700);
        platform::Command c{VELKARO_APP_BIN};
        c.env = {{"VELKARO_SHELL", "headless"},
                 {"HOME", (dir / "home").string()},
                 {"XDG_DATA_HOME", (dir / "data").string()},
                 {"XDG_CONFIG_HOME", (dir / "config").string()},
                 {"XDG_CACHE_HOME", (dir / "cache").string()},
                 {"XDG_RUNTIME_DIR", (dir / "run").string()},
                 {"WINEPREFIX", (dir / "home" / "no-wine").string()}};
        c.stdin_mode = platform::Stdio::Null;
        c.stdout_mode = platform::Stdio::Null;
        c.stderr_mode = platform::Stdio::Null;
        auto started = platform::spawn(c);
        if (!started) return;
        app = std::move(*started);
        for (int i = 0; i < 300 && !fs::exists(socket()); ++i) std::this_thread::sleep_for(100ms);
    }
    static void TearDownTestSuite() {
        if (app) {
            app->signal_group(SIGTERM);
            if (auto st = app->wait_for(30s); !st || !*st) app->kill_group();
            app.reset();
        }
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg";
        ASSERT_TRUE(fs::exists(socket())) << "the page bridge did not come up";
    }

    // Calls a command as the editor page does: the reply, or {"error": text}.
    static Json call(const std::string& command, const Json& args) {
        platform::Command c{VELKARO_PAGE_BIN, {"--socket", socket().string(), "--window", "settings", "--timeout", "60",
                                               "call", command, args.dump()}};
        platform::WaitOptions w;
        w.timeout = 90s;
        auto out = platform::run_to_completion(c, w);
        if (!out) return Json{{"error", out.error().message}};
        if (!out->status.success()) {
            std::string text = out->stderr_text();
            while (!text.empty() && text.back() == '\n') text.pop_back();
            return Json{{"error", text}};
        }
        auto reply = parse_json(out->stdout_text());
        return reply ? *reply : Json(nullptr);
    }

    static fs::path put(const char* data, const fs::path& target, std::uint64_t mtime_ms) {
        fs::create_directories(target.parent_path());
        fs::copy_file(kData / data, target, fs::copy_options::overwrite_existing);
        test::set_mtime_ms(target, mtime_ms);
        return target;
    }

    // A short FFmpeg-made video.
    static fs::path video(const fs::path& p, double seconds) {
        fs::create_directories(p.parent_path());
        platform::Command c{ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i",
                                     fmt::format("testsrc2=s=320x240:r=10:d={}", seconds), "-c:v", "libx264",
                                     "-preset", "ultrafast", p.string()}};
        platform::WaitOptions w;
        w.timeout = 60s;
        auto out = platform::run_to_completion(c, w);
        EXPECT_TRUE(out && out->status.success());
        return p;
    }
};

constexpr std::uint64_t kMin = 60000, kHour = 3600000;

TEST_F(Program, RealLogsAreLocatedNamedAndParsed) {
    const fs::path root = dir / "logs" / "real";
    const fs::path wow = root / "World of Warcraft";
    const auto t = input_test::wall_ms() - 10 * kHour;
    const auto retail = put("wow-combat-log/hunter_priest_match.txt", wow / "_retail_/Logs/WoWCombatLog-082025_201500.txt", t + kMin);
    put("wow-combat-log/classic_matches.txt", wow / "_classic_/Logs/WoWCombatLog-021423_232458.txt", t);
    // One level too deep: a flavour folder's sub-folder.
    put("wow-combat-log/beta.txt", wow / "_retail_/old/Logs/WoWCombatLog-072824_143649.txt", t + kHour);

    EXPECT_EQ(call("locate_game_log_from_dir", {{"gameType", "WoW"}, {"dir", (wow / "_retail_" / "Logs").string()}}),
              retail.string());
    EXPECT_EQ(call("locate_wow_latest_log_from_dir", {{"wowDir", wow.string()}}), retail.string());
    const struct {
        const char* game;
        const char* data;
        const char* at;
        const char* too_deep;
    } others[] = {
        {"hearthstone", "hearthstone-power-log/186852_hearthstone_access_eoe.power.log", "Hearthstone/Logs/x/Power.log",
         "Hearthstone/Logs/x/y/Power.log"},
        {"minecraft", "minecraft-log/vanilla-client-1-19-2.log", ".minecraft/logs/latest.log", ".minecraft/logs/old/latest.log"},
        {"ffxiv", "ffxiv-act-network-log/CapeWestwind.log", "FFXIVLogs/Network_24201_20190616.log",
         "FFXIVLogs/a/b/Network_24201_20190616.log"},
    };
    for (const auto& o : others) {
        const fs::path base = root / o.game;
        put(o.data, base / o.too_deep, t + kHour);
        EXPECT_EQ(call("locate_game_log_from_dir", {{"gameType", o.game}, {"dir", base.string()}}), nullptr) << o.game;
        put(o.data, base / o.at, t);
        EXPECT_EQ(call("locate_game_log_from_dir", {{"gameType", o.game}, {"dir", base.string()}}),
                  (base / o.at).string())
            << o.game;
    }

    // The WoW protagonist, against a scan of the raw lines: the source with the own flag.
    std::ifstream raw(retail);
    std::string line, want;
    while (want.empty() && std::getline(raw, line)) {
        const auto guid = line.find(",Player-");
        if (guid == std::string::npos) continue;
        const auto q1 = line.find('"', guid), q2 = line.find('"', q1 + 1);
        const auto f1 = line.find(',', q2), f2 = line.find(',', f1 + 1);
        if (q1 == std::string::npos || f1 != q2 + 1 || line.find(',', guid + 1) != q1 - 1) continue;
        const std::string flags = line.substr(f1 + 1, f2 - f1 - 1);
        if (flags.rfind("0x", 0) == 0 && (std::stoul(flags.substr(2), nullptr, 16) & 1)) {
            const std::string name = line.substr(q1 + 1, q2 - q1 - 1);
            want = name.substr(0, name.find('-'));
        }
    }
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(call("extract_player_name_from_log", {{"logPath", retail.string()}, {"gameType", "wow"}}), want);
    EXPECT_EQ(call("extract_player_name_from_log", {{"logPath", retail.string()}, {"gameType", "valorant"}}), nullptr);

    // Hearthstone: the game's end for the winner and the loser.
    const fs::path hs = root / "hearthstone" / "Hearthstone/Logs/x/Power.log";
    Json args = {{"logPath", hs.string()}, {"baseSystemTimeMs", 0}, {"videoDurationMs", 600000}, {"playerName", "Kaibu"},
                 {"gameType", "hearthstone"}, {"tzOffsetMinutes", 0}};
    Json won = call("parse_game_combat_log", args);
    ASSERT_TRUE(won.is_array()) << won.dump();
    ASSERT_EQ(won.size(), 1u);
    EXPECT_EQ(won[0]["score"], 100);
    EXPECT_EQ(won[0]["event_type"], "flag");
    args["playerName"] = "Eyeronic";
    Json lost = call("parse_game_combat_log", args);
    ASSERT_EQ(lost.size(), 1u) << lost.dump();
    EXPECT_EQ(lost[0]["score"], 20);
    // The other game types run through their parsers without error.
    for (const char* game : {"wow", "cs2", "poe", "lol", "dota2", "ffxiv", "generic", "minecraft", "r6s", "PUBG", "valorant"}) {
        args["gameType"] = game;
        Json reply = call("parse_game_combat_log", args);
        EXPECT_TRUE(reply.is_array()) << game << ": " << reply.dump();
    }
    // A FIFO given as a log is refused unread.
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    args["logPath"] = (root / "fifo").string();
    Json refused = call("parse_game_combat_log", args);
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_NE(refused["error"].get<std::string>().find("Failed to read game log: not a regular file"), std::string::npos)
        << refused.dump();
}

TEST_F(Program, WowLogsAreMatchedToVideosByTime) {
    const fs::path root = dir / "logs" / "wow";
    const fs::path game = root / "World of Warcraft";
    const auto now = input_test::wall_ms();
    const std::uint64_t t1 = (now - 30 * kHour) / 1000 * 1000, t2 = (now - 20 * kHour) / 1000 * 1000;
    // Log A covers the first video; its clock runs 3 hours ahead of its file time.
    std::vector<std::string> a_lines = {test::wow_line(t1 + 3 * kHour - 30 * kMin, "COMBATANT_INFO,Player-1,1"),
                                        test::wow_line(t1 + 3 * kHour - 20 * kMin, "SPELL_DAMAGE,early")};
    for (int i = 0; i < 20; ++i) a_lines.push_back(test::wow_line(t1 + 3 * kHour + i * 1000, "SPELL_DAMAGE,during"));
    a_lines.push_back(test::wow_line(t1 + 3 * kHour + 20 * kMin, "SPELL_DAMAGE,late"));
    const fs::path log_a = game / "_retail_" / "Logs" / "WoWCombatLog-A.txt";
    test::write_log(log_a, a_lines, t1 + 20 * kMin);
    const fs::path log_b = game / "_classic_" / "Logs" / "WoWCombatLog-B.txt";
    test::write_log(log_b, {test::wow_line(t2, "ZONE_CHANGE,1"), test::wow_line(t2 + 10 * kMin, "X")}, t2 + 10 * kMin);
    test::write_log(game / "_classic_" / "Logs" / "WoWCombatLog-old.txt", {"x"}, t1 - 5 * kHour);

    // Video 1: base time from its side file; video 2: from its "recording" file name.
    const fs::path v1 = video(root / "videos" / "session.mp4", 2);
    test::write(root / "videos" / "session_mouse.json", "[]");
    test::write(root / "videos" / "session_mouse.basetime", std::to_string(t1));
    const fs::path v2 = video(root / "videos" / fmt::format("Recording_{}.mp4", t2 / 1000), 2);
    const std::string logs_dir = (game / "_retail_" / "Logs").string();
    EXPECT_EQ(call("find_game_log_by_video_time", {{"gameType", "wow"}, {"dir", logs_dir}, {"videoPath", v1.string()}}),
              log_a.string());
    EXPECT_EQ(call("find_game_log_by_video_time", {{"gameType", "WOW"}, {"dir", logs_dir}, {"videoPath", v2.string()}}),
              log_b.string());
    EXPECT_EQ(call("get_log_base_time_by_video", {{"videoPath", v2.string()}}), t2);

    // The skewed log is read in its own clock; the copy keeps exactly the window's lines.
    Json args = {{"logPath", log_a.string()}, {"baseSystemTimeMs", t1}, {"videoDurationMs", 2000}, {"playerName", ""},
                 {"gameType", "wow"}, {"tzOffsetMinutes", 0}, {"videoPath", v1.string()}};
    Json events = call("parse_game_combat_log", args);
    ASSERT_TRUE(events.is_array()) << events.dump();
    // The version fact, then the roster of the COMBATANT_INFO line before the recording.
    ASSERT_EQ(events.size(), 2u) << events.dump();
    EXPECT_EQ(events[0]["description"], "游戏版本:正式服");
    EXPECT_EQ(events[1]["description"], "开局名单(1,敌我未分):职业未知");
    const fs::path copy = root / "videos" / "session_WoWCombatLog.txt";
    ASSERT_TRUE(fs::exists(copy));
    // Independent count: stamped lines within [base+skew-10 min, base+skew+dur+2 min],
    // earlier ones only with a marker.
    const std::string script = fmt::format(
        "import sys,datetime\n"
        "lo={lo};hi={hi};n=0\n"
        "for l in open(sys.argv[1]):\n"
        "  p=l.split()\n"
        "  try: d=datetime.datetime.strptime(p[0]+' '+p[1][:15],'%m/%d/%Y %H:%M:%S.%f').replace(tzinfo=datetime.timezone.utc)\n"
        "  except Exception: continue\n"
        "  ms=int(d.timestamp()*1000)\n"
        "  if ms>hi: continue\n"
        "  if ms<lo and not any(m in l for m in ['COMBAT_LOG_VERSION','ZONE_CHANGE','MAP_CHANGE','COMBATANT_INFO','ARENA_MATCH_START','ENCOUNTER_START']): continue\n"
        "  n+=1\n"
        "print(n)\n",
        fmt::arg("lo", t1 + 3 * kHour - 10 * kMin), fmt::arg("hi", t1 + 3 * kHour + 2000 + 2 * kMin));
    test::write(root / "count.py", script);
    platform::WaitOptions w;
    w.timeout = 30s;
    auto counted = platform::run_to_completion(platform::Command{"python3", {(root / "count.py").string(), log_a.string()}}, w);
    ASSERT_TRUE(counted && counted->status.success());
    std::size_t copy_lines = 0;
    std::ifstream copy_in(copy);
    for (std::string l; std::getline(copy_in, l);) ++copy_lines;
    EXPECT_EQ(std::to_string(copy_lines) + "\n", counted->stdout_text());
    EXPECT_EQ(copy_lines, 21u);
    Json meta = *read_json_file((root / "videos" / "session_WoWCombatLog.json").string());
    EXPECT_EQ(meta["source"], log_a.string());
    EXPECT_EQ(meta["skew_ms"], 3 * kHour);

    // A log that misses the recording is refused with the direction and the hours.
    args["logPath"] = log_b.string();
    Json refused = call("parse_game_combat_log", args);
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_NE(refused["error"].get<std::string>().find("而视频录制时段在其之前约 10.0 小时"), std::string::npos)
        << refused.dump();

    // The source log gone: the copy is found and read with its source's skew and client.
    fs::remove(log_a);
    EXPECT_EQ(call("find_game_log_by_video_time", {{"gameType", "wow"}, {"dir", logs_dir}, {"videoPath", v1.string()}}),
              copy.string());
    args["logPath"] = copy.string();
    Json again = call("parse_game_combat_log", args);
    ASSERT_TRUE(again.is_array()) << again.dump();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0]["description"], "游戏版本:正式服");
}

TEST_F(Program, RealWowLogsParseThroughTheCommand) {
    const fs::path root = dir / "logs" / "wow-real";
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(kData / "wow-combat-log")) {
        if (entry.path().extension() != ".txt") continue;
        SCOPED_TRACE(entry.path().filename().string());
        // The facts a small script counts from the raw lines (dates without a year: 2024).
        platform::WaitOptions w;
        w.timeout = 60s;
        auto run = platform::run_to_completion(
            platform::Command{"python3", {std::string(VELKARO_SOURCE_DIR) + "/tests/game_parsers/wow/wow_facts.py",
                                          entry.path().string(), "2024"}},
            w);
        ASSERT_TRUE(run && run->status.success());
        std::map<std::string, std::string> facts;
        std::istringstream in(run->stdout_text());
        for (std::string l; std::getline(in, l);) facts[l.substr(0, l.find(' '))] = l.substr(l.find(' ') + 1);
        const std::uint64_t base = std::stoull(facts["base"]), last = std::stoull(facts["last"]);
        // The log as the retail client writes it, and a copy with CR LF line ends.
        const std::string text = test::slurp(entry.path());
        std::string crlf;
        for (char c : text) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        for (const auto& [suffix, body] : {std::pair<std::string, const std::string*>{"", &text}, {"-crlf", &crlf}}) {
            const fs::path log = root / "World of Warcraft/_retail_/Logs" /
                                 fmt::format("WoWCombatLog-{}{}.txt", ++n, suffix);
            fs::create_directories(log.parent_path());
            test::write(log, *body);
            test::set_mtime_ms(log, last);
            Json args = {{"logPath", log.string()},  {"baseSystemTimeMs", base}, {"videoDurationMs", std::stoull(facts["duration"])},
                         {"playerName", facts["player"]}, {"gameType", "wow"}, {"tzOffsetMinutes", 0}};
            Json events = call("parse_game_combat_log", args);
            ASSERT_TRUE(events.is_array()) << events.dump();
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events[0]["description"], "游戏版本:正式服");
            std::size_t deaths = 0, specs = 0;
            std::string kills;
            for (const auto& e : events) {
                const std::string type = e["event_type"];
                EXPECT_TRUE(type != "note" && type != "cc_dr" && type != "cd_gap" && type != "cc_break") << type;
                deaths += type == "death";
                if (type == "kill") kills += (kills.empty() ? "" : " ") + std::to_string(e["score"].get<int>());
                specs += e["description"].get<std::string>().starts_with("你的专精:");
            }
            EXPECT_EQ(std::to_string(deaths), facts["deaths"]);
            EXPECT_EQ(kills.empty() ? "-" : kills, facts["kills"]);
            EXPECT_EQ(std::to_string(specs), facts["roster_spec"]);
        }
    }
    EXPECT_GE(n, 8u);
}

TEST_F(Program, RecordingBaseTimeMetricsAndProcesses) {
    ASSERT_TRUE(input_test::xdotool({"mousemove", "50", "50"}));
    Json start = call("start_ffmpeg_recording", {{"options", {{"output_path", (dir / "rec").string()}, {"fps", 25}}}});
    ASSERT_EQ(start["success"], true) << start.dump();
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(input_test::xdotool({"mousemove", std::to_string(100 + i * 23), std::to_string(120 + (i * 37) % 300)}));
        if (i == 12) ASSERT_TRUE(input_test::xdotool({"click", "1"}));
        std::this_thread::sleep_for(60ms);
    }
    Json stop = call("stop_ffmpeg_recording", Json::object());
    ASSERT_EQ(stop["success"], true) << stop.dump();
    const fs::path mp4 = stop["path"].get<std::string>();
    const fs::path log = stop["mouse_log"].get<std::string>();

    std::ifstream base_in(log.parent_path() / (mp4.stem().string() + "_mouse.basetime"));
    std::uint64_t base = 0;
    base_in >> base;
    ASSERT_GT(base, 0u);
    EXPECT_EQ(call("get_log_base_time", {{"logPath", log.string()}}), base);
    EXPECT_EQ(call("get_log_base_time_by_video", {{"videoPath", mp4.string()}}), base);

    const auto want = test::metrics_oracle(*read_json_file(log.string()));
    ASSERT_GE(want.points, 10u);
    for (const Json& m : {call("calculate_behavior_metrics", {{"logPath", log.string()}}),
                          call("calculate_behavior_metrics_by_video", {{"videoPath", mp4.string()}})}) {
        ASSERT_TRUE(m.is_object() && m.contains("points")) << m.dump();
        EXPECT_EQ(m["points"], want.points);
        EXPECT_NEAR(m["duration_s"].get<double>(), want.duration_s, 1e-9);
        EXPECT_NEAR(m["avg_speed"].get<double>(), want.avg_speed, 1e-6);
        EXPECT_NEAR(m["smoothness_score"].get<double>(), want.smoothness, 1e-9);
        EXPECT_NEAR(m["stability_score"].get<double>(), want.stability, 1e-9);
        EXPECT_NEAR(m["efficiency"].get<double>(), want.efficiency, 1e-9);
    }
    EXPECT_EQ(call("calculate_behavior_metrics_by_video", {{"videoPath", (dir / "none.mp4").string()}})["error"],
              "Mouse log not found for this video");

    // Process usage on a hand-written log.
    const fs::path hand = dir / "rec" / "hand";
    fs::create_directories(hand);
    test::write(hand / "stitched.mp4", "v");
    test::write(hand / "stitched_mouse.json", R"([{"t":1,"x":0,"y":0,"type":"click","proc":"WowClassic"}])");
    EXPECT_EQ(call("recording_used_process",
                   {{"payload", {{"videoPath", (hand / "stitched.mp4").string()}, {"procs", {"WowClassic.exe"}}}}}),
              true);
    EXPECT_EQ(call("recording_used_process",
                   {{"payload", {{"payload", {{"videoPath", (hand / "stitched.mp4").string()}, {"procs", {"notepad"}}}}}}}),
              false);
}

}  // namespace
