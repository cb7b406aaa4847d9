#include <gtest/gtest.h>

#include "game_parsers/highlight_events.h"
#include "game_parsers/wow_review.h"

namespace velkaro::game_parsers {
namespace {

// Spells of the built-in cooldown table used below.
constexpr std::uint32_t kPolymorph = 118;   // incapacitate, no cooldown
constexpr std::uint32_t kFrostNova = 122;   // 25 s, shortest 10 s, with cooldown reductions
constexpr std::uint32_t kTrinket = 42292;   // 120 s, note
constexpr std::uint32_t kColdSnap = 11958;  // resets five frost spells

using test::ev;

const std::optional<std::string> kTitan = std::string("titan");

// The events' descriptions in their order.
std::vector<std::string> descriptions(const std::vector<GameHighlightEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.description);
    return out;
}

TEST(CcLedger, OtherVersionsOnlyDropBookkeeping) {
    std::vector<GameHighlightEvent> events{ev(0, "spell_cast", "施放: 变形术", kPolymorph),
                                           ev(0, "cc_dr", "incapacitate|1|foe|0", kPolymorph),
                                           ev(0, "cd_gap", "100|", kFrostNova), ev(0, "cc_break", "x#1#1#1"),
                                           ev(0, "note", "cc_on_me\x1Fx"), ev(5, "kill", "k")};
    for (const auto& v : {std::optional<std::string>{}, std::optional<std::string>("retail")}) {
        auto copy = events;
        const auto c = build_cc_ledger_facts(copy, v);
        EXPECT_EQ(c.dr_notes + c.cooldown_notes + c.break_notes, 0u);
        ASSERT_EQ(copy.size(), 2u);
        EXPECT_EQ(copy[0], events[0]);
        EXPECT_EQ(copy[1], events[5]);
    }
}

TEST(CcLedger, DiminishingReturnTexts) {
    struct Case {
        std::string dr;
        std::uint64_t cast_t;
        std::optional<bool> opponent;
        std::string tag;  // empty: no tag
    };
    const Case cases[] = {
        {"incapacitate|1|foe|0", 1000, {}, "【递减:对手中的瘫痪类第 1 次,全时长】"},
        {"incapacitate|1|foe|1", 1000, {}, "【递减:对手中的瘫痪类第 1 次,全时长】"},
        {"incapacitate|3|foe|1", 1000, {},
         "【递减:对手中的瘫痪类第 3 次,时长只剩 1/4(距上次同类控制结束 15–20 秒,正卡在重置边缘,也可能已重置成全时长)】"},
        {"incapacitate|4|foe|0|1234", 1000, {}, "【递减:对手中的瘫痪类第 4 次,该免疫了(可能计时已重置)(实际挂了 1.2 秒)】"},
        {"incapacitate|2|me|0", 1000, true, "【递减:你中的瘫痪类第 2 次,时长减半】"},
        {"incapacitate|2|me|0", 1000, {}, ""},  // a control on the player matches only an opponent's cast
        {"incapacitate", 1000, {}, "【递减:对手中的瘫痪类第 1 次,全时长】"},
        {"incapacitate|x|foe", 1000, {}, "【递减:对手中的瘫痪类第 1 次,全时长】"},
        {"incapacitate|1|foe|0", 2500, {}, "【递减:对手中的瘫痪类第 1 次,全时长】"},
        {"incapacitate|1|foe|0", 2501, {}, ""},
    };
    for (const auto& c : cases) {
        // The cast is found by name when its own spell id differs.
        std::vector<GameHighlightEvent> events{ev(c.cast_t, "spell_cast", "施放: 变形术(按 1)", 1, "me", c.opponent),
                                               ev(1000, "cc_dr", c.dr, kPolymorph)};
        const auto counts = build_cc_ledger_facts(events, kTitan);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].description, "施放: 变形术(按 1)" + c.tag) << c.dr;
        EXPECT_EQ(counts.dr_notes, c.tag.empty() ? 0u : 1u);
    }
}

TEST(CcLedger, NearestCastAndDuplicateTexts) {
    std::vector<GameHighlightEvent> events{ev(700, "spell_cast", "施放: 变形术", kPolymorph),
                                           ev(1300, "spell_cast", "施放: 变形术", kPolymorph),
                                           ev(1000, "cc_dr", "incapacitate|1|foe|0", kPolymorph),
                                           ev(1000, "cc_dr", "incapacitate|1|foe|0", kPolymorph),
                                           ev(1000, "cc_dr", "incapacitate|2|foe|0", kPolymorph)};
    const auto counts = build_cc_ledger_facts(events, kTitan);
    EXPECT_EQ(counts.dr_notes, 2u);
    EXPECT_EQ(events[0].description, "施放: 变形术【递减:对手中的瘫痪类第 1 次,全时长;对手中的瘫痪类第 2 次,时长减半】");
    EXPECT_EQ(events[1].description, "施放: 变形术");
}

TEST(CcLedger, CooldownTags) {
    std::vector<GameHighlightEvent> events{
        ev(1000, "spell_cast", "施放: 冰霜新星", kFrostNova, "me"),
        ev(1000, "cd_gap", "30000|", kFrostNova, "me"),
        ev(40000, "spell_cast", "施放: 冰霜新星", kFrostNova, "me"),
        ev(40000, "cd_gap", "+15000|", kFrostNova, "me"),
        ev(90000, "spell_cast", "对手 [X] 施放: PvP饰品", kTrinket, "X", true),
        ev(90000, "cd_gap", "45000|急速冷却", kTrinket, "X"),
        ev(91000, "spell_cast", "场上敌方 [X] 施放: PvP饰品", kTrinket, "X", true),
        ev(92000, "spell_cast", "施放: 变形术", kPolymorph),
        ev(93000, "cd_gap", "bad|", kTrinket),
    };
    const auto counts = build_cc_ledger_facts(events, kTitan);
    EXPECT_EQ(counts.cooldown_notes, 3u);
    EXPECT_EQ(descriptions(events),
              (std::vector<std::string>{
                  "施放: 冰霜新星【冷却 25 秒,最短 10 秒(天赋「浮冰」-20%、天赋「冷锋」-50%);"
                  "时光服天赋「冷锋」:冷却最多 -50%,但点了以后冰霜新星不再冻住人(官方 2026-01-13 公告);距你上次放 30 秒】",
                  "施放: 冰霜新星【冷却 25 秒,最短 10 秒;"
                  "时光服天赋「冷锋」:冷却最多 -50%,但点了以后冰霜新星不再冻住人(官方 2026-01-13 公告);距你上次放 15 秒"
                  " —— 比基础冷却短,你的冷却被天赋 / 雕文 / 套装缩短过】",
                  "对手 [X] 施放: PvP饰品【冷却 120 秒;物品冷却(PvP 饰品);距他上次放 45 秒(中间用了急速冷却,冷却被刷新)】",
                  "场上敌方 [X] 施放: PvP饰品",
                  "施放: 变形术",
              }));
}

TEST(CcLedger, ResetTagsFollowTheCastsLanguage) {
    std::vector<GameHighlightEvent> events{ev(0, "spell_cast", "施放: Cold Snap", kColdSnap),
                                           ev(0, "spell_cast", "施放: 急速冷却", kColdSnap)};
    EXPECT_EQ(build_cc_ledger_facts(events, kTitan).cooldown_notes, 2u);
    EXPECT_NE(events[0].description.find("【重置:"), std::string::npos);
    const auto en = events[0].description.substr(events[0].description.find("【重置:"));
    const auto zh = events[1].description.substr(events[1].description.find("【重置:"));
    EXPECT_EQ(en, "【重置:Frost Nova、Deep Freeze】");  // ids without a row are left out
    EXPECT_EQ(zh, "【重置:冰霜新星、深度冻结】");
}

TEST(CcLedger, BreakTagsAndNotes) {
    std::vector<GameHighlightEvent> events{
        ev(500, "spell_cast", "对手 [X] 施放: 驱散魔法", 527, "X", true),
        ev(500, "cc_break", "变形术#4000#1#1|变形术#4000#1#1|真言术：盾#0#0#0|!late#恐惧#1500#8000#1|#1#1#1|a#b", 527, "X"),
        ev(600, "ally_cast", "队友 [Y] 施放: 驱散魔法", 527, "Y"),
        ev(600, "cc_break", "变形术#x#1#1", 527, "Y"),
        ev(700, "spell_cast", "施放: 驱散魔法", 527, "me"),
        ev(700, "cc_break", "a#b|#1#1#1", 527, "me"),
        ev(800, "spell_cast", "对手 [X] 施放: 恐惧 把你控住了", 5782, "X", true),
        ev(800, "note", std::string("cc_on_me\x1F") + "饰品还在", 5782),
        ev(800, "note", std::string("other\x1F") + "不读", 5782),
    };
    const auto counts = build_cc_ledger_facts(events, kTitan);
    EXPECT_EQ(counts.break_notes, 2u);
    EXPECT_EQ(descriptions(events),
              (std::vector<std::string>{
                  "对手 [X] 施放: 驱散魔法【没解到控制:你的恐惧 1.5 秒前已经结束(挂了 8.0 秒),这一下什么也没解掉;"
                  "解掉了控制:你的变形术(挂了 4.0 秒);清掉了:真言术：盾】",
                  "队友 [Y] 施放: 驱散魔法【解掉了控制:变形术】",  // not an opponent: no "你的"
                  "施放: 驱散魔法",                              // only short or nameless records
                  "对手 [X] 施放: 恐惧 把你控住了【饰品还在】",
              }));
}

}  // namespace
}  // namespace velkaro::game_parsers
