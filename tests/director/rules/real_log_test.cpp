// Claim checks on evidence read from a real WoW arena combat log (a 2v2 match): the
// player's deaths and the heals the player received, with narration written here.
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/claims.h"
#include "director/rules/evidence_checks.h"
#include "director/rules/repeat_rules.h"

namespace velkaro::director {
namespace {

struct LogEvidence {
    std::vector<double> deaths;  // the player's deaths, seconds after the log's first line
    std::vector<double> heals;   // direct heals the player received
};

LogEvidence read_log(const std::string& player) {
    std::ifstream in("/work/shared/testdata/wow-combat-log/hunter_priest_match.txt");
    LogEvidence ev;
    double first = -1;
    for (std::string line; std::getline(in, line);) {
        const auto sp = line.find(' ');
        if (sp == std::string::npos) continue;
        int h = 0, m = 0;
        double s = 0;
        if (std::sscanf(line.c_str() + sp + 1, "%d:%d:%lf", &h, &m, &s) != 3) continue;
        const double t = h * 3600 + m * 60 + s;
        if (first < 0) first = t;
        const bool died = line.find("  UNIT_DIED,") != std::string::npos;
        const bool healed = line.find("  SPELL_HEAL,") != std::string::npos;
        if (!died && !healed) continue;
        // the destination name is the sixth field after the event name
        std::size_t at = line.find(',', sp);
        for (int k = 0; k < 5 && at != std::string::npos; ++k) at = line.find(',', at + 1);
        if (at == std::string::npos) continue;
        const std::string dest = line.substr(at + 2, player.size());
        if (dest != player) continue;
        (died ? ev.deaths : ev.heals).push_back(t - first);
    }
    return ev;
}

TEST(RealCombatLog, DeathCountsInEitherScript) {
    const auto ev = read_log("Tophatjack");
    ASSERT_EQ(ev.deaths.size(), 2u);
    const double d1 = ev.deaths[0], d2 = ev.deaths[1];
    ASSERT_GT(d2 - d1, 30);
    std::vector<DirSeg> segs = {new_dir_seg(d1 - 2, d1 + 2, "我死了第一次。先冲上去。"),
                                new_dir_seg(d1 + 10, d1 + 14, "这已经是第3次阵亡了。继续打。"),
                                new_dir_seg(d2 - 1, d2 + 3, "我又死了第2次。"),
                                new_dir_seg(d2 + 10, d2 + 14, "这是第三次阵亡了。还能打。"),
                                new_dir_seg(d2 + 20, d2 + 24, "一共死了两次，下次注意。")};
    const auto notes = apply_death_claim_rules(segs, ev.deaths, {});
    EXPECT_EQ(segs[0].narration, "我死了第一次。先冲上去。");  // backed: the first death is near
    EXPECT_EQ(segs[1].narration, "继续打。");                  // 3 deaths claimed, 1 so far
    EXPECT_EQ(segs[2].narration, "我又死了第2次。");          // backed
    EXPECT_EQ(segs[3].narration, "还能打。");                  // 三 above the 2 so far
    EXPECT_EQ(segs[4].narration, "一共死了两次，下次注意。");  // a count of 2: backed
    EXPECT_EQ(notes.size(), 2u);
}

TEST(RealCombatLog, HealClaimsBeforeTheirHeal) {
    const auto ev = read_log("Tophatjack");
    ASSERT_FALSE(ev.heals.empty());
    const double h = ev.heals.front();
    ASSERT_GT(h, 8);
    auto flag_at = [&](double t) -> bool {
        ClauseTiming timing{t, 0, 3};
        std::string claim;
        return flag_heal_claim_clauses({"队友奶了我一口"}, timing, ev.heals, {}, heal_claim_pattern(),
                                       new_dir_seg(t, t + 3, ""), claim)[0];
    };
    EXPECT_TRUE(flag_at(h - 5));   // said before the first heal the player got
    EXPECT_FALSE(flag_at(h + 1));  // said while it lands
}

TEST(RealCombatLog, RepeatsGoInGameStylesOnly) {
    const auto ev = read_log("Tophatjack");
    const double d1 = ev.deaths.at(0);
    for (const char* style : {"game", "game_fun", "game_epic", "game_musing", "tutorial"}) {
        std::vector<DirSeg> segs = {new_dir_seg(d1, d1 + 3, "猎人的宠物咬得很凶。先拉开距离。"),
                                    new_dir_seg(d1 + 10, d1 + 13, "猎人的宠物咬得很凶，只能后撤。"),
                                    new_dir_seg(d1 + 20, d1 + 23, "看，猎人的宠物咬得很凶！牧师开始加血了。"),
                                    new_dir_seg(d1 + 30, d1 + 33, "我们先拉开距离。再打一波。")};
        if (const auto lookback = repeat_rules_lookback(style)) {
            apply_cross_segment_repeat_rule(segs, *lookback);
            apply_repeated_phrase_rule(segs);
        }
        const bool game = std::string_view(style).starts_with("game");
        EXPECT_EQ(segs[1].keep, !game) << style;  // its only sentence repeats the first line
        EXPECT_EQ(segs[2].narration == "看，猎人的宠物咬得很凶！牧师开始加血了。", !game) << style;
        EXPECT_EQ(segs[3].narration == "我们先拉开距离。再打一波。", !game) << style;
    }
}

}  // namespace
}  // namespace velkaro::director
