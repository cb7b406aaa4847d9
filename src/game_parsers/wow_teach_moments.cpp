// Teach moments: crowd control on the player that held long enough, with a visible
// consequence, that the PvP trinket was the answer; at most three shown per recording.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "game_parsers/common/log_time.h"
#include "game_parsers/wow_pvp_table.h"
#include "game_parsers/wow_review.h"
#include "game_parsers/wow_spell_table.h"

namespace velkaro::game_parsers {
namespace {

constexpr std::uint32_t kShardOfTheFlame = 1270376;
constexpr std::uint32_t kCheatingDeath = 45182;
constexpr std::string_view kControlCategories[] = {"stun",        "fear",        "root",         "horror",
                                                   "charge",      "cyclone",     "scatter",      "random_stun",
                                                   "random_root", "incapacitate", "mind_control"};

bool is_control_category(std::string_view c) {
    return std::find(std::begin(kControlCategories), std::end(kControlCategories), c) != std::end(kControlCategories);
}

bool is_trinket_spell(std::uint32_t id) {
    if (id == kShardOfTheFlame) return true;
    const auto* row = find_spell_cooldown(id);
    return row && (row->zh_name == "生存意志" || row->zh_name == "PvP饰品" || row->note.find("PvP 饰品") != std::string::npos);
}

bool is_own_cast(const GameHighlightEvent& e) {
    return e.event_type == "spell_cast" && !e.is_opponent.value_or(false) && !e.description.starts_with("场上敌方") &&
           e.spell_id.has_value();
}

bool is_downed(const GameHighlightEvent& e) {
    return e.event_type == "situation" &&
           (e.description.starts_with("决斗结束:你输了") || e.description.find("你倒下这一刻") != std::string::npos);
}

struct CcDrInfo {
    std::string category;
    std::uint32_t level = 0;
    std::optional<std::uint64_t> held_ms;
};


std::optional<CcDrInfo> parse_cc_dr(const GameHighlightEvent& note, std::uint32_t spell_id, const SpellCooldownRow* row) {
    const auto f = split_on(note.description, '|');
    if (f.size() < 3) return std::nullopt;
    std::string_view level_text = f[1];
    if (!level_text.empty() && level_text.front() == '+') level_text.remove_prefix(1);
    std::uint32_t level = 0;
    const auto [p, ec] = std::from_chars(level_text.data(), level_text.data() + level_text.size(), level);
    if (level_text.empty() || ec != std::errc{} || p != level_text.data() + level_text.size()) return std::nullopt;
    if (f[2] != "me") return std::nullopt;
    const bool same_spell = note.spell_id == spell_id;
    const bool same_category = row && std::find(row->dr.begin(), row->dr.end(), f[0]) != row->dr.end();
    if (!same_spell && !same_category) return std::nullopt;
    CcDrInfo info{std::string(f[0]), level, std::nullopt};
    if (f.size() > 4 && !f[4].empty()) {
        float held = 0;
        const auto [hp, hec] = std::from_chars(f[4].data(), f[4].data() + f[4].size(), held);
        if (hec == std::errc{} && hp == f[4].data() + f[4].size() && !std::isnan(held)) {
            info.held_ms = held <= 0 ? 0
                           : held >= 1.8446744e19f
                               ? std::numeric_limits<std::uint64_t>::max()
                               : static_cast<std::uint64_t>(held);
        }
    }
    return info;
}

std::string short_label(std::string_view category) {
    std::string label(cc_category_label(category));
    while (label.ends_with("类")) label.resize(label.size() - std::string_view("类").size());
    return label;
}

std::string foe_short_name(std::string_view description) {
    const auto open = description.find('[');
    if (open == std::string_view::npos) return "对手";
    const auto close = description.find(']', open + 1);
    if (close == std::string_view::npos) return "对手";
    const auto label = description.substr(open + 1, close - open - 1);
    const auto dot = label.rfind("·");
    if (dot == std::string_view::npos) return "对手";
    return std::string(label.substr(dot + std::string_view("·").size()));
}

unsigned consequence_rank(std::string_view c) {
    if (c == "倒下 / 决斗输") return 3;
    if (c == "装死触发(差点死)") return 2;
    if (c == "又吃一个控制") return 1;
    return 0;
}

}  // namespace

std::vector<CcFreezeFrame> pick_cc_freeze_frames(const std::vector<GameHighlightEvent>& events, bool known_has_trinket) {
    std::vector<std::uint64_t> trinket_times, downed, cheat_death, control_times;
    std::vector<const GameHighlightEvent*> controls;
    for (const auto& e : events) {
        if (is_own_cast(e) && is_trinket_spell(*e.spell_id)) trinket_times.push_back(e.t_ms);
        if (e.event_type == "spell_cast" && e.description.find("把你控住了") != std::string::npos) {
            controls.push_back(&e);
            control_times.push_back(e.t_ms);
        }
        if (is_downed(e)) downed.push_back(e.t_ms);
        if (is_own_cast(e) && *e.spell_id == kCheatingDeath) cheat_death.push_back(e.t_ms);
    }
    const bool has_trinket = known_has_trinket || !trinket_times.empty();

    std::vector<CcFreezeFrame> frames;
    for (const auto* c : controls) {
        if (!c->spell_id) continue;
        const std::uint64_t t = c->t_ms;
        const auto* row = find_spell_cooldown(*c->spell_id);
        std::vector<CcDrInfo> matched;
        for (const auto& e : events) {
            if (e.event_type != "cc_dr") continue;
            if ((e.t_ms > t ? e.t_ms - t : t - e.t_ms) > 1500) continue;
            if (auto info = parse_cc_dr(e, *c->spell_id, row)) matched.push_back(std::move(*info));
        }
        std::vector<std::string> categories;
        if (!matched.empty()) {
            for (const auto& m : matched) categories.push_back(m.category);
        } else if (row) {
            categories = row->dr;
        }
        CcFreezeFrame f;
        f.t_event_ms = t;
        f.t_freeze_ms = t + 1000;
        f.spell = row ? row->zh_name : "";
        f.dr_level = 1;
        if (!matched.empty()) {
            f.dr_level = 0;
            for (const auto& m : matched) f.dr_level = std::max(f.dr_level, m.level);
        }
        for (const auto& m : matched)
            if (is_control_category(m.category) && m.held_ms) f.held_ms = std::max(f.held_ms, *m.held_ms);
        const auto control_it = std::find_if(categories.begin(), categories.end(), [](const auto& k) { return is_control_category(k); });
        const std::string first_category =
            control_it != categories.end() ? *control_it : categories.empty() ? std::string() : categories.front();
        f.category = short_label(first_category);
        f.foe = c->source_name.value_or("");

        if (!has_trinket) f.reasons.push_back("没证据身上带了饰品");
        if (std::any_of(trinket_times.begin(), trinket_times.end(), [&](std::uint64_t tt) { return tt <= t && t - tt < 120000; }))
            f.reasons.push_back("饰品(或共享冷却的解控)120 秒内用过");
        if (categories.empty()) {
            f.reasons.push_back("饰品解不了这类控制(未知)");
        } else if (std::find(categories.begin(), categories.end(), "opener_stun") != categories.end()) {
            f.reasons.push_back("潜行起手昏迷(开场昏迷别交饰品)");
        } else if (control_it == categories.end()) {
            std::string keys;
            for (const auto& k : categories) keys += (keys.empty() ? "" : "+") + k;
            f.reasons.push_back(fmt::format("饰品解不了这类控制({})", keys));
        }
        if (f.held_ms < 3001)
            f.reasons.push_back(fmt::format("只挂了 {:.1f} 秒(≤ 3 秒不出)", static_cast<float>(f.held_ms) / 1000.0f));
        const std::uint64_t held_end = t + (f.held_ms == 0 ? 1 : f.held_ms);
        for (const auto& e : events) {
            if (!is_own_cast(e) || e.t_ms < t || e.t_ms > held_end || is_trinket_spell(*e.spell_id)) continue;
            const auto* r = find_spell_cooldown(*e.spell_id);
            if (r && r->breaks) {
                f.reasons.push_back("控制期间交了别的解控");
                break;
            }
        }
        auto earliest = [&](const std::vector<std::uint64_t>& times) -> std::optional<std::uint64_t> {
            std::optional<std::uint64_t> best;
            for (const auto x : times)
                if (x > t + 500 && x <= t + 15000 && (!best || x < *best)) best = x;
            return best;
        };
        if (const auto d = earliest(downed)) f.consequence = "倒下 / 决斗输", f.consequence_ms = d;
        else if (const auto cd = earliest(cheat_death)) f.consequence = "装死触发(差点死)", f.consequence_ms = cd;
        else if (const auto cc = earliest(control_times)) f.consequence = "又吃一个控制", f.consequence_ms = cc;
        else f.reasons.push_back("15 秒内没有看得见的后果");
        if (f.consequence_ms && *f.consequence_ms < t + 1400) f.reasons.push_back("事件和后果挨太近,没地方定格");
        if (t + 1000 < 3000) f.reasons.push_back("在录像开头 3 秒");

        bool foe_trinket = false;
        if (c->source_name && !c->source_name->empty()) {
            for (const auto& e : events) {
                if (e.event_type != "spell_cast" || e.source_name != c->source_name || !e.spell_id ||
                    !is_trinket_spell(*e.spell_id))
                    continue;
                if (e.t_ms <= t && t - e.t_ms < 120000) {
                    foe_trinket = true;
                    break;
                }
            }
        }
        std::vector<std::string> spent;
        for (const auto& e : events) {
            if (!is_own_cast(e) || e.t_ms > t || e.description.find("天赋触发") != std::string::npos) continue;
            if (e.description.find("【保命") == std::string::npos && e.description.find("【脱身") == std::string::npos &&
                e.description.find("【免疫") == std::string::npos)
                continue;
            const auto* r = find_spell_cooldown(*e.spell_id);
            if (!r || r->cd_base_s < 60 || is_trinket_spell(*e.spell_id)) continue;
            const double cd = r->cd_min_s > 0 ? r->cd_min_s : r->cd_base_s;
            if (cd <= static_cast<double>(t - e.t_ms) / 1000.0) continue;
            if (std::find(spent.begin(), spent.end(), r->zh_name) == spent.end()) spent.push_back(r->zh_name);
        }
        std::vector<std::string> pieces;
        if (foe_trinket) pieces.push_back(foe_short_name(c->description) + "饰品已交");
        if (spent.size() == 1) pieces.push_back(fmt::format("你{}已交", spent[0]));
        else if (spent.size() >= 2) pieces.push_back(fmt::format("你{}{}全空", spent[0], spent[1]));
        for (const auto& p : pieces) f.line1 += (f.line1.empty() ? "" : " · ") + p;
        const std::string_view verb = f.category.find("恐惧") != std::string::npos   ? "被恐惧了"
                                      : f.category.find("惊骇") != std::string::npos ? "被惊骇了"
                                      : f.category.find("昏迷") != std::string::npos ? "被晕住了"
                                      : f.category.find("定身") != std::string::npos ? "被定住了"
                                      : f.category.find("旋风") != std::string::npos ? "被吹起来了"
                                                                                     : "被控住了";
        f.line2 = fmt::format("{}{} —— 交饰品吗?", verb, f.dr_level >= 2 ? fmt::format("(第 {} 次,减半)", f.dr_level) : "");
        frames.push_back(std::move(f));
    }

    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].reasons.empty()) order.push_back(i);
    auto score = [&](std::size_t i) { return consequence_rank(frames[i].consequence) * frames[i].held_ms; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return score(a) > score(b); });
    std::vector<std::size_t> chosen;
    for (const auto i : order) {
        auto& f = frames[i];
        const auto near = [&](std::size_t j) {
            const auto a = frames[j].t_freeze_ms, b = f.t_freeze_ms;
            return (a > b ? a - b : b - a) < 20000;
        };
        if (std::any_of(chosen.begin(), chosen.end(), near)) {
            f.reasons.push_back("离另一个定格不到 20 秒");
        } else if (std::any_of(chosen.begin(), chosen.end(), [&](std::size_t j) {
                       return frames[j].category == f.category && frames[j].foe == f.foe;
                   })) {
            f.reasons.push_back("同一话题第二次(同一个对手、同一类控制)");
        } else if (chosen.size() >= 3) {
            f.reasons.push_back("整片已满 3 个");
        } else {
            chosen.push_back(i);
        }
    }
    return frames;
}

}  // namespace velkaro::game_parsers
