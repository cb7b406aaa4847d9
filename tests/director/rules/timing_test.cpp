#include "director/rules/timing.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/list_ops.h"

namespace velkaro::director {
namespace {

DirSeg seg_at(double s, double e, std::string narration, std::optional<double> at, std::optional<Json> kw = {},
              std::optional<Json> pre = {}) {
    DirSeg d = new_dir_seg(s, e, std::move(narration));
    d.at = at;
    if (kw) d.set_extra("keyWord", *kw);
    if (pre) d.set_extra("pre", *pre);
    return d;
}

TEST(VoiceStart, Table) {
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += "字";
    struct Row {
        DirSeg seg;
        double want;
    };
    const std::vector<Row> rows = {
        {seg_at(0, 30, "we finally got the boss", 10, Json("got")), 10 + 0.8 - 2 / 2.6},
        {seg_at(0, 30, "我们终于打到了这里然后拿下首领", 10, Json("然后")), 10 + 0.8 - 9 / 4.1},
        {seg_at(0, 30, fifty + "首领", 10, Json("首领")), 0},
        {seg_at(0, 5, "no key word here", 10, Json("absent")), 10.8},
        {seg_at(5, 20, "x", 10), 10.8},
        {seg_at(5, 11, "x", 10), 10},
        {seg_at(12, 20, "x", 10), 12},
        {seg_at(5, 20, "x", 10, {}, Json(0)), 5},
        {seg_at(5, 20, "x", 10, {}, Json("0")), 10.8},
        {seg_at(5, 20, "x", 10, Json(3)), 10.8},
        {seg_at(5, 20, "x", std::numeric_limits<double>::infinity(), Json("x")), 5},
        {seg_at(5, 20, "x", std::nullopt, Json("x")), 5},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_NEAR(estimate_voice_start(rows[i].seg), rows[i].want, 1e-9) << i;
}

TEST(PrematureClaims, WindowEdges) {
    const auto always = [](std::string_view) { return true; };
    const DirSeg seg = new_dir_seg(100, 110, "");  // the clause is heard at 100
    const PrematureWindows w{8, 90};
    struct Row {
        std::vector<double> evidence;
        bool flagged;
    };
    const std::vector<Row> rows = {{{150}, true},       {{101, 150}, false}, {{92, 150}, false}, {{91.9, 150}, true},
                                   {{190}, true},       {{190.1}, false},    {{101}, false},      {{}, false}};
    for (const auto& r : rows)
        EXPECT_EQ(flag_premature_clauses({"马上就到了"}, seg, r.evidence, w, always)[0], r.flagged)
            << (r.evidence.empty() ? -1 : r.evidence.back());
    DirSeg empty_kw = seg;
    empty_kw.set_extra("keyWord", Json(""));
    EXPECT_FALSE(flag_premature_clauses({"马上就到了"}, empty_kw, {150}, w, always)[0]);
}

TEST(PrematureClaims, RuleTrimsDropsAndSkips) {
    std::vector<DirSeg> segs = {new_dir_seg(100, 110, "首领马上就要倒了。我们打得很稳很稳。"),
                                new_dir_seg(200, 210, "马上就要倒了。"), new_dir_seg(300, 310, "马上就要倒了。"),
                                new_dir_seg(400, 410, "没有触发词的句子。")};
    segs[2].keep = false;
    const auto test = [](std::string_view t) { return mentions_listed_phrase(t); };
    const auto notes = apply_premature_claim_rule(segs, {130, 230, 330}, {8, 90}, test, "提前");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(segs[0].narration, "我们打得很稳很稳。");
    EXPECT_NE(notes[0].find("提前"), std::string::npos);
    EXPECT_FALSE(segs[1].keep);
    EXPECT_EQ(segs[1].narration, "马上就要倒了。");
    EXPECT_NE(notes[0], notes[1]);
    EXPECT_EQ(segs[2].narration, "马上就要倒了。");
    EXPECT_TRUE(apply_premature_claim_rule(segs, {}, {8, 90}, test, "x").empty());
}

TEST(PrematureClaims, EndTalkEvidenceTime) {
    EXPECT_EQ(end_talk_evidence_time({}), -20);
    EXPECT_EQ(end_talk_evidence_time({new_dir_seg(0, 50, ""), new_dir_seg(60, 90, ""), new_dir_seg(5, 10, "")}), 70);
    // Talk of the ending 30 s before the plan's end is premature; in its last 20 s it stays.
    const auto inf = std::numeric_limits<double>::infinity();
    const auto test = [](std::string_view) { return true; };
    const DirSeg late = new_dir_seg(75, 80, "");
    const DirSeg early = new_dir_seg(40, 45, "");
    EXPECT_FALSE(flag_premature_clauses({"总结"}, late, {70}, {inf, inf}, test)[0]);
    EXPECT_TRUE(flag_premature_clauses({"总结"}, early, {70}, {inf, inf}, test)[0]);
}

}  // namespace
}  // namespace velkaro::director
