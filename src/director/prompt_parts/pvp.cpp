// The PvP brief of a match and the class-by-class know-how of the teaching note.
#include "director/prompt_parts/pvp.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "director/prompt_parts/battlegrounds.h"
#include "director/prompt_parts/casts.h"
#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/prompt_parts.h"
#include "director/prompt_parts/renderers.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Engagements with a kill or an assist in them are not "clean" exchanges.
VK_PROTECTED_TEXT(kEngageMarkA, "击杀");
VK_PROTECTED_TEXT(kEngageMarkB, "助攻");
VK_PROTECTED_TEXT(kFlagMarker, "拔起");

VK_PROTECTED_TEXT(kDeathsA, "阵亡 ");
VK_PROTECTED_TEXT(kDeathsB, " 次,其中 ");
VK_PROTECTED_TEXT(kDeathsC, " 次是正在出手时倒下的(倒下前 20 秒内还在放技能或击杀)");
VK_PROTECTED_TEXT(kGapsHead, "每次倒下后重新投入战斗(复活到下一次出手)各用了: ");
VK_PROTECTED_TEXT(kEngHead, "主动交战 ");
VK_PROTECTED_TEXT(kEngClean, " 次,");
VK_PROTECTED_TEXT(kEngCleanTailAssists, " 次没有击杀也没有助攻;击杀 ");
VK_PROTECTED_TEXT(kEngAssists, " 次,助攻 ");
VK_PROTECTED_TEXT(kEngAssistsTail, " 次 —— 助攻多于击杀时,讲配合,别讲成独自收割");
VK_PROTECTED_TEXT(kEngCleanTailNoAssists, " 次没打出结果;击杀 ");
VK_PROTECTED_TEXT(kTimes, " 次");
VK_PROTECTED_TEXT(kKillsHead, "击杀 ");
VK_PROTECTED_TEXT(kRepeatA, "对手 [");
VK_PROTECTED_TEXT(kRepeatB, "] 拔旗 ");
VK_PROTECTED_TEXT(kRepeatC, " 次 —— 老对手,可以回扣");
VK_PROTECTED_TEXT(kSwingA, "在「");
VK_PROTECTED_TEXT(kSwingB, "」和「");
VK_PROTECTED_TEXT(kSwingC, "」之间来回了 ");
VK_PROTECTED_TEXT(kSwingD, " 次,历时 ");
VK_PROTECTED_TEXT(kSwingE, " 秒 —— 来回折返本身就是故事");

std::string whole_no_decimals(double x) { return fmt::format("{:.0f}", x); }

}  // namespace

std::vector<std::string> build_pvp_brief(const std::vector<Json>& events) {
    std::vector<std::string> lines;
    auto actions = select_own_action_times(events);
    order_times(actions);
    const auto deaths = select_death_times(events);
    std::size_t kills = 0, assists = 0;
    std::vector<const Json*> engagements;
    for (const auto& e : events) {
        if (!e.is_object() || is_other_side(e)) continue;
        const std::string_view type = json_text(e, "type");
        if (type == "kill") ++kills;
        if (type == "assist") ++assists;
        if (type == "engage") engagements.push_back(&e);
    }
    if (!deaths.empty()) {
        std::size_t fighting = 0;
        for (const double d : deaths)
            if (std::ranges::any_of(actions, [&](double y) { return y <= d && d - y <= 20.0; })) ++fighting;
        lines.push_back(std::string(kDeathsA.get()) + std::to_string(deaths.size()) + std::string(kDeathsB.get()) +
                        std::to_string(fighting) + std::string(kDeathsC.get()));
        std::vector<std::string> gaps;
        for (const double a : deaths) {
            const auto it = std::ranges::find_if(actions, [&](double b) { return b > a + 1.0; });
            if (it != actions.end()) gaps.push_back(whole_no_decimals(*it - a) + " 秒");
        }
        if (!gaps.empty()) {
            std::string line(kGapsHead.get());
            for (std::size_t i = 0; i < gaps.size(); ++i) line += (i ? " / " : "") + gaps[i];
            lines.push_back(std::move(line));
        }
    }
    if (!engagements.empty()) {
        std::size_t clean = 0;
        for (const Json* e : engagements) {
            const std::string_view desc = json_text(*e, "desc");
            if (desc.find(kEngageMarkA.get()) == std::string_view::npos &&
                desc.find(kEngageMarkB.get()) == std::string_view::npos)
                ++clean;
        }
        std::string line = std::string(kEngHead.get()) + std::to_string(engagements.size()) +
                           std::string(kEngClean.get()) + std::to_string(clean);
        if (assists > 0)
            line += std::string(kEngCleanTailAssists.get()) + std::to_string(kills) + std::string(kEngAssists.get()) +
                    std::to_string(assists) + std::string(kEngAssistsTail.get());
        else
            line += std::string(kEngCleanTailNoAssists.get()) + std::to_string(kills) + std::string(kTimes.get());
        lines.push_back(std::move(line));
    } else if (kills > 0) {
        lines.push_back(std::string(kKillsHead.get()) + std::to_string(kills) + std::string(kTimes.get()));
    }
    std::vector<std::pair<std::string, std::size_t>> carriers;
    for (const auto& e : events) {
        if (!e.is_object() || !is_other_side(e) || json_text(e, "type") != "flag") continue;
        const std::string_view desc = json_text(e, "desc");
        if (desc.find(kFlagMarker.get()) == std::string_view::npos) continue;
        const auto open = desc.find('['), close = desc.find(']');
        if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
        const std::string name(desc.substr(open + 1, close - open - 1));
        auto it = std::ranges::find(carriers, name, &std::pair<std::string, std::size_t>::first);
        if (it == carriers.end()) carriers.emplace_back(name, 1);
        else ++it->second;
    }
    for (const auto& [name, count] : carriers)
        if (count >= 2)
            lines.push_back(std::string(kRepeatA.get()) + name + std::string(kRepeatB.get()) + std::to_string(count) +
                            std::string(kRepeatC.get()));
    if (!find_bg_map_name(events) && !find_first_keyword_match(collect_labelled_desc_values(events))) {
        const auto items = collect_labelled_desc_items(events);
        struct Run {
            std::string a, b;
            std::size_t switches;
            double t0, t1;
        };
        std::optional<Run> best;
        std::size_t i = 0;
        while (i + 1 < items.size()) {
            const auto& a = items[i].value;
            const auto& b = items[i + 1].value;
            if (a == b) {
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            for (std::size_t j = i + 2; j < items.size(); ++j) {
                const auto& v = items[j].value;
                const auto& prev = items[j - 1].value;
                if ((v == a && prev == b) || (v == b && prev == a)) end = j;
                else break;
            }
            const std::size_t switches = end - i;
            if (switches > 2 && (!best || switches > best->switches))
                best = Run{a, b, switches, items[i].t, items[end].t};
            i = std::max(i + 1, end);
        }
        if (best)
            lines.push_back(std::string(kSwingA.get()) + best->a + std::string(kSwingB.get()) + best->b +
                            std::string(kSwingC.get()) + std::to_string(best->switches) + std::string(kSwingD.get()) +
                            whole_no_decimals(best->t1 - best->t0) + std::string(kSwingE.get()));
    }
    return lines;
}

namespace {

// The side tags: the class-note heading compares with the enemy and ally words.
VK_PROTECTED_TEXT(kOwnTag, "你自己");
constexpr std::string_view kAllyTag = "队友";
constexpr std::string_view kEnemyTag = "对手";
VK_PROTECTED_TEXT(kEnemyPhrase, "对面的这个职业:看他什么时候交保命和控制,那一刻就是机会");
VK_PROTECTED_TEXT(kAllyPhrase, "身边的队友:讲他给你的帮助");
VK_PROTECTED_TEXT(kOwnPhrase, "你玩的职业:讲你手里的技能为什么这么用");
VK_PROTECTED_TEXT(kRepeatLineA, "又是");
VK_PROTECTED_TEXT(kRepeatLineB, "(");
VK_PROTECTED_TEXT(kRepeatLineC, "),要点同上,不再重复\n");
VK_PROTECTED_TEXT(kBracketLabel, "对手阵容(");
VK_PROTECTED_TEXT(kCompOursHead, "【我方阵容的打法】\n");
VK_PROTECTED_TEXT(kCompTheirsHead, "【对方阵容的打法】\n");
VK_PROTECTED_TEXT(kCompSame, "【对方阵容】和我方一样,打法同上,镜像对局看谁先交技能。\n");

struct ClassSideEntry {
    std::string key;
    std::string_view tag;
};

std::optional<std::uint64_t> read_bracket_size(const Json& e) { return read_count_after(e, kBracketLabel.get()); }

std::string join_class_names(const std::vector<std::string>& keys) {
    if (keys.empty()) return "(unknown)";
    std::string out;
    for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? "、" : "") + std::string(wow_class_label(keys[i]));
    return out;
}

std::optional<std::string> pack_string(const Json& pack, const std::string& key) {
    if (!pack.is_object()) return std::nullopt;
    const auto it = pack.find(key);
    if (it == pack.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> pvp_class_note(const std::vector<ClassSideEntry>& list, std::size_t i, const Json& pack,
                                          std::string_view version) {
    const auto& entry = list[i];
    for (std::size_t k = 0; k < i; ++k)
        if (list[k].key == entry.key)
            return std::string(kRepeatLineA.get()) + std::string(wow_class_label(entry.key)) +
                   std::string(kRepeatLineB.get()) + std::string(entry.tag) + std::string(kRepeatLineC.get());
    const auto text = pack_string(pack, fmt::format("pvpClass_{}_{}", version, entry.key));
    if (!text) return std::nullopt;
    const std::string_view phrase =
        entry.tag == kEnemyTag ? kEnemyPhrase.get() : entry.tag == kAllyTag ? kAllyPhrase.get() : kOwnPhrase.get();
    return fmt::format("【{}·{}】\n{}\n", wow_class_label(entry.key), phrase, *text);
}

std::vector<std::string> sorted_unique(std::vector<std::string> v) {
    std::ranges::sort(v);
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
}

std::vector<std::string> match_arena_comps(const std::vector<std::pair<std::vector<std::string>, std::string>>& comps,
                                           std::string_view bracket, const std::vector<std::string>& classes) {
    std::vector<std::string> out;
    if (classes.empty()) return out;
    const auto ours = sorted_unique(classes);
    for (const auto& [keys, note] : comps) {
        auto sorted = keys;
        std::ranges::sort(sorted);
        if (sorted == ours) out.push_back(note);
    }
    if (!out.empty()) return out;
    if (ours.size() > 2 || bracket != "2v2")
        for (const auto& [keys, note] : comps) {
            if (keys.size() < 3) continue;
            const auto found = std::ranges::count_if(keys, [&](const std::string& k) {
                return std::ranges::find(ours, k) != ours.end();
            });
            if (static_cast<std::size_t>(found) + 1 >= keys.size()) out.push_back(note);
            if (out.size() == 2) break;
        }
    return out;
}

}  // namespace

Result<std::string> build_pvp_know_how(const Json& pack, const std::vector<Json>& events) {
    const auto note = pick_bg_version_note(events);
    if (!note) return std::string();
    const std::string version = *note == "bgVer_titan" ? "titan" : "retail";
    const auto seen = collect_seen_classes(events);
    const bool arena = find_first_keyword_match(collect_labelled_desc_values(events)).has_value();
    const std::vector<std::string> allies = arena ? seen.allies : std::vector<std::string>{};
    std::optional<std::uint64_t> bracket_size;
    for (const auto& e : events)
        if (const auto n = read_bracket_size(e)) bracket_size = std::max(bracket_size.value_or(0), *n);
    std::vector<ClassSideEntry> list;
    if (seen.own) list.push_back({*seen.own, kOwnTag.get()});
    for (const auto& a : allies)
        if (std::ranges::none_of(list, [&](const ClassSideEntry& x) { return x.key == a; })) list.push_back({a, kAllyTag});
    for (const auto& e : seen.enemies) list.push_back({e, kEnemyTag});
    std::string notes;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (auto n = pvp_class_note(list, i, pack, version)) notes += *n;
    std::string out;
    if (!notes.empty()) {
        auto head = fill_prompt_template(pack, "pvpKnowHead_" + version,
                                         {{"mine", seen.own ? std::string(wow_class_label(*seen.own)) : "(unknown)"},
                                          {"opps", join_class_names(seen.enemies)},
                                          {"allies", join_class_names(allies)}});
        if (!head) return head;
        out = *head + notes;
    }
    if (!arena) {
        out += pack_string(pack, "duelTactics_" + version).value_or("");
        return out;
    }
    std::vector<std::string> team;
    if (seen.own) team.push_back(*seen.own);
    team.insert(team.end(), allies.begin(), allies.end());
    if (team.size() >= 2) team = sorted_unique(std::move(team));
    const std::uint64_t size = bracket_size.value_or(team.size() >= 2 ? team.size() : 0);
    const std::string bracket = size == 3 ? "3v3" : size == 2 ? "2v2" : "";
    out += pack_string(pack, "arenaTactics_" + version + "_general").value_or("");
    if (!bracket.empty()) {
        const std::string prefix = "arenaComp_" + version + "_" + bracket + "__";
        std::vector<std::pair<std::vector<std::string>, std::string>> comps;
        for (auto it = pack.begin(); it != pack.end(); ++it) {
            if (!it.key().starts_with(prefix) || !it->is_string()) continue;
            std::vector<std::string> keys;
            std::string_view rest = std::string_view(it.key()).substr(prefix.size());
            while (true) {
                const auto plus = rest.find('+');
                keys.emplace_back(rest.substr(0, plus));
                if (plus == std::string_view::npos) break;
                rest.remove_prefix(plus + 1);
            }
            comps.emplace_back(std::move(keys), it->get<std::string>());
        }
        const auto ours = match_arena_comps(comps, bracket, team);
        const auto theirs = match_arena_comps(comps, bracket, seen.enemies);
        if (!ours.empty()) {
            out += kCompOursHead.get();
            for (const auto& n : ours) out += n + "\n";
        }
        if (!theirs.empty()) {
            if (theirs == ours) out += kCompSame.get();
            else {
                out += kCompTheirsHead.get();
                for (const auto& n : theirs) out += n + "\n";
            }
        }
        out += pack_string(pack, "arenaTactics_" + version + "_" + bracket).value_or("");
    }
    return out;
}

}  // namespace velkaro::director
