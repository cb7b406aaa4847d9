// The story-beat commands through the page bridge of the real program (headless shell), on
// the own casts and kills that the program's WoW parser reads from real logs.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "director/beat_story/beat_sheet.h"
#include "director/beat_story/records.h"
#include "director/support/wow_log_bridge.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

struct Bridge : test::WowLogBridge {};

// The spell of a cast line: after "施放: ", up to the first "(", "【" or "（", without spaces.
std::string cast_name(const std::string& desc) {
    std::string rest = desc.substr(std::string("施放: ").size());
    for (const char* stop : {"(", "【", "（"}) rest = rest.substr(0, rest.find(stop));
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
    return rest;
}

// The parser's events of one real log, as the pages pass them on, and the film length.
Json parsed_log_events(const char* name, double& duration) {
    const Json parsed = Bridge::parse_real_log(name, duration);
    return parsed.is_array() ? test::as_page_events(parsed) : Json::array();
}

TEST_F(Bridge, BeatSheetOnOwnCastsAndKillsOfRealLogs) {
    std::size_t logs = 0;
    for (const char* name : {"hunter_priest_match.txt", "3v3_tww_1120_reduced.txt", "classic_matches.txt"}) {
        double duration = 0;
        const Json events = parsed_log_events(name, duration);
        // The log owner's casts ("施放: <spell>") as the page's [time, text] pairs, and the kills.
        Json casts = Json::array(), kept = Json::array();
        std::map<std::string, int> per_spell;
        std::map<std::string, std::set<double>> spell_times;
        std::size_t kills = 0;
        for (const auto& e : events) {
            const std::string desc = e.value("desc", "");
            if (e["type"] == "spell_cast" && desc.starts_with("施放: ")) {
                casts.push_back({e["t"], desc});
                ++per_spell[cast_name(desc)];
                spell_times[cast_name(desc)].insert(e["t"].get<double>());
            }
            if (e["type"] == "kill") {
                ++kills;
                kept.push_back(e);
            }
        }
        if (casts.size() < 4) continue;
        ++logs;
        const double out_dur = std::round(duration);
        const double mid = std::round(out_dur / 2);
        const Json projected = {{"gameEvents", kept},
                                {"moving", {{mid, mid + 20}}},
                                {"visualNotes", {{{"t", 5}, {"note", "竞技场入口"}}}},
                                {"scenes", {{{"t", 3}, {"text", "你获得了成就[竞技场新手]！"}}}}};
        const Json payload = {{"projected", projected}, {"outDur", out_dur}, {"ownCasts", casts}};
        const Json reply = call("director_beat_sheet", {{"payload", payload}});
        ASSERT_TRUE(reply.is_object() && reply.contains("beats")) << name << ": " << reply.dump().substr(0, 300);

        // The reply is the sheet the builder makes of the same inputs, keys in their order.
        std::vector<std::pair<double, std::string>> own;
        for (const auto& c : casts) own.emplace_back(c[0].get<double>(), c[1].get<std::string>());
        const Sheet want = build_beat_sheet(projected, {{3, "你获得了成就[竞技场新手]！"}}, own, out_dur);
        auto got = read_sheet(reply);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_TRUE(*got == want) << name << ": " << reply.dump().substr(0, 600);
        EXPECT_EQ(reply.begin().key(), "outDur");

        // What the steps say, checked against the log itself.
        // The most cast spell (ties: the greater name) is the activity when it has four distinct times.
        const auto top = std::max_element(per_spell.begin(), per_spell.end(), [](const auto& a, const auto& b) {
            return a.second < b.second || (a.second == b.second && a.first < b.first);
        });
        EXPECT_EQ(got->activity.has_value(), spell_times[top->first].size() >= 4) << name;
        if (got->activity) {
            EXPECT_EQ(got->activity->spell, top->first) << name;
            EXPECT_EQ(got->activity->first, *spell_times[top->first].begin()) << name;
            EXPECT_EQ(got->applicable, kills == 0) << name;
            if (kills) EXPECT_NE(got->why.find(" " + std::to_string(kills) + " "), std::string::npos) << got->why;
        } else {
            EXPECT_FALSE(got->applicable);
            EXPECT_FALSE(got->why.empty());
        }
        EXPECT_EQ(got->ride_max, 3u);
        EXPECT_EQ(got->stretches.size(), got->beats.size());
        EXPECT_EQ(got->beats.front().kinds.front(), "open");
        EXPECT_EQ(got->achievements, (std::vector<TimedLabel>{{"竞技场新手", 3}}));
        EXPECT_EQ(got->visual_notes, (std::vector<TimedNote>{{5, "竞技场入口"}}));
        for (std::size_t i = 0; i + 1 < got->beats.size(); ++i) {
            EXPECT_GE(got->beats[i + 1].t - got->beats[i].t, 1.5 - 1e-9) << name;
            EXPECT_EQ(got->stretches[i].t1, got->beats[i + 1].t);
        }
        // rideFrom: a ride starting in the second half that runs to 30 s before the end or later.
        EXPECT_EQ(got->ride_from.has_value(), mid + 20 >= out_dur - 30 && mid >= 0.5 * out_dur) << name;
    }
    EXPECT_GE(logs, 1u);
}

TEST_F(Bridge, FishingRunAndBadRequests) {
    // Fishing for ten minutes: a cast every 18 to 25 s, a loot line after some of them.
    Json casts = Json::array(), scenes = Json::array();
    double t = 12;
    for (int i = 0; i < 20; ++i, t += 18 + (i % 3) * 3.5) {
        casts.push_back({t, "施放: 钓鱼"});
        if (i % 4 == 1) scenes.push_back({{"t", t + 9}, {"text", "你获得了物品：[鲈鱼]"}});
    }
    scenes.push_back({{"t", 100}, {"text", "你的钓鱼技能提高到了 75。"}});
    scenes.push_back({{"t", 300}, {"text", "鱼上钩了"}});
    const Json payload = {{"outDur", 600}, {"ownCasts", casts}, {"scenesRaw", scenes}};
    const Json sheet = call("director_beat_sheet", {{"payload", {{"payload", payload}}}});
    ASSERT_TRUE(sheet.is_object()) << sheet.dump().substr(0, 300);
    EXPECT_EQ(sheet, call("director_beat_sheet", {{"payload", payload}}));
    EXPECT_EQ(sheet["fishing"], true);
    EXPECT_EQ(sheet["applicable"], true);
    EXPECT_EQ(sheet["activity"]["spell"], "钓鱼");
    EXPECT_EQ(sheet["catches"].size(), 5u);
    EXPECT_EQ(sheet["skillName"], "钓鱼");
    EXPECT_GE(sheet["visible"].size(), 2u);  // the catch text and the fishing fact
    bool stop = false;
    for (const auto& b : sheet["beats"])
        for (const auto& k : b["kinds"]) stop = stop || k == "stop";
    EXPECT_TRUE(stop);

    // The prompts of the sheet.
    const Json writer = call("director_beat_writer_prompt", {{"payload", {{"sheet", sheet}, {"lang", "zh"}, {"cps", 4.25}}}});
    ASSERT_TRUE(writer.is_string()) << writer.dump().substr(0, 300);
    EXPECT_NE(writer.get<std::string>().find("#1 ["), std::string::npos);
    EXPECT_NE(writer.get<std::string>().find("4.3"), std::string::npos);
    EXPECT_EQ(writer.get<std::string>().find("{{"), std::string::npos);

    // A reply as a model writes it: prose, a fenced object, decorated slot numbers.
    const std::string raw = "Here is the script:\n```json\n{\"title\": \"湖边\", \"intent\": \"等鱼\", \"lines\": ["
                            "{\"beat\": \"#0\", \"text\": \"又来湖边了。\"}, {\"stretch\": \"S1\", \"text\": \"浮漂一动不动\"}]}\n```";
    const Json check = call("director_beat_check", {{"payload", {{"sheet", sheet}, {"raw", raw}, {"cps", 4}}}});
    ASSERT_TRUE(check.is_object()) << check.dump().substr(0, 300);
    std::vector<std::string> keys;
    for (auto it = check.begin(); it != check.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "intent", "lines", "placed", "score", "programScore", "facts", "styles",
                                              "invented", "coverage", "critic", "criticFailed", "issues"}));
    EXPECT_EQ(check["title"], "湖边");
    EXPECT_EQ(check["lines"], Json::parse(R"([{"beat":0,"text":"又来湖边了。"},{"stretch":1,"text":"浮漂一动不动"}])"));
    EXPECT_TRUE(check["score"].is_number_float());
    const Json compare = call("director_beat_compare", {{"payload", {{"prev", check}, {"next", check}}}});
    EXPECT_EQ(compare, Json::parse(R"({"accept":false,"fixed":0.0,"regress":0.0})"));
    const Json finalized = call("director_beat_finalize", {{"payload", {{"sheet", sheet}, {"lines", check["lines"]}, {"title", "湖边"}}}});
    ASSERT_TRUE(finalized.is_object()) << finalized.dump().substr(0, 300);
    EXPECT_EQ(finalized["title"], "湖边");
    EXPECT_FALSE(finalized["segments"].empty());
    EXPECT_TRUE(finalized["log"].is_array());
    const Json no_script = call("director_beat_check", {{"payload", {{"sheet", sheet}, {"raw", "no JSON here"}}}});
    EXPECT_TRUE(no_script.contains("error")) << no_script.dump();

    struct Bad {
        const char* command;
        Json payload;
        std::string want;
    } bad[] = {
        {"director_beat_sheet", {{"outDur", "60"}}, "director_beat_sheet: outDur"},
        {"director_beat_writer_prompt", {{"brief", "x"}}, "sheet: invalid type: null, expected struct Sheet"},
        {"director_beat_critic_prompt", {{"sheet", sheet}}, "lines: invalid type: null, expected a sequence"},
        {"director_beat_revise_prompt", {{"sheet", {{"outDur", 1}}}}, "sheet: missing field `beats`"},
        {"director_beat_finalize", {{"sheet", sheet}, {"lines", {{{"beat", -1}, {"text", "x"}}}}}, "lines: invalid value: integer `-1`, expected u64"},
    };
    for (const auto& b : bad) {
        const Json r = call(b.command, {{"payload", b.payload}});
        ASSERT_TRUE(r.contains("error")) << b.command << ": " << r.dump().substr(0, 300);
        EXPECT_EQ(r["error"], b.want) << b.command;
    }

    // Many at once answer as one at a time.
    const Json one = call("director_beat_sheet", {{"payload", payload}});
    std::vector<std::future<Json>> runs;
    for (int i = 0; i < 6; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return call("director_beat_sheet", {{"payload", payload}}); }));
    for (auto& r : runs) EXPECT_EQ(r.get(), one);
}

}  // namespace
}  // namespace velkaro::director
