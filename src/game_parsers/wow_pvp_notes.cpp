// PvP notes on casts: what a spell is for in a fight, from the PvP spell table.
#include <map>
#include <set>
#include <utility>

#include "game_parsers/wow_pvp_table.h"
#include "game_parsers/wow_review.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

using CastKey = std::pair<std::string, std::string>;  // source name, lower-cased spell

std::string_view role_label(std::string_view role) {
    if (role == "cc") return "控制";
    if (role == "burst") return "大招";
    if (role == "escape") return "脱身";
    if (role == "defense") return "减伤";
    if (role == "heal_cd") return "救命治疗";
    if (role == "trinket") return "解控";
    if (role == "immunity") return "免疫";
    if (role == "interrupt") return "打断";
    return "关键技能";
}

// The class of the actor label "[冰法·名字]" at the front of an opponent's or ally's line.
std::optional<std::string> label_class(std::string_view description) {
    const auto open = description.find('[');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = description.find(']', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto label = description.substr(open + 1, close - open - 1);
    if (const auto dot = label.find("·"); dot != std::string_view::npos) label = label.substr(0, dot);
    return normalize_wow_class(label);
}

}  // namespace

std::size_t annotate_pvp_spells(std::vector<GameHighlightEvent>& events, std::string_view version,
                                const std::optional<std::string>& player_class) {
    const auto rows = load_pvp_spell_table(version);
    if (rows.empty()) return 0;

    std::map<CastKey, std::uint64_t> last_cast;
    std::set<CastKey> core;
    for (const auto& e : events) {
        if (e.event_type != "heal" && e.event_type != "spell_cast") continue;
        const auto spell = cast_spell_name(e.description);
        if (!spell) continue;
        CastKey key{e.source_name.value_or(""), unicode_lower(*spell)};
        if (const auto it = last_cast.find(key); it != last_cast.end()) {
            const auto gap = e.t_ms > it->second ? e.t_ms - it->second : 0;
            if (gap >= 1500 && gap <= 29999) core.insert(key);
        }
        last_cast[std::move(key)] = e.t_ms;
    }

    std::size_t tagged = 0;
    for (auto& e : events) {
        const bool ally = e.event_type == "ally_cast";
        if (!ally && e.event_type != "heal" && e.event_type != "spell_cast") continue;
        if (e.description.find("【") != std::string::npos) continue;
        const auto spell = cast_spell_name(e.description);
        if (!spell) continue;
        const bool opponent = e.is_opponent.value_or(false);
        const auto cls = opponent || ally ? label_class(e.description) : player_class;
        const auto lower = unicode_lower(*spell);

        const PvpSpellRow* pick = nullptr;
        const PvpSpellRow* any_row = nullptr;
        const PvpSpellRow* first = nullptr;
        bool one_class = true;
        for (const auto& row : rows) {
            if (unicode_lower(row.zh_name) != lower && (row.en_name.empty() || row.en_name != lower)) continue;
            if (!first) first = &row;
            else if (row.class_key != first->class_key) one_class = false;
            if (cls && !pick && row.class_key == *cls) pick = &row;
            if (!any_row && row.class_key == "any") any_row = &row;
        }
        if (cls) {
            if (!pick) pick = any_row;
        } else if (first && one_class) {
            pick = first;
        }
        if (!pick) continue;

        const bool is_core = core.contains(CastKey{e.source_name.value_or(""), lower});
        const auto label = is_core ? std::string_view("核心技能") : role_label(pick->role);
        e.description += "【";
        e.description += label;
        if (!pick->note.empty()) {
            e.description += ":";
            e.description += pick->note;
        }
        e.description += "】";
        ++tagged;
        if (is_core || ally || e.description.starts_with("场上敌方")) continue;
        const std::uint32_t floor =
            opponent && e.description.find("对你施放") == std::string::npos ? 55 : 60;
        e.score = std::max(e.score, floor);
    }
    return tagged;
}

}  // namespace velkaro::game_parsers
