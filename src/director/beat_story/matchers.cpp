// The story beats' patterns, each compiled once: catches, numbers, skill levels,
// achievements and the fact wordings.
#include "director/beat_story/matchers.h"

#include "util/protected.h"

namespace velkaro::director {

namespace {

// A loot or catch line of the game's Chinese client ("你获得了物品：[…]", "你拾取了物品：[…]x2").
VK_PROTECTED_PATTERN(kCatch, R"(你(?:获得|拾取|钓到)了(?:物品)?\s*[:：]?\s*[\[【]([^\]】\r\n]+))");
VK_PLAIN_PATTERN(kNumberRun, R"(\d{1,4})");
// "钓鱼技能到了75级", "涨到一百五十点", "钓了三条".
VK_PROTECTED_PATTERN(kSkillLevel, R"(([0-9]+|[零一二两三四五六七八九十百]+)\s*(级|点|条))");
// "钓上100条鱼" in an achievement's text.
VK_PROTECTED_PATTERN(kAchievementCount, R"((\+?[0-9]+)\s*(条|种|个|次|只|件|级|点))");
// What a piece of loot is worth or sold for: never on screen.
VK_PROTECTED_PATTERN(kUnsupportedFact, R"((?:能卖|卖了|值)\s*[0-9零一二两三四五六七八九十百千万几]+\s*(?:金|银|G))");
// "第三次来这里": only the user can know.
VK_PROTECTED_PATTERN(kContextFact, R"(第[0-9一二两三四五六七八九十几]+次(?:来|钓|刷|到))");
VK_PROTECTED_PATTERN(kSitFact, R"(坐(?:在|着|下来|下))");
// The catch got away: the log cannot show it, unless it is denied.
VK_PROTECTED_PATTERN(kNegatableFact, R"(脱钩|跑掉了|断线了?)");
VK_PROTECTED_PATTERN(kNote1, R"(玩了[0-9一二两三四五六七八九十几多]+年)");
VK_PROTECTED_PATTERN(kNote2, R"(公会|朋友|队友)");
VK_PROTECTED_PATTERN(kNote3, R"(下雨|天黑了|凌晨|半夜)");
VK_PROTECTED_PATTERN(kNote4, R"(小号|大号|主号)");
VK_PROTECTED_PATTERN(kNote5, R"(服务器|这个服|区服)");
VK_PROTECTED_TEXT(kLabel1, "玩了多少年只有作者知道");
VK_PROTECTED_TEXT(kLabel2, "公会和朋友的事画面上没有");
VK_PROTECTED_TEXT(kLabel3, "现实的时间和天气看不出来");
VK_PROTECTED_TEXT(kLabel4, "是哪个号只有作者知道");
VK_PROTECTED_TEXT(kLabel5, "服务器画面上没有写");
VK_PROTECTED_PATTERN(kStyleA, R"(家人们|老铁们?|宝子们?)");
VK_PROTECTED_PATTERN(kStyleB, R"(众所周知|不得不说|说实话)");
VK_PROTECTED_PATTERN(kFactB, R"((?:爆率|掉率|概率)[^0-9，。,.]{0,3}[0-9.]+\s*[%％])");
// Weight or size of a catch: the screen never shows it.
VK_PROTECTED_PATTERN(kCatchClaim, R"([0-9一二两三四五六七八九十几]+\s*(?:斤|公斤|厘米|米长)|最大的|最重的)");
VK_PROTECTED_PATTERN(kStyleC, R"(哈{3,}|啊{3,}|嘿{3,})");
VK_PROTECTED_PATTERN(kFixedStyle, R"(总而言之|综上所述|总的来说)");
VK_PROTECTED_PATTERN(kOnceOnly, R"(你猜|猜猜看?)");
VK_PROTECTED_PATTERN(kAchievementMention, R"(成就|叮|解锁|达成)");
VK_PROTECTED_PATTERN(kCounted, R"((?:又|再)(?:一|来一)(?:竿|杆|次))");

}  // namespace

const Regex& catch_pattern() { return kCatch.get(); }
const Regex& number_run_pattern() { return kNumberRun.get(); }
const Regex& skill_level_pattern() { return kSkillLevel.get(); }
const Regex& achievement_count_pattern() { return kAchievementCount.get(); }
const Regex& unsupported_fact_pattern() { return kUnsupportedFact.get(); }
const Regex& context_fact_pattern() { return kContextFact.get(); }
const Regex& sit_fact_pattern() { return kSitFact.get(); }
const Regex& negatable_fact_pattern() { return kNegatableFact.get(); }

const Regex& context_note_pattern(std::size_t i) {
    switch (i) {
        case 0: return kNote1.get();
        case 1: return kNote2.get();
        case 2: return kNote3.get();
        case 3: return kNote4.get();
        default: return kNote5.get();
    }
}

std::string_view context_note_label(std::size_t i) {
    switch (i) {
        case 0: return kLabel1.get();
        case 1: return kLabel2.get();
        case 2: return kLabel3.get();
        case 3: return kLabel4.get();
        default: return kLabel5.get();
    }
}

const Regex& style_pattern_a() { return kStyleA.get(); }
const Regex& style_pattern_b() { return kStyleB.get(); }
const Regex& style_pattern_c() { return kStyleC.get(); }
const Regex& fact_pattern_b() { return kFactB.get(); }
const Regex& catch_claim_pattern() { return kCatchClaim.get(); }
const Regex& fixed_style_pattern() { return kFixedStyle.get(); }
const Regex& once_only_pattern() { return kOnceOnly.get(); }
const Regex& achievement_mention_pattern() { return kAchievementMention.get(); }
const Regex& counted_pattern() { return kCounted.get(); }

}  // namespace velkaro::director
