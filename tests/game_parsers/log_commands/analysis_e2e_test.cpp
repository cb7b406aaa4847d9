// The game-log and metrics commands of the real program, called through the page bridge
// as the editor pages call them: real game logs laid out as the games write them, WoW
// logs matched to FFmpeg-made videos by their file times, and a screen recording made
// under a private X display with xdotool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "../../input/x_test_support.h"
#include "analysis/metrics_oracle.h"
#include "game_parsers/log_commands/wow_log_fixture.h"
#include "game_parsers/wow_pvp_table.h"
#include "game_parsers/wow_review.h"
#include "media_io/ffmpeg_child.h"
#include "game_parsers/wow/wow_facts.h"
#include "platform/process.h"
#include "support/program_bridge.h"
#include "util/json.h"
#include "util/temp_name.h"
#include "util/text.h"

using namespace velkaro;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kData = "/work/shared/testdata";

struct Program : ::testing::Test {
    static inline fs::path dir;
    static inline std::string ffmpeg;
    static inline test::ProgramBridge bridge;

    static void SetUpTestSuite() {
        if (!input_test::have_display()) return;
        auto f = media_io::find_ffmpeg();
        if (!f) return;
        ffmpeg = *f;
        dir = temp_file_path("analysis_e2e");
        for (const char* sub : {"rec", "logs"}) fs::create_directories(dir / sub);
        bridge.start(dir, {{"WINEPREFIX", (dir / "home" / "no-wine").string()}});
    }
    static void TearDownTestSuite() {
        bridge.stop();
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg";
        ASSERT_TRUE(bridge.up()) << "the page bridge did not come up";
    }

    // Calls a command as the editor page does: the reply, or {"error": text}.
    static Json call(const std::string& command, const Json& args) {
        return bridge.call(command, args, "settings", std::chrono::seconds(60));
    }

    // The facts a small script counts from a WoW log's raw lines (base, duration, player...).
    static std::map<std::string, std::string> wow_facts(const fs::path& log) { return test::wow_log_facts(log); }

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

using test::kHour;
using test::kMin;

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
    EXPECT_NE(refused["error"].get<std::string>().find("the recording is about 10.0 hours before it"), std::string::npos)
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
        auto facts = test::wow_log_facts(entry.path());
        ASSERT_TRUE(facts.contains("base"));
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

// A WoW log with its stamps moved by `shift_ms` and written with or without the year
// (`year` completes dates that have none). Fractions and zone suffixes stay as they are.
std::string restamp(const std::string& text, std::int64_t shift_ms, bool with_year, int year) {
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto sp = line.find(' ');
        const auto dot = sp == std::string::npos ? std::string::npos : line.find('.', sp);
        int mo = 0, d = 0, y = year, h = 0, mi = 0, se = 0;
        const std::string date = sp == std::string::npos ? "" : line.substr(0, sp);
        const bool dated = std::count(date.begin(), date.end(), '/') == 2
                               ? std::sscanf(date.c_str(), "%d/%d/%d", &mo, &d, &y) == 3
                               : std::sscanf(date.c_str(), "%d/%d", &mo, &d) == 2;
        if (!dated || dot == std::string::npos || std::sscanf(line.c_str() + sp + 1, "%d:%d:%d", &h, &mi, &se) != 3) {
            out += line + "\n";
            continue;
        }
        struct tm tm {};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = se;
        const time_t t = timegm(&tm) + shift_ms / 1000;
        gmtime_r(&t, &tm);
        out += with_year ? fmt::format("{}/{}/{}", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900)
                         : fmt::format("{}/{}", tm.tm_mon + 1, tm.tm_mday);
        out += fmt::format(" {:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec) + line.substr(dot) + "\n";
    }
    return out;
}

// The log review through the page bridge, on the real logs laid out in client folders:
// the answer's text is the record the review gives for the raw lines, whether the dates
// carry the year or not and whether the log was written at UTC or at UTC+8; the parse
// command over the same window carries every moment as a fact, and the PvP notes it adds
// name roles the spell table gives those spells.
TEST_F(Program, WowLogReviewInClientFolders) {
    const fs::path wow = dir / "logs" / "review" / "World of Warcraft";
    const auto table = game_parsers::load_pvp_spell_table("retail");
    const std::map<std::string, std::string> labels = {{"cc", "控制"},      {"burst", "大招"},  {"escape", "脱身"},
                                                       {"defense", "减伤"}, {"heal_cd", "救命治疗"}, {"trinket", "解控"},
                                                       {"immunity", "免疫"}, {"interrupt", "打断"}};
    std::size_t reviewed = 0, noted = 0;
    for (const char* name : {"hunter_priest_match.txt", "beta.txt", "shuffle_reloads.txt", "classic_matches.txt",
                             "3v3_tww_1120_reduced.txt", "no_advanced.txt", "double_start.txt", "test_dedup.txt"}) {
        SCOPED_TRACE(name);
        const fs::path source = kData / "wow-combat-log" / name;
        auto facts = wow_facts(source);
        ASSERT_FALSE(facts.empty());
        const std::uint64_t base = std::stoull(facts["base"]), duration = std::stoull(facts["duration"]),
                            last = std::stoull(facts["last"]);
        const std::string text = test::slurp(source);
        const bool has_year = text.find("/2024 ") != std::string::npos || text.find("/2025 ") != std::string::npos;
        const std::string want =
            game_parsers::write_wow_log_review(game_parsers::review_wow_log(text, base, duration, 0));
        const std::string flavour = std::string(name) == "classic_matches.txt" ? "_classic_" : "_retail_";
        const struct {
            const char* tag;
            std::int64_t shift_ms;
            bool with_year;
            std::int32_t tz;
        } variants[] = {{"as-written", 0, has_year, 0},
                        {"year-toggled", 0, !has_year, 0},
                        {"utc8", 8 * 3600000LL, has_year, -480},
                        {"utc8-year-toggled", 8 * 3600000LL, !has_year, -480}};
        for (const auto& v : variants) {
            SCOPED_TRACE(v.tag);
            const fs::path log = wow / flavour / "Logs" / fmt::format("WoWCombatLog-{}-{}", v.tag, name);
            fs::create_directories(log.parent_path());
            test::write(log, restamp(text, v.shift_ms, v.with_year, 2024));
            test::set_mtime_ms(log, last);
            const auto out = bridge.page({"call", "wow_log_review",
                                          Json{{"logPath", log.string()}, {"baseSystemTimeMs", base},
                                               {"videoDurationMs", duration}, {"tzOffsetMinutes", v.tz}}
                                              .dump()},
                                         "settings", 60s);
            ASSERT_TRUE(out.status.success()) << out.stderr_text();
            EXPECT_EQ(out.stdout_text(), want + "\n");
        }
        if (want == "null") continue;
        ++reviewed;
        const Json review = Json::parse(want);
        EXPECT_EQ(review["player"], facts["player"].substr(0, facts["player"].find('-')));
        EXPECT_EQ(std::to_string(review["deaths"].get<int>()), facts["deaths"]);

        // The parse command over the same window: every moment as a "situation" fact.
        const fs::path log = wow / flavour / "Logs" / fmt::format("WoWCombatLog-as-written-{}", name);
        Json events = call("parse_game_combat_log", {{"logPath", log.string()}, {"baseSystemTimeMs", base},
                                                     {"videoDurationMs", duration}, {"playerName", facts["player"]},
                                                     {"gameType", "wow"}, {"tzOffsetMinutes", 0}});
        ASSERT_TRUE(events.is_array()) << events.dump();
        for (const auto& m : review["moments"]) {
            bool found = false;
            for (const auto& e : events) {
                found = found || (e["event_type"] == "situation" && e["description"] == m["text"] &&
                                  e["t_ms"] == m["t_ms"] && e["score"] == m["score"]);
            }
            EXPECT_TRUE(found) << m.dump();
        }
        // Each PvP note names a role and note of a row of that spell.
        for (const auto& e : events) {
            const std::string d = e["description"];
            const auto open = d.find("【");
            if (open == std::string::npos) continue;
            const std::string tag = d.substr(open + 3, d.find("】", open) - open - 3);
            const std::string label = tag.substr(0, tag.find(':'));
            if (label == "核心技能" || std::none_of(labels.begin(), labels.end(), [&](const auto& l) {
                    return l.second == label;
                }))
                continue;
            const auto spell = game_parsers::cast_spell_name(d.substr(0, open));
            ASSERT_TRUE(spell) << d;
            const bool fits = std::any_of(table.begin(), table.end(), [&](const game_parsers::PvpSpellRow& r) {
                const bool same = r.zh_name == *spell || (!r.en_name.empty() && r.en_name == unicode_lower(*spell));
                return same && labels.at(r.role) == label &&
                       (r.note.empty() ? tag == label : tag == label + ":" + r.note);
            });
            EXPECT_TRUE(fits) << d;
            ++noted;
        }
    }
    EXPECT_GE(reviewed, 5u);
    EXPECT_GE(noted, 1u);
}

// The other games' parsers through the command: real logs of the test data and lines in
// each game's own form, against the events their rules give for those lines.
TEST_F(Program, OtherGameLogsParseThroughTheCommand) {
    const fs::path root = dir / "logs" / "others";
    fs::create_directories(root);
    const std::uint64_t day = 1705276800000;  // 2024-01-15 00:00 UTC
    auto parse = [&](const fs::path& log, const char* game, std::uint64_t base, std::uint64_t dur, const char* player,
                     std::int32_t tz) {
        return call("parse_game_combat_log", {{"logPath", log.string()}, {"baseSystemTimeMs", base},
                                              {"videoDurationMs", dur}, {"playerName", player}, {"gameType", game},
                                              {"tzOffsetMinutes", tz}});
    };
    auto brief = [](const Json& events) {
        std::string out;
        if (!events.is_array()) return events.dump();
        for (const auto& e : events) {
            out += fmt::format("{} {} {} {}\n", e["t_ms"].get<std::uint64_t>(), e["event_type"].get<std::string>(),
                               e["score"].get<int>(), e["description"].get<std::string>());
        }
        return out;
    };

    // Minecraft: a real 1.19.2 client session continued with that client's chat lines.
    std::string mc = test::slurp(kData / "minecraft-log/vanilla-client-1-19-2.log");
    if (!mc.empty() && mc.back() != '\n') mc += '\n';
    mc += "[12:50:10] [Render thread/INFO]: [System] [CHAT] Matthias has made the advancement [Getting Wood]\n"
          "[12:51:00] [Render thread/INFO]: [System] [CHAT] Zombie was slain by Matthias using Stone Sword\n"
          "[12:52:30] [Render thread/INFO]: [System] [CHAT] Matthias was blown up by Creeper\n"
          "[12:53:00] [Render thread/INFO]: [System] [CHAT] Matthias hit the ground too hard\n";
    const fs::path mc_log = root / "latest.log";
    test::write(mc_log, mc);
    const std::uint64_t mc_base = day + 11 * kHour + 45 * kMin + 54000;  // 12:45:54 at UTC+1
    EXPECT_EQ(brief(parse(mc_log, "minecraft", mc_base, 10 * kMin, "matthias", -60)),
              "256000 advancement 90 达成里程碑成就: [Getting Wood]\n"
              "306000 kill 100 完美击杀: Zombie\n"
              "396000 death 0 被 Creeper 击杀 (blown up)\n"
              "426000 death 0 意外身亡: Matthias hit the ground too hard\n");

    // Hearthstone through the keyword parser, by name and as the fallback of an unknown game.
    const fs::path hs = root / "Power.log";
    fs::copy_file(kData / "hearthstone-power-log/puzzle_player.power.log", hs);
    const Json generic = parse(hs, "generic", 0, 600000, "The Innkeeper", 0);
    ASSERT_TRUE(generic.is_array()) << generic.dump();
    EXPECT_EQ(parse(hs, "Valorant", 0, 600000, "The Innkeeper", 0), generic);

    // WoW through the keyword parser: the notice first, then strict mode, which reads only
    // PARTY_KILL / UNIT_DIED lines with the player in a quoted field.
    const fs::path wow = root / "WoWCombatLog.txt";
    fs::copy_file(kData / "wow-combat-log/hunter_priest_match.txt", wow);
    std::string player;
    {
        std::ifstream in(wow);
        for (std::string l; player.empty() && std::getline(in, l);) {
            if (l.find("PARTY_KILL") == std::string::npos) continue;
            const auto q1 = l.find('"'), q2 = l.find('"', q1 + 1);
            player = l.substr(q1 + 1, l.find('-', q1) - q1 - 1);
            (void)q2;
        }
    }
    ASSERT_FALSE(player.empty());
    std::size_t want_kills = 0, want_deaths = 0;
    {
        std::string lower_player = player;
        for (auto& c : lower_player) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::ifstream in(wow);
        for (std::string l; std::getline(in, l);) {
            std::string k = l;
            for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const bool kill = k.find("party_kill") != std::string::npos || k.find("boss_kill") != std::string::npos;
            if (!kill && k.find("unit_died") == std::string::npos) continue;
            bool named = false;
            for (std::size_t a = k.find('"'); a != std::string::npos && !named;) {
                const std::size_t b = k.find('"', a + 1);
                if (b == std::string::npos) break;
                named = k.substr(a + 1, b - a - 1).find(lower_player) != std::string::npos;
                a = k.find('"', b + 1);
            }
            if (named) (kill ? want_kills : want_deaths) += 1;
        }
    }
    auto wf = wow_facts(wow);
    ASSERT_FALSE(wf.empty());
    test::set_mtime_ms(wow, std::stoull(wf["last"]));
    const Json wow_events = parse(wow, "generic", std::stoull(wf["base"]), std::stoull(wf["duration"]), player.c_str(), 0);
    ASSERT_TRUE(wow_events.is_array() && !wow_events.empty()) << wow_events.dump();
    EXPECT_TRUE(wow_events[0]["description"].get<std::string>().starts_with("⚠️ 检测到魔兽世界战斗日志格式"));
    EXPECT_EQ(wow_events[0]["t_ms"], 0);
    std::size_t kills = 0, deaths = 0;
    for (std::size_t i = 1; i < wow_events.size(); ++i) {
        kills += wow_events[i]["event_type"] == "kill";
        deaths += wow_events[i]["event_type"] == "death";
    }
    EXPECT_EQ(kills, want_kills);
    EXPECT_EQ(deaths, want_deaths);
    EXPECT_EQ(kills + deaths + 1, wow_events.size());
    EXPECT_GT(kills + deaths, 0u);

    // FFXIV: the real ACT log of the test data, 18:45 at UTC-7.
    const fs::path ff = root / "Network_1.log";
    fs::copy_file(kData / "ffxiv-act-network-log/CapeWestwind.log", ff);
    EXPECT_EQ(brief(parse(ff, "ffxiv", 1560563100000, 15 * kMin, "Potato Chippy", 420)),
              "68690 death 50 目标已倒地: 7th Cohort Optio (未测试)\n"
              "72421 death 50 目标已倒地: 7th Cohort Optio (未测试)\n"
              "262934 death 50 目标已倒地: Rhitahtyn sas Arvina (未测试)\n");

    // CS2 server log lines, Path of Exile and League of Legends lines in their own forms.
    const fs::path cs = root / "server.log";
    test::write(cs,
                "L 01/15/2024 - 20:31:41: \"Alice<2><[U:1:1]><CT>\" [1 2 3] killed \"Bob<3><[U:1:2]><TERRORIST>\" "
                "[4 5 6] with \"ak47\" (headshot)\n"
                "L 01/15/2024 - 20:31:44: \"Alice<2><[U:1:1]><CT>\" [1 2 3] killed \"Carl<4><[U:1:3]><TERRORIST>\" "
                "[4 5 6] with \"ak47\"\n"
                "L 01/15/2024 - 20:31:50: \"Dan<5><[U:1:4]><TERRORIST>\" [1 2 3] killed \"Alice<2><[U:1:1]><CT>\" "
                "[4 5 6] with \"glock\"\n");
    test::set_mtime_ms(cs, day + 20 * kHour + 32 * kMin);
    EXPECT_EQ(brief(parse(cs, "CS2", day + 20 * kHour + 31 * kMin + 40000, 60000, "alice", 0)),
              "1000 kill 100 精确爆头击杀: Bob (ak47)\n"
              "4000 kill 90 连杀 Double Kill! Carl (ak47)\n"
              "10000 death 0 被 Dan 用 glock 击杀\n");
    const fs::path poe = root / "Client.txt";
    test::write(poe,
                "2024/01/15 21:00:05 1 a [INFO Client 1] : You have entered The Shaper's Realm.\n"
                "2024/01/15 21:01:00 2 b [INFO Client 1] : Mira (Witch) is now level 12\n"
                "2024/01/15 21:02:00 3 c [INFO Client 1] : You have been slain.\n");
    test::set_mtime_ms(poe, day + 21 * kHour + 2 * kMin);
    EXPECT_EQ(brief(parse(poe, "poe", day + 21 * kHour, 10 * kMin, "Mira", 0)),
              "5000 flag 75 进入首领区域: The Shaper's Realm\n"
              "60000 advancement 90 角色升级！升至 12 级\n"
              "120000 death 0 玩家死亡: 被击杀\n");
    const fs::path lol = root / "r3dlog.txt";
    test::write(lol, "000001.234| ALWAYS| Game started\n000912.000| ALWAYS| Game exited: VICTORY\n");
    EXPECT_EQ(brief(parse(lol, "lol", day, 30 * kMin, "x", 0)), "1798500 flag 100 对局胜利！(未测试)\n");
}

// Key bindings: a real WoW arena log, and an input log beside the video whose key 1 and
// clicks come just before the casts of two of the player's spells.
TEST_F(Program, KeyBindingsFromTheInputLogBesideTheVideo) {
    const fs::path root = dir / "logs" / "keys";
    const fs::path log = root / "World of Warcraft/_retail_/Logs/WoWCombatLog-1.txt";
    fs::create_directories(log.parent_path());
    fs::copy_file(kData / "wow-combat-log/hunter_priest_match.txt", log);
    auto facts = wow_facts(log);
    ASSERT_FALSE(facts.empty());
    test::set_mtime_ms(log, std::stoull(facts["last"]));
    const fs::path v = video(root / "arena.mp4", 1);
    Json args = {{"logPath", log.string()}, {"baseSystemTimeMs", std::stoull(facts["base"])},
                 {"videoDurationMs", std::stoull(facts["duration"])}, {"playerName", facts["player"]},
                 {"gameType", "wow"}, {"tzOffsetMinutes", 0}};
    const Json plain = call("parse_game_combat_log", args);
    ASSERT_TRUE(plain.is_array()) << plain.dump();

    // The player's casts ("施放: X" or "... ] 施放: X", the spell after the last ": "), of
    // spells cast at least twice, each more than 700 ms from any other cast.
    auto spell_of = [](const std::string& d) {
        std::string spell = d.substr(d.rfind(": ") + 2);
        return spell.substr(0, spell.find("("));
    };
    std::vector<std::pair<std::uint64_t, std::string>> casts;
    for (const auto& e : plain) {
        const std::string d = e["description"];
        if (e["event_type"] == "spell_cast" && e.contains("is_opponent") && e["is_opponent"] == false &&
            !d.starts_with("对手") && !d.starts_with("场上") && !d.starts_with("替队友") && !d.starts_with("给队友") &&
            (d.starts_with("施放: ") || d.find("] 施放: ") != std::string::npos)) {
            casts.emplace_back(e["t_ms"].get<std::uint64_t>(), spell_of(d));
        }
    }
    std::map<std::string, std::vector<std::uint64_t>> isolated;
    for (std::size_t i = 0; i < casts.size(); ++i) {
        bool alone = true;
        for (std::size_t j = 0; j < casts.size(); ++j) {
            const auto d = casts[i].first > casts[j].first ? casts[i].first - casts[j].first : casts[j].first - casts[i].first;
            alone = alone && (i == j || d > 700);
        }
        if (alone && casts[i].first >= 200) isolated[casts[i].second].push_back(casts[i].first);
    }
    std::vector<std::string> spells;
    for (const auto& [spell, times] : isolated) {
        bool every_cast_isolated = true;
        for (const auto& c : casts) {
            if (c.second == spell) every_cast_isolated = every_cast_isolated && std::count(times.begin(), times.end(), c.first);
        }
        if (times.size() >= 2 && every_cast_isolated) spells.push_back(spell);
    }
    ASSERT_GE(spells.size(), 2u) << plain.dump();
    const std::string a = spells[0], b = spells[1];
    Json input = Json::array();
    for (auto t : isolated[a]) input.push_back({{"t", t - 100}, {"x", 0}, {"y", 0}, {"type", "keydown"}, {"key", 2}, {"mods", 0}});
    for (auto t : isolated[b]) input.push_back({{"t", t - 100}, {"x", 500}, {"y", 700}, {"type", "click"}});
    input.push_back({{"t", 5}, {"x", 0}, {"y", 0}, {"type", "keydown"}, {"key", 42}});  // Shift alone: no name
    test::write(root / "arena.velkaro_log.json", input.dump());

    args["videoPath"] = v.string();
    const Json keyed = call("parse_game_combat_log", args);
    ASSERT_TRUE(keyed.is_array()) << keyed.dump();
    ASSERT_EQ(keyed.size(), plain.size() + 1);
    // Lines by name bytes: "1" before "鼠标点".
    const std::string want = fmt::format("键位(按键与施法配对推断):1={}、鼠标点={}", a, b);
    std::size_t facts_seen = 0, keyed_a = 0, clicked_b = 0;
    for (const auto& e : keyed) {
        const std::string d = e["description"];
        if (d.starts_with("键位(")) {
            ++facts_seen;
            EXPECT_EQ(d, want);
            EXPECT_EQ(e["t_ms"], 0);
            EXPECT_EQ(e["score"], 40);
            EXPECT_EQ(e["event_type"], "situation");
        }
        if (e["event_type"] != "spell_cast" || d.find("施放: ") == std::string::npos) continue;
        const std::string spell = spell_of(d);
        keyed_a += spell == a && d.find("(按 1)") != std::string::npos;
        clicked_b += spell == b && d.find("(鼠标点)") != std::string::npos;
        EXPECT_TRUE((spell == a || spell == b) == (d.find("(按 ") != std::string::npos || d.find("(鼠标点)") != std::string::npos))
            << d;
    }
    EXPECT_EQ(facts_seen, 1u);
    EXPECT_EQ(keyed_a, isolated[a].size());
    EXPECT_EQ(clicked_b, isolated[b].size());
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
