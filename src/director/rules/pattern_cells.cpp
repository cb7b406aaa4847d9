// The rule passes' pattern cells decoded and compiled at first use, time codes, and the
// spell cooldowns by name.
#include "director/rules/pattern_cells.h"

#include <bit>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "director/rules/checks.h"
#include "director/rules/text_forms.h"
#include "director/rules/utf8_step.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Claims a body piece may not make: rankings and records, first-ever clears, certain drops
// and wins, streaks and superlatives that no evidence holds (matched on the lower-cased
// letters, digits and spaces of a piece).
VK_PATTERN_LIST(kDropSentence,
                R"((?:全服|全区|全區|全网|全網|全球|国服|國服|亚服|亞服|美服|本服|整个服务器|整個服務器)(?:第一|首杀|首殺|最强|最強|排名第一|榜首|第一人|纪录|紀錄|最快)|(?:排行榜|天梯)(?:第一|榜首|前三)|(?:server|realm|region) (?:first|best|record))",
                R"(世界(?:纪录|紀錄|第一|首杀|首殺|最强|最強|级别的第一)|(?:打破|刷新)了?(?:世界|全服|服务器|服務器)?(?:纪录|紀錄))",
                R"((?:第一次|首次|头一回|頭一回|破天荒|史上首次)(?:就)?(?:通关|通關|单刷|單刷|打通|零失误|零失誤|无伤|無傷|solo))",
                R"(百分之百(?:掉落|成功|出货|出貨|爆|暴击|暴擊|命中)|(?:掉率|爆率|概率|機率)(?:是)?百分之百|(?:guaranteed|100 percent) (?:drop|loot|win|crit))",
                R"(必(?:掉|出|中|暴|爆|胜|勝)|稳(?:出|掉|赢|贏)|穩(?:出|掉)|(?:always|never fails to) drops?)",
                R"((?:\d+|[零一二两兩三四五六七八九十百千]+)\s*(?:连胜|連勝|连杀|連殺|连冠|連冠)|(?:win|kill) streak of \d+|\d+ (?:win|game) streak|undefeated in \d+)",
                R"((?i)world first|world record|best (?:player )?in the world|number one in the world|史上最(?:强|強|快|难|難))");
// How the game works, stated as fact: cooldowns, damage, ranges and durations with their
// numbers, in Chinese and English.
VK_PATTERN_LIST(kGuardedSentence,
                R"((?:冷却|冷卻|cd)(?:时间|時間)?\s*(?:是|只有|为|為|就|才|大概|约|約|只要|只需)\s*(?:\d+|[零一二两兩三四五六七八九十百千]+)|(?:冷却|冷卻)(?:时间|時間)?(?:缩短|縮短|减少|減少)(?:了|到)?\s*(?:\d+|[零一二两兩三四五六七八九十百千]+))",
                R"((?:\d+|[零一二两兩三四五六七八九十百千]+)\s*(?:秒|分钟|分鐘|分)(?:的)?(?:冷却|冷卻|cd|内置冷却|內置冷卻)|(?:每|每隔)\s*(?:\d+|[零一二两兩三四五六七八九十百千]+)\s*(?:秒|分钟|分鐘)(?:就)?(?:能|可以)?(?:放|用|开|開)一次)",
                R"((?:伤害|傷害|输出|輸出|治疗量|治療量|暴击率|暴擊率)(?:提高|提升|增加|翻倍|加成|降低)(?:了)?\s*(?:\d+|[零一二两兩三四五六七八九十百千]+))",
                R"((?:\d+|[零一二两兩三四五六七八九十百千]+)\s*(?:码|碼|米)(?:的)?(?:射程|范围|範圍|距离|距離))",
                R"((?:持续|持續|维持|維持|可以持续|能持续)\s*(?:\d+|[零一二两兩三四五六七八九十百千]+)\s*(?:秒|分钟|分鐘)|(?:眩晕|眩暈|沉默|定身|减速|減速|无敌|無敵)\s*(?:\d+|[零一二两兩三四五六七八九十百千]+)\s*(?:秒|分钟|分鐘))",
                R"((?i)\d+\s*(?:sec|secs|second|seconds|s|min|mins|minute|minutes)\s*(?:cooldown|cd)|(?:cooldown|cd)\s+(?:is|of|was|at)\s+(?:only |just |about )?\d+|on a \d+\s*(?:second|minute) cooldown|(?:comes|came) off cooldown (?:in|after) \d+)",
                R"((?i)(?:deals|does|hits for|increases damage by)\s+\d+|\d+\s*(?:yard|yards|meter|meters)\s*range|lasts\s+(?:for\s+)?\d+\s*seconds)");
// Summing-up clauses; and a "not this" clause that the next clause answers with "but that".
VK_PATTERN_RECORD(kClausePair,
                  R"(总而言之|综上所述|一句话总结|总的来说|总结一下|简而言之|一言以蔽之|归纳一下|總而言之|綜上所述|一句話總結|總的來說|總結一下|簡而言之|歸納一下|[Ii]n summary|[Tt]o sum up|[Aa]ll in all|[Ll]ong story short|[Ii]n a nutshell)",
                  R"(不是|并非|並非|绝非|絕非|倒不是)", R"(^(?:而是|只是|其实是|其實是|反而是|乃是))");
VK_PATTERN_RECORD(kNumberClaim, R"(([+-]?\d+))", R"((\d+|[零一二两三四五六七八九十百千]+)\s*(?:点伤害|伤害))",
                  R"((?:打出|暴击)了?\s*(\d+|[零一二两三四五六七八九十百千]+))");
// Interjections and cheers a plain game narration may use only now and then, in both
// Chinese scripts and English (绝了 not inside 拒绝了 and the like, where it is no cheer).
VK_PROTECTED_PATTERN(
    kRationedPhrase,
    R"(哈哈|嘿嘿|嘻嘻|呵呵|笑死|笑不活了|(?:^|[^拒断斷杜隔灭滅])(?:绝|絕)了|绝绝子|离谱|離譜|太秀了|秀啊|好家伙|好傢伙|卧槽|臥槽|天哪|天啊|我的天|哇塞|哇哦|哦豁|啧啧|嘖嘖|牛逼|牛啊|牛哇|太强了|太強了|厉害了|厲害了|帅啊|帥啊|舒服了|妙啊|有点东西|有點東西|真香|芜湖|蕪湖|冲冲冲|衝衝衝|破防了|yyds|(?i:nice|wow|lol|lmao|haha|omg|oh my god|let'?s go|sheesh|yikes|whoa|no way|awesome|amazing))");
VK_PROTECTED_PATTERN(kAmountClaim, R"((?:拿到|收集|捡)了?\s*(\d+|[零一二两三四五六七八九十百]+)\s*(?:个|只|份))");
VK_PROTECTED_PATTERN(kEvidenceCount, R"(([+-]?\d+|[零一二三四五六七八九])\s*(个|只|份|次))");
VK_PROTECTED_PATTERN(kCountClaim, R"(第?(\d+|[零一二两三四五六七八九十]{1,3})\s*(?:个|只|次))");
VK_PROTECTED_PATTERN(kTermReplace, R"(鲼鱼?)");
VK_PROTECTED_PATTERN(kListedClauseRewrite, R"(大家|各位|观众朋友们)");
VK_PROTECTED_PATTERN(kPreachy, R"((?:人生|道理|教训|教訓|启示|啟示)(?:就是|告诉我们|告訴我們)|这告诉我们|這告訴我們|[Tt]his teaches us)");
// A number the narration states (what was dealt, what is left or missing): said once only.
VK_PROTECTED_PATTERN(
    kRepeatedNumber,
    R"(((?:打了|打出了?|还剩|还有|还差|剩下|只剩|還剩|還有|還差|剩餘|剩余)\s*((约|大概|約|大約)?)\s*([+-]?\d+)))");
VK_PROTECTED_PATTERN(kOnceOnlyPhrase, R"((?:第一次|首次)(?:来到|见到))");
VK_PROTECTED_PATTERN(kReferenceName, R"(「([^」]{2,20})」)");
// A claim that a flag was taken, grabbed or lost: a flag event must lie near the line.
VK_PROTECTED_PATTERN(
    kClaimWithin10s,
    R"((?:夺|拿|抢|扛|偷|占)(?:了|下|到|走){0,2}(?:对面的|敌方的|我方的|咱们的|他们的)?(?:旗子|旗帜|旗)|(?:旗子|旗帜|旗)(?:到手|被(?:夺|拿|抢|偷)走?)|(?i:(?:took|grabbed|stole|picked up|captured|capped) (?:the|their|our) flag|flag (?:capped|captured|taken)))");
// Talk of a score nobody has opened, which an earlier capture contradicts.
VK_PROTECTED_PATTERN(
    kClaimAfterEvent,
    R"((?:还没|都没|尚未|没人)(?:有人)?(?:夺|拿|占|抢|扛)(?:到|下|过)?(?:旗子|旗帜|旗|分)|(?:比分|分数)(?:还是|依然是?)[\s,，]*(?:0|零)\s*(?:比|:|：)\s*(?:0|零)|(?i:no (?:one|team) has (?:capped|captured|scored)|still (?:0|nil)[- ](?:0|nil)))");
// A flag brought back home.
VK_PROTECTED_PATTERN(
    kClaimWithin15s,
    R"((?:旗子|旗帜|旗)(?:被)?(?:送|夺|拿|抢|还)回|(?:夺|拿|抢|送)回(?:了)?(?:我们的|我方的|咱们的)?(?:旗子|旗帜|旗)|(?i:return(?:ed)? (?:the|our) flag|flag (?:is |was |got )?returned))");
// The player's own flag play.
VK_PROTECTED_PATTERN(
    kClaimWithin30s,
    R"(我(?:一个人)?(?:刚刚|终于|成功)?(?:把旗|夺旗|拿到了?旗|扛起了?旗|捡起了?旗|交了旗|拿旗)|(?i:(?:^|[^a-z'])i (?:just )?(?:grabbed|took|picked up|captured|capped) (?:the|their) flag))");
VK_PROTECTED_PATTERN(kKeywordGroup, R"((?:已经|刚刚|终于)\S{0,6}(?:拿到|完成|到手|解锁))");
VK_PLAIN_PATTERN(kLeakedSeconds, R"((^|[。！？!?]\s*)\d{3,4}\s*(秒|s)\s*[，,：:]\s*)");
VK_PROTECTED_PATTERN(kDropClause, R"(订阅|点赞|关注我|一键三连|投币|评论区|訂閱|點讚|點贊|關注我|一鍵三連|subscribe|Subscribe|hit the like|smash that)");
VK_PROTECTED_PATTERN(kClassClaim, R"((?:快点|快點|赶紧|趕緊|赶快|趕快|记得|記得|别忘了|別忘了)(?:用|开|開|交|放))");
VK_PROTECTED_PATTERN(kCooldownCue, R"(冷却|cd|cooldown|好了没)");
VK_PROTECTED_PATTERN(
    kDuration,
    R"((?P<a>[0-9]+(?:\.[0-9]+)?|[零一二两兩三四五六七八九十百]+)\s*(?:(?P<s>秒钟|秒鐘|秒|seconds?|secs?)|(?P<me>minutes?|mins?)|(?P<m>分钟|分鐘|分)(?P<half>半)?(?:(?P<b>[0-9]+|[零一二两兩三四五六七八九十]+)秒?)?))");
VK_PROTECTED_PATTERN(kHalfMinute, R"(半分钟|半分鐘|half a minute)");
VK_PROTECTED_PATTERN(kDistinctItem, R"(【([^】]{1,24})】)");
// A text the narration says the player typed: after a typing verb, in quote marks or not.
VK_PROTECTED_PATTERN(
    kListedItem,
    R"((?:打了|用了|拿了|打字|打出了?|输入了?|輸入了?|敲了|敲出|(?i:typed|wrote in chat))\s*[:：]?\s*[「“"『]?(?P<q>[\p{Han}A-Za-z0-9]{2,12}))");
VK_PROTECTED_PATTERN(kMusing, R"((我们|我們|咱们|咱們|咱|自己|本人|我)(?:在想|觉得|感觉|寻思|认为|以为|猜|估计|琢磨|心想|覺得|感覺|認為|尋思|估計))");
VK_PROTECTED_PATTERN(kReferenceSubject, R"(这个职业|这个天赋|这套打法|这个专精|这套天赋|这个流派|这套配装|这套输出手法|這個職業|這個天賦|這套打法|這個專精|this class|this build|This class|This build)");

VK_PROTECTED_PATTERN(kGoalMention, R"((?:我的|今天的|这次的|本期的)目标(?:是|就是))");
// A narration that claims a kill or a hit: the kill words, the hit words, and every
// way the narration states a share of the target's health.
VK_PROTECTED_PATTERN(
    kKillClaim,
    R"((?i)击杀|杀了|杀掉|秒杀|秒了|一套带走|直接带走|带走了|打死|干掉|收掉|收了他|拿下人头|拿到人头|斩杀|(?:^|[^a-z])kill(?:ed|s)?(?:$|[^a-z])|one-?shot|打掉|打出|掉了|剩|伤害|暴击|[0-9]+\s*[%％]|百分之|[一二两兩三四五六七八九十]成|分之|一半)");
// The target's health in a review note: before → after (groups 1 and 2; the log review
// writes it "还有 80% 血的 X 身上,(打完)还剩 62%"), what was left, what a hit took, what
// share of the damage a hit dealt (group 1 each), and any percentage.
VK_PATTERN_RECORD(kHitEvidence,
                  R"(([0-9]+)\s*%\s*(?:→|->|到|变成|血的[^，,；;。]*[，,]\s*(?:打完)?(?:还剩|還剩))\s*([0-9]+)\s*%)",
                  R"((?:剩余|还剩|剩下|left at)\s*([0-9]+)\s*%)", R"((?:打掉|掉了|损失|took)\s*([0-9]+)\s*%)",
                  R"((?:伤害占|造成了?|dealt)\s*([0-9]+)\s*%)", ::velkaro::vk_plain(R"((\d+)%)"));
// A narration that has moved on to something else (a quest, the next fight, another topic).
VK_PROTECTED_PATTERN(kRollExempt, R"(任务|任務|副本|下一个|下一個|换个话题|換個話題|接下来|接下來|说回|說回|(?i:quest|moving on|next up))");
VK_PATTERN_RECORD(kRollNumbers, R"((?:摇出|摇了|roll出|roll了|掷出)\s*([0-9]+|[零一二两兩三四五六七八九十百]+))",
                  R"(([0-9]+|[零一二两兩三四五六七八九十百]+)\s*点(钟|半|多)?)");
VK_PROTECTED_PATTERN(kSegmentHit, R"(命中\s*([^\s，,。]{1,12}))");
VK_PLAIN_PATTERN(kPercent, R"((\d{1,3})\s*[%％])");
VK_PROTECTED_PATTERN(kSegmentTerm, R"(获得[:：]\s*([^\s，,。]{1,16}))");
VK_PATTERN_RECORD(kEvidenceLine, R"(【([^】]+)】)", R"(我的点数[:：]\s*([^\s]*))", R"(队友点数[:：]\s*([^\s]*))",
                  R"(选择[:：]\s*(需求|贪婪|放弃|幻化))");
VK_PROTECTED_PATTERN(kNarrationScan, R"(进入战斗|战斗开始|(?i:engaged))");
VK_PROTECTED_PATTERN(kDeathOrdinal, R"((?:第|了|亡|挂)\s*(\+?[0-9]+|[零一二两兩三四五六七八九十]{1,3})\s*(?:次|回|遍))");

constexpr std::string_view kNames[kCellCount] = {
    "DROP_SENTENCE_PATTERNS", "GUARDED_SENTENCE_PATTERNS", "CLAUSE_PAIR_PATTERNS", "NUMBER_CLAIM_PATTERNS",
    "RATIONED_PHRASE_RE",     "AMOUNT_CLAIM_RE",           "EVIDENCE_COUNT_RE",    "COUNT_CLAIM_RE",
    "TERM_REPLACE_RE",        "LISTED_CLAUSE_REWRITE_RE",  "PREACHY_RE",           "REPEATED_NUMBER_RE",
    "ONCE_ONLY_PHRASE_RE",    "REFERENCE_NAME_RE",         "CLAIM_WITHIN_10S_RE",  "FLAG_COUNT_RE",
    "CLAIM_AFTER_EVENT_RE",   "CLAIM_WITHIN_15S_RE",       "CLAIM_WITHIN_30S_RE",  "KEYWORD_GROUP_RE",
    "LEAKED_SECONDS_RE",         "DROP_CLAUSE_RE",       "CLASS_CLAIM_RE",
    "COOLDOWN_CUE_RE",        "DURATION_RE",               "HALF_MINUTE_RE",       "DISTINCT_ITEM_RE",
    "LISTED_ITEM_RE",         "MUSING_RE",                 "REFERENCE_SUBJECT_RE", "GOAL_MENTION_RE",
    "KILL_CLAIM_RE",          "HIT_EVIDENCE_PATTERNS",     "ROLL_EXEMPT_RE",       "ROLL_NUMBER_PATTERNS",
    "SEGMENT_HIT_RE",         "PERCENT_RE",                "SEGMENT_TERM_RE",      "EVIDENCE_LINE_PATTERNS",
    "NARRATION_SCAN_RE",      "DEATH_ORDINAL_RE"};

std::span<const Regex> single_regex(const Regex& r) { return {&r, 1}; }

}  // namespace

std::span<const Regex> cell(Cell c) {
    switch (c) {
        case Cell::DROP_SENTENCE_PATTERNS: return kDropSentence.get();
        case Cell::GUARDED_SENTENCE_PATTERNS: return kGuardedSentence.get();
        case Cell::CLAUSE_PAIR_PATTERNS: return kClausePair.get();
        case Cell::NUMBER_CLAIM_PATTERNS: return kNumberClaim.get();
        case Cell::RATIONED_PHRASE_RE: return single_regex(kRationedPhrase.get());
        case Cell::AMOUNT_CLAIM_RE: return single_regex(kAmountClaim.get());
        case Cell::EVIDENCE_COUNT_RE: return single_regex(kEvidenceCount.get());
        case Cell::COUNT_CLAIM_RE: return single_regex(kCountClaim.get());
        case Cell::TERM_REPLACE_RE: return single_regex(kTermReplace.get());
        case Cell::LISTED_CLAUSE_REWRITE_RE: return single_regex(kListedClauseRewrite.get());
        case Cell::PREACHY_RE: return single_regex(kPreachy.get());
        case Cell::REPEATED_NUMBER_RE: return single_regex(kRepeatedNumber.get());
        case Cell::ONCE_ONLY_PHRASE_RE: return single_regex(kOnceOnlyPhrase.get());
        case Cell::REFERENCE_NAME_RE: return single_regex(kReferenceName.get());
        case Cell::CLAIM_WITHIN_10S_RE: return single_regex(kClaimWithin10s.get());
        case Cell::FLAG_COUNT_RE: return single_regex(capture_claim_pattern());
        case Cell::CLAIM_AFTER_EVENT_RE: return single_regex(kClaimAfterEvent.get());
        case Cell::CLAIM_WITHIN_15S_RE: return single_regex(kClaimWithin15s.get());
        case Cell::CLAIM_WITHIN_30S_RE: return single_regex(kClaimWithin30s.get());
        case Cell::KEYWORD_GROUP_RE: return single_regex(kKeywordGroup.get());
        case Cell::LEAKED_SECONDS_RE: return single_regex(kLeakedSeconds.get());
        case Cell::DROP_CLAUSE_RE: return single_regex(kDropClause.get());
        case Cell::CLASS_CLAIM_RE: return single_regex(kClassClaim.get());
        case Cell::COOLDOWN_CUE_RE: return single_regex(kCooldownCue.get());
        case Cell::DURATION_RE: return single_regex(kDuration.get());
        case Cell::HALF_MINUTE_RE: return single_regex(kHalfMinute.get());
        case Cell::DISTINCT_ITEM_RE: return single_regex(kDistinctItem.get());
        case Cell::LISTED_ITEM_RE: return single_regex(kListedItem.get());
        case Cell::MUSING_RE: return single_regex(kMusing.get());
        case Cell::REFERENCE_SUBJECT_RE: return single_regex(kReferenceSubject.get());
        case Cell::GOAL_MENTION_RE: return single_regex(kGoalMention.get());
        case Cell::KILL_CLAIM_RE: return single_regex(kKillClaim.get());
        case Cell::HIT_EVIDENCE_PATTERNS: return kHitEvidence.get();
        case Cell::ROLL_EXEMPT_RE: return single_regex(kRollExempt.get());
        case Cell::ROLL_NUMBER_PATTERNS: return kRollNumbers.get();
        case Cell::SEGMENT_HIT_RE: return single_regex(kSegmentHit.get());
        case Cell::PERCENT_RE: return single_regex(kPercent.get());
        case Cell::SEGMENT_TERM_RE: return single_regex(kSegmentTerm.get());
        case Cell::EVIDENCE_LINE_PATTERNS: return kEvidenceLine.get();
        case Cell::NARRATION_SCAN_RE: return single_regex(kNarrationScan.get());
        case Cell::DEATH_ORDINAL_RE: return single_regex(kDeathOrdinal.get());
    }
    return {};
}

std::string_view cell_name(Cell c) {
    const auto i = static_cast<std::size_t>(c);
    return i < kCellCount ? kNames[i] : std::string_view();
}

namespace {

// One character of a valid UTF-8 reading at s[i]: its value and length, or length 1 and
// value 0xFFFFFFFF for a byte no valid sequence begins (which no class of the pattern holds).
std::size_t read_char(std::string_view s, std::size_t i, char32_t& c) {
    const std::size_t n = utf8_step(s, i, c);
    if (n == 1 && c >= 0x80) c = 0xFFFFFFFF;
    return n;
}

// The end of the run of \s from `i`.
std::size_t skip_white(std::string_view s, std::size_t i) {
    char32_t c;
    while (i < s.size()) {
        const std::size_t n = read_char(s, i, c);
        if (c == 0xFFFFFFFF || !is_unicode_white_space(c)) break;
        i += n;
    }
    return i;
}

bool at_bytes(std::string_view s, std::size_t i, std::string_view w) { return s.substr(i).starts_with(w); }

// The length of a start mark [。！？!?] at i, or 0.
std::size_t start_mark(std::string_view s, std::size_t i) {
    if (s[i] == '!' || s[i] == '?') return 1;
    return at_bytes(s, i, "。") || at_bytes(s, i, "！") || at_bytes(s, i, "？") ? 3 : 0;
}

// The length of an end mark [，,：:] at i, or 0.
std::size_t end_mark(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    if (s[i] == ',' || s[i] == ':') return 1;
    return at_bytes(s, i, "，") || at_bytes(s, i, "：") ? 3 : 0;
}

struct TimeCodeMatch {
    bool unknown = false;     // a digit the walk cannot tell
    std::size_t end = 0;      // 0: no match here
};

// A match of \d{3,4}\s*(秒|s)\s*[，,：:]\s* from `i`. Its classes are disjoint where one
// follows another, so each greedy run is taken whole: digits must run three or four long.
TimeCodeMatch time_code_from(std::string_view s, std::size_t i) {
    TimeCodeMatch m;
    std::size_t digits = 0;
    char32_t c;
    while (i < s.size() && digits <= 4) {
        const std::size_t n = read_char(s, i, c);
        const Digit d = digit_kind(c);
        if (d == Digit::Unknown) {
            m.unknown = true;
            return m;
        }
        if (d == Digit::No) break;
        ++digits;
        i += n;
    }
    if (digits < 3 || digits > 4) return m;
    i = skip_white(s, i);
    if (at_bytes(s, i, "秒")) i += 3;
    else if (i < s.size() && s[i] == 's') i += 1;
    else return m;
    i = skip_white(s, i);
    const std::size_t mark = end_mark(s, i);
    if (mark == 0) return m;
    m.end = skip_white(s, i + mark);
    return m;
}

}  // namespace

namespace {

// The first byte at or after `i` that may begin a start mark ('!', '?', or the lead E3 or EF
// of 。！？), or the size of the text; sixteen bytes at a time while they lie inside it.
std::size_t next_mark_lead(std::string_view s, std::size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
#if defined(__SSE2__)
    const __m128i bang = _mm_set1_epi8('!'), question = _mm_set1_epi8('?'), e3 = _mm_set1_epi8(static_cast<char>(0xE3)),
                  ef = _mm_set1_epi8(static_cast<char>(0xEF));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, bang), _mm_cmpeq_epi8(v, question)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, e3), _mm_cmpeq_epi8(v, ef)));
        if (const auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit)))
            return i + static_cast<std::size_t>(std::countr_zero(bits));
    }
#endif
    for (; i < n; ++i)
        if (p[i] == '!' || p[i] == '?' || p[i] == 0xE3 || p[i] == 0xEF) return i;
    return n;
}

}  // namespace

std::optional<std::size_t> replace_leaked_time_codes(std::string_view text, std::string& out) {
    // (^|[。！？!?]\s*) then the time code, leftmost first: at the text's start the empty
    // prefix is tried before a mark; elsewhere a match starts at a mark and keeps it and the
    // white space after it.
    std::string result;
    std::size_t matches = 0, copied = 0;
    const auto take = [&](std::size_t start, std::size_t keep_end, std::size_t end) {
        if (matches++ == 0) result.reserve(text.size());
        result.append(text.substr(copied, start - copied));
        result.append(text.substr(start, keep_end - start));
        copied = end;
    };
    std::size_t p = 0;
    const TimeCodeMatch first = time_code_from(text, 0);
    if (first.unknown) return std::nullopt;
    if (first.end != 0) {
        take(0, 0, first.end);
        p = first.end;
    }
    while ((p = next_mark_lead(text, p)) < text.size()) {
        const std::size_t mark = start_mark(text, p);
        if (mark == 0) {
            ++p;
            continue;
        }
        const std::size_t keep_end = skip_white(text, p + mark);
        const TimeCodeMatch m = time_code_from(text, keep_end);
        if (m.unknown) return std::nullopt;
        if (m.end == 0) {
            ++p;
            continue;
        }
        take(p, keep_end, m.end);
        p = m.end;
    }
    if (matches == 0) return 0;
    result.append(text.substr(copied));
    out = std::move(result);
    return matches;
}

SpellCooldownByName build_spell_cooldown_by_name(const game_parsers::SpellCooldownTable& table) {
    SpellCooldownByName out;
    const auto keep_min = [](float stored, float x) { return std::isnan(stored) ? x : std::isnan(x) ? stored : std::min(stored, x); };
    const auto keep_max = [](float stored, float x) { return std::isnan(stored) ? x : std::isnan(x) ? stored : std::max(stored, x); };
    for (const auto& [id, row] : table) {
        if (!(row.cd_base_s > 0) || !row.player) continue;
        const float e = row.cd_min_s > 0 ? row.cd_min_s : row.cd_base_s;
        for (const std::string* name : {&row.zh_name, &row.en_name}) {
            if (char_count(*name) < 2) continue;
            auto [it, inserted] = out.try_emplace(*name, CooldownRange{e, row.cd_base_s});
            if (!inserted) {
                it->second.min_cd = keep_min(it->second.min_cd, e);
                it->second.max_cd = keep_max(it->second.max_cd, row.cd_base_s);
            }
        }
    }
    return out;
}

const SpellCooldownByName& spell_cooldown_by_name() {
    static const SpellCooldownByName table = build_spell_cooldown_by_name(game_parsers::spell_cooldown_table());
    return table;
}

}  // namespace velkaro::director
