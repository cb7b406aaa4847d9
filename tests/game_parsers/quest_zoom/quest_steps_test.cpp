// Quest step naming: the prompt built from the steps and the strict check of the answer.
#include "game_parsers/quest_zoom/quest_steps.h"

#include <gtest/gtest.h>

#include "kernel/commands.h"
#include "game_parsers/quest_zoom/quest_scan.h"

namespace velkaro::quest_zoom {
namespace {

constexpr std::string_view kTooFew = "quest_step_names: a step's quest goal could not be read, so no names are made";

std::vector<QuestStep> steps_of(std::size_t n) {
    std::vector<QuestStep> out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back({"寻找商队" + std::to_string(i), "去东边的营地找到失踪的商队首领 Boss" + std::to_string(i),
                       "卫兵队长"});
    }
    return out;
}

std::string answer(const std::vector<std::string>& names) { return Json{{"labels", names}}.dump(); }

TEST(QuestSteps, LimitFollowsTheGroupSize) {
    for (std::size_t n = 2; n <= 40; ++n) {
        const bool ten = n == 2 || n == 3 || n == 4 || n == 6 || n == 7 || n == 8 || n == 11 || n == 12 || n == 16;
        EXPECT_EQ(step_name_limit(n), ten ? 10u : 6u) << n;
    }
}

TEST(QuestSteps, StepLineTrimsAndCutsTheObjective) {
    const std::string long_objective = std::string(250, 'x');
    EXPECT_EQ(format_step_line(3, {"\u3000 Find it ", " " + long_objective + " ", "  "}),
              "#3 quest「Find it」 — objective: " + std::string(200, 'x'));
    EXPECT_EQ(format_step_line(1, {"寻找", "找到商队首领", " 队长 "}),
              "#1 quest「寻找」 — objective: 找到商队首领 — turned in to: 队长");
}

TEST(QuestSteps, PromptFillsThePackTemplateAndAddsRulesAndRetry) {
    const Json pack = {{"questStepNames", "[{{n}}|{{langName}}]\n{{steps}}|{{n}}"}};
    auto steps = steps_of(5);
    auto plain = build_step_names_prompt(pack, steps, "zh", "");
    ASSERT_TRUE(plain) << plain.error().message;
    std::string lines;
    for (std::size_t i = 0; i < steps.size(); ++i) lines += (i ? "\n" : "") + format_step_line(i + 1, steps[i]);
    ASSERT_EQ(plain->rfind("[5|Simplified Chinese]\n" + lines + "|5", 0), 0u) << *plain;
    const std::string rules = plain->substr(("[5|Simplified Chinese]\n" + lines + "|5").size());
    // The rules name the count and the limit of five steps (6) and the first length refused (7).
    EXPECT_NE(rules.find('5'), std::string::npos);
    EXPECT_NE(rules.find('6'), std::string::npos);
    EXPECT_NE(rules.find('7'), std::string::npos);
    EXPECT_EQ(rules.find("{{"), std::string::npos);

    // Unknown or empty codes give English; a retry section quotes the trimmed reason, cut.
    const std::string reason = std::string(170, 'r');
    auto retry = build_step_names_prompt(pack, steps, "xx", "  " + reason + "\u3000");
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->rfind("[5|English]", 0), 0u);
    EXPECT_NE(retry->find(std::string(160, 'r')), std::string::npos);
    EXPECT_EQ(retry->find(std::string(161, 'r')), std::string::npos);
    EXPECT_EQ(retry->rfind(rules, 0 + ("[5|English]\n" + lines + "|5").size()), ("[5|English]\n" + lines + "|5").size());
    EXPECT_EQ(*build_step_names_prompt(pack, steps, "", " \n "), "[5|English]\n" + lines + "|5" + rules);

    // The shipped pack holds the template with all three placeholders.
    auto shipped = quest_step_names_prompt(Json{{"payload", {{"steps", Json::array({Json::array({"A", "找到商队首领"}), Json::array({"B", "打败那个首领"})})}}}});
    ASSERT_TRUE(shipped) << shipped.error().message;
    const std::string text = shipped->get<std::string>();
    EXPECT_NE(text.find("#2 quest「B」 — objective: 打败那个首领"), std::string::npos);
    EXPECT_NE(text.find("English"), std::string::npos);
    EXPECT_EQ(text.find("{{"), std::string::npos);
}

TEST(QuestSteps, PromptRefusals) {
    const Json pack = {{"questStepNames", "{{steps}}"}};
    auto short_objective = steps_of(3);
    short_objective[1].objective = " 三个字\u3000";
    for (const auto& steps : {steps_of(0), steps_of(1), short_objective}) {
        EXPECT_EQ(build_step_names_prompt(pack, steps, "zh", "").error().message, kTooFew);
        EXPECT_EQ(check_step_names(steps, answer({"商队", "首领", "营地"})).error().message, kTooFew);
    }
    auto missing = build_step_names_prompt(Json{{"questStepNames", 3}}, steps_of(2), "zh", "");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("questStepNames"), std::string::npos);

    EXPECT_EQ(quest_step_names_prompt(Json{{"steps", 5}}).error().message.rfind("quest_step_names_prompt: invalid type", 0), 0u);
    EXPECT_EQ(quest_step_names_apply(Json::array({Json::array(), "", "", "", 1})).error().message.rfind("quest_step_names_apply: ", 0), 0u);
    EXPECT_EQ(quest_step_names_apply(Json{{"steps", nullptr}, {"raw", nullptr}}).error().message, kTooFew);
}

struct ApplyCase {
    std::size_t steps;
    std::string raw;
    std::string error;  // empty: accepted
};

class QuestStepsApply : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(QuestStepsApply, ChecksTheAnswer) {
    const auto& c = GetParam();
    auto steps = steps_of(c.steps);
    steps.back().objective += " Defeat the OgreKing";
    auto r = check_step_names(steps, c.raw);
    if (c.error.empty()) {
        EXPECT_TRUE(r) << r.error().message;
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, QuestStepsApply,
    ::testing::Values(
        ApplyCase{2, "好的：\n```json\n{\"labels\": [\"「商队」\", \" 首领。\"]}\n```", ""},
        ApplyCase{2, "no json here", "quest_step_names: the answer is not JSON"},
        ApplyCase{2, "[\"商队\", \"首领\"]", "quest_step_names: the answer has no labels"},
        ApplyCase{2, "{\"labels\": \"商队\"}", "quest_step_names: the answer has no labels"},
        ApplyCase{2, answer({"商队"}), "quest_step_names: 2 names were asked for, 1 given"},
        // Five steps allow 6 characters; six steps allow 10.
        ApplyCase{5, answer({"商队", "首领", "营地", "卫兵", "找到失踪的商队"}),
                  "quest_step_names: name 5 \"找到失踪的商队\" has the wrong length: 7 characters, at most 6"},
        ApplyCase{6, answer({"商队", "首领", "营地", "卫兵", "队长", "找到失踪的商队"}), ""},
        // One CJK character is too short even when the step holds it.
        ApplyCase{2, answer({"商", "首领"}), "quest_step_names: name 1 \"商\" has the wrong length"},
        ApplyCase{2, Json{{"labels", {1, "首领"}}}.dump(), "quest_step_names: name 1 \"\" has the wrong length"},
        // 28 letters pass the length rules (then fail grounding), 29 do not.
        ApplyCase{2, answer({std::string(28, 'q'), "首领"}),
                  "quest_step_names: name 1 \"" + std::string(28, 'q') + "\" has no ground in that quest's panel text"},
        ApplyCase{2, answer({std::string(29, 'q'), "首领"}), "quest_step_names: name 1 \"" + std::string(29, 'q') + "\" has the wrong length"},
        ApplyCase{2, answer({"123", "首领"}), "quest_step_names: name 1 \"123\" has the wrong length"},
        // Runs of three ASCII letters or digits ground in any case; two never do.
        ApplyCase{2, answer({"BOSS0 Hunt", "ogreking!"}), ""},
        ApplyCase{2, answer({"OK", "首领"}), "quest_step_names: name 1 \"OK\" has no ground in that quest\'s panel text"},
        ApplyCase{2, answer({"Bos", "首领"}), ""},
        ApplyCase{2, answer({"oss0x", "首领"}), "quest_step_names: name 1 \"oss0x\" has no ground in that quest\'s panel text"},
        // A CJK pair must stand side by side in the step; the first failing name decides.
        ApplyCase{2, answer({"商领", "首队长长长长长长长"}), "quest_step_names: name 1 \"商领\" has no ground in that quest\'s panel text"},
        ApplyCase{2, answer({"卫兵", "首领"}), ""},
        ApplyCase{3, answer({"商队", "Boss1", "商队!"}), "quest_step_names: the name \"商队!\" is given twice"},
        ApplyCase{2, answer({"boss0 Hunt", "BOSS-0 hunt"}), "quest_step_names: the name \"BOSS-0 hunt\" is given twice"}));

TEST(QuestSteps, CommandsUnwrapThePayloadAndAreRegistered) {
    const Json req = {{"steps", {Json::array({"寻找商队", "去东边的营地找到商队"}), {{"objective", "打败营地里的首领"}, {"npc", nullptr}}}},
                      {"raw", "{\"labels\":[\"商队\",\"营地\"]} {\"other\": 1}"}};
    for (const Json& payload : {req, Json{{"payload", req}}}) {
        auto names = quest_step_names_apply(payload);
        ASSERT_TRUE(names) << names.error().message;
        EXPECT_EQ(*names, Json::array({"商队", "营地"}));
    }
    ASSERT_TRUE(register_quest_zoom_commands());
    EXPECT_TRUE(app::is_command_registered("quest_step_names_prompt"));
    EXPECT_TRUE(app::is_command_registered("quest_step_names_apply"));
}

}  // namespace
}  // namespace velkaro::quest_zoom
