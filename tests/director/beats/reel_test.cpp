// Highlight reel: selection, agent passes and shot shaping as tables of the edge cases.
#include "director/beats/reel.h"

#include <cmath>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace velkaro::director {
namespace {

Json beat(double s, double e, double score, int clicks = 3, Json extra = Json::object()) {
    Json b = {{"start", s}, {"end", e}, {"score", score}, {"clicks", clicks}, {"keys", 0}};
    for (auto it = extra.begin(); it != extra.end(); ++it) b[it.key()] = it.value();
    return b;
}
Json result_of(Json beats, const char* source = "telemetry", double duration = 100) {
    return {{"source", source}, {"video", {{"duration", duration}}}, {"beats", std::move(beats)}};
}
std::string pairs_text(const std::vector<TimePair>& v) {
    std::string s;
    for (auto [a, b] : v) s += fmt::format("[{:.2f},{:.2f}]", a, b);
    return s;
}
std::string run(const Json& r, double target, std::vector<ReelUserEvent> ev = {}, std::vector<SpeedRange> sp = {},
                double reserve = 0) {
    auto out = select_highlight_reel(r, target, reserve, ev, clean_speed_ranges(sp));
    return out ? pairs_text(out->segments) : "error: " + out.error().message;
}

TEST(ReelSelection, BeatReadingAndMarks) {
    struct Case {
        const char* name;
        Json result;
        double target;
        std::vector<ReelUserEvent> events;
        std::string want;
    };
    const Case cases[] = {
        {"idle, short and score-less beats are ignored; integer times read",
         result_of({beat(0, 5, 1, 3, {{"idle", true}}), beat(10, 10.7, 1), Json{{"start", 20}, {"end", 30}},
                    Json{{"start", 40}, {"end", 45}, {"score", 1}, {"clicks", 2}}}),
         100, {}, "[40.00,45.00]"},
        {"nothing usable", result_of({beat(0, 5, 1, 3, {{"idle", true}})}), 100, {}, "error: no span of work to use (is the whole recording idle?)"},
        {"not an array", result_of(Json("x")), 100, {}, "error: no span of work to use (is the whole recording idle?)"},
        {"only prep beats", result_of({beat(0, 2, 1, 0)}), 100, {}, "error: no span of work to use (is the whole recording idle?)"},
        {"skips cover everything", result_of({beat(10, 12, 1)}), 100, {{"skip", 10.9, 9.1, 0}},
         "error: the spans marked to skip cover every usable span"},
        {"a skip covering exactly half keeps the beat", result_of({beat(10, 14, 1)}), 100, {{"away", 12, 8, 0}},
         "[9.50,12.00]"},
        {"a point skip is one second wide", result_of({beat(9.6, 10.4, 1), beat(20, 25, 1)}), 100, {{"skip", 10, 0, 0}},
         "[20.00,25.00]"},
        // 2.0 s without clicks or keys is a lead-in of the beat after it (telemetry only)
        {"derived prep travels with its beat", result_of({beat(3, 5, 1, 0), beat(5.005, 9, 1)}), 100, {}, "[3.00,9.00]"},
        {"explicit prep is kept", result_of({beat(3, 8, 1, 4, {{"prep", true}}), beat(8, 12, 1)}), 100, {}, "[3.00,12.00]"},
        {"other sources derive no prep", result_of({beat(3, 5, 1, 0)}, "scene"), 100, {}, "[3.00,5.50]"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.result, c.target, c.events), c.want) << c.name;
}

TEST(ReelSelection, BudgetAndBoosts) {
    // Output lengths 8 (score 5), 9 (score 7), 6 (score 7, later), target 20: 9, then 6, then 8.
    const Json r = result_of({beat(0, 8, 5), beat(20, 29, 7), beat(40, 46, 7)});
    auto out = select_highlight_reel(r, 20, 0, {}, {});
    ASSERT_TRUE(out);
    EXPECT_EQ(pairs_text(out->segments), "[0.00,8.00][20.00,29.00][40.00,46.00]");
    EXPECT_EQ(out->work_total, 23);
    EXPECT_EQ(run(r, 15), "[20.00,29.00][40.00,46.00]");
    // A highlight 0.1 s after a beat's end makes it a must-keep span (x10); an issue mark then has no effect.
    EXPECT_EQ(run(r, 9, {{"highlight", 8.1, 0, 0}, {"issue", 4, 0, 0}}), "[0.00,8.00][20.00,29.00]");
    EXPECT_EQ(run(r, 9, {{"issue", 25, 0, 0}}), "[0.00,8.00][40.00,46.00]");
    EXPECT_EQ(run(r, 9, {{"pending", 3, 0, 0}}), "[0.00,8.00][20.00,29.00]");
    // Everything fits: every work beat, whatever its score.
    EXPECT_EQ(run(r, 30), "[0.00,8.00][20.00,29.00][40.00,46.00]");
    // Output seconds: a speed range covering the middle beat boosts it (x1.6) and halves it: 4.5 + 6 fill 10.
    EXPECT_EQ(run(r, 10, {}, {{19, 30, 2}}), "[20.00,29.00][40.00,46.00]");
}

TEST(ReelSelection, BareBeats) {
    test::LogCapture log("ai_director");
    EXPECT_EQ(run(result_of({beat(1, 2.2, 1, 1), beat(10, 11.2, 1, 1)}), 100), "[1.00,3.50][10.00,12.50]");
    EXPECT_TRUE(log.contains("the recording holds bare beats only (2)"));
    const Json mixed = result_of({beat(20, 25, 1), beat(1, 2, 1, 1), beat(40, 41, 1, 1), beat(60, 61, 1, 1)});
    EXPECT_EQ(run(mixed, 100, {{"highlight", 40.5, 0, 0}, {"issue", 60.5, 0, 0}}), "[20.00,25.00][40.00,42.50]");
    EXPECT_TRUE(log.contains("3 bare beats (one action, ≤1.3s, nothing around): 2 left out, 1 kept as marked"));
    EXPECT_EQ(run(mixed, 100, {}, {{0.5, 2.5, 2}}), "[1.00,3.50][20.00,25.00]");
}

TEST(ReelSelection, OutputLength) {
    EXPECT_DOUBLE_EQ(output_length(5, 15, {}), 10);
    EXPECT_DOUBLE_EQ(output_length(5, 15, {{0, 10, 2}}), 7.5);
    EXPECT_DOUBLE_EQ(output_length(5, 15, {{0, 10, 2}, {12, 14, 0.5}}), 9.5);
    EXPECT_DOUBLE_EQ(output_length(0, 4, {{1, 2, 0.01}}), 3 + 1 / 0.05);
    const auto cleaned = clean_speed_ranges({{5, 6, 1.005}, {7, 8, 0.04}, {9, 9, 2}, {4, 3, 2}, {3, 4, 2}, {1, 2, 0.5}});
    ASSERT_EQ(cleaned.size(), 2u);
    EXPECT_EQ(cleaned[0].start, 1);
    EXPECT_EQ(cleaned[1].start, 3);
}

TEST(ShotShaping, Cases) {
    struct Case {
        const char* name;
        std::vector<TimePair> chosen;
        ShotContext ctx;
        std::string want;
    };
    const Case cases[] = {
        {"lead-in closes a tiny gap", {{4.005, 9}}, {{{3, 4}}, {}, {}, {}, 100}, "[3.00,9.00]"},
        {"a lead-in 0.02 s away is not attached", {{4.02, 9}}, {{{3, 4}}, {}, {}, {}, 100}, "[4.02,9.00]"},
        {"first join", {{14.8, 20}, {10, 14}}, {{}, {}, {}, {}, 100}, "[10.00,20.00]"},
        {"a chapter in the gap keeps shots apart", {{10, 14}, {14.8, 20}}, {{}, {}, {14.5}, {}, 100}, "[10.00,14.00][14.80,20.00]"},
        {"a chapter at the next start separates", {{10, 14}, {14.8, 20}}, {{}, {}, {14.8}, {}, 100}, "[10.00,14.00][14.80,20.00]"},
        {"a chapter at the last end does not", {{10, 14}, {14.8, 20}}, {{}, {}, {14.0}, {}, 100}, "[10.00,20.00]"},
        {"a short side joins across a chapter", {{12.5, 14}, {14.8, 20}}, {{}, {}, {14.5}, {}, 100}, "[12.50,20.00]"},
        {"short shot grows after", {{30, 31.5}}, {{}, {}, {}, {}, 100}, "[30.00,32.50]"},
        {"then before at the source end", {{30, 31.5}}, {{}, {}, {}, {}, 31.8}, "[29.30,31.80]"},
        {"unknown duration does not stop growth", {{30, 31.5}}, {{}, {}, {}, {}, 0}, "[30.00,32.50]"},
        {"skip cut and growth away from it", {{38, 52}}, {{}, {{40, 50}}, {}, {}, 100}, "[37.50,40.00][50.00,52.50]"},
        {"second join over a chapter-split pair", {{10, 12.5}, {13.5, 20}, {50, 51}}, {{}, {}, {13}, {}, 100},
         "[10.00,20.00][50.00,52.50]"},
        {"a skip in the gap stops the second join", {{10, 12.5}, {13.5, 20}, {50, 51}}, {{}, {{12.8, 13.2}}, {13}, {}, 100},
         "[10.00,12.50][13.50,20.00][50.00,52.50]"},
        {"long shots 1.4 s apart stay apart", {{10, 13}, {14.4, 20}, {50, 51}}, {{}, {}, {14}, {}, 100},
         "[10.00,13.00][14.40,20.00][50.00,52.50]"},
        {"a squeezed fragment is dropped", {{10, 20}, {30, 33}}, {{}, {{0, 30.5}, {31.5, 40}}, {}, {}, 100}, "[30.50,31.50]"},
        {"a fragment and a long shot", {{10, 20}, {30.5, 31.5}, {60, 70}}, {{}, {{25, 30.5}, {31.5, 40}}, {}, {}, 100},
         "[10.00,20.00][60.00,70.00]"},
        {"a highlight saves a fragment", {{10, 20}, {30.5, 31.5}}, {{}, {{25, 30.5}, {31.5, 40}}, {}, {31.6}, 100},
         "[10.00,20.00][30.50,31.50]"},
    };
    for (const auto& c : cases) EXPECT_EQ(pairs_text(shape_shots(c.chosen, c.ctx)), c.want) << c.name;
    EXPECT_EQ(cut_ranges({{9.5, 12}}, {10, 11}), (std::vector<TimePair>{{11, 12}}));
    EXPECT_EQ(cut_ranges({{9.5, 10}}, {11, 12}), (std::vector<TimePair>{{9.5, 10}}));
}

TEST(ReelAgent, TwoPassSelection) {
    auto agent = [](double s, double e, double score, Json cores) {
        Json b = beat(s, e, score, 3, {{"agent", true}});
        if (!cores.is_null()) b["agentCores"] = std::move(cores);
        return b;
    };
    struct Case {
        const char* name;
        Json beats;
        double target, reserve;
        std::vector<ReelUserEvent> events;
        std::string want;
    };
    const Json two_cores = agent(0, 30, 0.5, Json::parse("[[5,8],[20,23]]"));
    const Case cases[] = {
        {"a chapter-held agent beat gives its cores", {two_cores, beat(40, 100, 0.4)}, 10, 0, {{"chapter", 10, 0, 0}},
         "[5.00,8.00][20.00,23.00][40.00,100.00]"},
        {"a highlight keeps it whole", {two_cores, beat(40, 100, 0.4)}, 10, 0, {{"highlight", 10, 0, 0}}, "[0.00,30.00]"},
        {"cores cut away keep it whole", {two_cores, beat(40, 100, 0.4)}, 10, 0,
         {{"chapter", 10, 0, 0}, {"skip", 4, 5, 0}, {"skip", 19, 5, 0}}, "[0.00,4.00][9.00,19.00][24.00,30.00]"},
        {"the second pass grows a core forward", {agent(0, 60, 0.9, Json::parse("[[10,12]]")), beat(70, 75, 0.1)}, 10, 0, {},
         "[10.00,15.00][70.00,75.00]"},
        {"the card reserve holds it back", {agent(0, 60, 0.9, Json::parse("[[10,12]]")), beat(70, 75, 0.1)}, 10, 2, {},
         "[10.00,13.00][70.00,75.00]"},
        {"a reserve above the target leaves no second pass", {agent(0, 60, 0.9, Json::parse("[[10,12]]")), beat(70, 75, 0.1)}, 10,
         20, {}, "[10.00,12.50][70.00,75.00]"},
        {"a lone candidate of 6 s with 2 s left is passed over", {agent(0, 6, 0.9, nullptr), beat(10, 18, 0.5)}, 10, 0, {},
         "[10.00,18.00]"},
        {"with 4 s left its tail is taken", {agent(0, 6, 0.9, nullptr), beat(10, 18, 0.5)}, 12, 0, {}, "[2.00,6.00][10.00,18.00]"},
        {"malformed cores are skipped", {agent(0, 30, 0.9, Json::parse(R"([[3],["a",4],[1,2.5,"x"]])")), beat(40, 50, 0.1)}, 1.5,
         5, {}, "[1.00,3.50]"},
    };
    for (const auto& c : cases) {
        const Json r = result_of(c.beats);
        auto out = select_highlight_reel(r, c.target, c.reserve, c.events, {});
        ASSERT_TRUE(out) << c.name << ": " << out.error().message;
        EXPECT_EQ(pairs_text(out->segments), c.want) << c.name;
    }
}

TEST(ReelWindow, ClipsToTheWindow) {
    const Json r = result_of({beat(5, 15, 1), beat(18, 30, 2), beat(35, 60, 3)});
    auto out = select_reel_in_window(r, 100, 0, {}, {}, 10, 40);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(pairs_text(out->segments), "[10.00,15.00][18.00,30.00][35.00,40.00]");
    EXPECT_DOUBLE_EQ(out->kept, 22);
    for (auto [a, b] : out->segments) EXPECT_TRUE(a >= 10 && b <= 40 && b - a >= 0.3);
    const Json reply = reel_reply(*out, 45, r);
    EXPECT_EQ(reply["beats"], r["beats"]);
    EXPECT_EQ(reply.begin().key(), "schemaVersion");
    ReelResult odd{{{12.345, 18.2}}, 5.855, 1.0 / 3, 99.123456};
    const Json j = reel_reply(odd, 30, r);
    EXPECT_EQ(j["segments"].dump(), "[[12.35,18.2]]");
    EXPECT_EQ(j["sourceDuration"], 99.123456);
    EXPECT_EQ(j["keptDuration"], 5.86);
    EXPECT_EQ(j["workTotal"], 0.33);
}

TEST(ReelRecords, ReadersAndMessages) {
    struct Case {
        const char* text;
        std::string error;
    };
    const Case events[] = {
        {R"([1, 0, "skip", 0])", ""},
        {R"([1, 0, "skip"])", "invalid length 3, expected tuple struct ReelUserEvent with 4 elements"},
        {R"([1, 0, "skip", 0, 5])", "invalid length 5, expected fewer elements in array"},
        {R"([1, 0, 3, 0])", "invalid type: integer `3`, expected a string"},
        {R"({"t":1})", "invalid type: map, expected tuple struct ReelUserEvent"},
    };
    for (const auto& c : events) {
        auto r = read_reel_user_event(Json::parse(c.text));
        EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.text;
    }
    const Case speeds[] = {
        {R"([1, 2, 0.5])", ""},
        {R"([1, 2])", "invalid length 2, expected tuple struct SpeedRange with 3 elements"},
        {R"([1, "2", 1])", "invalid type: string \"2\", expected f64"},
    };
    for (const auto& c : speeds) {
        auto r = read_speed_range(Json::parse(c.text));
        EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.text;
    }
}

}  // namespace
}  // namespace velkaro::director
