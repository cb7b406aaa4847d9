#include <gtest/gtest.h>

#include "game_parsers/wow_review.h"

namespace velkaro::game_parsers {
namespace {

GameHighlightEvent ev(std::uint64_t t, const char* type, std::string desc, std::uint32_t score = 10,
                      std::optional<std::string> source = std::nullopt, std::optional<bool> opponent = std::nullopt) {
    auto e = make_game_event(t, type, std::move(desc), score);
    e.source_name = std::move(source);
    e.is_opponent = opponent;
    return e;
}

TEST(PvpNotes, OpponentCastGetsTagAndOpponentFloor) {
    std::vector<GameHighlightEvent> events{ev(1000, "spell_cast", "对手 [冰法·X] 施放: 变形术 (对你)", 10, "X", true)};
    EXPECT_EQ(annotate_pvp_spells(events, "retail", std::nullopt), 1u);
    EXPECT_EQ(events[0].description, "对手 [冰法·X] 施放: 变形术 (对你)【控制:读条变羊,受伤解除】");
    EXPECT_EQ(events[0].score, 55u);
    // The same line as "对你施放" gets the full floor; a higher score is kept.
    events = {ev(0, "spell_cast", "对手 [法师·X] 对你施放: 变形术", 10, "X", true),
              ev(0, "spell_cast", "施放: 脚踢", 80, "me")};
    EXPECT_EQ(annotate_pvp_spells(events, "retail", std::string("rogue")), 2u);
    EXPECT_EQ(events[0].score, 60u);
    EXPECT_EQ(events[1].score, 80u);
    EXPECT_TRUE(events[1].description.ends_with("【打断:打断并锁该系法术3秒,冷却15秒】"));
}

TEST(PvpNotes, VersionsAndNoSpellName) {
    std::vector<GameHighlightEvent> events{ev(0, "spell_cast", "施放: 变形术"), ev(0, "spell_cast", "变形术")};
    const auto before = events;
    for (const char* v : {"classic", "", "Titan"}) {
        EXPECT_EQ(annotate_pvp_spells(events, v, std::string("mage")), 0u);
        EXPECT_EQ(events, before);
    }
    EXPECT_EQ(annotate_pvp_spells(events, "titan", std::string("mage")), 1u);
    EXPECT_EQ(events[1], before[1]);
    // A second run tags nothing more.
    EXPECT_EQ(annotate_pvp_spells(events, "titan", std::string("mage")), 0u);
}

TEST(PvpNotes, CoreSpellGaps) {
    struct Case {
        std::uint64_t first, second;
        bool core;
    };
    const Case cases[] = {{0, 1500, true}, {0, 1499, false}, {0, 30000, false}, {0, 29999, true}, {5000, 1000, false}};
    for (const auto& c : cases) {
        std::vector<GameHighlightEvent> events{ev(c.first, "spell_cast", "施放: 脚踢", 10, "me"),
                                               ev(c.second, "spell_cast", "施放: 脚踢", 10, "me")};
        EXPECT_EQ(annotate_pvp_spells(events, "retail", std::string("rogue")), 2u);
        for (const auto& e : events) {
            EXPECT_EQ(e.description.find("【核心技能:") != std::string::npos, c.core) << c.second << e.description;
            EXPECT_EQ(e.score, c.core ? 10u : 60u);
        }
    }
    // Another source's recast does not make it core.
    std::vector<GameHighlightEvent> events{ev(0, "spell_cast", "施放: 脚踢", 10, "a"),
                                           ev(2000, "spell_cast", "施放: 脚踢", 10, "b")};
    annotate_pvp_spells(events, "retail", std::string("rogue"));
    EXPECT_EQ(events[1].description.find("核心技能"), std::string::npos);
}

TEST(PvpNotes, AllyCastsAndClasses) {
    std::vector<GameHighlightEvent> events{
        ev(0, "ally_cast", "队友 [神牧·A] 施放: 沉默", 10, "A"),
        ev(2000, "ally_cast", "队友 [神牧·A] 施放: 沉默", 10, "A"),
        ev(0, "spell_cast", "施放: 沉默", 10, "me"),               // no class: the name belongs to one class
        ev(0, "spell_cast", "施放: [Titan-only; no official EN]", 10),  // three classes: skipped
        ev(0, "spell_cast", "对手 [战士·B] 施放: 沉默", 10, "B", true),  // class without the row, no `any` row
        ev(0, "spell_cast", "对手 [战士·B] 施放: 战争践踏", 10, "B", true),  // falls back to `any`
        ev(0, "heal", "场上敌方 [牧师·C] 施放: 痛苦压制", 10, "C", true),
    };
    EXPECT_EQ(annotate_pvp_spells(events, "titan", std::nullopt), 5u);
    EXPECT_EQ(events[0].description, "队友 [神牧·A] 施放: 沉默【打断:沉默5秒】");  // ally casts never core
    EXPECT_EQ(events[0].score, 10u);
    EXPECT_EQ(events[1].score, 10u);
    EXPECT_EQ(events[2].description, "施放: 沉默【打断:沉默5秒】");
    EXPECT_EQ(events[2].score, 60u);
    EXPECT_EQ(events[3].description, "施放: [Titan-only; no official EN]");
    EXPECT_EQ(events[4].description, "对手 [战士·B] 施放: 沉默");
    EXPECT_EQ(events[5].description, "对手 [战士·B] 施放: 战争践踏【控制:牛头人:范围昏迷2秒,时光服90秒CD】");
    EXPECT_EQ(events[5].score, 55u);
    EXPECT_TRUE(events[6].description.ends_with("【减伤:队友减伤40%,约8秒】"));
    EXPECT_EQ(events[6].score, 10u);  // "场上敌方" lines keep their score
}

}  // namespace
}  // namespace velkaro::game_parsers
