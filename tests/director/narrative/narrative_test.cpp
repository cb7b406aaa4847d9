#include "director/narrative/narrative.h"

#include <gtest/gtest.h>

#include "settings/prompt_pack.h"

namespace velkaro::director {
namespace {

// The quest-route paragraph as the quest-route fact writes it.
const std::string kRoute =
    "录像类型:任务线攻略 —— 主线「寻找失落的商队」共 3 环,从接第 1 环到交最后一环用了 6 分 45 秒。各环用时:第 1 环 2 分钟;"
    "第 2 环 3 分 20 秒;第 3 环 45 秒。最费时间的是第 2 环,时间花在:闪金镇 12 秒 → 艾尔文森林 3 分 8 秒;其中离开闪金镇在外共 3 分 8 秒。"
    "整条路线:闪金镇 → 艾尔文森林 → 闪金镇 → 法戈第矿洞营地。成片只剪进其中一部分;用时和路线照这里的数讲。";

Json timeline(std::vector<Json> events) {
    Json ev = Json::array();
    for (auto& e : events) ev.push_back(std::move(e));
    return Json{{"gameEvents", ev}};
}
Json ev(const std::string& desc) { return Json{{"t", 1}, {"desc", desc}}; }

const FocusItem* find(const std::vector<FocusItem>& items, std::string_view id) {
    for (const auto& i : items)
        if (i.id == id) return &i;
    return nullptr;
}

TEST(FocusItems, FromTheQuestRouteParagraph) {
    const auto items = build_focus_items(timeline({Json{{"desc", 5}}, ev("进入:闪金镇"), ev(kRoute), ev(kRoute + "后来的"),
                                                   ev("副本概况:本次打了 2 个首领"), ev("副本概况:9 个首领"), ev("战利品:长剑")}));
    std::vector<std::string> ids;
    for (const auto& i : items) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"total", "costly", "route", "overview", "loot"}));

    const auto* total = find(items, "total");
    EXPECT_EQ(total->needs, (std::vector<std::vector<std::string>>{{"6分", "六分", "7分", "七分"}}));
    const auto* costly = find(items, "costly");
    ASSERT_EQ(costly->needs.size(), 2u);
    EXPECT_EQ(costly->needs[0], (std::vector<std::string>{"第二环", "第2环"}));
    EXPECT_EQ(std::vector<std::string>(costly->needs[1].end() - 2, costly->needs[1].end()), (std::vector<std::string>{"3分", "三分"}));
    const auto* route = find(items, "route");
    EXPECT_EQ(route->fact, "闪金镇 → 艾尔文森林 → 闪金镇 → 法戈第矿洞营地");
    EXPECT_EQ(route->needs, (std::vector<std::vector<std::string>>{{"艾尔"}, {"法戈"}}));
    EXPECT_EQ(route->keep, (std::vector<std::string>{"艾尔文森林", "法戈第矿洞"}));
    EXPECT_TRUE(route->label.size() > 0);
    const auto* overview = find(items, "overview");
    EXPECT_EQ(overview->needs[0], (std::vector<std::string>{"2个首领", "二个首领", "2首领", "二首领", "2场", "二场", "二战", "2战"}));
    EXPECT_FALSE(find(items, "loot")->needs[0].empty());

    for (const Json& none : {Json(nullptr), Json::object(), Json{{"gameEvents", "x"}}})
        EXPECT_TRUE(build_focus_items(none).empty()) << none.dump();
}

TEST(FocusItems, TimesStagesAndRoutes) {
    struct Case {
        const char* name;
        std::string summary;
        std::vector<std::string> total;  // empty: no total item
        bool route;
    };
    const std::string p = "录像类型:任务线攻略 —— ";
    const std::vector<Case> cases = {
        {"minutes and 45 s", p + "用了 0 分 45 秒。", {"0分", "零分", "1分", "一分"}, false},
        {"29 s stay", p + "用了 12 分 29 秒。", {"12分", "十二分"}, false},
        {"seconds only", p + "用了 45 秒。", {"45秒", "四十五秒"}, false},
        {"leading zero", p + "用了 05 分钟。", {"5分", "五分"}, false},
        {"single stop", p + "用了 3 分钟。整条路线:闪金镇。", {"3分", "三分"}, false},
        {"all the same stop", p + "整条路线:闪金镇 → 闪金镇。", {}, false},
        {"one character", p + "整条路线:甲 → 乙 → 甲。", {}, true},
    };
    for (const auto& c : cases) {
        const auto items = build_focus_items(timeline({ev(c.summary)}));
        const auto* total = find(items, "total");
        EXPECT_EQ(total ? total->needs[0] : std::vector<std::string>{}, c.total) << c.name;
        EXPECT_EQ(find(items, "route") != nullptr, c.route) << c.name;
    }
    const auto one = build_focus_items(timeline({ev(p + "整条路线:甲 → 乙 → 丙城 → 镇。")}));
    EXPECT_EQ(find(one, "route")->needs, (std::vector<std::vector<std::string>>{{"乙"}, {"丙城"}, {"镇"}}));
    EXPECT_EQ(find(one, "route")->keep, (std::vector<std::string>{"乙", "丙城", "镇"}));  // a suffix leaves two characters
    const auto no_times = build_focus_items(timeline({ev(p + "最费时间的是第 3 环,")}));
    const auto* costly = find(no_times, "costly");
    ASSERT_TRUE(costly);
    EXPECT_EQ(costly->needs[0], (std::vector<std::string>{"第三环", "第3环"}));
    EXPECT_TRUE(std::ranges::none_of(costly->needs[1], [](const std::string& s) { return s.ends_with("分"); }));
}

TEST(ChineseNumerals, Table) {
    const std::vector<std::pair<std::uint64_t, const char*>> cases = {
        {0, "零"}, {7, "七"}, {10, "十"}, {15, "十五"}, {20, "二十"}, {23, "二十三"}, {100, "一百"},
        {105, "一百零五"}, {110, "一百一十"}, {999, "九百九十九"}, {1234, "1234"}};
    for (const auto& [n, want] : cases) EXPECT_EQ(chinese_numeral(n), want) << n;
}

TEST(FocusNeeds, WhiteSpaceNumbersAndEmptyNeeds) {
    using Needs = std::vector<std::vector<std::string>>;
    struct Case {
        Needs needs;
        const char* text;
        bool met;
    };
    const std::vector<Case> cases = {
        {{}, "anything", false},
        {{{}}, "anything", false},
        {{{"闪 金"}}, "回到闪金镇", true},
        {{{"闪金"}}, "回到闪\n金 镇", true},
        {{{"", "艾尔"}}, "去了西部", false},
        {{{"", "艾尔"}}, "去了艾尔文", true},
        {{{"闪金"}, {"艾尔"}}, "回到闪金镇", false},
        // A number inside a longer number does not count.
        {{{"5分"}}, "一共15分钟", false},
        {{{"5分"}}, "一共 5分钟", true},
        {{{"五分"}}, "一共十五分钟", false},
        {{{"五分"}}, "大约五分钟", true},
    };
    for (const auto& c : cases) EXPECT_EQ(focus_needs_met(c.needs, c.text), c.met) << c.text;
    std::vector<DirSeg> segs(2);
    segs[0].narration = " 甲 ";
    segs[1].narration = "乙";
    segs[1].keep = false;
    EXPECT_EQ(kept_narrations(segs), (std::vector<std::string>{" 甲 "}));
    segs[0].keep = false;
    EXPECT_TRUE(kept_narrations(segs).empty());
}

Json seg(double t, const char* text, Json extra = Json::object()) {
    Json s = {{"tStart", t}, {"tEnd", t + 3}, {"narration", text}};
    for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
    return s;
}

const Json kPack = {{"focusFixRoute", "R={{route}}|L={{line}}|M={{maxLen}}|N={{langName}}"}};

TEST(FocusFix, TargetAndPromptValues) {
    const Json projected = timeline({ev(kRoute)});
    const Json segments = {seg(0, "我们开始跑这条任务线", {{"opener", true}}),
                           seg(12, "第二环跑得最久了", {{"callback", true}}),
                           seg(8, "先在镇上接任务吧"),
                           seg(8, "路上顺手打了几只狼"),
                           seg(20, "最后第二环也交掉了")};
    auto r = director_focus_fix(Json{{"segments", segments}, {"projected", projected}}, kPack);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["need"], true);
    EXPECT_EQ((*r)["idx"], 4);  // the eligible line naming the costly stage
    EXPECT_EQ((*r)["id"], "route");
    EXPECT_EQ((*r)["prompt"], "R=闪金镇 → 艾尔文森林 → 闪金镇 → 法戈第矿洞营地|L=最后第二环也交掉了|M=27|N=Simplified Chinese");
    EXPECT_EQ((*r)["needs"], Json::parse(R"([["艾尔"],["法戈"]])"));

    // Without a stage line the earliest eligible line (equal starts: the first stored).
    Json plain = segments;
    plain[4]["narration"] = "最后交掉了";
    r = director_focus_fix(Json{{"segments", plain}, {"projected", projected}, {"lang", "xx"}}, kPack);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["idx"], 2);
    EXPECT_TRUE((*r)["prompt"].get<std::string>().ends_with("|N=English"));

    // Told already, no projected, nothing eligible: need false alone.
    Json told = segments;
    told[3]["narration"] = "从艾尔文森林一路跑到法戈第矿洞";
    for (const Json& payload : {Json{{"segments", told}, {"projected", projected}}, Json{{"segments", segments}},
                                Json{{"segments", Json::array({seg(0, "x", {{"opener", true}})})}, {"projected", projected}}}) {
        auto n = director_focus_fix(payload, kPack);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, (Json{{"need", false}}));
    }
    EXPECT_TRUE(director_focus_fix(Json{{"projected", projected}}, kPack).error().message.starts_with("director_focus_fix: "));
    EXPECT_EQ(director_focus_fix(Json{{"segments", 5}}, kPack).error().message,
              "director_focus_fix: invalid type: integer `5`, expected a sequence");
    auto real = director_focus_fix(Json{{"segments", segments}, {"projected", projected}}, settings::director_pack());
    ASSERT_TRUE(real) << real.error().message;
    for (const char* want : {"闪金镇 → 艾尔文森林", "最后第二环也交掉了", "27", "Simplified Chinese"})
        EXPECT_NE((*real)["prompt"].get<std::string>().find(want), std::string::npos) << want;
}

TEST(FocusLands, NeedsAndText) {
    EXPECT_EQ(*director_focus_lands(Json{{"needs", {{"艾尔"}}}, {"text", "到了艾尔文"}}), Json(true));
    EXPECT_EQ(*director_focus_lands(Json{{"needs", Json::array()}, {"text", "x"}}), Json(false));
    EXPECT_EQ(*director_focus_lands(Json{{"needs", {{"艾尔"}}}}), Json(false));
    EXPECT_EQ(*director_focus_lands(Json{{"needs", {{"艾尔"}}}, {"text", 5}}), Json(false));
    EXPECT_EQ(director_focus_lands(Json{{"needs", nullptr}}).error().message,
              "director_focus_lands: invalid type: null, expected a sequence");
    EXPECT_EQ(director_focus_lands(Json::object()).error().message, "director_focus_lands: missing field `needs`");
}


// A game recording: a boss won at 60 s, a close call at 90 s, and the quest-route paragraph.
Json story_timeline() {
    return Json{{"gameEvents",
                 {{{"t", 60}, {"type", "situation"}, {"desc", "首领战结束:打赢了 拉格纳罗斯,用时 212 秒"}},
                  {{"t", 90}, {"type", "situation"}, {"desc", "日志复盘·险情:这一架血最低掉到 6%,活下来了"}},
                  {{"t", 1}, {"type", "situation"}, {"desc", kRoute}}}},
                {"stalls", Json::array()}};
}

TEST(NarrativeReport, PlanCardsPromiseAndReport) {
    const std::string hold(hold_key());
    const Json segments = {
        seg(0, "今天要打拉格纳罗斯,看看二百一十二秒能不能拿下", {{hold, true}, {"hookAt", 61}}),
        seg(2, "开场先说两句", {{"opener", true}}),
        seg(58, "拉格纳罗斯终于倒下,用了二百一十二秒"),
        seg(88, "血最低掉到百分之六,屏幕上写着危险"),
        seg(95, "这就是拉格纳罗斯的结局"),
        seg(120, "从艾尔文森林一路跑到法戈第矿洞,用了六分钟"),
    };
    const std::string persona =
        "开场白之前的话(不算)\n【说话的原则】不说废话;不编数字。\n- 每句都要有画面(括号里的不算)\n【背景】不相干\n随便一句也不算";
    const Json story = Json::parse(R"({"chosen":{"throughline":"一条线","stance":"冷静"}})");
    const Json payload = {{"segments", segments},
                          {"projected", story_timeline()},
                          {"style", "game_story"},
                          {"storyPlan", story.dump()},
                          {"persona", persona}};
    auto r = director_narrative_report(payload);
    ASSERT_TRUE(r) << r.error().message;
    const Json& plan = (*r)["plan"];
    ASSERT_EQ(plan["cards"].size(), 2u);
    EXPECT_EQ(plan["cards"][0]["kind"], "boss");
    EXPECT_EQ(plan["cards"][1]["kind"], "close");
    EXPECT_EQ(plan["promise"], Json::parse(R"({"hook":"今天要打拉格纳罗斯,看看二百一十二秒能不能拿下","at":61,"kind":"boss","card":0})"));
    EXPECT_EQ(plan["throughline"], "一条线");
    EXPECT_EQ(plan["stance"], "冷静");
    EXPECT_EQ(plan["creed"], Json::parse(R"(["不说废话","不编数字","每句都要有画面"])"));
    std::vector<std::string> focus_ids;
    for (const auto& f : plan["focus"]) focus_ids.push_back(f["id"]);
    EXPECT_EQ(focus_ids, (std::vector<std::string>{"total", "costly", "route"}));

    const Json& report = (*r)["report"];
    EXPECT_EQ(report["hasHook"], true);
    EXPECT_EQ(report["payoff"], true);
    EXPECT_EQ(report["ending"], true);  // the last voiced line names the boss again
    EXPECT_EQ(report["cardsTold"], Json::array({0, 1}));
    EXPECT_EQ(report["cardsTotal"], 2);
    EXPECT_EQ(report["uiReads"], 1);
    EXPECT_EQ(report["voiced"], 4);
    EXPECT_EQ(report["focus"], Json::parse(R"([{"id":"total","label":"总用时","told":true},{"id":"costly","label":"最费时的一环","told":false},{"id":"route","label":"路线","told":true}])"));
    EXPECT_EQ(report["line"], "钩子✓ 兑现✓ 收尾✓ 卡片2/2(boss✓ close✓) 读屏1 配音句4 信条3条 重点2/3「总用时✓ 最费时的一环✗ 路线✓」");
}

TEST(NarrativeReport, NoCardsOutsideGameStylesAndErrors) {
    const std::string hold(hold_key());
    for (const char* style : {"game_musing", "gam", "teach", ""}) {
        auto r = director_narrative_report(Json{{"segments", {seg(1, "钩子句", {{hold, true}, {"hookAt", "12.5"}})}},
                                                {"projected", story_timeline()},
                                                {"style", style}});
        ASSERT_TRUE(r);
        EXPECT_TRUE((*r)["plan"]["cards"].empty()) << style;
        EXPECT_EQ((*r)["plan"]["promise"]["at"], 1) << style;  // hookAt as text is no number
        EXPECT_EQ((*r)["plan"]["promise"]["card"], nullptr);
        EXPECT_EQ((*r)["report"]["payoff"], nullptr);
        EXPECT_EQ((*r)["report"]["hasHook"], true);
        EXPECT_EQ((*r)["report"]["voiced"], 0);
    }
    auto empty = director_narrative_report(Json{{"segments", Json::array()}});
    ASSERT_TRUE(empty);
    EXPECT_EQ((*empty)["plan"]["promise"], nullptr);
    EXPECT_EQ((*empty)["report"]["line"], "钩子— 兑现— 收尾— 卡片0/0 读屏0 配音句0 信条0条");
    for (const Json& bad : {Json::object(), Json{{"segments", nullptr}}, Json{{"segments", "x"}}})
        EXPECT_TRUE(director_narrative_report(bad).error().message.starts_with("director_narrative_report: ")) << bad.dump();
}

TEST(NarrativeReport, CardWindowAndNumbers) {
    const PlanCard card{0, "boss", 60, "首领战结束:打赢了 拉格纳罗斯,用时 212 秒"};
    struct Case {
        double t;
        const char* text;
        bool told;
    };
    const std::vector<Case> cases = {
        {57, "拉格纳罗斯打赢了", true},         // two shared pieces, at the window's start
        {70, "拉格纳罗斯打赢了", true},         // at its end
        {70.01, "拉格纳罗斯打赢了", false},     // past it
        {60, "拉格纳罗,用了二百一十二秒", true},  // one piece and the fact's number in Chinese
        {60, "拉格纳罗,用了三秒", false},
    };
    for (const auto& c : cases) {
        DirSeg s = new_dir_seg(c.t, c.t + 2, c.text);
        EXPECT_EQ(card_told_by(card, {&s}), c.told) << c.t << " " << c.text;
    }
    // A number of more than three digits is read in runs of three from its start: 1234
    // gives 123 and 4, so a line saying 一百二十三 tells the card.
    const PlanCard big{0, "boss", 0, "拉格纳罗斯 1234 血"};
    DirSeg s = new_dir_seg(0, 1, "拉格纳罗还有一百二十三");
    EXPECT_TRUE(card_told_by(big, {&s}));
    DirSeg none = new_dir_seg(0, 1, "拉格纳罗还有很多");
    EXPECT_FALSE(card_told_by(big, {&none}));
    EXPECT_EQ(extract_regex_spans("血量30%,拉格纳罗斯", {"还有 30 %", "拉格纳"}), (std::vector<std::string>{"30%", "拉格纳", "拉格", "格纳"}));
}

}  // namespace
}  // namespace velkaro::director
