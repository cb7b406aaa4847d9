#include "game_parsers/keybinds.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkaro::game_parsers {
namespace {

GameHighlightEvent cast(std::uint64_t t, std::string desc, std::optional<bool> opponent = false) {
    GameHighlightEvent e = make_game_event(t, "spell_cast", std::move(desc), 50);
    e.is_opponent = opponent;
    return e;
}

const InputKey kQ = InputKey::keyboard(16, 0);
const InputKey kW = InputKey::keyboard(17, 0);
const InputKey k1 = InputKey::keyboard(2, 0);

TEST(KeyNames, ScanCodesAndModifiers) {
    struct Case {
        InputKey key;
        std::optional<std::string> name;
    } cases[] = {
        {InputKey::keyboard(16, 7), "Ctrl+Alt+Shift+Q"}, {InputKey::keyboard(16, 8), "Q"},
        {InputKey::keyboard(2, 0), "1"},                 {InputKey::keyboard(11, 0), "0"},
        {InputKey::keyboard(30, 2), "Shift+A"},          {InputKey::keyboard(50, 4), "Alt+M"},
        {InputKey::keyboard(59, 0), "F1"},               {InputKey::keyboard(68, 1), "Ctrl+F10"},
        {InputKey::keyboard(87, 0), "F11"},              {InputKey::keyboard(88, 0), "F12"},
        {InputKey::keyboard(71, 0), "Num7"},             {InputKey::keyboard(77, 0), "Num6"},
        {InputKey::keyboard(79, 0), "Num1"},             {InputKey::keyboard(82, 0), "Num0"},
        {InputKey::keyboard(43, 0), "\\"},               {InputKey::keyboard(41, 0), "`"},
        {InputKey::keyboard(57, 0), "Space"},            {InputKey::keyboard(1, 0), "Esc"},
        {InputKey::click(-1, 5), "鼠标点"},
        {InputKey::keyboard(29, 0), std::nullopt},       {InputKey::keyboard(42, 1), std::nullopt},
        {InputKey::keyboard(54, 0), std::nullopt},       {InputKey::keyboard(56, 0), std::nullopt},
        {InputKey::keyboard(58, 0), std::nullopt},       {InputKey::keyboard(89, 0), std::nullopt},
        {InputKey::keyboard(57416, 0), std::nullopt},    {InputKey::keyboard(0, 0), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(key_display_name(c.key), c.name) << c.key.code;
}

TEST(KeyBinds, WhichEventsAreOwnCasts) {
    struct Case {
        GameHighlightEvent event;
        std::optional<std::string> spell;
    } cases[] = {
        {cast(0, "施放: 火球术"), "火球术"},
        {cast(0, "开启大招: 寒冰屏障"), "寒冰屏障"},
        {cast(0, "[12:00] 施放: 变形术 (对 敌人)"), "变形术"},
        {cast(0, "施放: 火球术(按 Q)"), "火球术"},
        {cast(0, "施放: 火球术(鼠标点)"), "火球术"},
        {cast(0, "施放: 火球术", true), std::nullopt},
        {cast(0, "施放: 火球术", std::nullopt), std::nullopt},
        {cast(0, "对手施放: 火球术"), std::nullopt},
        {cast(0, "场上施放: 火球术"), std::nullopt},
        {cast(0, "替队友施放: 火球术"), std::nullopt},
        {cast(0, "给队友施放: 火球术"), std::nullopt},
        {cast(0, "治疗: 火球术"), std::nullopt},
        {cast(0, "施放:  "), std::nullopt},
        {make_game_event(0, "kill", "施放: 火球术", 50), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = spell_cast_from_event(3, c.event);
        EXPECT_EQ(got ? std::optional<std::string>(got->spell) : std::nullopt, c.spell) << c.event.description;
        if (got) EXPECT_EQ(got->event_index, 3u);
    }
}

TEST(KeyBinds, FactAndAnnotations) {
    std::vector<GameHighlightEvent> events = {
        cast(1000, "施放: A"),  cast(3000, "施放: A"),  cast(5000, "施放: B"),   cast(7000, "施放: B"),
        cast(9000, "施放: C"),  cast(11000, "施放: C"), cast(13000, "施放: D"),  cast(15000, "施放: D"),
        make_game_event(14000, "kill", "击杀", 80),      cast(16000, "施放: E", true),
    };
    const InputKey click = InputKey::click(10, -2);
    std::vector<KeyPress> presses = {{900, k1},    {2900, k1},    {4900, kQ},    {6900, kQ},
                                     {10900, kQ},  {8900, kQ},    {12900, click}, {14900, click},
                                     {5000, InputKey::keyboard(29, 1)}};
    const auto fact = infer_keybinds(events, presses);
    ASSERT_TRUE(fact);
    EXPECT_EQ(*fact, "键位(按键与施法配对推断):1=A、Q=宏:B / C、鼠标点=D");
    EXPECT_EQ(events[0].description, "施放: A(按 1)");
    EXPECT_EQ(events[3].description, "施放: B(按 Q)");
    EXPECT_EQ(events[5].description, "施放: C(按 Q)");
    EXPECT_EQ(events[7].description, "施放: D(鼠标点)");
    EXPECT_EQ(events[8].description, "击杀");
    EXPECT_EQ(events[9].description, "施放: E");
    // A second run finds the same bindings and annotates nothing twice.
    EXPECT_EQ(infer_keybinds(events, presses), fact);
    EXPECT_EQ(events[0].description, "施放: A(按 1)");
}

TEST(KeyBinds, NothingWithoutCastsOrNamedPresses) {
    std::vector<GameHighlightEvent> casts = {cast(1000, "施放: A"), cast(3000, "施放: A")};
    std::vector<GameHighlightEvent> none = {cast(1000, "施放: A", true), make_game_event(3000, "kill", "x", 1)};
    const std::vector<KeyPress> named = {{900, kQ}, {2900, kQ}};
    const std::vector<KeyPress> unnamed = {{900, InputKey::keyboard(42, 0)}, {2900, InputKey::keyboard(42, 0)}};
    EXPECT_FALSE(infer_keybinds(none, named));
    EXPECT_FALSE(infer_keybinds(casts, unnamed));
    EXPECT_FALSE(infer_keybinds(casts, {}));
    // One press only: never a candidate.
    EXPECT_FALSE(infer_keybinds(casts, {{900, kQ}}));
    EXPECT_EQ(casts[0].description, "施放: A");
}

// The cast window [t - 500, t + 80]: casts at 10 s, 20 s, 30 s, 40 s; Q before the first
// two, and once near the third at an offset.
TEST(KeyBinds, CastWindowEnds) {
    for (const auto& [offset, bound] : std::vector<std::pair<std::int64_t, bool>>{
             {-501, false}, {-500, true}, {0, true}, {80, true}, {81, false}}) {
        std::vector<GameHighlightEvent> events;
        for (std::uint64_t t : {10000, 20000, 30000, 40000}) events.push_back(cast(t, "施放: X"));
        std::vector<KeyPress> presses = {{9900, kQ}, {19900, kQ},
                                         {static_cast<std::uint64_t>(30000 + offset), kQ}};
        EXPECT_EQ(infer_keybinds(events, presses).has_value(), bound) << offset;
    }
    // A cast at 300 ms: the window starts at 0.
    std::vector<GameHighlightEvent> early = {cast(300, "施放: X"), cast(5300, "施放: X")};
    EXPECT_TRUE(infer_keybinds(early, {{0, kQ}, {4800, kQ}}));
}

// follow_pct = casts within 600 ms after the key's presses / its presses: two presses
// before X's casts, seven idle presses, and one press `gap` ms before a cast of Y.
TEST(KeyBinds, FollowThreshold) {
    for (const auto& [gap, bound] : std::vector<std::pair<std::uint64_t, bool>>{{600, true}, {601, false}}) {
        std::vector<GameHighlightEvent> events = {cast(10000, "施放: X"), cast(20000, "施放: X"),
                                                  cast(100000, "施放: Y")};
        std::vector<KeyPress> presses = {{9900, kQ}, {19900, kQ}, {100000 - gap, kQ}};
        for (std::uint64_t i = 0; i < 7; ++i) presses.push_back({50000 + i * 2000, kQ});
        // 3 of 10 follow (30 %) or 2 of 10 (20 %).
        EXPECT_EQ(infer_keybinds(events, presses).has_value(), bound) << gap;
    }
}

// cover_pct = casts with the key in their window / casts: 3 of 5 binds, 13 of 22 (59 %) not.
TEST(KeyBinds, CoverThreshold) {
    for (const auto& [casts, covered, bound] :
         std::vector<std::tuple<int, int, bool>>{{5, 3, true}, {22, 13, false}, {5, 2, false}}) {
        std::vector<GameHighlightEvent> events;
        std::vector<KeyPress> presses;
        for (int i = 0; i < casts; ++i) {
            const std::uint64_t t = 10000 + 10000 * static_cast<std::uint64_t>(i);
            events.push_back(cast(t, "施放: X"));
            if (i < covered) presses.push_back({t - 100, kQ});
        }
        EXPECT_EQ(infer_keybinds(events, presses).has_value(), bound) << casts << "/" << covered;
    }
}

TEST(KeyBinds, TiesAndSharedKeys) {
    // X: Q and W before both casts (a tie); Y: W alone. X joins W in the second pass.
    std::vector<GameHighlightEvent> events = {cast(10000, "施放: X"), cast(20000, "施放: X"),
                                              cast(5000, "施放: Y"), cast(30000, "施放: Y")};
    std::vector<KeyPress> presses = {{9900, kQ}, {9950, kW}, {19900, kQ}, {19950, kW}, {4900, kW}, {29900, kW}};
    EXPECT_EQ(infer_keybinds(events, presses), "键位(按键与施法配对推断):W=宏:Y / X");
    EXPECT_EQ(events[0].description, "施放: X(按 W)");
    // Without Y, X stays unbound: nothing at all.
    std::vector<GameHighlightEvent> alone = {cast(10000, "施放: X"), cast(20000, "施放: X")};
    EXPECT_FALSE(infer_keybinds(alone, {{9900, kQ}, {9950, kW}, {19900, kQ}, {19950, kW}}));
}

TEST(KeyBinds, CrowdedKeysAndOrdering) {
    // Seven spells on Q: no line, the heading alone.
    std::vector<GameHighlightEvent> events;
    std::vector<KeyPress> presses;
    for (int s = 0; s < 7; ++s) {
        for (int r = 0; r < 2; ++r) {
            const std::uint64_t t = 10000 + 10000 * static_cast<std::uint64_t>(s * 2 + r);
            events.push_back(cast(t, "施放: S" + std::to_string(s)));
            presses.push_back({t - 100, kQ});
        }
    }
    EXPECT_EQ(infer_keybinds(events, presses), "键位(按键与施法配对推断):");
    EXPECT_EQ(events[0].description, "施放: S0");
    // Lines sort by name bytes: F10 before F2; Q and Win+Q are two lines named Q.
    const InputKey f10 = InputKey::keyboard(68, 0), f2 = InputKey::keyboard(60, 0), winq = InputKey::keyboard(16, 8);
    std::vector<GameHighlightEvent> more = {cast(10000, "施放: B"), cast(20000, "施放: B"), cast(30000, "施放: A"),
                                            cast(40000, "施放: A"), cast(50000, "施放: C"), cast(60000, "施放: C"),
                                            cast(70000, "施放: D"), cast(80000, "施放: D")};
    std::vector<KeyPress> p2 = {{9900, f2},  {19900, f2},  {29900, f10},  {39900, f10},
                                {49900, kQ}, {59900, kQ},  {69900, winq}, {79900, winq}};
    EXPECT_EQ(infer_keybinds(more, p2), "键位(按键与施法配对推断):F10=A、F2=B、Q=C、Q=D");
}

}  // namespace
}  // namespace velkaro::game_parsers
