// The WoW PvP spell table, the class names and the crowd-control labels.
#include "game_parsers/wow_pvp_table.h"

#include <array>
#include <utility>

#include "game_parsers/wow/spell_table.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

#include "game_parsers/wow_pvp_table_data.inc"

}  // namespace

std::vector<PvpSpellRow> parse_pvp_spell_rows(std::string_view text) {
    std::vector<PvpSpellRow> rows;
    for_each_table_row(text, [&](const std::vector<std::string_view>& f) {
        if (f.size() < 5 || f[1].empty()) return;
        rows.push_back({std::string(f[0]), std::string(f[1]), unicode_lower(f[2]), std::string(f[3]),
                        std::string(f[4])});
    });
    return rows;
}

std::vector<PvpSpellRow> load_pvp_spell_table(std::string_view version) {
    if (version == "retail") return parse_pvp_spell_rows(kPvpRetailTable);
    if (version == "titan") return parse_pvp_spell_rows(kPvpTitanTable);
    return {};
}

std::optional<std::string> normalize_wow_class(std::string_view text) {
    struct Rule {
        std::array<std::string_view, 4> words;
        std::string_view key;
    };
    static constexpr std::array<Rule, 13> kRules{{
        {{"唤魔师"}, "evoker"},
        {{"DH", "恶魔猎手"}, "demonhunter"},
        {{"DK", "死亡骑士"}, "deathknight"},
        {{"武僧", "酒仙", "织雾", "踏风"}, "monk"},
        {{"德"}, "druid"},
        {{"骑"}, "paladin"},
        {{"战"}, "warrior"},
        {{"猎"}, "hunter"},
        {{"贼", "盗贼"}, "rogue"},
        {{"牧"}, "priest"},
        {{"萨"}, "shaman"},
        {{"术"}, "warlock"},
        {{"法"}, "mage"},
    }};
    const auto t = trim_unicode_white(text);
    for (const auto& rule : kRules)
        for (const auto word : rule.words)
            if (!word.empty() && t.find(word) != std::string_view::npos) return std::string(rule.key);
    return std::nullopt;
}

std::string_view cc_category_label(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"stun", "昏迷类"},          {"fear", "恐惧类"},
        {"root", "定身类"},          {"taunt", "嘲讽类"},
        {"horror", "惊骇类"},        {"disarm", "缴械类"},
        {"charge", "冲锋昏迷类"},    {"silence", "沉默类"},
        {"scatter", "驱散射击类"},   {"cyclone", "旋风类"},
        {"opener_stun", "潜行起手昏迷类"}, {"random_stun", "随机昏迷类"},
        {"random_root", "随机定身类"}, {"incapacitate", "瘫痪类"},
        {"mind_control", "精神控制类"}, {"counterattack", "反击类"},
    };
    for (const auto& [k, label] : kLabels)
        if (k == key) return label;
    return "控制";
}

std::optional<std::string> cast_spell_name(std::string_view description) {
    std::string_view name = description;
    if (const auto p = description.rfind(": "); p != std::string_view::npos) name = description.substr(p + 2);
    for (const std::string_view suffix : {"(按 ", "(鼠标点", "(未与你交手)", "(对 ", "(对你)"})
        if (const auto p = name.find(suffix); p != std::string_view::npos) name = name.substr(0, p);
    name = trim_unicode_white(name);
    if (name.empty() || name == description) return std::nullopt;
    return std::string(name);
}

}  // namespace velkaro::game_parsers
