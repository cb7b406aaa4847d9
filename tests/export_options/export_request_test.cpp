// The export request's reader: every field of the shared table read with its kind and
// refused with another, the integers' ranges, the order in which fields are read, and
// the request the editor page really builds read whole.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "export_options/export_request.h"
#include "platform/process.h"

namespace velkaro::export_options {
namespace {

using namespace std::chrono_literals;

Json request_with(const std::string& key, Json value) {
    Json args = {{"aspect", "16:9"}};
    args[key] = std::move(value);
    return args;
}

std::string refusal(const std::string& key, const std::string& reason) {
    return "invalid args `" + key + "` for command `zoom_export_selected`: " + reason;
}

TEST(ExportRequestReader, EveryFieldReadsItsKindAndRefusesAnother) {
    // A value of each kind, and one of another kind with the reason it is refused.
    struct Kind {
        Json good;
        Json bad;
        const char* reason;
    };
    const std::map<std::string, Kind> kinds = {
        {"string", {"x", 5, "invalid type: integer `5`, expected a string"}},
        {"number", {0.5, "0.9", "invalid type: string \"0.9\", expected f64"}},
        {"boolean", {true, "true", "invalid type: string \"true\", expected a boolean"}},
        {"u32", {7, 1.5, "invalid type: floating point `1.5`, expected u32"}},
        {"i32", {-7, 1.5, "invalid type: floating point `1.5`, expected i32"}},
        {"i64", {-7, 1.5, "invalid type: floating point `1.5`, expected i64"}},
        {"number_list", Kind{Json::parse("[1, 2.5]"), Json::parse("[1, \"2\"]"), "invalid type: string \"2\", expected f64"}},
        {"number_lists", Kind{Json::parse("[[1, 2, 3]]"), Json::parse("[1]"), "invalid type: integer `1`, expected a sequence"}},
        {"voiceover_takes", Kind{Json::parse(R"([["/v.wav", 1, 0, 2, 1]])"), Json::parse(R"([["/v.wav", 1]])"),
                                 "invalid length 2, expected a tuple of size 5"}},
        {"text_configs", Kind{Json::parse(R"([{"start":0,"end":1,"text":"a","font_size":40,"color":"#fff","pos_x":0.5,"pos_y":0.9,"anim_style":"none"}])"),
                              Json::object(), "invalid type: map, expected a sequence"}},
        {"sticker_configs", Kind{Json::parse(R"([{"sticker_type":"box","tracking":"scene","pos_x":0.5,"pos_y":0.5,"scale":1,"color":"#f00","start":0,"end":1,"anim_style":"none"}])"),
                                 Json::object(), "invalid type: map, expected a sequence"}},
        {"insert_configs", Kind{Json::parse(R"([{"image_path":"/c.png","time":1,"duration":2}])"), Json::parse(R"([{"time":1}])"),
                                "missing field `image_path`"}},
        {"transition_configs", Kind{Json::parse(R"([{"time":3,"style":"dissolve","duration":0.5}])"), Json::parse(R"([[3]])"),
                                    "invalid length 1, expected struct TransitionExportConfig with 3 elements"}},
        {"cover_transition", Kind{Json::parse(R"({"style":"white","duration":0.5})"), Json::array(),
                                  "invalid length 0, expected struct CoverTransitionConfig with 2 elements"}},
        {"avatar_clips", Kind{Json::parse(R"([{"path":"/a.mp4","tStart":1,"dur":2,"x":0.1,"y":0.1,"size":0.3}])"), Json::parse("[5]"),
                              "invalid type: integer `5`, expected struct AvatarClip"}},
        {"chapter_spans", Kind{Json::parse(R"([{"start":0,"end":5,"label":"Intro"}])"), Json::parse("true"),
                               "invalid type: boolean `true`, expected a sequence"}},
        {"pip_video_clips", Kind{Json::parse(R"([{"path":"/p.mp4","tStart":1,"dur":2,"x":0.1,"y":0.1,"wFrac":0.3,"hFrac":0.3}])"),
                                 Json::parse("[{}]"), "missing field `path`"}},
        {"spot_segs", Kind{Json::parse(R"([{"start":1,"end":2}])"), Json::parse("[[1]]"),
                           "invalid length 1, expected struct SpotSeg with 9 elements"}},
        {"sfx_cues", Kind{Json::parse(R"([{"kind":"whoosh","variant":0,"film":2,"gain":0}])"), Json::parse(R"([{"kind":"whoosh","variant":-1,"film":2,"gain":0}])"),
                          "invalid value: integer `-1`, expected u8"}},
    };
    const auto fields = export_request_fields();
    ASSERT_GT(fields.size(), 90u);
    std::set<std::string> keys;
    for (const auto& f : fields) {
        SCOPED_TRACE(std::string(f.key));
        EXPECT_TRUE(keys.insert(std::string(f.key)).second) << "listed twice";
        auto kind = kinds.find(std::string(f.kind));
        ASSERT_NE(kind, kinds.end()) << "a kind this test does not know: " << f.kind;
        const std::string key(f.key);
        if (key == "aspect") continue;  // the required field: below
        auto good = read_export_request(request_with(key, kind->second.good));
        EXPECT_TRUE(good) << (good ? "" : good.error().message);
        auto bad = read_export_request(request_with(key, kind->second.bad));
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().message, refusal(key, kind->second.reason));
        EXPECT_TRUE(read_export_request(request_with(key, nullptr))) << "null is not given";
    }
}

TEST(ExportRequestReader, RequiredAspectIntegerRangesAndTheTablesOrder) {
    constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* json;
        const char* error;  // nullptr: reads
    } cases[] = {
        {R"({})", "invalid args `aspect` for command `zoom_export_selected`: command zoom_export_selected missing required key aspect"},
        {R"({"aspect":null})", "invalid args `aspect` for command `zoom_export_selected`: invalid type: null, expected a string"},
        {R"({"aspect":""})", nullptr},
        {R"({"aspect":"16:9","userOffset":9223372036854775808})",
         "invalid args `userOffset` for command `zoom_export_selected`: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"aspect":"16:9","userOffset":1e300})",
         "invalid args `userOffset` for command `zoom_export_selected`: invalid type: floating point `1e+300`, expected i64"},
        {R"({"aspect":"16:9","userOffset":-9223372036854775808})", nullptr},
        {R"({"aspect":"16:9","maxHeight":-1})",
         "invalid args `maxHeight` for command `zoom_export_selected`: invalid value: integer `-1`, expected u32"},
        {R"({"aspect":"16:9","canvasBgAngle":2147483648})",
         "invalid args `canvasBgAngle` for command `zoom_export_selected`: invalid value: integer `2147483648`, expected i32"},
        // The fields are read in the table's order: `strength` comes before `aigc` there.
        {R"({"aigc":1,"strength":"x","aspect":"16:9"})",
         "invalid args `strength` for command `zoom_export_selected`: invalid type: string \"x\", expected f64"},
        {R"({"aspect":"16:9","musicVolume":"loud"})", nullptr},
    };
    for (const auto& c : cases) {
        auto r = read_export_request(Json::parse(c.json));
        if (c.error) {
            ASSERT_FALSE(r) << c.json;
            EXPECT_EQ(r.error().message, c.error);
        } else {
            EXPECT_TRUE(r) << c.json << ": " << r.error().message;
        }
    }
    auto low = read_export_request(Json::parse(R"({"aspect":"9:16","userOffset":-9223372036854775808,"strength":null})"));
    ASSERT_TRUE(low);
    EXPECT_EQ(low->aspect, "9:16");
    EXPECT_EQ(low->user_offset, i64_min);
    EXPECT_FALSE(low->strength);
}

// The request the editor page builds for a project that uses every part of the editor
// (web/test/edit-model/export-sample.js), read by this reader: nothing refused, no key
// that the reader would pass over, and the values in the units the export reads.
TEST(ExportRequestReader, TheEditorPagesRequestReadsWhole) {
    platform::Command node("node", {std::string(VELKARO_SOURCE_DIR) + "/web/test/edit-model/export-sample.js", "--print"});
    node.stdout_mode = platform::Stdio::Pipe;
    node.stderr_mode = platform::Stdio::Pipe;
    platform::WaitOptions w;
    w.timeout = 60s;
    auto out = platform::run_to_completion(node, w);
    ASSERT_TRUE(out && out->status.success()) << (out ? out->stderr_text() : out.error().message);
    const Json page = Json::parse(out->stdout_text());
    std::set<std::string> known;
    for (const auto& f : export_request_fields()) known.insert(std::string(f.key));
    for (const auto& [key, value] : page.items()) EXPECT_TRUE(known.contains(key)) << key << " is sent by the page but read by no field";

    auto r = read_export_request(page);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->aspect, "9:16");
    EXPECT_EQ(r->user_offset, 120);
    EXPECT_EQ(r->max_height, 720u);
    EXPECT_EQ(r->target_fps, 60u);
    EXPECT_EQ(r->cursor_scale, 1.5);
    EXPECT_EQ(r->click_sound, 1u);
    EXPECT_EQ(r->click_sound_volume, 0.6);
    EXPECT_EQ(r->canvas_scale, 0.8);
    EXPECT_EQ(r->original_volume, 0.8);
    // A zoom block of the person's own over the automatic camera, on the recording's clock.
    EXPECT_EQ(r->smart_zoom, true);
    EXPECT_EQ(r->own_zoom_blocks, (std::vector<std::vector<double>>{{44, 47, 2.5, 0.3, 0.4}}));
    ASSERT_TRUE(r->voiceover_clips);
    EXPECT_EQ(r->voiceover_clips->size(), 2u) << "the sound panel's take and the narration's";
    ASSERT_TRUE(r->inserts && r->inserts->size() == 1);
    EXPECT_EQ((*r->inserts)[0].badges.size(), 1u);
    ASSERT_TRUE(r->user_stickers);
    EXPECT_EQ(r->user_stickers->size(), 4u);
    EXPECT_TRUE(r->avatars && r->pip_videos && r->sfx_cues && r->spotlight_segs && r->cover_transition && r->chapter_bar);
}

}  // namespace
}  // namespace velkaro::export_options

namespace velkaro::export_options {
namespace {

// Clips, cards and texts that no film can be made of are refused where the request is
// read, naming the field and what is wrong, before any work; nothing is clamped.
TEST(ExportRequestChecks, ClipsCardsAndTextsNoFilmCanBeMadeOfAreRefused) {
    auto card = [](const std::string& path, Json duration, Json time = 1.0) {
        return Json{{"image_path", path}, {"time", std::move(time)}, {"duration", std::move(duration)}};
    };
    auto text = [](double size) {
        return Json{{"start", 1.0}, {"end", 2.0}, {"text", "Hi"}, {"font_size", size}, {"color", "#ffffff"},
                    {"pos_x", 0.5}, {"pos_y", 0.9}, {"anim_style", "none"}};
    };
    auto titled = [&](Json c, double size) {
        c["texts"] = Json::array({text(size)});
        return c;
    };
    Json many_clips = Json::array();
    for (int i = 0; i < 100000; ++i) many_clips.push_back({i * 0.001, i * 0.001 + 0.00005});
    Json many_cards = Json::array();
    for (int i = 0; i < 100000; ++i) many_cards.push_back(card("/r/card.png", 2.0, i));
    Json long_cards = Json::array();
    for (int i = 0; i < 10; ++i) long_cards.push_back(card("/r/clip.mp4", 14000.0, i));
    struct Case {
        const char* what;
        std::string key;
        Json value;
        std::string reason;  // empty: reads
    };
    const std::vector<Case> cases = {
        {"a reversed clip", "trimSegments", Json::parse("[[0,2],[5,2]]"), "clip 2 ends at 2 s, before its start at 5 s"},
        {"a zero-long clip", "trimSegments", Json::parse("[[3,3]]"), "clip 1 is zero long (it starts and ends at 3 s)"},
        {"a clip starting before the recording", "trimSegments", Json::parse("[[-10,2]]"), "clip 1 starts at -10 s, before the recording"},
        {"a clip of 0.05 ms", "trimSegments", Json::parse("[[1,1.00005]]"),
         "clip 1 lasts 5e-05 s, less than the shortest clip of 0.01 s"},
        {"a clip starting a week in", "trimSegments", Json::parse("[[604800,604900]]"), "clip 1 starts at 604800 s, past the end of any recording"},
        {"100,000 clips", "trimSegments", many_clips, "100000 clips, more than the 10000 an export can make"},
        {"a card of -5 s", "inserts", Json::array({card("/r/card.png", -5.0)}),
         "card 1 (/r/card.png) has a length of -5 s; a card lasts 0 to 600 s"},
        {"a card of 1e308 s", "inserts", Json::array({card("/r/good.png", 2.0), card("/r/card.png", 1e308)}),
         "card 2 (/r/card.png) lasts 1e+308 s, longer than the longest card of 600 s"},
        {"a clip card of five hours", "inserts", Json::array({card("/r/clip.mp4", 18000.0)}),
         "card 1 (/r/clip.mp4) lasts 18000 s, longer than the longest card of 14400 s"},
        {"a card placed before the film", "inserts", Json::array({card("/r/card.png", 2.0, -1.0)}),
         "card 1 (/r/card.png) is placed at -1 s, outside the film"},
        {"100,000 cards", "inserts", many_cards, "100000 cards, more than the 200 one film can take"},
        {"a 39-hour film", "inserts", long_cards, "the film would last 38.9 hours, longer than the 24 hours an export can make"},
        {"a caption of size 1e308", "userTexts", Json::array({text(40), text(1e308)}),
         "caption 2 (at 1 s) has a text size of 1e+308; a text is 1 to 1000 pixels high at 720 lines"},
        {"a caption of size -5", "userTexts", Json::array({text(-5)}),
         "caption 1 (at 1 s) has a text size of -5; a text is 1 to 1000 pixels high at 720 lines"},
        {"a card's text of size 0", "inserts", Json::array({titled(card("/r/card.png", 2.0), 0)}),
         "card 1 (/r/card.png): its text 1 has a text size of 0; a text is 1 to 1000 pixels high at 720 lines"},
        {"texts at their sizes", "userTexts", Json::array({text(8), text(300), text(1000)}), ""},
        // What an edit really holds reads: an end at the recording's end, a picture card
        // of ten minutes, a clip card of four hours, a card of no length (built at 0.1 s).
        {"an open end", "trimSegments", Json::parse("[[0,2],[3,99999],[4,1e308]]"), ""},
        {"cards at their longest", "inserts", Json::array({card("/r/card.png", 600.0), card("/r/clip.mp4", 14400.0), card("/r/c.png", 0.0)}), ""},
    };
    for (const auto& c : cases) {
        auto r = read_export_request(request_with(c.key, c.value));
        if (c.reason.empty()) {
            EXPECT_TRUE(r) << c.what << ": " << r.error().message;
        } else {
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error().message, refusal(c.key, c.reason)) << c.what;
        }
    }
}

}  // namespace
}  // namespace velkaro::export_options
