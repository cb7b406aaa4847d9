#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "director/rules/building_blocks.h"
#include "director/rules/rules_fixture.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules_group.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/text_rules_patterns.h"

using namespace velkaro;
using namespace velkaro::director;

namespace {

struct Pass : test::TextRulesGroup {
    explicit Pass(const std::vector<std::string>& narrations) { segs = test::spaced_segs(narrations, 10, 5); }
    TextRulesRun run() { return run_record(); }
    void pattern_rules() {
        auto r = run();
        run_pattern_and_class_rules(r);
    }
    void style_rules() {
        auto r = run();
        run_game_style_text_rules(r);
    }
};

using test::count_of;

// ---------- pattern rewrite, pattern clauses, class abilities ----------

TEST(TextRulesPatterns, TimeCodeRewrite) {
    struct Case {
        std::string in, out;
        bool keep;
        std::size_t logged;
    };
    const std::vector<Case> cases = {
        {"好。120秒，继续往前推进。", "好。继续往前推进。", true, 1},
        {"1200s: go ahead and push now.", "go ahead and push now.", true, 1},
        {"打了12秒，继续推进。", "打了12秒，继续推进。", true, 0},  // two digits: no time code
        {"120秒，", "120秒，", false, 1},                           // nothing left to say: dropped, not blanked
    };
    for (const auto& c : cases) {
        Pass p({c.in});
        p.pattern_rules();
        EXPECT_EQ(p.segs[0].narration, c.out) << c.in;
        EXPECT_EQ(p.segs[0].keep, c.keep) << c.in;
        EXPECT_EQ(p.log.size(), c.logged) << c.in;
    }
    Pass dropped({"好。120秒，继续往前推进。"});
    dropped.segs[0].keep = false;
    dropped.pattern_rules();
    EXPECT_EQ(dropped.segs[0].narration, "好。120秒，继续往前推进。");
    EXPECT_TRUE(dropped.log.empty());
}

// The asks for a like, a follow or a subscription are dropped in both scripts and English;
// the game's own words that look alike stay.
TEST(TextRulesPatterns, CallsToActionAreDroppedInEveryScript) {
    struct Case {
        const char* clause;
        bool dropped;
    };
    const std::vector<Case> cases = {
        {"记得点赞", true},         {"記得點讚", true},       {"喜欢的话一键三连", true},
        {"顺手投币", true},         {"评论区告诉我", true},   {"別忘了訂閱", true},
        {"smash that like button", true}, {"Subscribe for more", true},
        {"他三连杀", false},        {"大家关注一下血量", false}, {"like a pro", false},
    };
    for (const auto& c : cases) {
        const std::string text = std::string("这波打得漂亮，") + c.clause + "。下一波马上就来了。";
        Pass p({text});
        p.pattern_rules();
        EXPECT_EQ(p.segs[0].narration, c.dropped ? "这波打得漂亮，下一波马上就来了。" : text) << c.clause;
    }
}

TEST(TextRulesPatterns, PatternClausesDropAndSummary) {
    Pass p({"这波打得漂亮，记得点赞。下一波马上就来了。", "这波打得漂亮。", "点赞！"});
    p.pattern_rules();
    EXPECT_EQ(p.segs[0].narration, "这波打得漂亮，下一波马上就来了。");
    EXPECT_EQ(p.segs[1].narration, "这波打得漂亮。");
    EXPECT_FALSE(p.segs[2].keep);
    EXPECT_EQ(p.segs[2].narration, "点赞！");
    ASSERT_EQ(p.log.size(), 1u);
    EXPECT_NE(p.log[0].find("2"), std::string::npos);

    // Seven changed segments: counted seven, six notes shown.
    Pass seven(std::vector<std::string>(7, "守住了塔下，记得点赞。然后我们回城补给。"));
    seven.pattern_rules();
    ASSERT_EQ(seven.log.size(), 1u);
    EXPECT_NE(seven.log[0].find("7"), std::string::npos);
    EXPECT_EQ(count_of(seven.log[0], " | "), 5u);
}

TEST(TextRulesPatterns, ClassAbilityClaims) {
    struct Case {
        std::string my_class, game_ver, narration;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"战士", "", "寒冰屏障赶紧开，对面要爆发了。我们先撤。", true},      // another class's ability
        {"战士", "", "利刃风暴赶紧开，对面要爆发了。我们先撤。", false},     // own ability before the match
        {"法师", "", "寒冰屏障赶紧开，对面要爆发了。我们先撤。", false},
        {"", "", "寒冰屏障赶紧开，对面要爆发了。我们先撤。", false},          // no class: rule off
        {"路人", "", "寒冰屏障赶紧开，对面要爆发了。我们先撤。", false},      // unknown class: rule off
        {"战士", "", "赶紧开你的盾墙，对面要爆发了。我们先撤。", false},      // second person after the match
        {"战士", "", "如果赶紧开盾墙，对面就没办法了。我们先撤。", false},    // exemption before the match
        {"法师", "正式服", "奥术涌动赶紧开，对面要爆发了。我们先撤。", false},  // retail table
        {"法师", "正式服 ", "奥术涌动赶紧开，对面要爆发了。我们先撤。", true},  // trailing space: titan table
        {"死亡骑士", "", "死亡之握赶紧交，对面要跑了。我们先撤。", false},     // deathknight despite 骑
        {"圣骑士", "", "死亡之握赶紧交，对面要跑了。我们先撤。", true},
        {"德鲁伊", "", "变熊赶紧开，对面要爆发了。我们先撤。", false},        // druid names added
        {"法师", "", "变熊赶紧开，对面要爆发了。我们先撤。", true},
        // the other ways to hurry someone, in both scripts
        {"战士", "", "寒冰屏障趕緊開，对面要爆发了。我们先撤。", true},
        {"战士", "", "寒冰屏障别忘了放，对面要爆发了。我们先撤。", true},
        {"战士", "", "寒冰屏障赶快用，对面要爆发了。我们先撤。", true},
        {"战士", "", "寒冰屏障很快就好，对面要爆发了。我们先撤。", false},
    };
    for (const auto& c : cases) {
        Pass p({c.narration});
        p.my_class = c.my_class;
        p.game_ver = c.game_ver;
        p.pattern_rules();
        EXPECT_EQ(p.segs[0].narration != c.narration, c.changed) << c.my_class << " " << c.narration;
        if (c.changed) {
            EXPECT_EQ(p.segs[0].narration, "我们先撤。");
        }
        EXPECT_EQ(p.log.size(), c.changed ? 1u : 0u) << c.narration;
    }
}

TEST(TextRulesPatterns, OwnAbilityNames) {
    const auto druid = own_ability_names("druid", "titan");
    const auto mage = own_ability_names("mage", "titan");
    EXPECT_NE(std::find(druid.begin(), druid.end(), "变熊"), druid.end());
    EXPECT_EQ(std::find(mage.begin(), mage.end(), "变熊"), mage.end());
    EXPECT_NE(std::find(mage.begin(), mage.end(), "寒冰屏障"), mage.end());
    EXPECT_NE(std::find(mage.begin(), mage.end(), "PvP饰品"), mage.end());  // rows of every class
    EXPECT_EQ(pvp_table_version("正式服"), "retail");
    EXPECT_EQ(pvp_table_version("正式服 "), "titan");
    EXPECT_EQ(pvp_table_version(""), "titan");
    std::vector<std::string> list{"a"};
    find_game_version_word(list, {"b", "c"});
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b", "c"}));
}

// ---------- cooldowns ----------

TEST(TextRulesPatterns, CooldownRangesAreLowerCasedAndMerged) {
    const auto& ranges = build_cooldown_name_ranges();
    ASSERT_TRUE(ranges.contains("冲锋"));
    ASSERT_TRUE(ranges.contains("charge"));
    EXPECT_FALSE(ranges.contains("Charge"));
    for (const auto& [name, r] : ranges) {
        EXPECT_GE(char_count(name), 2u) << name;
        EXPECT_LE(r.min_cd, r.max_cd) << name;
        EXPECT_GT(r.max_cd, 0) << name;
    }
}

TEST(TextRulesPatterns, CooldownClaims) {
    const auto range = build_cooldown_name_ranges().at("冲锋");
    const auto secs = [](float v) { return std::to_string(static_cast<int>(v)); };
    const std::string low_out = secs(range.min_cd - 2);  // below low − 1
    const std::string in = secs(range.max_cd);
    struct Case {
        std::string game_ver, narration;
        bool changed;
    };
    const std::vector<Case> cases = {
        {"泰坦怀旧服", "冲锋的冷却只有" + low_out + "秒。我们继续推进。", true},
        {"泰坦怀旧服", "Charge cooldown is " + low_out + " seconds. 我们继续推进。", true},  // English name, capitalised
        {"泰坦怀旧服", "冲锋的冷却是" + in + "秒。我们继续推进。", false},
        {"泰坦怀旧服 ", "冲锋的冷却只有" + low_out + "秒。我们继续推进。", false},  // any other version: off
        {"正式服", "冲锋的冷却只有" + low_out + "秒。我们继续推进。", false},
        {"泰坦怀旧服", "冲锋的冷却只有" + low_out + "秒前后。我们继续推进。", false},  // 前 after the duration
        {"泰坦怀旧服", "冲锋冷却" + low_out + "秒还是" + in + "秒。我们继续推进。", false},  // two durations
        {"泰坦怀旧服", "冲锋只有" + low_out + "秒。我们继续推进。", false},  // no cooldown word
    };
    for (const auto& c : cases) {
        Pass p({c.narration});
        p.game_ver = c.game_ver;
        p.pattern_rules();
        EXPECT_EQ(p.segs[0].narration != c.narration, c.changed) << c.game_ver << "|" << c.narration;
        if (!c.changed) {
            EXPECT_TRUE(p.log.empty()) << c.narration;
            continue;
        }
        EXPECT_EQ(p.segs[0].narration, "我们继续推进。");
        ASSERT_EQ(p.log.size(), 1u);
        EXPECT_NE(p.log[0].find(low_out), std::string::npos) << p.log[0];  // the detail names the stated time
    }
    // Every note is listed, however many.
    Pass many(std::vector<std::string>(9, "冲锋的冷却只有" + low_out + "秒。我们继续推进。"));
    many.game_ver = "泰坦怀旧服";
    many.pattern_rules();
    ASSERT_EQ(many.log.size(), 1u);
    EXPECT_EQ(count_of(many.log[0], " | "), 8u);
}

// ---------- typed texts, listed words, pattern and persona clauses ----------

TEST(TextRulesGameStyle, UntypedQuotes) {
    struct Case {
        std::optional<std::vector<std::string>> typed;
        std::string style;
        bool changed;
    };
    const std::string text = "他打了暗影箭。我们赶紧撤退到桥上。";
    const std::vector<Case> cases = {
        {std::vector<std::string>{"gg wp"}, "game", true},
        {std::vector<std::string>{"暗影"}, "game", false},   // two shared letters back it
        {std::vector<std::string>{"a"}, "game", true},       // one letter backs nothing
        {std::vector<std::string>{"!!", "..."}, "game", false},  // only punctuation typed: rule off
        {std::nullopt, "game", false},
        {std::vector<std::string>{"gg wp"}, "story", false},  // not a game style
        {std::vector<std::string>{"gg wp"}, "gam", false},
    };
    for (const auto& c : cases) {
        Pass p({text});
        p.ev.typed_texts = c.typed;
        p.style = c.style;
        p.style_rules();
        EXPECT_EQ(p.segs[0].narration != text, c.changed) << c.style;
        if (c.changed) {
            EXPECT_EQ(p.segs[0].narration, "我们赶紧撤退到桥上。");
            ASSERT_FALSE(p.log.empty());
            EXPECT_NE(p.log[0].find("打了暗影箭"), std::string::npos);  // the quote is named
        }
    }
}

// What the narration says the player typed, after any typing verb and in quote marks or not,
// must be among the typed texts.
TEST(TextRulesGameStyle, UntypedQuotesAfterEveryTypingVerb) {
    struct Case {
        const char* narration;
        std::vector<std::string> typed;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"他在聊天框输入了「集合」。我们赶紧撤退到桥上。", {"gg wp"}, true},
        {"他在聊天框输入了「集合」。我们赶紧撤退到桥上。", {"集合了"}, false},
        {"他輸入了「快跑」。我们赶紧撤退到桥上。", {"gg wp"}, true},
        {"他打字：撤退。我们赶紧撤退到桥上。", {"gg wp"}, true},
        {"He typed \"push\" in chat. 我们赶紧撤退到桥上。", {"gg wp"}, true},
        {"He typed \"gg\" in chat. 我们赶紧撤退到桥上。", {"gg wp"}, false},
        {"他在聊天框说了句话。我们赶紧撤退到桥上。", {"gg wp"}, false},
    };
    for (const auto& c : cases) {
        Pass p({c.narration});
        p.ev.typed_texts = c.typed;
        p.style = "game";
        p.style_rules();
        EXPECT_EQ(p.segs[0].narration, c.cut ? "我们赶紧撤退到桥上。" : c.narration) << c.narration;
    }
}

TEST(TextRulesGameStyle, ListedWordSentences) {
    struct Case {
        std::string style;
        std::vector<std::string> typed;
        std::string scene;
        std::string narration, out;
    };
    const std::vector<Case> cases = {
        {"game", {}, "", "我全程都在输出。后面就撤了。", "后面就撤了。"},
        {"game", {"都在输出"}, "", "我全程都在输出。后面就撤了。", "我全程都在输出。后面就撤了。"},  // four shared
        {"game", {"都在输"}, "", "我全程都在输出。后面就撤了。", "后面就撤了。"},  // three never back
        {"game", {}, "", "我都在输出。后面就撤了。", "我都在输出。后面就撤了。"},    // no listed word
        {"game_musing", {}, "", "我全程都在输出。后面就撤了。", "后面就撤了。"},    // not tolerated in musing
        {"game_musing", {}, "", "我始终盯着血条看。后面就撤了。", "我始终盯着血条看。后面就撤了。"},
        {"game_musing", {}, "血量 盯着血条", "我始终盯着血条看。后面就撤了。", "后面就撤了。"},  // copies the screen
        {"game_musing", {"盯着血条"}, "盯着血条", "我始终盯着血条看。后面就撤了。", "我始终盯着血条看。后面就撤了。"},
        // more sweeping claims, in both scripts and English; plain "always" talk is no such claim
        {"game", {}, "", "我从来没失手过。后面就撤了。", "后面就撤了。"},
        {"game", {"从来没失手"}, "", "我从来没失手过。后面就撤了。", "我从来没失手过。后面就撤了。"},
        {"game", {}, "", "我自始至終都在輸出。后面就撤了。", "后面就撤了。"},
        {"game", {}, "", "We held the flag the whole time. 后面就撤了。", "后面就撤了。"},
        {"game", {}, "", "我一直在输出。后面就撤了。", "我一直在输出。后面就撤了。"},
        {"game_musing", {}, "", "我每次都盯着血条看。后面就撤了。", "我每次都盯着血条看。后面就撤了。"},
        {"game_musing", {}, "", "我从未失手。后面就撤了。", "后面就撤了。"},
    };
    for (const auto& c : cases) {
        Pass p({c.narration});
        p.style = c.style;
        p.ev.typed_texts = c.typed;
        p.ev.scene_text = c.scene;
        p.style_rules();
        EXPECT_EQ(p.segs[0].narration, c.out) << c.style << " " << c.narration;
        EXPECT_EQ(p.log.size(), c.out == c.narration ? 0u : 1u) << c.narration;
    }
}

TEST(TextRulesGameStyle, MusingAndPersonaPatternClauses) {
    struct Case {
        std::string style, persona, narration, out;
    };
    const std::vector<Case> cases = {
        {"game", "", "我觉得这波能赢。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game_musing", "", "我觉得这波能赢。对面已经没蓝了。", "我觉得这波能赢。对面已经没蓝了。"},  // tolerated
        {"game_musing", "", "自己觉得这波能赢。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game", "", "我觉得好像能赢。对面已经没蓝了。", "我觉得好像能赢。对面已经没蓝了。"},  // exemption word
        {"game", "", "这个职业太强了。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game", "专精研究这套打法的老玩家", "这个职业太强了。对面已经没蓝了。", "这个职业太强了。对面已经没蓝了。"},
        {"game_teach", "", "这个职业太强了。对面已经没蓝了。", "对面已经没蓝了。"},
        {"story", "", "这个职业太强了。我觉得能赢。", "这个职业太强了。我觉得能赢。"},
        // more subjects and verbs of a musing aside, in both scripts; the musing style spares only 我 and 我们
        {"game", "", "咱们估计这波能赢。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game", "", "我認為這波能贏。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game", "", "本人心想稳了。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game_musing", "", "我们认为这波能赢。对面已经没蓝了。", "我们认为这波能赢。对面已经没蓝了。"},
        {"game_musing", "", "咱们估计这波能赢。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game", "", "他认为这波能赢。对面已经没蓝了。", "他认为这波能赢。对面已经没蓝了。"},  // not the speaker
        // the class talk the persona does not bring, in both scripts and English
        {"game", "", "這個專精太強了。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game", "", "这套输出手法很稳。对面已经没蓝了。", "对面已经没蓝了。"},
        {"game", "", "This build is strong. 对面已经没蓝了。", "对面已经没蓝了。"},
        {"game", "玩这个专精十年的老玩家", "這個專精太強了。对面已经没蓝了。", "這個專精太強了。对面已经没蓝了。"},
        {"game", "", "这套装备很贵。对面已经没蓝了。", "这套装备很贵。对面已经没蓝了。"},
    };
    for (const auto& c : cases) {
        Pass p({c.narration});
        p.style = c.style;
        p.persona = c.persona;
        p.style_rules();
        EXPECT_EQ(p.segs[0].narration, c.out) << c.style << " " << c.narration;
        EXPECT_EQ(p.log.size(), c.out == c.narration ? 0u : 1u) << c.narration;
    }
    // A persona-pattern segment with nothing else to say goes.
    Pass gone({"这个职业！"});
    gone.style_rules();
    EXPECT_FALSE(gone.segs[0].keep);
    EXPECT_EQ(gone.segs[0].narration, "这个职业！");
}

// Each rule's summary of one change: its lead-in, the count and the count text, and its
// note (tag, the narration's first 16 characters, text, and the detail with its closer).
TEST(TextRulesGameStyle, SummaryLinesHaveTheirLengths) {
    using test::NoteShape;
    const auto charge = build_cooldown_name_ranges().at("冲锋");
    const std::string low_out = std::to_string(static_cast<int>(charge.min_cd - 2));
    struct Case {
        const char* rule;
        std::string narration, style, my_class, game_ver;
        bool patterns;  // else the game-style rules
        std::size_t lead, count_text;
        std::optional<NoteShape> note;
        bool count_only = false;
    };
    const std::string cooldown = "冲锋的冷却只有" + low_out + "秒。我们继续推进。";
    const std::string detail = "冲锋: 说" + low_out + "秒，表里是" + fmt::format("{}", charge.min_cd) + "到" +
                               fmt::format("{}", charge.max_cd) + " 秒";
    const std::vector<Case> cases = {
        {"time codes", "好。120秒，继续往前推进。", "game", "", "", true, 42, 4, std::nullopt, true},
        {"pattern clauses", "这波打得漂亮，记得点赞。下一波马上就来了。", "game", "", "", true, 39, 5,
         NoteShape{"这波打得漂亮，记得点赞。下一波马上就来了。"}},
        {"class abilities", "寒冰屏障赶紧开，对面要爆发了。我们先撤。", "game", "战士", "", true, 51, 5,
         NoteShape{"寒冰屏障赶紧开，对面要爆发了。我们先撤。"}},
        {"cooldowns", cooldown, "game", "", "泰坦怀旧服", true, 45, 5, NoteShape{cooldown, 3, 13, detail}},
        {"listed words", "我全程都在输出。后面就撤了。", "game", "", "", false, 51, 5,
         NoteShape{"我全程都在输出。后面就撤了。", 3, 9}},
        {"listed words, musing", "我全程都在输出。后面就撤了。", "game_musing", "", "", false, 51, 5,
         NoteShape{"我全程都在输出。后面就撤了。", 3, 9}},
        {"musing clauses", "我觉得这波能赢。对面已经没蓝了。", "game", "", "", false, 42, 5,
         NoteShape{"我觉得这波能赢。对面已经没蓝了。"}},
        {"persona clauses", "这个职业太强了。对面已经没蓝了。", "game", "", "", false, 68, 5,
         NoteShape{"这个职业太强了。对面已经没蓝了。"}},
    };
    for (const Case& c : cases) {
        Pass p({c.narration});
        p.style = c.style;
        p.my_class = c.my_class;
        p.game_ver = c.game_ver;
        if (c.patterns) p.pattern_rules();
        else p.style_rules();
        ASSERT_EQ(p.log.size(), 1u) << c.rule;
        EXPECT_TRUE(test::summary_has_shape(p.log[0], c.lead, c.count_text, c.note, c.count_only))
            << c.rule;
    }
    // The quote note: tag, preview, 22 bytes, the quotes, 22 bytes; a drop has its own pieces.
    for (const bool dropped : {false, true}) {
        const std::string text = dropped ? "他打了暗影箭。" : "他打了暗影箭。我们赶紧撤退到桥上。";
        Pass p({text});
        p.ev.typed_texts = std::vector<std::string>{"gg wp"};
        p.style_rules();
        ASSERT_EQ(p.log.size(), 1u);
        const std::string quote = "打了暗影箭";
        const std::size_t at = 33 + 1 + 5 + 3 + first_chars(text, 16).size() + 22;
        EXPECT_EQ(p.log[0].rfind(quote), at) << p.log[0];
        EXPECT_EQ(p.log[0].size(), at + quote.size() + 22) << p.log[0];
        EXPECT_EQ(p.segs[0].keep, !dropped);
    }
}

// ---------- phrase groups and posture ----------

TEST(TextRulesGameStyle, RepeatedPhraseGroupsByStyle) {
    const std::vector<std::string> plan = {"we pushed the gate and broke into the keep.",
                                           "Then we pushed the gate and broke into the keep. Go on."};
    struct Case {
        std::string style;
        double gap;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"game", 300, true}, {"game_fun", 300, true}, {"game_musing", 300, true},
        {"game_epic", 60, true}, {"game_epic", 300, false},  // 120 s look-back
        {"game_teach", 60, false}, {"game_epic_x", 60, false}, {"story", 60, false},
    };
    for (const auto& c : cases) {
        Pass p(plan);
        p.segs[1].t_start = c.gap;
        p.segs[1].t_end = c.gap + 5;
        p.style = c.style;
        p.style_rules();
        EXPECT_EQ(p.segs[1].narration == "Go on.", c.removed) << c.style << " " << c.gap;
        ASSERT_EQ(p.log.size(), c.removed ? 1u : 0u) << c.style;
        // The summary: its opener (27 bytes, 37 for the epic style), the count, "段: ".
        if (c.removed) EXPECT_EQ(p.log[0].find("1段: "), c.style == "game_epic" ? 37u : 27u) << p.log[0];
    }
}

// A phrase said in a third segment takes its clause there (here the segment goes whole);
// the summary's opener is 33 bytes for the unbounded styles and for the epic style alike,
// then the count, "段: ".
TEST(TextRulesGameStyle, PhraseGroupSummariesByStyle) {
    const std::vector<std::string> plan = {"开局我们这波操作真的太秀了吧。", "中途队友这波操作真的太秀了呀。",
                                           "最后大家这波操作真的太秀了哦。"};
    for (const std::string style : {"game", "game_fun", "game_musing", "game_epic"}) {
        Pass p(plan);
        p.style = style;
        p.style_rules();
        EXPECT_TRUE(p.segs[0].keep && p.segs[1].keep) << style;
        EXPECT_FALSE(p.segs[2].keep) << style;  // its one long clause was the phrase
        ASSERT_EQ(p.log.size(), 1u) << style;
        EXPECT_EQ(p.log[0].find("1段: "), 33u) << style << ": " << p.log[0];
    }
}

TEST(TextRulesGameStyle, SeatedPosture) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"我们坐下歇口气，坐一会儿再走。", "我们站定歇口气，待一会儿再走。"},
        {"刚才坐了一会儿，坐在桥边。", "刚才待了一会儿，待在桥边。"},
        {"他坐着看，坐会儿就好。", "他站着看，待会儿就好。"},
        {"看看坐标再说。", "看看坐标再说。"},
    };
    for (const auto& c : cases) {
        for (const bool marker : {true, false}) {
            Pass p({c.in});
            p.style = "story";  // runs for every style
            p.ev.own_casts = std::vector<TimedText>{{1.0, marker ? "施放: 召唤迅捷坐骑【坐骑】" : "施放: 寒冰箭"}};
            p.style_rules();
            EXPECT_EQ(p.segs[0].narration, marker ? c.out : c.in) << c.in;
            ASSERT_EQ(p.log.size(), marker && c.out != c.in ? 1u : 0u) << c.in;
            // 36 bytes, the count, 46 bytes.
            if (!p.log.empty()) {
                EXPECT_EQ(p.log[0].size(), 36u + 1u + 46u) << p.log[0];
                EXPECT_EQ(p.log[0][36], '1') << p.log[0];
            }
        }
    }
    Pass held({"我们坐下歇口气。", "我们坐下歇口气。"});
    held.style = "story";  // no repeat rules
    held.ev.own_casts = std::vector<TimedText>{{1.0, "召唤坐骑"}};
    held.segs[0].set_extra(hold_key(), Json(true));
    held.style_rules();
    EXPECT_EQ(held.segs[0].narration, "我们坐下歇口气。");
    EXPECT_EQ(held.segs[1].narration, "我们站定歇口气。");
    Pass absent({"我们坐下歇口气。"});
    absent.style_rules();
    EXPECT_EQ(absent.segs[0].narration, "我们坐下歇口气。");
}

}  // namespace

// The cache splits a narration again whenever its bytes change, also when the new text
// lies in the same buffer with the same length, or when a shorter or longer one follows.
TEST(ClauseCacheTest, SplitsAgainWhenTheBytesChange) {
    std::vector<DirSeg> segs = {new_dir_seg(0, 1, "我们继续走，天黑了。"), new_dir_seg(2, 3, "先看看，再走。")};
    ClauseCache cache{split_clauses};
    struct Step {
        std::size_t seg;
        std::string text;  // written over the narration's own bytes where it fits
    };
    const std::vector<Step> steps = {
        {0, "我们，继续走天黑了。"},    // same length, same buffer, the mark moved
        {0, "走，停。"},                // shorter: the cache's copy is reused
        {1, "先看看，再走，然后休息。"},  // longer than the copy
        {0, "走，停。"},                // unchanged
        {1, "好。"},
    };
    for (std::size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(cache.of(segs, segs[0]), split_clauses(segs[0].narration));
        EXPECT_EQ(cache.of(segs, segs[1]), split_clauses(segs[1].narration));
        std::string& n = segs[steps[k].seg].narration;
        const char* before = n.data();
        n.assign(steps[k].text);
        if (k == 0) {
            ASSERT_EQ(n.data(), before);  // the case an address check alone would miss
        }
        EXPECT_EQ(cache.of(segs, segs[steps[k].seg]), split_clauses(n));
    }
    const DirSeg outside = new_dir_seg(5, 6, "外面，一段。");
    EXPECT_EQ(cache.of(segs, outside), split_clauses(outside.narration));
}
