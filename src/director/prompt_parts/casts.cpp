// Ranking notable spell casts and collecting the classes seen in the game events.
#include "director/prompt_parts/casts.h"

#include <algorithm>
#include <utility>

#include "director/prompt_parts/game_events.h"
#include "director/prompt_parts/renderers.h"
#include "game_parsers/wow_pvp_table.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Casts the WoW parser annotated (role, cooldown, diminishing-returns or reset notes).
VK_PROTECTED_TEXT(kCastMarker, "【");
VK_PROTECTED_TEXT(kCasterOpener, "对手 ");
VK_PROTECTED_TEXT(kCasterCloser, " ");
VK_PROTECTED_TEXT(kMergedLeadIn, "施放: ");
VK_PROTECTED_TEXT(kMergedConnector, "(同一人接连放出的关键技能,合计 ");
VK_PROTECTED_TEXT(kMergedCloser, " 次)");

VK_PROTECTED_WORDS(kOwnClassLabels, "你的职业:", "你的专精:");
VK_WORD_LIST_VIEW(kOwnClassLabelView, kOwnClassLabels);
VK_PROTECTED_WORDS(kSeenExclusions, "开局名单(", "全场统计");
VK_WORD_LIST_VIEW(kSeenExclusionView, kSeenExclusions);
VK_PROTECTED_TEXT(kEnemyPrefix, "对手阵容(");
VK_PROTECTED_TEXT(kEnemyException, "场上敌方");
VK_PROTECTED_TEXT(kAllyPrefix, "我方阵容(");
VK_PROTECTED_TEXT(kAllyPhrase, "队友 [");
VK_PROTECTED_TEXT(kAllyPrefix2, "你的宠物");

struct CastGroup {
    std::string key;
    std::vector<std::pair<std::string, std::uint64_t>> spells;
    std::size_t out_index = 0;
    std::uint64_t total = 0;
};

std::string spell_name_of(std::string_view desc) {
    std::string_view d = desc.substr(0, desc.find("【"));
    if (const auto at = d.rfind(": "); at != std::string_view::npos) d = d.substr(at + 2);
    d = d.substr(0, d.find('('));
    d = d.substr(0, d.find("（"));
    return std::string(trim_unicode_white(d));
}

std::string caster_key(const Json& e, std::string_view desc) {
    if (self_integer(e) != 0) return {};
    const auto open = desc.find('[');
    const auto close = desc.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return "?";
    return std::string(desc.substr(open, close - open + 1));
}

using Tally = std::vector<std::pair<std::string, std::size_t>>;

void scan_classes(std::string_view desc, Tally& tally) {
    std::size_t pos = 0;
    while (true) {
        const auto open = desc.find('[', pos);
        if (open == std::string_view::npos) return;
        const auto close = desc.find(']', open + 1);
        if (close == std::string_view::npos) return;
        const std::string_view inner = desc.substr(open + 1, close - open - 1);
        if (const auto dot = inner.rfind("·"); dot != std::string_view::npos)
            if (auto cls = game_parsers::normalize_wow_class(inner.substr(dot + std::string_view("·").size()))) {
                auto it = std::ranges::find(tally, *cls, &std::pair<std::string, std::size_t>::first);
                if (it == tally.end()) tally.emplace_back(std::move(*cls), 1);
                else ++it->second;
            }
        pos = close + 1;
    }
}

std::vector<std::string> top_of(Tally tally, std::size_t n) {
    order_tallies_by_count(tally);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tally.size() && i < n; ++i) out.push_back(tally[i].first);
    return out;
}

}  // namespace

std::string_view merged_casts_connector() { return kMergedConnector.get(); }

std::vector<Json> rank_notable_casts(std::vector<Json> events) {
    std::vector<Json> out;
    std::vector<CastGroup> groups;
    for (auto& e : events) {
        const std::string_view desc = json_text(e, "desc");
        if (!e.is_object() || json_text(e, "type") != "spell_cast" ||
            desc.find(kCastMarker.get()) == std::string_view::npos) {
            out.push_back(std::move(e));
            continue;
        }
        std::string key = caster_key(e, desc);
        std::string name = spell_name_of(desc);
        auto g = std::ranges::find(groups, key, &CastGroup::key);
        if (g == groups.end()) {
            groups.push_back({std::move(key), {{std::move(name), 1}}, out.size(), 1});
            out.push_back(std::move(e));
            continue;
        }
        auto s = std::ranges::find(g->spells, name, &std::pair<std::string, std::uint64_t>::first);
        if (s == g->spells.end()) g->spells.emplace_back(std::move(name), 1);
        else ++s->second;
        ++g->total;
        std::string list;
        for (const auto& [n, c] : g->spells) {
            if (!list.empty()) list += " → ";
            list += c == 1 ? n : n + "×" + std::to_string(c);
        }
        std::string text;
        if (!g->key.empty()) text = std::string(kCasterOpener.get()) + g->key + std::string(kCasterCloser.get());
        text += kMergedLeadIn.get();
        text += list;
        text += kMergedConnector.get();
        text += std::to_string(g->total);
        text += kMergedCloser.get();
        Json& first = out[g->out_index];
        first["desc"] = std::move(text);
        const auto b = e.find("score");
        const auto x = first.find("score");
        if (b != e.end() && x != first.end() && b->is_number() && x->is_number() &&
            b->get<double>() > x->get<double>())
            *x = b->get<double>();
    }
    return out;
}

SeenClasses collect_seen_classes(const std::vector<Json>& events) {
    SeenClasses seen;
    for (const auto& e : events) {
        const std::string_view desc = json_text(e, "desc");
        for (std::string_view label : kOwnClassLabelView.get()) {
            if (!desc.starts_with(label)) continue;
            std::string_view rest = desc.substr(label.size());
            if (auto cls = game_parsers::normalize_wow_class(rest.substr(0, rest.find('(')))) seen.own = std::move(cls);
            break;
        }
        if (seen.own) break;
    }
    Tally enemies, allies;
    for (const auto& e : events) {
        if (!e.is_object()) continue;
        const std::string_view desc = json_text(e, "desc");
        if (std::ranges::any_of(kSeenExclusionView.get(), [&](std::string_view p) { return desc.starts_with(p); }))
            continue;
        const bool other = self_integer(e) == 0;
        if (desc.starts_with(kEnemyPrefix.get())) {
            scan_classes(desc, enemies);
            continue;
        }
        if (other && !desc.starts_with(kEnemyException.get())) {
            scan_classes(desc, enemies);
            continue;
        }
        if (desc.starts_with(kAllyPrefix.get())) {
            scan_classes(desc, allies);
            continue;
        }
        if (other) continue;
        if (desc.find(kAllyPhrase.get()) != std::string_view::npos || desc.starts_with(kAllyPrefix2.get()))
            scan_classes(desc, allies);
    }
    seen.enemies = top_of(std::move(enemies), 3);
    seen.allies = top_of(std::move(allies), 2);
    return seen;
}

namespace {

// The class keys and, in the same order, their Chinese labels.
constexpr std::string_view kClassKeys[] = {"mage",  "monk",    "hunter",  "priest",      "shaman",     "evoker", "rogue",
                                           "druid", "warrior", "paladin", "warlock", "deathknight", "demonhunter"};
VK_PROTECTED_WORDS(kClassLabels, "法师", "武僧", "猎人", "牧师", "萨满祭司", "唤魔师", "盗贼", "德鲁伊", "战士", "圣骑士",
                   "术士", "死亡骑士", "恶魔猎手");

}  // namespace

std::string_view wow_class_label(std::string_view key) {
    const auto labels = kClassLabels.get();
    for (std::size_t i = 0; i < std::size(kClassKeys); ++i)
        if (key == kClassKeys[i]) return labels[i];
    return {};
}

}  // namespace velkaro::director
