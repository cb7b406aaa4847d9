// director_prepare through the page bridge of the real program (headless shell), on the game
// events that the program's own WoW parser makes of real arena logs, passed on as the pages
// pass them; checked against an independent computation of the window rules.
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "director/prepare/prepare.h"
#include "director/rules/quest_lines.h"
#include "platform/process.h"
#include "util/json.h"
#include "director/support/wow_log_bridge.h"

namespace velkaro::director {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::as_page_events;
using test::log_facts;
const fs::path kLogs = test::kWowLogs;

struct Bridge : test::WowLogBridge {};

struct Pick {
    std::string type;
    double t;
    double w;
    std::string role;
    bool operator==(const Pick&) const = default;
};

// The window rules, computed apart from the pass.
std::vector<Pick> expected_picks(const Json& events, double beat) {
    const double span = std::max(beat, 1.0);
    std::map<long long, std::vector<const Json*>> windows;
    for (const auto& e : events) windows[static_cast<long long>(std::floor(e["t"].get<double>() / span))].push_back(&e);
    auto weight = [](const Json& e) {
        const std::string type = e["type"];
        const double score = e.contains("score") && e["score"].is_number() ? e["score"].get<double>() : 0;
        return type == "death" ? 100.0 : type == "kill" ? std::max(score, 90.0) : score;
    };
    auto is_key = [](const Json& e) {
        RawGameEvent r;
        r.type = e["type"];
        r.desc = e["desc"];
        return is_key_game_event(r);
    };
    std::vector<Pick> picks;
    for (auto& [index, list] : windows) {
        std::vector<const Json*> keys, others;
        for (const Json* e : list) (is_key(*e) ? keys : others).push_back(e);
        std::erase_if(others, [&](const Json* e) { return weight(*e) < 15; });
        std::stable_sort(keys.begin(), keys.end(), [&](auto a, auto b) { return weight(*a) > weight(*b); });
        std::stable_sort(others.begin(), others.end(), [&](auto a, auto b) {
            if (weight(*a) != weight(*b)) return weight(*a) > weight(*b);
            return (*a)["t"].template get<double>() < (*b)["t"].template get<double>();  // self is 0 for all
        });
        std::vector<const Json*> all = keys;
        all.insert(all.end(), others.begin(), others.end());
        const std::size_t take = std::max<std::size_t>(keys.size(), 2);
        for (std::size_t i = 0; i < all.size() && i < take; ++i)
            picks.push_back({(*all[i])["type"], (*all[i])["t"], weight(*all[i]), i == 0 ? "primary" : "secondary"});
    }
    std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) {
        if (a.t != b.t) return a.t < b.t;
        return a.w > b.w;
    });
    return picks;
}

TEST_F(Bridge, ArenaLogsThroughTheParserAndThePreparation) {
    std::size_t logs_with_events = 0, zones_moved = 0, moved_seen = 0;
    for (const char* name : {"3v3_tww_1120_reduced.txt", "hunter_priest_match.txt", "shuffle_reloads.txt", "classic_matches.txt", "beta.txt"}) {
        ASSERT_TRUE(log_facts(kLogs / name).contains("base")) << name;
        // Laid out as the client writes it, the file's time at the log's last line.
        double duration = 0;
        const Json parsed = parse_real_log(name, duration);
        ASSERT_TRUE(parsed.is_array()) << name << ": " << parsed.dump().substr(0, 300);
        if (parsed.empty()) continue;
        ++logs_with_events;
        // A call's arguments travel on the page tool's command line: a long log's events are
        // cut to the first ones that fit in one argument.
        Json events = as_page_events(parsed);
        while (events.dump().size() > 100000) events.erase(events.size() - 1);

        for (double beat : {4.0, 0.5}) {
            const Json reply = call("director_prepare", {{"payload", {{"gameEventsRaw", events}, {"beatSec", beat}, {"outDuration", 3600}}}});
            ASSERT_TRUE(reply.is_object() && reply.contains("gameEvents")) << name << ": " << reply.dump().substr(0, 300);
            const Json& got = reply["gameEvents"];
            EXPECT_EQ(reply["arbitratedCount"], got.size());
            std::vector<Pick> picks;
            for (const auto& g : got) picks.push_back({g["type"], g["t"], g["w"], g["role"]});
            EXPECT_EQ(picks.size(), expected_picks(events, beat).size()) << name << " beat " << beat;
            EXPECT_TRUE(picks == expected_picks(events, beat)) << name << " beat " << beat;
            std::size_t kills_in = 0, kills_out = 0;
            for (const auto& e : events) kills_in += e["type"] == "kill" || e["type"] == "death";
            for (const auto& g : got) kills_out += g["type"] == "kill" || g["type"] == "death";
            EXPECT_EQ(kills_in, kills_out) << name;
            // Extra keys of the parser's events come through in their order, before w and role.
            for (const auto& g : got) {
                std::vector<std::string> keys;
                for (auto it = g.begin(); it != g.end(); ++it) keys.push_back(it.key());
                ASSERT_GE(keys.size(), 6u);
                EXPECT_EQ(keys[0], "t");
                EXPECT_EQ(keys[keys.size() - 2], "w");
                EXPECT_EQ(keys.back(), "role");
            }
        }

        // Zone entries move to the first sighting of the zone name on screen.
        Json zones = Json::array();
        std::vector<double> want_moved;
        for (const auto& e : events) {
            const std::string desc = e["desc"];
            const std::string marker = std::string(zone_marker()) + ":";
            if (!desc.starts_with(marker)) continue;
            zones.push_back({{"t", e["t"].get<double>() + 5.25}, {"text", "Now entering " + desc.substr(marker.size())}});
            want_moved.push_back(std::round((e["t"].get<double>() + 5.75) * 10) / 10);
        }
        if (zones.empty()) continue;
        const Json reply = call("director_prepare", {{"payload", {{"gameEventsRaw", events}, {"zoneScenes", zones}, {"beatSec", 4}, {"outDuration", 3600}}}});
        ASSERT_TRUE(reply.contains("zoneMoved")) << reply.dump().substr(0, 300);
        EXPECT_EQ(reply["zoneMoved"].get<std::size_t>() + reply["zoneUnseen"].get<std::size_t>(), want_moved.size()) << name;
        zones_moved += reply["zoneMoved"].get<std::size_t>();
        for (const auto& g : reply["gameEvents"]) {
            const std::string desc = g["desc"];
            if (g["type"] != "situation" || desc.starts_with(std::string(zone_marker()) + ":")) continue;
            if (std::ranges::find(want_moved, g["t"].get<double>()) != want_moved.end()) ++moved_seen;
        }
    }
    EXPECT_GE(logs_with_events, 2u);
    EXPECT_GE(zones_moved, 3u);
    EXPECT_GE(moved_seen, 1u);  // a moved zone entry kept by its window, at its new time
}

TEST_F(Bridge, BadPayloadsGetTheCommandsTexts) {
    EXPECT_EQ(call("director_prepare", {{"payload", Json::object()}})["error"].get<std::string>().find(
                  "director_prepare: bad payload: missing field `beatSec`") != std::string::npos,
              true);
    EXPECT_NE(call("director_objective_state", {{"payload", Json::object()}})["error"].get<std::string>().find(
                  "director_objective_state: at"),
              std::string::npos);
    const Json fit = call("director_fit_slots", {{"payload", {{"segments", Json::array()}, {"outDur", 10}, {"cpsCjk", 4}, {"cpsLatin", 3}}}});
    EXPECT_EQ(fit.dump(), R"({"segments":[],"merged":0,"overlong":[]})");
    const Json prompt = call("director_overlong_prompt", {{"payload", {{"segments", Json::array({{{"tStart", 0}, {"tEnd", 1}, {"narration", "a b c d e f g h"}}})},
                                                                       {"idxs", {0}}, {"outDur", 1}, {"cpsCjk", 4}, {"cpsLatin", 3}, {"unit", "words"}}}});
    ASSERT_TRUE(prompt.contains("prompt")) << prompt.dump();
    EXPECT_NE(prompt["prompt"].get<std::string>().find("[0] max 6 words — currently: a b c d e f g h — its slot: 0.0–1.0 s"), std::string::npos)
        << prompt.dump();
    EXPECT_NE(prompt["retrySuffix"].get<std::string>().find("words"), std::string::npos);
}

}  // namespace
}  // namespace velkaro::director
