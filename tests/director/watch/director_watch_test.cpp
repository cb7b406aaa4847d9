#include "director/watch/director_watch.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

std::vector<std::pair<double, double>> pairs(const std::vector<WatchSpan>& s) {
    std::vector<std::pair<double, double>> out;
    for (const auto& x : s) out.emplace_back(x.start, x.end);
    return out;
}

TEST(WatchSpans, ReadNormalizeAndFrames) {
    const Json raw = Json::parse(R"([[10, 5], [0, 2], [1.5, 4], ["3", 9], [7], "x", [20, 20.2, 99]])");
    auto spans = read_watch_spans(raw);
    EXPECT_EQ(spans.size(), 4u);
    EXPECT_TRUE(read_watch_spans(Json::object()).empty());

    struct Case {
        const char* name;
        std::vector<WatchSpan> in;
        double cap;
        std::vector<std::pair<double, double>> want;
        bool truncated;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {"merge and drop", spans, 3600, {{0, 4}}, false},
        {"negative start", {{-5, 2}, {-5, -1}}, 3600, {{0, 2}}, false},
        {"touching merge", {{0.2, 0.4}, {0, 0.2}}, 3600, {{0, 0.4}}, false},
        {"too short", {{0, 0.25}}, 3600, {}, false},
        {"not finite", {{0, inf}, {std::nan(""), 3}}, 3600, {}, false},
        {"cap cuts", {{3500, 5000}, {0, 3000}}, 3600, {{0, 3000}, {3500, 4100}}, true},
        {"exactly the cap", {{0, 3000}, {3100, 3700}}, 3600, {{0, 3000}, {3100, 3700}}, false},
        {"one after the cap", {{0, 3000}, {3100, 3700}, {4000, 4001}}, 3600, {{0, 3000}, {3100, 3700}}, true},
    };
    for (const auto& c : cases) {
        const auto n = normalize_watch_spans(c.in, c.cap);
        EXPECT_EQ(pairs(n.spans), c.want) << c.name;
        EXPECT_EQ(n.truncated, c.truncated) << c.name;
    }
    EXPECT_EQ(watch_frame_times({{0, 4}}), (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(watch_frame_times({{3.2, 5.0}, {5.5, 7.0}, {12.4, 12.9}}), (std::vector<double>{4, 6}));
}

TEST(WatchNotes, ParseAnswers) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<double, std::string>> want;
    };
    const std::vector<Case> cases = {
        {"prose around, text time", R"(Sure! {"notes": [{"t": "3.5", "note": "  two words  "}, {"t": 1, "note": ""}]} bye)",
         {{3.5, "two words"}}},
        {"empty notes wins", R"({"notes": [], "other": [{"t": 1, "note": "x"}]})", {}},
        {"fenced", "```json\n{\"notes\": [{\"t\": 2, \"note\": \"b\"}, {\"t\": 1, \"note\": \"a\"}]}\n```",
         {{1, "a"}, {2, "b"}}},
        {"cut off", R"({"notes": [{"t": 1, "note": "a"}, {"t": 2, "note": "b"}, {"t": 3, "no)", {{1, "a"}, {2, "b"}}},
        // Only flat objects after the first "[" are read: the second answer's note sits inside an
        // object that does not parse.
        {"two objects", R"({"notes": [{"t": 5, "note": "e"}]} {"notes": [{"t": 4, "note": "d"}]})", {{5, "e"}}},
        {"no bracket", R"(nothing {"t": 1, "note": "a"} here)", {}},
        {"bad times", R"([{"t": "x", "note": "a"}, {"t": null, "note": "b"}, {"note": "c"}, {"t": "1e1", "note": "d"}])",
         {{10, "d"}}},
        {"equal times keep order", R"({"notes": [{"t": 2, "note": "first"}, {"t": 2, "note": "second"}, {"t": 1, "note": "z"}]})",
         {{1, "z"}, {2, "first"}, {2, "second"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<double, std::string>> got;
        for (const auto& n : parse_watch_notes(c.text)) got.emplace_back(n.t, n.note);
        EXPECT_EQ(got, c.want) << c.name;
    }
    for (const std::size_t n : {300u, 151u}) {
        Json notes = Json::array();
        for (std::size_t i = 0; i < n; ++i) notes.push_back({{"t", i}, {"note", std::to_string(i)}});
        const auto thin = parse_watch_notes(Json{{"notes", notes}}.dump());
        ASSERT_EQ(thin.size(), 150u);
        EXPECT_EQ(thin[0].note, "0");
        EXPECT_EQ(thin[1].note, n == 300 ? "2" : "1");
        EXPECT_EQ(thin[149].note, n == 300 ? "298" : "149");
    }
}

TEST(WatchNotes, MapOntoSourceSeconds) {
    const std::vector<double> frames = {12, 13, 14};
    const std::vector<WatchNote> notes = {{1.5, "a"}, {2.9995, "b"}, {3.0, "c"}, {3.2, "d"}, {-0.1, "e"}, {-0.0, "f"}};
    const Json got = map_notes_to_source(notes, frames);
    // A note a hair before the next second: its fraction is held at 0.999, and 14.999
    // rounds to 15, not to 14.99.
    EXPECT_EQ(got, Json::parse(R"([{"t":13.5,"note":"a"},{"t":15.0,"note":"b"},{"t":14.0,"note":"c"},{"t":12.0,"note":"f"}])"));
    EXPECT_TRUE(map_notes_to_source(notes, {}).empty());
}

TEST(WatchProxy, FilterTextAndKeyframeDensity) {
    EXPECT_EQ(watch_filter_text({{12.4, 20.0}, {31.2, 33.0}}, 12, 640),
              "fps=1,select='gte(t,0.400)*lt(t,8.000)+gte(t,19.200)*lt(t,21.000)',setpts=N/TB,scale=640:-2");
    EXPECT_EQ(watch_filter_text({{12.0004, 13}}, 12, 480), "fps=1,select='gte(t,0.000)*lt(t,1.000)',setpts=N/TB,scale=480:-2");
    struct Case {
        const char* csv;
        bool dense;
    };
    const std::vector<Case> cases = {
        {"0\n0.5\n1.5\n2.6\n4.6\n", false},         // 0.5 1.0 1.1 2.0: median 1.1
        {"0,\r\n1.0\r\n2.05\n5.05\n", true},        // 1.0 1.05 3.0: median 1.05
        {"0\n1\n2\n", false},                       // two intervals
        {"0\n1\n1\n0.5\n1.5\n2.5\n3.5\n", true},    // repeats and steps back give none
        {"", false},
        {"junk\n0\n1\nx\n2\n3\n", true},
    };
    for (const auto& c : cases) EXPECT_EQ(keyframes_dense(c.csv), c.dense) << c.csv;
}

TEST(WatchSettings, HostsAreHttpsOrigins) {
    const auto def = watch_endpoints(Json::object());
    EXPECT_EQ(def.gemini, "https://generativelanguage.googleapis.com");
    const auto ep = watch_endpoints(Json{{"geminiHost", "https://g.example:8443/"},
                                         {"hostedGeminiHost", "http://plain.example"},
                                         {"extraCaFile", "/tmp/ca.pem"}});
    EXPECT_EQ(ep.gemini, "https://g.example:8443");
    EXPECT_EQ(ep.hosted, def.hosted);
    EXPECT_EQ(ep.extra_ca_file, "/tmp/ca.pem");
    EXPECT_EQ(watch_endpoints(Json{{"geminiHost", "https://g.example/path?x"}}).gemini, def.gemini);
}

TEST(WatchAnswer, SkipsThoughtParts) {
    const Json answer = Json::parse(R"({"candidates":[{"content":{"parts":[
        {"text":"thinking...","thought":true},{"text":"{\"notes\":"},{"text":5},{"text":"[]}"}]}}]})");
    EXPECT_EQ(collect_answer_text(answer), "{\"notes\":[]}");
    EXPECT_EQ(collect_answer_text(Json::parse(R"({"candidates":[]})")), "");
}

}  // namespace
}  // namespace velkaro::director
