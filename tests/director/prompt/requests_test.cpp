#include "director/prompt/requests.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

using Reader = std::function<Result<void>(const Json&)>;

template <typename R>
Reader erase(Result<R> (*read)(const Json&)) {
    return [read](const Json& v) -> Result<void> {
        auto r = read(v);
        if (!r) return std::unexpected(r.error());
        return {};
    };
}

struct Record {
    const char* name;
    Reader read;
    Json minimal;  // the smallest complete request, object form
    std::size_t fields;
};

const Json kSeg = {{"tStart", 0}, {"tEnd", 2}, {"narration", "x"}};

std::vector<Record> all_records() {
    return {
        {"StoryPlanReq", erase(&read_story_plan_req),
         {{"projected", Json::object()}, {"lang", "zh"}, {"style", "game"}, {"outDur", 60}}, 5},
        {"PlanReq", erase(&read_plan_req), {{"outDur", 60}, {"style", "game"}}, 6},
        {"StoryWindowsReq", erase(&read_story_windows_req), {{"plan", ""}, {"outDur", 60}}, 3},
        {"WindowReq", erase(&read_window_req),
         {{"projected", Json::object()}, {"w0", 0}, {"w1", 30}, {"k", 0}, {"n", 1}, {"lang", "zh"},
          {"outDur", 60}, {"style", "game"}, {"cps", 4.5}},
         23},
        {"BuildReq", erase(&read_build_req),
         {{"timeline", Json::object()}, {"lang", "en"}, {"outDur", 60}, {"style", "game"}, {"cps", 2.5}}, 15},
        {"MonologueReq", erase(&read_monologue_req),
         {{"projected", Json::object()}, {"lang", "zh"}, {"outDur", 60}, {"style", "game_musing"}, {"cps", 4}}, 13},
        {"MonoRepairReq", erase(&read_mono_repair_req),
         {{"segments", Json::array({kSeg})}, {"projected", nullptr}, {"outDur", 60}}, 9},
        {"HookReq", erase(&read_hook_req),
         {{"projected", Json::object()}, {"lang", "zh"}, {"style", "game"}, {"outDur", 60}}, 8},
        {"OpenerReq", erase(&read_opener_req), {{"projected", Json::object()}, {"lang", "zh"}}, 5},
        {"ReviewReq", erase(&read_review_req),
         {{"segments", Json::array()}, {"projected", Json::object()}, {"lang", "zh"}, {"style", "game"}, {"outDur", 9}},
         7},
        {"LessonReq", erase(&read_lesson_req), {{"segments", Json::array({kSeg})}, {"outDur", 9}}, 4},
        {"PersonaRefReq", erase(&read_persona_ref_req), {{"transcript", "hi"}, {"lang", "en"}}, 3},
        {"StateNoteReq", erase(&read_state_note_req),
         {{"projected", Json::object()}, {"t0", 0}, {"t1", 10}, {"outDur", 60}}, 6},
        {"DraftMetaReq", erase(&read_draft_meta_req), {{"projected", Json::object()}, {"style", "game"}}, 3},
        {"RetryReq", erase(&read_retry_req),
         {{"spoken", 3}, {"segs", 5}, {"segMin", 4}, {"segMax", 6}, {"w0", 0}, {"w1", 30}, {"needSpoken", 4}}, 7},
    };
}

std::string message_of(const Result<void>& r) { return r ? std::string("ok") : r.error().message; }

TEST(PromptRequests, EveryRecordReadsItsMinimalFormAndRefusesOtherValues) {
    for (const auto& rec : all_records()) {
        SCOPED_TRACE(rec.name);
        EXPECT_EQ(message_of(rec.read(rec.minimal)), "ok");
        Json extra = rec.minimal;
        extra["debug"] = {{"anything", Json::array({1, nullptr})}};
        EXPECT_EQ(message_of(rec.read(extra)), "ok");
        const std::string struct_name = std::string("struct ") + rec.name;
        EXPECT_EQ(message_of(rec.read(nullptr)), "invalid type: null, expected " + struct_name);
        EXPECT_EQ(message_of(rec.read("text")), "invalid type: string \"text\", expected " + struct_name);
        EXPECT_EQ(message_of(rec.read(7)), "invalid type: integer `7`, expected " + struct_name);
        EXPECT_EQ(message_of(rec.read(Json::array())),
                  "invalid length 0, expected " + struct_name + " with " + std::to_string(rec.fields) + " elements");
        Json long_array = Json::array();
        for (std::size_t i = 0; i <= rec.fields; ++i) long_array.push_back(nullptr);
        // Too long: a bad element is met first or the length is refused; never accepted.
        EXPECT_NE(message_of(rec.read(long_array)), "ok");
        // Each required key, left out, is named; the first missing in field order wins.
        for (auto it = rec.minimal.begin(); it != rec.minimal.end(); ++it) {
            Json less = rec.minimal;
            less.erase(it.key());
            EXPECT_EQ(message_of(rec.read(less)), "missing field `" + it.key() + "`");
        }
    }
}

TEST(PromptRequests, BadValuesGiveTheReadersTexts) {
    const Json window = all_records()[3].minimal;
    const Json retry = all_records()[14].minimal;
    const Json plan = all_records()[1].minimal;
    struct Case {
        const char* what;
        Reader read;
        Json v;
        std::string want;
    };
    auto with = [](Json base, const char* key, Json value) {
        base[key] = std::move(value);
        return base;
    };
    const std::vector<Case> cases = {
        {"null for a text with a default", erase(&read_window_req), with(window, "prevTail", nullptr),
         "invalid type: null, expected a string"},
        {"number for a text", erase(&read_window_req), with(window, "lang", 5), "invalid type: integer `5`, expected a string"},
        {"fraction for u64", erase(&read_window_req), with(window, "k", 1.5),
         "invalid type: floating point `1.5`, expected u64"},
        {"negative for u64", erase(&read_window_req), with(window, "n", -1), "invalid value: integer `-1`, expected u64"},
        {"3.0 for i64", erase(&read_retry_req), with(retry, "segs", 3.0), "invalid type: floating point `3`, expected i64"},
        {"too large for i64", erase(&read_retry_req), with(retry, "spoken", Json(std::uint64_t{1} << 63)),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"string for i64", erase(&read_retry_req), with(retry, "needSpoken", "4"),
         "invalid type: string \"4\", expected i64"},
        {"flag given a number", erase(&read_plan_req), with(plan, "forceSparse", 1),
         "invalid type: integer `1`, expected a boolean"},
        {"override missing segMax", erase(&read_plan_req), with(plan, "budgetOverride", {{"segMin", 4}}),
         "missing field `segMax`"},
        {"override of three", erase(&read_plan_req), with(plan, "budgetOverride", {1, 2, 3}),
         "invalid length 3, expected fewer elements in array"},
        {"override of one", erase(&read_plan_req), with(plan, "budgetOverride", {1}),
         "invalid length 1, expected struct BudgetOverride with 2 elements"},
        {"override a string", erase(&read_plan_req), with(plan, "budgetOverride", "4-6"),
         "invalid type: string \"4-6\", expected struct BudgetOverride"},
        {"override null", erase(&read_plan_req), with(plan, "budgetOverride", nullptr), "ok"},
        {"override pair", erase(&read_plan_req), with(plan, "budgetOverride", {4, 6}), "ok"},
        {"own cast short", erase(&read_state_note_req), with(all_records()[12].minimal, "ownCasts", {{3.5}}),
         "invalid length 1, expected a tuple of size 2"},
        {"own cast pair", erase(&read_state_note_req), with(all_records()[12].minimal, "ownCasts", {{3.5, "Charge"}}),
         "ok"},
        {"segment not an object", erase(&read_lesson_req), with(all_records()[10].minimal, "segments", {1}),
         "invalid type: integer `1`, expected struct DirSeg"},
        {"infinite number inside a timeline", erase(&read_window_req),
         with(window, "projected", {{"events", {{{"t", std::numeric_limits<double>::infinity()}}}}}), "invalid value"},
        {"infinite w0", erase(&read_window_req), with(window, "w0", std::numeric_limits<double>::infinity()),
         "invalid value"},
        {"hant not a flag", erase(&read_persona_ref_req), with(all_records()[11].minimal, "hant", "yes"),
         "invalid type: string \"yes\", expected a boolean"},
    };
    for (const auto& c : cases) {
        const std::string got = message_of(c.read(c.v));
        EXPECT_TRUE(got.starts_with(c.want)) << c.what << ": " << got;
    }
}

TEST(PromptRequests, ArrayFormReadsLikeTheObjectForm) {
    auto a = read_plan_req(Json::array({120, {{10, 40}}, nullptr, "game", true, {4, 6}}));
    auto o = read_plan_req({{"outDur", 120}, {"compressed", {{10, 40}}}, {"style", "game"}, {"forceSparse", true},
                            {"budgetOverride", {{"segMin", 4}, {"segMax", 6}}}});
    ASSERT_TRUE(a && o);
    EXPECT_EQ(a->out_dur, o->out_dur);
    EXPECT_EQ(a->compressed, o->compressed);
    EXPECT_TRUE(a->cutscenes.is_null() && o->cutscenes.is_null());
    EXPECT_EQ(a->style, o->style);
    EXPECT_TRUE(a->force_sparse && o->force_sparse);
    ASSERT_TRUE(a->budget_override && o->budget_override);
    EXPECT_EQ(a->budget_override->seg_max, 6);
    EXPECT_EQ(o->budget_override->seg_min, 4);

    // A window request cut after its fifth element misses `lang`, the seventh field.
    auto w = read_window_req(Json::array({Json::object(), 0, 30, 0, 1}));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, "invalid length 6, expected struct WindowReq with 23 elements");
    auto w4 = read_window_req(Json::array({Json::object(), 0, 30, 0}));
    ASSERT_FALSE(w4);
    EXPECT_EQ(w4.error().message, "invalid length 4, expected struct WindowReq with 23 elements");

    auto sw = read_story_windows_req(Json::array({"{}", 100}));
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->max_len, 240.0);
    auto dm = read_draft_meta_req({{"projected", Json::object()}, {"style", "game"}});
    ASSERT_TRUE(dm);
    EXPECT_EQ(dm->out_dur, 0.0);
    auto too_long = read_retry_req(Json::array({1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message, "invalid length 8, expected fewer elements in array");
}

}  // namespace
}  // namespace velkaro::director
