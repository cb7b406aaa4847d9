// Collecting and ranking a recording's story moments.
#include "director/prompt_parts/story_moments.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// The player's own "assist" line when somebody else landed the killing blow.
VK_PROTECTED_TEXT(kStealPhrase, "最后一击不是你");
// The game-log parsers' lines that begin a moment, one per kind: a dungeon run summed up, a
// boss fight's end, the fight review's lesson, the player's death, a close call, a finisher
// that left its target standing.
VK_PROTECTED_WORDS(kMomentPrefixes, "日志复盘·副本:", "首领战结束:", "战斗日志复盘:", "玩家死亡", "日志复盘·险情:",
                   "日志复盘:这下");
VK_WORD_LIST_VIEW(kMomentPrefixView, kMomentPrefixes);
// A boss fight's end line that was lost.
VK_PROTECTED_TEXT(kWipePhrase, "没打过");
// The target's health left after the finisher, in percent.
VK_PROTECTED_PATTERN(kHabitNumber, R"(还剩 ([^%\s]+)%)");
// The preparation pass's stall line: label, count, seconds stalled, time.
VK_PROTECTED_PATTERN(kStallLine, R"(^(.+?) 卡在 (\S+) 不动约 (\d+) 秒\(([^s(]+)s 到)");
// A steal moment's count: before it and after it.
VK_PROTECTED_WORDS(kStealCountPieces, "(被抢的人头共 ", " 次)");
VK_WORD_LIST_VIEW(kStealCountView, kStealCountPieces);
// A hanging moment: before the name, between name and count, before the seconds, after.
VK_PROTECTED_WORDS(kStallPieces, "任务目标悬着:「", "」停在 ", " 一直没动,卡了 ", " 秒");
VK_WORD_LIST_VIEW(kStallPieceView, kStallPieces);

constexpr std::string_view kKinds[] = {"wipe",  "clear",  "boss", "takeaway", "death",
                                       "close", "stolen", "near", "habit",    "hanging"};

constexpr std::size_t kInsertionSortLimit = 20;

bool has_kind(const std::vector<StoryMoment>& moments, std::string_view kind) {
    return std::any_of(moments.begin(), moments.end(), [&](const StoryMoment& m) { return m.kind == kind; });
}

// The kind a game event's description begins, or empty.
std::string_view kind_of_desc(std::string_view desc) {
    const auto p = kMomentPrefixView.get();
    if (desc.starts_with(p[0])) return "clear";
    if (desc.starts_with(p[1])) return desc.find(kWipePhrase.get()) != std::string_view::npos ? "wipe" : "boss";
    if (desc.starts_with(p[2])) return "takeaway";
    if (desc.starts_with(p[3])) return "death";
    if (desc.starts_with(p[4])) return "close";
    if (desc.starts_with(p[5])) {
        const auto m = kHabitNumber.get().find(desc);
        const auto group = m ? m->group(1) : std::nullopt;
        const auto n = group ? parse_decimal_u32(*group) : std::nullopt;
        return n && *n < 11 ? "near" : "habit";
    }
    return {};
}

void sort_story_moments(std::vector<StoryMoment>& moments, const std::vector<std::string>& avoid) {
    const auto before = [&](const StoryMoment& a, const StoryMoment& b) { return story_moment_before(avoid, a, b); };
    if (moments.size() <= kInsertionSortLimit) {
        for (std::size_t i = 1; i < moments.size(); ++i)
            for (std::size_t j = i; j > 0 && before(moments[j], moments[j - 1]); --j) std::swap(moments[j], moments[j - 1]);
    } else {
        std::stable_sort(moments.begin(), moments.end(), before);
    }
}

// The stall lines of the text, "\r\n" or "\n" ended; a last line without an end counts.
std::vector<std::string_view> stall_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

double read_decimal(std::string_view s) {
    if (s.empty()) return 0;
    const std::string text(s);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() + text.size() && std::isfinite(v) ? v : 0;
}

// The longest stall of 45 s or more with a name, the earlier line on equal lengths.
std::optional<StoryMoment> hanging_moment(std::string_view stalls) {
    std::optional<StoryMoment> best;
    std::uint32_t best_secs = 0;
    for (std::string_view line : stall_lines(stalls)) {
        const auto m = kStallLine.get().find(trim_unicode_white(line));
        if (!m) continue;
        const std::uint32_t secs = parse_decimal_u32(m->group(3).value_or("")).value_or(0);
        const double t = read_decimal(m->group(4).value_or(""));
        const std::string name = trim_trailing_non_alnum(m->group(1).value_or(""));
        if (secs < 45 || name.empty() || (best && secs <= best_secs)) continue;
        const auto p = kStallPieceView.get();
        best = StoryMoment{std::string(p[0]) + name + std::string(p[1]) + std::string(m->group(2).value_or("")) +
                               std::string(p[2]) + std::to_string(secs) + std::string(p[3]),
                           "hanging", t};
        best_secs = secs;
    }
    return best;
}

}  // namespace

int story_moment_rank(std::string_view kind) {
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        if (kKinds[i] == kind) return static_cast<int>(i);
    return static_cast<int>(std::size(kKinds));
}

bool story_moment_before(const std::vector<std::string>& avoid, const StoryMoment& a, const StoryMoment& b) {
    const auto avoided = [&](const StoryMoment& m) { return std::find(avoid.begin(), avoid.end(), m.kind) != avoid.end(); };
    const bool aa = avoided(a), ab = avoided(b);
    if (aa != ab) return ab;
    const int ra = story_moment_rank(a.kind), rb = story_moment_rank(b.kind);
    if (ra != rb) return ra < rb;
    return a.t < b.t;
}

std::vector<StoryMoment> collect_story_moments(const Json& projected, const std::vector<std::string>& avoid) {
    std::vector<StoryMoment> moments;
    std::uint64_t steals = 0;
    std::size_t stolen_at = 0;
    const Json* events = nullptr;
    if (projected.is_object())
        if (const auto it = projected.find("gameEvents"); it != projected.end() && it->is_array()) events = &*it;
    if (events) {
        for (const Json& e : *events) {
            std::string desc;
            double t = 0;
            const Json* type = nullptr;
            const Json* self = nullptr;
            if (e.is_object()) {
                if (const auto d = e.find("desc"); d != e.end() && d->is_string()) desc = d->get<std::string>();
                if (const auto tt = e.find("t"); tt != e.end() && tt->is_number()) t = tt->get<double>();
                if (const auto ty = e.find("type"); ty != e.end()) type = &*ty;
                if (const auto s = e.find("self"); s != e.end()) self = &*s;
            }
            if (type && type->is_string() && type->get_ref<const std::string&>() == "assist") {
                const bool own = self && (self->is_number_integer() || self->is_number_unsigned()) &&
                                 self->get<std::int64_t>() == 1;
                if (own && desc.find(kStealPhrase.get()) != std::string::npos) {
                    ++steals;
                    if (!has_kind(moments, "stolen")) {
                        stolen_at = moments.size();
                        moments.push_back({desc, "stolen", t});
                    }
                }
                continue;
            }
            const std::string_view kind = kind_of_desc(desc);
            if (!kind.empty() && !has_kind(moments, kind)) moments.push_back({desc, std::string(kind), t});
        }
    }
    if (steals > 1) {
        const auto p = kStealCountView.get();
        moments[stolen_at].desc += std::string(p[0]) + std::to_string(steals) + std::string(p[1]);
    }
    if (projected.is_object())
        if (const auto s = projected.find("stalls"); s != projected.end() && s->is_string())
            if (auto hanging = hanging_moment(s->get_ref<const std::string&>())) moments.push_back(std::move(*hanging));
    if (moments.size() > 1) sort_story_moments(moments, avoid);
    return moments;
}

Json collect_events_near(const Json& events, double at) {
    Json near = Json::array();
    if (!events.is_array()) return near;
    for (const Json& e : events) {
        if (!e.is_object()) continue;
        const auto t = e.find("t");
        if (t == e.end() || !t->is_number()) continue;
        if (std::abs(t->get<double>() - at) <= 2.5) near.push_back(e);
    }
    return near;
}

std::string trim_trailing_non_alnum(std::string_view text) {
    std::size_t keep = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        i += decode_utf8_scalar(text, i, c);
        if (is_unicode_alnum(c)) keep = i;
    }
    return std::string(text.substr(0, keep));
}

std::string classify_hook_kind(const Json& projected, std::string_view style, double at) {
    if (!style.starts_with("game") || style == "game_musing") return {};
    Json small = Json::object();
    const Json* events = nullptr;
    const Json* stalls = nullptr;
    if (projected.is_object()) {
        if (const auto it = projected.find("gameEvents"); it != projected.end()) events = &*it;
        if (const auto it = projected.find("stalls"); it != projected.end()) stalls = &*it;
    }
    small["gameEvents"] = events ? collect_events_near(*events, at) : Json::array();
    small["stalls"] = stalls ? *stalls : Json();
    for (const StoryMoment& m : collect_story_moments(small, {}))
        if (std::abs(m.t - at) <= 2.5) return m.kind;
    return {};
}

}  // namespace velkaro::director
