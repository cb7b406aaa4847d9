// The crowd-control ledger: the parser's bookkeeping events turned into tags on the casts
// they belong to (diminishing returns, cooldowns and resets, what a cast broke, controls
// on the player). Tags are written for the time-server client only; the bookkeeping
// events are dropped for every version.
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "game_parsers/wow_combat_log.h"
#include "game_parsers/wow_pvp_table.h"
#include "game_parsers/wow_review.h"
#include "game_parsers/wow_spell_table.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

constexpr char kUnitSeparator = '\x1F';

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const auto p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) return out;
        start = p + 1;
    }
}

template <class T>
bool parse_unsigned_plus(std::string_view s, T& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size();
}

std::optional<float> parse_float(std::string_view s) {
    float v = 0;
    if (s.empty()) return std::nullopt;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string seconds_text(std::string_view field, std::string_view form) {
    const auto v = parse_float(field);
    if (!v) return {};
    return fmt::format(fmt::runtime(form), *v / 1000.0f);
}

// A cooldown in seconds as the tags print it.
std::string cooldown_number(double x) {
    if (std::fabs(x - std::round(x)) <= 0.05) return fmt::format("{:.0f}", x);
    if (x >= 20) return fmt::format("约 {:.0f}", x);
    return fmt::format("{:.1f}", x);
}

bool same_optional(const auto& a, const auto& b) { return a == b; }

}  // namespace

std::string ledger_cast_spell_name(std::string_view description) {
    auto s = description.substr(0, description.find("【"));
    if (const auto p = s.rfind(": "); p != std::string_view::npos) s = s.substr(p + 2);
    s = s.substr(0, s.find('('));
    return std::string(trim_unicode_white(s));
}

namespace {

// Per cast (time, spell, caster): the gap since its last cast and what reset it between.
using CastGaps = std::map<std::tuple<std::uint64_t, std::uint32_t, std::string>, std::pair<std::uint64_t, std::string>>;

// A. Diminishing returns, on the cast nearest to each control.
void note_diminishing_returns(std::vector<GameHighlightEvent>& events, const std::vector<GameHighlightEvent>& drs,
                              CcLedgerCounts& counts) {
    std::map<std::size_t, std::vector<std::string>> dr_texts;
    for (const auto& d : drs) {
        const auto f = split(d.description, '|');
        const std::string_view category = f[0];
        std::uint32_t index = 1;
        if (f.size() < 2 || !parse_unsigned_plus(f[1], index)) index = 1;
        const std::string_view target = f.size() > 2 ? f[2] : std::string_view{};
        const bool edge = f.size() > 3 && f[3] == "1";
        const std::string lasted = f.size() > 4 ? seconds_text(f[4], "(实际挂了 {:.1f} 秒)") : std::string{};
        if (!d.spell_id) continue;
        const bool on_me = target == "me";
        const auto* row = find_spell_cooldown(*d.spell_id);
        std::optional<std::size_t> best;
        std::uint64_t best_dist = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto& e = events[i];
            if (e.event_type != "heal" && e.event_type != "spell_cast") continue;
            const auto dist = e.t_ms > d.t_ms ? e.t_ms - d.t_ms : d.t_ms - e.t_ms;
            if (dist > 1500) continue;
            bool match = e.spell_id == d.spell_id;
            if (!match && row) {
                const auto name = ledger_cast_spell_name(e.description);
                match = (!row->zh_name.empty() && name == row->zh_name) ||
                        (!row->en_name.empty() && name == row->en_name);
            }
            if (!match || e.is_opponent.value_or(false) != on_me) continue;
            if (!best || dist < best_dist) best = i, best_dist = dist;
        }
        if (!best) continue;
        const std::string_view actor = on_me ? "你中的" : "对手中的";
        const auto label = cc_category_label(category);
        const std::string_view step = index == 1   ? "全时长"
                                      : index == 2 ? "时长减半"
                                      : index == 3 ? "时长只剩 1/4"
                                                   : "该免疫了(可能计时已重置)";
        const auto text =
            edge && index >= 2
                ? fmt::format("{}{}第 {} 次,{}(距上次同类控制结束 15–20 秒,正卡在重置边缘,也可能已重置成全时长){}", actor,
                              label, index, step, lasted)
                : fmt::format("{}{}第 {} 次,{}{}", actor, label, index, step, lasted);
        auto& list = dr_texts[*best];
        if (std::find(list.begin(), list.end(), text) != list.end()) continue;
        list.push_back(text);
        ++counts.dr_notes;
    }
    for (const auto& [i, texts] : dr_texts) {
        std::string joined;
        for (const auto& t : texts) joined += (joined.empty() ? "" : ";") + t;
        events[i].description += "【递减:" + joined + "】";
    }
}

// B. Cooldowns and resets.
void note_cooldowns_and_resets(std::vector<GameHighlightEvent>& events, const CastGaps& gaps, CcLedgerCounts& counts) {
    std::set<std::pair<std::string, std::string>> shown_mods;
    for (auto& e : events) {
        if (e.event_type != "spell_cast" || e.description.starts_with("场上敌方") ||
            e.description.find("把你控住了") != std::string::npos || !e.spell_id)
            continue;
        const auto* row = find_spell_cooldown(*e.spell_id);
        if (!row) continue;
        const auto source = e.source_name.value_or("");
        if (row->cd_base_s >= 20) {
            const bool first = shown_mods.insert({source, row->zh_name}).second;
            std::string tag = "【冷却 " + cooldown_number(row->cd_base_s) + " 秒";
            if (row->cd_min_s > 0 && row->cd_min_s < row->cd_base_s - 0.05) {
                if (first && !row->cd_mods.empty())
                    tag += fmt::format(",最短 {} 秒({})", cooldown_number(row->cd_min_s), row->cd_mods);
                else
                    tag += fmt::format(",最短 {} 秒", cooldown_number(row->cd_min_s));
            }
            if (!row->note.empty()) tag += ";" + row->note;
            if (const auto it = gaps.find({e.t_ms, *e.spell_id, source}); it != gaps.end()) {
                const double gap = static_cast<double>(it->second.first) / 1000.0;
                const std::string_view who = e.is_opponent.value_or(false) ? "他" : "你";
                tag += fmt::format(";距{}上次放 {:.0f} 秒", who, gap);
                if (!it->second.second.empty())
                    tag += fmt::format("(中间用了{},冷却被刷新)", it->second.second);
                else if (gap < row->cd_base_s - 1 && gap >= row->cd_min_s - 1)
                    tag += fmt::format(" —— 比基础冷却短,{}的冷却被天赋 / 雕文 / 套装缩短过", who);
            }
            e.description += tag + "】";
            ++counts.cooldown_notes;
        }
        if (!row->resets.empty()) {
            const bool english = row->zh_name != row->en_name && ledger_cast_spell_name(e.description) == row->en_name;
            std::string names;
            for (const auto id : row->resets) {
                const auto* r = find_spell_cooldown(id);
                if (!r) continue;
                const auto& name = english ? r->en_name : r->zh_name;
                if (name.empty()) continue;
                names += (names.empty() ? "" : "、") + name;
            }
            if (!names.empty()) e.description += "【重置:" + names + "】";
        }
    }
}

// C. What a cast broke or came too late for.
void note_breaks(std::vector<GameHighlightEvent>& events, const std::vector<GameHighlightEvent>& breaks,
                 CcLedgerCounts& counts) {
    for (const auto& b : breaks) {
        GameHighlightEvent* cast = nullptr;
        for (auto& e : events)
            if ((e.event_type == "spell_cast" || e.event_type == "ally_cast") && e.t_ms == b.t_ms &&
                same_optional(e.spell_id, b.spell_id) && same_optional(e.source_name, b.source_name) &&
                e.description.find("把你控住了") == std::string::npos) {
                cast = &e;
                break;
            }
        if (!cast) continue;
        const bool opponent = cast->is_opponent.value_or(false);
        std::vector<std::string> lines, broken, cleansed;
        for (const auto record : split(b.description, '|')) {
            const auto f = split(record, '#');
            if (f[0] == "!late" && f.size() >= 5) {
                const std::string_view prefix = opponent && f[4] == "1" ? "你的" : "";
                const float ago = parse_float(f[2]).value_or(0.0f) / 1000.0f;
                lines.push_back(fmt::format("没解到控制:{}{} {:.1f} 秒前已经结束{},这一下什么也没解掉", prefix, f[1], ago,
                                            seconds_text(f[3], "(挂了 {:.1f} 秒)")));
            } else if (f.size() >= 4 && !f[0].empty()) {
                const std::string_view prefix = opponent && f[2] == "1" ? "你的" : "";
                auto& list = f[3] == "1" ? broken : cleansed;
                auto entry = f[3] == "1" ? fmt::format("{}{}{}", prefix, f[0], seconds_text(f[1], "(挂了 {:.1f} 秒)"))
                                         : fmt::format("{}{}", prefix, f[0]);
                if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
            }
        }
        auto join = [](const std::vector<std::string>& v, std::string_view sep) {
            std::string out;
            for (const auto& s : v) {
                if (!out.empty()) out += sep;
                out += s;
            }
            return out;
        };
        if (!broken.empty()) lines.push_back("解掉了控制:" + join(broken, "、"));
        if (!cleansed.empty()) lines.push_back("清掉了:" + join(cleansed, "、"));
        if (lines.empty()) continue;
        cast->description += "【" + join(lines, ";") + "】";
        ++counts.break_notes;
    }
}

// D. Notes on controls that landed on the player.
void note_controls_on_me(std::vector<GameHighlightEvent>& events, const std::vector<GameHighlightEvent>& notes) {
    for (const auto& n : notes) {
        const auto sep = n.description.find(kUnitSeparator);
        if (sep == std::string::npos || std::string_view(n.description).substr(0, sep) != "cc_on_me") continue;
        for (auto& e : events)
            if (e.event_type == "spell_cast" && e.t_ms == n.t_ms && e.spell_id == n.spell_id &&
                e.description.find("把你控住了") != std::string::npos) {
                e.description += "【" + n.description.substr(sep + 1) + "】";
                break;
            }
    }
}

}  // namespace

CcLedgerCounts build_cc_ledger_facts(std::vector<GameHighlightEvent>& events, const std::optional<std::string>& version) {
    std::vector<GameHighlightEvent> drs, breaks, notes;
    CastGaps gaps;
    for (const auto& e : events) {
        if (e.event_type == "cc_dr") drs.push_back(e);
        else if (e.event_type == "cc_break") breaks.push_back(e);
        else if (e.event_type == "note") notes.push_back(e);
        else if (e.event_type == "cd_gap" && e.spell_id) {
            const auto bar = e.description.find('|');
            if (bar == std::string::npos) continue;
            std::uint64_t gap = 0;
            if (!parse_unsigned_plus(std::string_view(e.description).substr(0, bar), gap)) continue;
            gaps[{e.t_ms, *e.spell_id, e.source_name.value_or("")}] = {gap, e.description.substr(bar + 1)};
        }
    }
    std::erase_if(events, [](const GameHighlightEvent& e) { return is_wow_internal_event_type(e.event_type); });
    CcLedgerCounts counts;
    if (!version || *version != "titan") return counts;

    note_diminishing_returns(events, drs, counts);
    note_cooldowns_and_resets(events, gaps, counts);
    note_breaks(events, breaks, counts);
    note_controls_on_me(events, notes);
    return counts;
}

}  // namespace velkaro::game_parsers
