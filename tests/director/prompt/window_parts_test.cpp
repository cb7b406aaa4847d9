#include "director/prompt/window_parts.h"

#include <gtest/gtest.h>

#include "director/rules/formula_phrases.h"

namespace velkaro::director {
namespace {

const Json kPack = {
    {"windowOverride", "<{{w0}}-{{w1}} {{segMin}}/{{segMax}}>"},
    {"windowContinue", "<after {{prevTail}}>"},
    {"windowNotLast", "<more>"},
    {"windowLast", "<last>"},
};

std::string text_of(const Result<std::string>& r) { return r ? *r : "ERR " + r.error().message; }

TEST(WindowBlock, BoundsCountsContinuationObjectivesAndTail) {
    EXPECT_EQ(text_of(build_window_block(kPack, 12.35, 60, 5, -7, 0, 1, "tail", "OBJ")), "<12.4-60.0 5/-7>OBJ\n<last>");
    EXPECT_EQ(text_of(build_window_block(kPack, 12.25, 12.3, 1, 2, 1, 3, "", "")), "<12.3-12.3 1/2><after >\n<more>");
    EXPECT_EQ(text_of(build_window_block(kPack, 0, 1, 1, 2, 2, 3, "t", "")), "<0.0-1.0 1/2><after t>\n<last>");
    Json pack = kPack;
    pack.erase("windowLast");
    EXPECT_TRUE(text_of(build_window_block(pack, 0, 1, 1, 2, 0, 1, "", "")).ends_with("windowLast"));
}

SceneCaptureGroup group(std::string name, std::vector<std::pair<std::uint32_t, double>> samples) {
    return {std::move(name), std::move(samples)};
}

std::string stretch_of(const std::string& line) { return line.substr(line.find(". IN THIS STRETCH: ") + 19); }

TEST(ProgressLines, MilestonesAndWhatFallsInsideTheWindow) {
    const auto g = group("击杀", {{3, 10}, {12, 40}, {27, 95}});
    const std::string line = build_progress_line(g, 30, 60);
    EXPECT_NE(line.find("; passed 10 at t=40, 20 at t=95"), std::string::npos) << line;
    EXPECT_TRUE(line.starts_with("击杀")) << line;
    EXPECT_EQ(stretch_of(line), "passed 10 at t=40");
    EXPECT_EQ(stretch_of(build_progress_line(g, 90, 120)), "passed 20 at t=95; last seen 27 at t=95");
    const std::string none = stretch_of(build_progress_line(g, 0, 10));
    EXPECT_EQ(none.find("seen"), std::string::npos);
    EXPECT_EQ(stretch_of(build_progress_line(g, 0, 10.5)), "first seen 3 at t=10");

    EXPECT_EQ(stretch_of(build_progress_line(group("x", {{42, 7}}), 0, 30)), "first seen 42 at t=7");
    EXPECT_EQ(build_progress_line(group("x", {{8, 1}, {9, 2}}), 50, 60).find("passed"), std::string::npos);
    // Only the last sample sets the range.
    EXPECT_EQ(build_progress_line(group("x", {{1, 1}, {25, 2}, {8, 3}}), 50, 60).find("passed"), std::string::npos);
    EXPECT_NE(build_progress_line(group("x", {{15, 1}, {22, 2}, {40, 3}}), 0, 60).find("passed 20 at t=2, 30 at t=3, 40 at t=3"),
              std::string::npos);
    // Whole seconds tie to even.
    EXPECT_EQ(stretch_of(build_progress_line(group("x", {{1, 12.5}, {2, 13.5}}), 0, 60)),
              "first seen 1 at t=12; last seen 2 at t=14");
    EXPECT_NE(build_progress_line(group("", {{1, 1}}), 0, 1), build_progress_line(group("a", {{1, 1}}), 0, 1));
    EXPECT_EQ(collect_progress_lines({group("a", {}), group("b", {{1, 1}})}, 0, 5).size(), 1u);

    // The window prompt reads the film's skill levels as the facts block does.
    const Json scenes = Json::parse(R"([{"t": 12, "text": "【系统】钓鱼技能提高到了 75"},
                                        {"t": 40, "text": "你的钓鱼技能提高到了 81"}, {"t": 50, "text": "Kills: 3"}])");
    const auto lines = progress_lines_of_scenes(scenes, 30, 60);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], build_progress_line(group("钓鱼", {{75, 12}, {81, 40}}), 30, 60));
    EXPECT_EQ(stretch_of(lines[0]), "passed 80 at t=40; last seen 81 at t=40");
    EXPECT_TRUE(progress_lines_of_scenes(Json::object(), 0, 60).empty());
}

TEST(UsedFormulas, CountsListAThenListBAndStripsListBSentences) {
    const std::string a(formula_phrases_a()[0]);
    const std::string b(formula_phrases_b()[0]);
    const auto used = count_used_formulas({a + "，" + a + "。", "又是" + a + "！" + b + "。"});
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[0].phrase, a);
    EXPECT_EQ(used[0].count, 3u);
    EXPECT_EQ(used[1].phrase, b);
    EXPECT_EQ(render_used_formulas(used), "「" + a + "」×3 「" + b + "」×1");
    EXPECT_TRUE(count_used_formulas({"平平无奇的一句话。"}).empty());

    EXPECT_EQ(strip_formula_sentences(" 他倒下了。" + b + "！还剩三个"), "他倒下了。还剩三个");
    EXPECT_EQ(strip_formula_sentences("没有套话的一句。 "), "没有套话的一句。");
    EXPECT_EQ(strip_formula_sentences(b + "。" + b + "?"), "");
    EXPECT_EQ(render_said_lines({b + "。", "打赢了。", ""}), "- 打赢了。");
}

TEST(NamesInUse, LatinRunsQuotesAndMiddleDotNames) {
    struct Case {
        std::vector<std::string> narrations;
        bool words;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {{"这时Arthas Menethil出手了，Bob躲开"}, false, {"Arthas Menethil"}},
        {{"」先来「后到」"}, false, {}},
        {{"「寒冰箭」和「火球」"}, false, {"寒冰箭"}},
        {{"『霜之哀伤』在手"}, false, {"霜之哀伤"}},
        {{"「一」太短"}, false, {}},
        {{"阿尔萨斯·米奈希尔，冲了上去"}, false, {"阿尔萨斯·米奈希尔"}},
        {{"他看到了吉安娜·普罗德摩尔女士的船"}, false, {}},  // 7 characters before the dot
        {{"吉安娜·普罗德摩尔女士的船"}, false, {"吉安娜·普罗德摩尔"}},
        {{"末尾·"}, false, {}},
        {{"The lich king falls. Arthas Menethil laughs at Jaina Proudmoore"}, true,
         {"Arthas Menethil", "Jaina Proudmoore"}},
        {{"Then it ends."}, true, {}},
        {{"First Arthas, then Arthas again"}, false, {"First Arthas", "then Arthas again"}},
    };
    for (const auto& c : cases) EXPECT_EQ(collect_names_in_use(c.narrations, c.words), c.want) << c.narrations[0];

    std::vector<std::string> many;
    for (int i = 0; i < 45; ++i) many.push_back("Name" + std::to_string(i) + "x");
    const auto names = collect_names_in_use(many);
    ASSERT_EQ(names.size(), 40u);
    EXPECT_EQ(names.back(), "Name39x");
}

TEST(WindowParts, NeedSpokenAndEpicLedger) {
    EXPECT_EQ(compute_need_spoken("game", 5), 5);
    EXPECT_EQ(compute_need_spoken("game_teach", 5), 3);
    EXPECT_EQ(compute_need_spoken("game_teach", 10), 6);
    EXPECT_EQ(compute_need_spoken("game", 10), 9);
    EXPECT_EQ(compute_need_spoken("game", 40), 27);

    const std::string first = epic_ledger_text(0, 3, "7");
    const std::string middle = epic_ledger_text(1, 3, "7");
    const std::string last = epic_ledger_text(2, 3, "7");
    EXPECT_NE(first, last);
    EXPECT_NE(middle.find("7"), std::string::npos);
    std::string without = middle;
    without.erase(middle.find("7"), 1);
    EXPECT_EQ(without, epic_ledger_text(1, 3, ""));  // head, count, tail
    EXPECT_EQ(epic_ledger_text(1, 2, "7"), middle);                // the middle test comes first
    EXPECT_EQ(epic_ledger_text(0, 1, "7"), last);
    EXPECT_EQ(epic_ledger_text(1, 4, "7"), "no ledger number due here");
    EXPECT_EQ(epic_ledger_text(2, 4, "7"), middle);
}

}  // namespace
}  // namespace velkaro::director
