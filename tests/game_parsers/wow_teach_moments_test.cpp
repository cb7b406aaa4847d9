#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "game_parsers/highlight_events.h"
#include "game_parsers/wow_review.h"

namespace velkaro::game_parsers {
namespace {

constexpr std::uint32_t kKidney = 408, kFear = 5782, kCheap = 1833, kSilence = 15487, kTrinket = 42292,
                        kDivineShield = 642, kCheatDeath = 45182;

using test::ev;
// A control on the player with its aura's note (held `held` ms).
void control(std::vector<GameHighlightEvent>& out, std::uint64_t t, std::uint32_t spell = kKidney, const char* foe = "Zed",
             std::string dr = "stun|1|me|0|4000") {
    out.push_back(ev(t, "spell_cast", fmt::format("对手 [盗贼·{}] 把你控住了: x", foe), spell, foe, true));
    if (!dr.empty()) out.push_back(ev(t + 100, "cc_dr", dr, spell));
}
GameHighlightEvent downed(std::uint64_t t) { return ev(t, "situation", "你倒下这一刻:x"); }

TEST(TeachMoments, ReasonsOfOneControl) {
    struct Case {
        const char* name;
        std::function<void(std::vector<GameHighlightEvent>&)> build;
        bool trinket;
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"shown", [](auto& v) { control(v, 10000); v.push_back(downed(14000)); }, true, {}},
        {"no trinket evidence", [](auto& v) { control(v, 10000); v.push_back(downed(14000)); }, false, {"没证据身上带了饰品"}},
        {"trinket cast shows one is carried, 119999 ms before",
         [](auto& v) {
             v.push_back(ev(1, "spell_cast", "施放: PvP饰品", kTrinket, "me", false));
             control(v, 120000);
             v.push_back(downed(124000));
         },
         false, {"饰品(或共享冷却的解控)120 秒内用过"}},
        {"trinket 120000 ms before does not count",
         [](auto& v) {
             v.push_back(ev(0, "spell_cast", "施放: PvP饰品", kTrinket, "me", false));
             control(v, 120000);
             v.push_back(downed(124000));
         },
         false, {}},
        {"no held time", [](auto& v) { control(v, 10000, kKidney, "Zed", "stun|1|me|0"); v.push_back(downed(14000)); }, true,
         {"只挂了 0.0 秒(≤ 3 秒不出)"}},
        {"held 3000", [](auto& v) { control(v, 10000, kKidney, "Zed", "stun|1|me|0|3000.9"); v.push_back(downed(14000)); }, true,
         {"只挂了 3.0 秒(≤ 3 秒不出)"}},
        {"silence", [](auto& v) { control(v, 10000, kSilence, "Zed", "silence|1|me|0|4000"); v.push_back(downed(14000)); }, true,
         {"饰品解不了这类控制(silence)", "只挂了 0.0 秒(≤ 3 秒不出)"}},  // held time counts for control categories only
        {"silence with stun",
         [](auto& v) {
             control(v, 10000, kSilence, "Zed", "silence|1|me|0|4000");
             v.push_back(ev(10200, "cc_dr", "stun|1|me|0|4000", kSilence));
             v.push_back(downed(14000));
         },
         true, {}},
        {"opener", [](auto& v) { control(v, 10000, kCheap, "Zed", "opener_stun|1|me|0|4000"); v.push_back(downed(14000)); }, true,
         {"潜行起手昏迷(开场昏迷别交饰品)", "只挂了 0.0 秒(≤ 3 秒不出)"}},
        {"note of a foe's control is not matched",
         [](auto& v) { control(v, 10000, kKidney, "Zed", "stun|1|foe|0|4000"); v.push_back(downed(14000)); }, true,
         {"只挂了 0.0 秒(≤ 3 秒不出)"}},
        {"another break used",
         [](auto& v) {
             control(v, 10000);
             v.push_back(ev(12000, "spell_cast", "施放: 圣盾术", kDivineShield, "me", false));
             v.push_back(downed(14000));
         },
         true, {"控制期间交了别的解控"}},
        {"no consequence", [](auto& v) { control(v, 10000); }, true, {"15 秒内没有看得见的后果"}},
        {"second control 500 ms later is none", [](auto& v) { control(v, 10000); control(v, 10500, kFear, "Ann", ""); }, true,
         {"15 秒内没有看得见的后果"}},
        {"death 1200 ms later", [](auto& v) { control(v, 10000); v.push_back(downed(11200)); }, true,
         {"事件和后果挨太近,没地方定格"}},
        {"at 1500 ms", [](auto& v) { control(v, 1500); v.push_back(downed(5000)); }, true, {"在录像开头 3 秒"}},
        {"at 2000 ms", [](auto& v) { control(v, 2000); v.push_back(downed(5000)); }, true, {}},
    };
    for (const auto& c : cases) {
        std::vector<GameHighlightEvent> events;
        c.build(events);
        const auto frames = pick_cc_freeze_frames(events, c.trinket);
        ASSERT_FALSE(frames.empty()) << c.name;
        EXPECT_EQ(frames[0].reasons, c.reasons) << c.name;
    }
}

TEST(TeachMoments, FrameFields) {
    std::vector<GameHighlightEvent> events;
    events.push_back(ev(1000, "spell_cast", "对手 [盗贼·Zed] 施放: PvP饰品", kTrinket, "Zed", true));
    control(events, 10000, kKidney, "Zed", "stun|2|me|1|4500");
    events.push_back(ev(10050, "spell_cast", "对手 [x] 把你控住了: 无 id", std::nullopt, "Q", true));  // skipped
    events.push_back(ev(12000, "spell_cast", "施放: 装死", kCheatDeath, "me", false));
    control(events, 30000, kFear, "Ann", "fear|1|me|0|5000");
    events.push_back(ev(31000, "situation", "决斗结束:你输了"));
    const auto frames = pick_cc_freeze_frames(events, true);
    ASSERT_EQ(frames.size(), 2u);
    const auto& f = frames[0];
    EXPECT_EQ(f.t_freeze_ms, 11000u);
    EXPECT_EQ(f.spell, "肾击");
    EXPECT_EQ(f.category, "昏迷");
    EXPECT_EQ(f.dr_level, 2u);
    EXPECT_EQ(f.held_ms, 4500u);
    EXPECT_EQ(f.foe, "Zed");
    EXPECT_EQ(f.consequence, "装死触发(差点死)");
    EXPECT_EQ(f.consequence_ms, 12000u);
    EXPECT_EQ(f.line1, "Zed饰品已交");
    EXPECT_EQ(f.line2, "被晕住了(第 2 次,减半) —— 交饰品吗?");
    EXPECT_TRUE(f.reasons.empty());
    EXPECT_EQ(frames[1].line2, "被恐惧了 —— 交饰品吗?");
    EXPECT_EQ(frames[1].consequence, "倒下 / 决斗输");
    EXPECT_EQ(cc_freeze_frame_to_json(f).dump(),
              R"J({"tEventMs":10000,"tFreezeMs":11000,"spell":"肾击","category":"昏迷","drLevel":2,"heldMs":4500,"foe":"Zed",)J"
              R"J("consequence":"装死触发(差点死)","consequenceMs":12000,"line1":"Zed饰品已交",)J"
              R"J("line2":"被晕住了(第 2 次,减半) —— 交饰品吗?","reasons":[]})J");
}

TEST(TeachMoments, Selection) {
    struct Case {
        const char* name;
        std::vector<std::tuple<std::uint64_t, const char*, std::uint32_t>> controls;  // t, foe, held
        std::vector<std::string> first_reasons;  // per frame: "" shown, else its last reason
    };
    const Case cases[] = {
        {"19999 apart", {{10000, "A", 4000}, {29999, "B", 5000}}, {"离另一个定格不到 20 秒", ""}},
        {"20000 apart", {{10000, "A", 4000}, {30000, "B", 5000}}, {"", ""}},
        {"same topic", {{10000, "A", 4000}, {70000, "A", 5000}}, {"同一话题第二次(同一个对手、同一类控制)", ""}},
        {"equal scores in list order", {{10000, "A", 4000}, {70000, "A", 4000}}, {"", "同一话题第二次(同一个对手、同一类控制)"}},
        {"full", {{10000, "A", 4000}, {40000, "B", 5000}, {70000, "C", 6000}, {100000, "D", 7000}},
         {"整片已满 3 个", "", "", ""}},
    };
    for (const auto& c : cases) {
        std::vector<GameHighlightEvent> events;
        for (const auto& [t, foe, held] : c.controls) {
            control(events, t, kKidney, foe, fmt::format("stun|1|me|0|{}", held));
            events.push_back(downed(t + 4000));
        }
        const auto frames = pick_cc_freeze_frames(events, true);
        ASSERT_EQ(frames.size(), c.first_reasons.size()) << c.name;
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i].reasons.empty() ? "" : frames[i].reasons.back(), c.first_reasons[i]) << c.name << " " << i;
    }
}

}  // namespace
}  // namespace velkaro::game_parsers
