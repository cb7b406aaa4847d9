// The combat-log review of one recording: who the player is, fights, totals, finishers,
// death recaps, findings and the timed moments for the narration.
#include <algorithm>
#include <bit>
#include <cstring>
#include <charconv>
#include <cmath>
#include <map>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "game_parsers/common/log_time.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow_pvp_table.h"
#include "game_parsers/wow_review.h"
#include "game_parsers/wow_spell_table.h"
#include "util/huge_pages.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

using Fields = std::vector<std::string_view>;
using wow::unquote;

// A kept line: its time in the window and its event text (split again where read).
struct ReviewLine {
    std::uint64_t t_ms;
    std::string_view rest;
};
struct ReviewHit {
    std::string_view target;
    std::uint64_t t_ms, amount;
};
struct SkillHit {
    std::uint64_t t_ms;
    std::string skill;
};
struct TakenHit {
    std::string spell;
    std::string_view source;
    std::uint64_t t_ms, amount;
    std::int64_t overkill;
};
struct PlayerCast {
    std::string spell;
    std::uint64_t t_ms;
    std::uint32_t cp;
};
struct EnergySample {
    std::uint64_t t_ms;
    std::int64_t energy, max;
};
struct HealthSample {
    std::uint64_t t_ms;
    double hp;
};
struct HealTaken {
    std::uint64_t t_ms, amount;
};
struct ControlAura {
    std::string spell;
    std::uint64_t t_ms;
    std::uint32_t spell_id;
    std::optional<std::uint64_t> removed_ms;
};
struct EnemyCast {
    std::uint64_t t_ms;
    std::string_view source;
};
struct EviscerateHit {
    bool has_from = false;
    double from_hp = 0;
    std::string_view target_guid;
    std::string target_name;
    std::uint64_t t_ms = 0;
    double to_hp = -1, max_hp = 0;
    bool killed = false;
};
struct Fight {
    std::uint64_t start, end;
};
struct SkillTotal {
    std::uint64_t dmg = 0;
    std::uint32_t hits = 0, crits = 0;
};

using wow::split_head_fields;

template <class T>
std::optional<T> read_int(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    T v{};
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::string_view> field_if_present(const Fields& f, std::size_t i) {
    if (i >= f.size()) return std::nullopt;
    return f[i];
}

bool is_nil(std::string_view guid) { return guid.size() >= 4 && guid.starts_with("0000"); }

// Digits, one "." with digits on both sides, an optional leading "-": one pass, as the
// fields are a few bytes long.
bool is_position(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') continue;
        if (c != '.' || dot != std::string_view::npos) return false;
        dot = i;
    }
    return dot != std::string_view::npos && dot != 0 && dot + 1 < s.size();
}


std::string f1(double v) { return fmt::format("{:.1f}", v); }
std::string f0(double v) { return fmt::format("{:.0f}", v); }

// Fights are in time order and apart by more than 6 s: only the last fight starting by
// t + 10 ms, and the one before it, can hold t.
bool in_fight(const std::vector<Fight>& fights, std::uint64_t t) {
    auto it = std::upper_bound(fights.begin(), fights.end(), t + 10, [](std::uint64_t v, const Fight& f) { return v < f.start; });
    for (int k = 0; k < 2 && it != fights.begin(); ++k) {
        --it;
        if (t + 10 >= it->start && t <= it->end + 10) return true;
    }
    return false;
}

// The part of a series that can lie within lo..hi: a time-sorted series is cut by binary
// search, any other (a log whose clock went back) is taken whole. Callers still test
// each element, so both give the same answers in the series' order.
template <class T>
std::span<const T> time_slice(const std::vector<T>& v, bool sorted, std::uint64_t lo, std::uint64_t hi) {
    if (!sorted) return v;
    const auto first = std::lower_bound(v.begin(), v.end(), lo, [](const T& e, std::uint64_t x) { return e.t_ms < x; });
    const auto last = std::upper_bound(first, v.end(), hi, [](std::uint64_t x, const T& e) { return x < e.t_ms; });
    return {first, last};
}

template <class T>
bool time_sorted(const std::vector<T>& v) {
    return std::is_sorted(v.begin(), v.end(), [](const T& a, const T& b) { return a.t_ms < b.t_ms; });
}

}  // namespace

std::optional<std::size_t> advanced_block_end(const std::vector<std::string_view>& fields, std::size_t start) {
    for (std::size_t i = start; i < fields.size() && i < start + 30; ++i)
        if (is_position(fields[i])) return i;
    return std::nullopt;
}

std::string short_unit_name(std::string_view name) {
    name = unquote(name);
    return std::string(name.substr(0, name.find('-')));
}

std::vector<std::string> top_source_labels(const std::vector<std::pair<std::string, std::uint64_t>>& by_source) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < by_source.size() && i < 3; ++i)
        out.push_back(fmt::format("{} {}", by_source[i].first, by_source[i].second));
    return out;
}

std::vector<std::string> recap_cc_spell_names(const std::vector<std::tuple<std::string, std::string, std::uint64_t>>& cc) {
    std::vector<std::string> out;
    for (const auto& [spell, label, overlap] : cc)
        if (overlap >= 300) out.push_back(spell);
    return out;
}

namespace {
std::uint64_t cc_sum(const WowDeathRecap& r) {
    std::uint64_t sum = 0;
    for (const auto& c : r.cc) sum += std::get<2>(c);
    return sum;
}
}  // namespace

std::pair<std::string, std::string> death_recap_text(const WowDeathRecap& r) {
    auto headline = fmt::format("{}:{:02} 阵亡：{} 秒从 {}% 血掉到 0", r.t_ms / 60000, (r.t_ms / 1000) % 60,
                                f1(static_cast<double>(r.ttd_ms) / 1000.0), f0(r.from_hp * 100));
    std::vector<std::string> clauses;
    if (!r.by_source.empty()) {
        auto c = join_texts(top_source_labels(r.by_source), "、");
        if (r.by_source.size() > 1) c += fmt::format("（{} 个来源同时在打）", r.by_source.size());
        clauses.push_back(std::move(c));
    }
    if (const auto sum = cc_sum(r); sum >= 500)
        clauses.push_back(fmt::format("其中 {} 秒被控（{}）", f1(static_cast<double>(sum) / 1000.0), join_texts(recap_cc_spell_names(r.cc), "、")));
    clauses.push_back(r.heals ? fmt::format("期间吃到治疗 {}", r.heals) : std::string("期间没有吃到治疗"));
    if (r.killer) {
        const auto& [who, spell, overkill] = *r.killer;
        clauses.push_back(fmt::format("{}：{}·{}", overkill >= 0 ? "致命一击" : "最后一下", who, spell));
    }
    return {std::move(headline), join_texts(clauses, "；")};
}

std::vector<WowFinding> build_review_findings(const WowLogReview& r, std::uint32_t stealth_count) {
    std::vector<WowFinding> out;
    for (std::size_t i = 0; i < r.death_recaps.size() && i < 2; ++i) {
        const auto& d = r.death_recaps[i];
        auto [title, detail] = death_recap_text(d);
        Json args = Json::object();
        args["m"] = d.t_ms / 60000;
        args["s"] = fmt::format("{:02}", (d.t_ms / 1000) % 60);
        args["ttd"] = f1(static_cast<double>(d.ttd_ms) / 1000.0);
        args["hp"] = f0(d.from_hp * 100);
        args["sources"] = top_source_labels(d.by_source);
        args["nSources"] = d.by_source.size();
        const auto sum = cc_sum(d);
        args["ccSec"] = sum >= 500 ? Json(f1(static_cast<double>(sum) / 1000.0)) : Json(nullptr);
        args["ccKinds"] = recap_cc_spell_names(d.cc);
        args["heals"] = d.heals;
        if (d.killer) {
            Json k = Json::object();
            k["who"] = std::get<0>(*d.killer);
            k["spell"] = std::get<1>(*d.killer);
            k["fatal"] = std::get<2>(*d.killer) >= 0;
            args["killer"] = std::move(k);
        } else {
            args["killer"] = nullptr;
        }
        out.push_back({std::move(title), std::move(detail), 95, "death", std::move(args)});
    }
    std::uint64_t n = 0, ones = 0, cp_sum = 0;
    for (const auto& [cp, count] : r.finisher_cp) {
        n += count;
        cp_sum += static_cast<std::uint64_t>(cp) * count;
        if (cp == 1) ones = count;
    }
    if (n >= 5) {
        const double avg = static_cast<double>(cp_sum) / static_cast<double>(n);
        if (avg < 2.5) {
            const auto tail = r.evisc_kills.second
                                  ? fmt::format("，刺骨收人头 {} / {} 次", r.evisc_kills.first, r.evisc_kills.second)
                                  : std::string();
            Json args = Json::object();
            args["avg"] = f1(avg);
            args["n"] = n;
            args["ones"] = ones;
            args["k"] = r.evisc_kills.first;
            args["h"] = r.evisc_kills.second;
            const double sev = std::clamp(90.0 - 10.0 * avg, 0.0, 255.0);
            out.push_back({fmt::format("终结技平均 {} 星就打出去", f1(avg)), fmt::format("{} 次里 {} 次是 1 星{}", n, ones, tail),
                           static_cast<std::uint8_t>(sev), "finisherCp", std::move(args)});
        }
    }
    std::uint64_t total = 0;
    std::optional<std::uint64_t> swing;
    for (const auto& [name, count] : r.openers) {
        total += count;
        if (name == "普攻") swing = count;
    }
    if (swing && total >= 5 && static_cast<double>(*swing) / static_cast<double>(total) >= 0.6 && stealth_count >= 3) {
        const double pct = static_cast<double>(*swing) / static_cast<double>(total) * 100;
        Json args = Json::object();
        args["pct"] = f0(pct);
        args["stealth"] = stealth_count;
        args["opened"] = total;
        args["swing"] = *swing;
        out.push_back({fmt::format("{}% 的战斗是普攻起手", f0(pct)),
                       fmt::format("开了 {} 次潜行，{} 场里普攻先出手 {} 场", stealth_count, total, *swing), 70, "swingOpener",
                       std::move(args)});
    }
    if (r.capped_ms && *r.capped_ms >= 10000) {
        const double ratio = static_cast<double>(*r.capped_ms) / static_cast<double>(r.fight_ms ? r.fight_ms : 1);
        if (ratio >= 0.1) {
            Json args = Json::object();
            args["sec"] = f0(static_cast<double>(*r.capped_ms) / 1000.0);
            args["pct"] = f0(ratio * 100);
            out.push_back({fmt::format("能量满了没花 {} 秒", f0(static_cast<double>(*r.capped_ms) / 1000.0)),
                           fmt::format("占战斗时间 {}%", f0(ratio * 100)),
                           static_cast<std::uint8_t>(std::min(ratio * 100 + 50, 85.0)), "energyCapped", std::move(args)});
        }
    }
    if (r.low_hp_fights) {
        Json args = Json::object();
        args["n"] = r.low_hp_fights;
        args["multi"] = r.multi_pulls;
        out.push_back({fmt::format("{} 场血掉到 30% 以下才脱险", r.low_hp_fights),
                       r.multi_pulls ? fmt::format("这段一次拉 2 只以上的有 {} 场", r.multi_pulls) : std::string(), 60, "lowHp",
                       std::move(args)});
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.severity > b.severity; });
    return out;
}

namespace {

// The kept lines of the window, the zone and who the player is.
struct ReviewInput {
    std::vector<ReviewLine> lines;
    std::optional<std::string> zone;
    std::string_view me;  // the player's GUID
    std::string player_name;
};

// A line's time and event text: the shared stamp reader first; a stamp with nothing
// after it, which that reader passes over, still counts as a line here.
bool stamped_review_line(std::string_view raw, wow::StampReader& stamps, wow::StampedLine& stamped, std::int32_t tz,
                         std::uint64_t base_ms, std::uint64_t& instant, std::string_view& rest) {
    if (wow::read_stamped_line(raw, stamps, stamped)) {
        instant = stamped.abs_ms;
        rest = stamped.rest;
        return true;
    }
    const auto line = trim_unicode_white(raw);
    const auto sp1 = line.find_first_of(" \t");
    if (sp1 == std::string_view::npos) return false;
    const auto t2 = line.find_first_not_of(" \t", sp1);
    if (t2 == std::string_view::npos) return false;
    const auto sp2 = line.find_first_of(" \t", t2);
    const auto date = line.substr(0, sp1);
    const auto time = line.substr(t2, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - t2);
    const auto at = parse_log_datetime_near(date, time, tz, base_ms);
    if (!at) return false;
    instant = *at;
    rest = trim_unicode_white(line.substr(line.find(time) + time.size()));
    return true;
}

// The GUID of a line whose source is a player carrying the own-unit bit, else empty.
// Only such a line can name the player: its first four fields.
std::string_view own_unit_source(std::string_view rest, Fields& f) {
    const auto comma = rest.find(',');
    if (comma == std::string_view::npos || rest.compare(comma + 1, 7, "Player-") != 0) return {};
    split_head_fields(rest, 4, f);
    if (f.size() < 4 || !f[1].starts_with("Player-") || f[0] == "COMBATANT_INFO") return {};
    auto flags = f[3];
    while (flags.starts_with("0x")) flags.remove_prefix(2);
    if (!flags.empty() && flags.front() == '+') flags.remove_prefix(1);
    std::uint32_t v = 0;
    const auto [p, ec] = std::from_chars(flags.data(), flags.data() + flags.size(), v, 16);
    if (flags.empty() || ec != std::errc{} || p != flags.data() + flags.size() || !(v & 0x1)) return {};
    return f[1];
}

// Step 1: the lines of the window, the zone, and the player: the "Player-" GUID with most
// lines carrying the own-unit bit (the earlier first line among equals). Lines are given
// one at a time with their time and event text, in file order.
class ReviewIntake {
public:
    ReviewIntake(std::uint64_t base_ms, std::uint64_t window_ms, std::size_t expected_lines)
        : base_(base_ms), end_(base_ms + window_ms) {
        in_.lines.reserve(expected_lines);
        advise_huge_pages(in_.lines.data(), in_.lines.capacity() * sizeof(ReviewLine));
    }

    void take(std::uint64_t instant, std::string_view rest) {
        const bool kept = instant >= base_ && instant <= end_;
        const bool zone_line = rest.starts_with("ZONE_CHANGE");
        if (!kept && !zone_line) return;
        if (zone_line) {
            wow::split_fields(rest, f_);
            if (f_[0] == "ZONE_CHANGE" && instant <= end_ && f_.size() >= 3) in_.zone = std::string(unquote(f_[2]));
        }
        if (!kept) return;
        in_.lines.push_back({instant - base_, rest});
        const auto source = own_unit_source(rest, f_);
        if (source.empty()) return;
        // Runs of one source are common: its count is kept at hand.
        if (last_count_ && wow::same_field(source, last_source_)) {
            ++*last_count_;
            return;
        }
        auto [it, fresh] = counts_.try_emplace(source, 0, in_.lines.size() - 1);
        ++it->second.first;
        last_source_ = source;
        last_count_ = &it->second.first;
    }

    std::optional<ReviewInput> finish() {
        if (counts_.empty()) return std::nullopt;
        auto best = counts_.begin();
        for (auto it = counts_.begin(); it != counts_.end(); ++it)
            if (it->second.first > best->second.first ||
                (it->second.first == best->second.first && it->second.second < best->second.second))
                best = it;
        in_.me = best->first;
        wow::split_fields(in_.lines[best->second.second].rest, f_);
        in_.player_name = short_unit_name(f_[2]);
        return std::move(in_);
    }

private:
    std::uint64_t base_, end_;
    ReviewInput in_;
    std::unordered_map<std::string_view, std::pair<std::uint32_t, std::size_t>> counts_;
    std::string_view last_source_;
    std::uint32_t* last_count_ = nullptr;  // elements of the map stay put when it grows
    Fields f_;
};

std::optional<ReviewInput> read_review_input(std::string_view text, std::uint64_t base_ms, std::uint64_t window_ms,
                                             std::int32_t tz) {
    // About one line in 150 bytes of a combat log: one allocation for most windows.
    ReviewIntake intake(base_ms, window_ms, text.size() / 150);
    wow::LineCutter cut(text);
    wow::StampReader stamps(tz, base_ms);
    wow::StampedLine stamped;
    for (std::string_view raw; cut.next(raw);) {
        std::uint64_t instant = 0;
        std::string_view rest;
        if (stamped_review_line(raw, stamps, stamped, tz, base_ms, instant, rest)) intake.take(instant, rest);
    }
    return intake.finish();
}

// What the line pass gathers about the player's fights.
struct ReviewSamples {
    std::vector<std::uint64_t> activity, deaths, kills;
    std::vector<ReviewHit> hits;
    std::vector<SkillHit> skill_hits;
    std::vector<TakenHit> taken;
    std::vector<PlayerCast> casts;
    std::vector<EnergySample> energy;
    std::vector<HealthSample> health;
    std::vector<HealTaken> heals;
    std::vector<ControlAura> controls;
    std::vector<EnemyCast> enemy_casts;
    std::vector<EviscerateHit> eviscerates;
    // The first name of each unit that dealt the player damage, and of the owners of
    // such units; read by name_attackers once the pass is over.
    std::unordered_map<std::string_view, std::string_view> unit_names, unit_owners;
    std::unordered_map<std::string, SkillTotal> skill_totals;
    std::unordered_map<std::string, std::uint32_t> cast_counts, opener_counts;
    std::map<std::uint32_t, std::uint32_t> finisher_counts;
    std::uint32_t interrupts = 0, evisc_hits = 0, evisc_kills = 0;
};

// The events the line pass reads; every other line only names units.
enum class ReviewEvent : std::uint8_t {
    Other,
    Summon,
    Damage,
    SwingDamage,
    CastSuccess,
    Heal,
    UnitDied,
    Interrupt,
    CastStart,
    AuraApplied,
    AuraRemoved,
    CombatantInfo,
};

// The event name of a line's text (up to its first comma), by length first.
ReviewEvent review_event(std::string_view rest) {
    const auto e = rest.substr(0, rest.find(','));
    switch (e.size()) {
        case 9: return e == "UNIT_DIED" ? ReviewEvent::UnitDied : ReviewEvent::Other;
        case 12:
            if (e == "SWING_DAMAGE") return ReviewEvent::SwingDamage;
            if (e == "SPELL_DAMAGE") return ReviewEvent::Damage;
            if (e == "RANGE_DAMAGE") return ReviewEvent::Damage;
            if (e == "SPELL_SUMMON") return ReviewEvent::Summon;
            return ReviewEvent::Other;
        case 10: return e == "SPELL_HEAL" ? ReviewEvent::Heal : ReviewEvent::Other;
        case 14: return e == "COMBATANT_INFO" ? ReviewEvent::CombatantInfo : ReviewEvent::Other;
        case 15:
            if (e == "SPELL_INTERRUPT") return ReviewEvent::Interrupt;
            return ReviewEvent::Other;
        case 16: return e == "SPELL_CAST_START" ? ReviewEvent::CastStart : ReviewEvent::Other;
        case 18:
            if (e == "SPELL_CAST_SUCCESS") return ReviewEvent::CastSuccess;
            if (e == "SPELL_AURA_APPLIED") return ReviewEvent::AuraApplied;
            if (e == "SPELL_AURA_REMOVED") return ReviewEvent::AuraRemoved;
            return ReviewEvent::Other;
        case 19: return e == "SPELL_PERIODIC_HEAL" ? ReviewEvent::Heal : ReviewEvent::Other;
        case 21: return e == "SPELL_PERIODIC_DAMAGE" ? ReviewEvent::Damage : ReviewEvent::Other;
        default: return ReviewEvent::Other;
    }
}

// The power sample of the player's advanced block ending at `p`: energy (type 3) and, on
// own casts, the combo points (type 4); then the health.
void read_own_power(ReviewSamples& s, const Fields& f, std::size_t b, std::size_t p, std::uint64_t t, bool own_cast) {
    const auto types = split_on(f[p - 4], '|'), cur = split_on(f[p - 3], '|'), mx = split_on(f[p - 2], '|');
    for (std::size_t k = 0; k < types.size(); ++k) {
        if (types[k] != "3") continue;
        const auto c = k < cur.size() ? read_int<std::int64_t>(cur[k]) : std::nullopt;
        const auto m = k < mx.size() ? read_int<std::int64_t>(mx[k]) : std::nullopt;
        if (c && m) s.energy.push_back({t, *c, *m});
        break;
    }
    if (own_cast) {
        std::uint32_t cp = 0;
        for (std::size_t k = 0; k < types.size(); ++k) {
            if (types[k] != "4") continue;
            if (const auto c = k < cur.size() ? read_int<std::int64_t>(cur[k]) : std::nullopt; c && *c >= 1)
                cp = static_cast<std::uint32_t>(std::min<std::int64_t>(*c, UINT32_MAX));
            break;
        }
        s.casts.push_back({std::string(unquote(f.size() > 10 ? f[10] : "")), t, cp});
    }
    if (b + 3 < f.size()) {
        const auto cur_hp = parse_float_exact(f[b + 2]), max_hp = parse_float_exact(f[b + 3]);
        if (cur_hp && max_hp && *max_hp > 0) s.health.push_back({t, *cur_hp / *max_hp});
    }
}

// An Eviscerate of the player's: whether it killed, and the target's health before and
// after it when the advanced block is the target's.
void read_eviscerate(ReviewSamples& s, const Fields& f, std::size_t b, std::size_t p, std::uint64_t t,
                     std::uint64_t amount) {
    EviscerateHit h;
    const auto over = field_if_present(f, p + 7) ? read_int<std::int64_t>(f[p + 7]) : std::nullopt;
    h.killed = over && *over >= 0;
    ++s.evisc_hits;
    if (h.killed) ++s.evisc_kills;
    if (b + 3 < f.size() && f[b] == f[5]) {
        const auto c = parse_float_exact(f[b + 2]), m = parse_float_exact(f[b + 3]);
        if (c && m && *m > 0) {
            h.to_hp = *c / *m;
            h.max_hp = *m;
            h.has_from = true;
            const double eff = h.killed ? (static_cast<std::int64_t>(amount) > *over
                                               ? static_cast<double>(amount - static_cast<std::uint64_t>(*over))
                                               : 0.0)
                                        : static_cast<double>(amount);
            h.from_hp = std::min(1.0, (eff + *c) / *m);
        }
    }
    h.target_guid = f[5];
    h.target_name = short_unit_name(f[6]);
    h.t_ms = t;
    s.eviscerates.push_back(std::move(h));
}

// A damage line's amount: dealt by the player (skill totals, hits, Eviscerates) or taken.
void read_damage(ReviewSamples& s, const Fields& f, std::size_t b, std::size_t p, std::uint64_t t, bool src_me,
                 bool dst_me) {
    const auto amount = field_if_present(f, p + 5) ? read_int<std::uint64_t>(f[p + 5]) : std::nullopt;
    if (!amount || (!src_me && !dst_me)) return;
    const std::string skill = b == 9 ? "普攻" : std::string(unquote(f.size() > 10 ? f[10] : ""));
    if (src_me) {
        s.activity.push_back(t);
        auto& st = s.skill_totals[skill];
        st.dmg += *amount;
        ++st.hits;
        if (field_if_present(f, p + 12) == std::optional<std::string_view>("1")) ++st.crits;
        if (skill == "Eviscerate" || skill == "刺骨") read_eviscerate(s, f, b, p, t, *amount);
        s.hits.push_back({f[5], t, *amount});
        s.skill_hits.push_back({t, skill});
    } else if (dst_me) {
        s.activity.push_back(t);
        const auto over = field_if_present(f, p + 7) ? read_int<std::int64_t>(f[p + 7]) : std::nullopt;
        s.taken.push_back({skill, f[1], t, *amount, over.value_or(-1)});
    }
}

// A damage or cast line: pet owners, the player's power and health, the damage.
void read_damage_or_cast(ReviewSamples& s, const Fields& f, std::uint64_t t, std::string_view me, bool damage) {
    const bool src_me = f[1] == me, dst_me = f[5] == me;
    const bool cast = !damage;
    const std::size_t b = f[0] == "SWING_DAMAGE" ? 9 : 12;
    if (const auto p = advanced_block_end(f, b)) {
        if (b + 1 < f.size() && f[b] != me && f[b + 1].starts_with("Player-")) s.unit_owners[f[b]] = f[b + 1];
        if (b < f.size() && f[b] == me && *p >= 4) read_own_power(s, f, b, *p, t, cast && src_me);
        if (damage) read_damage(s, f, b, *p, t, src_me, dst_me);
    }
    if (cast && src_me && f.size() >= 11) ++s.cast_counts[std::string(unquote(f[10]))];
}

// A unit's death: the player's, or a kill when the player hit it in the 10 s before.
void read_death(ReviewSamples& s, const Fields& f, std::uint64_t t, bool dst_me) {
    if (dst_me) {
        s.deaths.push_back(t);
        return;
    }
    std::size_t looked = 0;
    for (auto it = s.hits.rbegin(); it != s.hits.rend() && looked < 60; ++it, ++looked) {
        if (it->target != f[5]) continue;
        if ((it->t_ms >= t ? 0 : t - it->t_ms) <= 10000) {
            s.kills.push_back(t);
            break;
        }
    }
}

// A control aura on the player starts or ends.
void read_control_aura(ReviewSamples& s, const Fields& f, std::uint64_t t) {
    const auto id = read_int<std::uint32_t>(f[9]);
    if (!id) return;
    if (f[0] == "SPELL_AURA_APPLIED") {
        if (spell_has_control_category(*id)) s.controls.push_back({std::string(unquote(f[10])), t, *id, std::nullopt});
        return;
    }
    for (auto it = s.controls.rbegin(); it != s.controls.rend(); ++it)
        if (it->spell_id == *id && !it->removed_ms) {
            it->removed_ms = t;
            break;
        }
}

// Step 2: one pass over the kept lines, by event.
ReviewSamples read_review_samples(const std::vector<ReviewLine>& lines, std::string_view me) {
    ReviewSamples s;
    Fields f;
    for (const auto& line : lines) {
        const auto ev = review_event(line.rest);
        // COMBATANT_INFO carries a statistic where other events carry the unit's name.
        if (ev == ReviewEvent::Other || ev == ReviewEvent::CombatantInfo) continue;
        const bool damage = ev == ReviewEvent::Damage || ev == ReviewEvent::SwingDamage;
        // Damage and casts read past the first nine fields; heals to the player and auras
        // on the player too.
        if (damage || ev == ReviewEvent::CastSuccess) {
            // Only the player's lines and those whose advanced block names a player's unit
            // (a pet and its owner) are read further: the others are left at their head.
            const std::size_t b = ev == ReviewEvent::SwingDamage ? 9 : 12;
            split_head_fields(line.rest, b + 2, f);
            if (f.size() == b + 2 && f[1] != me && f[5] != me && f[b] != me && !f[b + 1].starts_with("Player-"))
                continue;
            wow::split_more_fields(line.rest, f);
        } else {
            split_head_fields(line.rest, 9, f);
            if (f.size() >= 9 && f[5] == me &&
                (ev == ReviewEvent::Heal || ev == ReviewEvent::AuraApplied || ev == ReviewEvent::AuraRemoved))
                wow::split_more_fields(line.rest, f);
        }
        if (f.size() < 9) continue;
        const auto t = line.t_ms;
        const bool src_me = f[1] == me, dst_me = f[5] == me;
        switch (ev) {
            case ReviewEvent::Summon: s.unit_owners[f[5]] = f[1]; break;
            case ReviewEvent::Damage:
            case ReviewEvent::SwingDamage:
            case ReviewEvent::CastSuccess: read_damage_or_cast(s, f, t, me, damage); break;
            case ReviewEvent::Heal:
                if (dst_me)
                    if (const auto p = advanced_block_end(f, 12)) {
                        const auto a = field_if_present(f, *p + 5) ? read_int<std::uint64_t>(f[*p + 5]).value_or(0) : 0;
                        const auto o = field_if_present(f, *p + 7) ? read_int<std::uint64_t>(f[*p + 7]).value_or(0) : 0;
                        s.heals.push_back({t, a > o ? a - o : 0});
                    }
                break;
            case ReviewEvent::UnitDied: read_death(s, f, t, dst_me); break;
            case ReviewEvent::Interrupt:
                if (src_me) ++s.interrupts;
                break;
            case ReviewEvent::CastStart:
                if (!src_me && !is_nil(f[1])) s.enemy_casts.push_back({t, f[1]});
                break;
            case ReviewEvent::AuraApplied:
            case ReviewEvent::AuraRemoved:
                if (dst_me && f.size() >= 11) read_control_aura(s, f, t);
                break;
            default: break;
        }
    }
    return s;
}

// The first names of the units a death recap names: whoever hit the player and their
// owners. A unit's name is the one of its first line as source or target (lines of nine
// fields or more, no COMBATANT_INFO), the source first; the pass stops once all are named.
void name_attackers(const std::vector<ReviewLine>& lines, ReviewSamples& s) {
    std::unordered_set<std::string_view> wanted;
    for (const auto& h : s.taken) {
        if (!is_nil(h.source)) wanted.insert(h.source);
        if (const auto o = s.unit_owners.find(h.source); o != s.unit_owners.end() && !is_nil(o->second))
            wanted.insert(o->second);
    }
    const auto note = [&](std::string_view guid, std::string_view name) {
        if (!is_nil(guid) && wanted.erase(guid)) s.unit_names.emplace(guid, name);
    };
    Fields f;
    for (std::size_t i = 0; i < lines.size() && !wanted.empty(); ++i) {
        split_head_fields(lines[i].rest, 9, f);
        if (f.size() < 9 || f[0] == "COMBATANT_INFO") continue;
        note(f[1], f[2]);
        note(f[5], f[6]);
    }
}

// Energy at the cap: samples i and i + 1 both in a fight, the first within 10 of the
// maximum, at most 3 s apart.
bool capped_pair(const std::vector<EnergySample>& energy, const std::vector<Fight>& fights, std::size_t i) {
    const auto& a = energy[i];
    const auto& b = energy[i + 1];
    return a.max > 0 && a.energy >= a.max - 10 && b.t_ms >= a.t_ms && b.t_ms - a.t_ms <= 3000 && in_fight(fights, a.t_ms);
}

// Step 3: the fights (activity at most 6 s apart), and per fight the pulls, the lowest
// health survived and the opener. Returns the fights and fills `low_hp`.
std::vector<Fight> review_fights(ReviewSamples& s, WowLogReview& r, std::vector<std::pair<std::uint64_t, double>>& low_hp) {
    std::sort(s.activity.begin(), s.activity.end());
    std::vector<Fight> fights;
    for (const auto t : s.activity) {
        if (!fights.empty() && t - fights.back().end <= 6000) fights.back().end = t;
        else fights.push_back({t, t});
    }
    const bool hits_sorted = time_sorted(s.hits), health_sorted = time_sorted(s.health),
               skill_hits_sorted = time_sorted(s.skill_hits);
    for (const auto& fight : fights) {
        const auto lo = fight.start >= 10 ? fight.start - 10 : 0, hi = fight.end + 10;
        std::unordered_set<std::string_view> targets;
        for (const auto& h : time_slice(s.hits, hits_sorted, lo, hi))
            if (h.t_ms >= lo && h.t_ms <= hi) targets.insert(h.target);
        if (targets.size() > 1) ++r.multi_pulls;
        const bool died = std::any_of(s.deaths.begin(), s.deaths.end(), [&](std::uint64_t d) { return d + 10 >= fight.start && d <= fight.end + 2000; });
        if (!died) {
            const HealthSample* lowest = nullptr;
            for (const auto& h : time_slice(s.health, health_sorted, lo, hi))
                if (h.t_ms >= lo && h.t_ms <= hi && (!lowest || h.hp < lowest->hp)) lowest = &h;
            if (lowest && lowest->hp < 0.3) {
                ++r.low_hp_fights;
                low_hp.emplace_back(lowest->t_ms, lowest->hp);
            }
        }
        for (const auto& h : time_slice(s.skill_hits, skill_hits_sorted, lo, hi))
            if (h.t_ms >= lo && h.t_ms <= hi) {
                ++s.opener_counts[h.skill];
                break;
            }
        r.fight_ms += std::max<std::uint64_t>(fight.end - fight.start, 1000);
    }
    return fights;
}

// Step 4: the totals: capped energy, enemy casts in the player's fights, finishers,
// damage, skills and openers.
void review_totals(ReviewSamples& s, const std::vector<Fight>& fights, std::uint64_t span_ms, WowLogReview& r) {
    if (!s.energy.empty()) {
        std::uint64_t capped = 0;
        for (std::size_t i = 0; i + 1 < s.energy.size(); ++i)
            if (capped_pair(s.energy, fights, i)) capped += s.energy[i + 1].t_ms - s.energy[i].t_ms;
        r.capped_ms = capped;
    }
    const bool hits_sorted = time_sorted(s.hits);
    std::unordered_map<std::string_view, std::uint64_t> last_counted;
    for (const auto& c : s.enemy_casts) {
        const auto near = time_slice(s.hits, hits_sorted, c.t_ms >= 10000 ? c.t_ms - 10000 : 0, c.t_ms + 10000);
        const bool fought = std::any_of(near.begin(), near.end(), [&](const ReviewHit& h) {
            return h.target == c.source && (h.t_ms > c.t_ms ? h.t_ms - c.t_ms : c.t_ms - h.t_ms) <= 10000;
        });
        if (!fought) continue;
        if (const auto it = last_counted.find(c.source);
            it != last_counted.end() && (c.t_ms > it->second ? c.t_ms - it->second : 0) <= 1000)
            continue;
        ++r.enemy_casts;
        last_counted[c.source] = c.t_ms;
    }
    static constexpr std::string_view kFinishers[] = {"刺骨", "切割", "割裂", "肾击", "毒伤", "剔骨", "死亡印记",
                                                      "Eviscerate", "Rupture", "Kidney Shot", "Slice and Dice"};
    for (const auto& c : s.casts)
        if (c.cp && std::find(std::begin(kFinishers), std::end(kFinishers), c.spell) != std::end(kFinishers))
            ++s.finisher_counts[c.cp];

    for (const auto& [name, st] : s.skill_totals) r.total_dmg += st.dmg;
    for (const auto& h : s.taken) r.dmg_taken += h.amount;
    r.dps = static_cast<double>(r.total_dmg) / (static_cast<double>(std::max<std::uint64_t>(r.fight_ms, 1000)) / 1000.0);
    r.fights = static_cast<std::uint32_t>(fights.size());
    r.kills = static_cast<std::uint32_t>(s.kills.size());
    r.deaths = static_cast<std::uint32_t>(s.deaths.size());
    r.interrupts = s.interrupts;
    r.span_ms = span_ms;
    for (const auto& [name, st] : s.skill_totals) {
        const auto cc = s.cast_counts.find(name);
        r.skills.push_back({name, st.dmg, r.total_dmg ? static_cast<double>(st.dmg) / static_cast<double>(r.total_dmg) : 0.0,
                            st.hits, st.hits ? static_cast<double>(st.crits) / st.hits : 0.0,
                            cc == s.cast_counts.end() ? 0u : cc->second});
    }
    std::stable_sort(r.skills.begin(), r.skills.end(), [](const auto& a, const auto& b) {
        return a.dmg != b.dmg ? a.dmg > b.dmg : a.name < b.name;
    });
    for (const auto& [name, n] : s.opener_counts) r.openers.emplace_back(name, n);
    std::sort(r.openers.begin(), r.openers.end(),
              [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
    for (const auto& [cp, n] : s.finisher_counts) r.finisher_cp.emplace_back(cp, n);
    r.evisc_kills = {s.evisc_kills, s.evisc_hits};
}

// The short name of whoever dealt a hit: a pet's owner stands for the pet.
std::string attacker_name(const ReviewSamples& s, std::string_view source) {
    std::string_view guid = source;
    if (const auto o = s.unit_owners.find(guid); o != s.unit_owners.end()) guid = o->second;
    const auto n = s.unit_names.find(guid);
    return short_unit_name(n != s.unit_names.end() ? n->second : guid);
}

// The recap of the death at `t`: the fall from high health, damage by source, the killer,
// heals, control on the player and the player's casts meanwhile.
WowDeathRecap death_recap(const ReviewSamples& s, std::uint64_t t) {
    WowDeathRecap d;
    d.t_ms = t;
    const std::uint64_t from = t >= 20000 ? t - 20000 : 0;
    const HealthSample *high = nullptr, *earliest = nullptr;
    for (const auto& h : s.health) {
        if (h.t_ms < from || h.t_ms > t) continue;
        if (!earliest) earliest = &h;
        if (h.hp >= 0.9) high = &h;
    }
    std::uint64_t fall = t >= 10000 ? t - 10000 : 0;
    d.from_hp = 1.0;
    if (const auto* h = high ? high : earliest) fall = h->t_ms, d.from_hp = h->hp;
    d.ttd_ms = t - fall;
    std::unordered_map<std::string, std::uint64_t> by;
    std::vector<std::string> by_order;
    for (const auto& h : s.taken) {
        if (h.t_ms < fall || h.t_ms > t + 200) continue;
        auto name = attacker_name(s, h.source);
        if (!by.contains(name)) by_order.push_back(name);
        by[name] += h.amount;
    }
    for (const auto& n : by_order) d.by_source.emplace_back(n, by[n]);
    std::stable_sort(d.by_source.begin(), d.by_source.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    const TakenHit* killer = nullptr;
    for (const auto& h : s.taken)
        if (h.t_ms + 3000 >= t && h.t_ms <= t + 200 && h.overkill >= 0) killer = &h;
    if (!killer)
        for (const auto& h : s.taken)
            if (h.t_ms <= t + 200) killer = &h;
    if (killer) d.killer = std::tuple{attacker_name(s, killer->source), killer->spell, killer->overkill};
    for (const auto& h : s.heals)
        if (h.t_ms >= fall && h.t_ms <= t) d.heals += h.amount;
    for (const auto& c : s.controls) {
        if (c.t_ms > t || (c.removed_ms && *c.removed_ms < fall)) continue;
        const auto* row = find_spell_cooldown(c.spell_id);
        const std::string label = row && !row->dr.empty() ? std::string(cc_category_label(row->dr.front())) : "";
        const auto stop = c.removed_ms ? std::min(t, *c.removed_ms) : t;
        const auto begin = std::max(c.t_ms, fall);
        d.cc.emplace_back(c.spell, label, stop > begin ? stop - begin : 0);
    }
    for (const auto& c : s.casts)
        if (c.t_ms >= fall && c.t_ms <= t && (d.my_casts.empty() || d.my_casts.back() != c.spell)) d.my_casts.push_back(c.spell);
    return d;
}

// The player's Eviscerate cast in the 1.5 s up to a hit, the last one; or null.
const PlayerCast* eviscerate_cast_of(const ReviewSamples& s, const EviscerateHit& h) {
    const PlayerCast* found = nullptr;
    for (const auto& c : s.casts)
        if ((c.spell == "刺骨" || c.spell == "Eviscerate") && c.t_ms + 1500 >= h.t_ms && c.t_ms <= h.t_ms) found = &c;
    return found;
}

// Moments 1: up to two one-star Eviscerates that did not kill, 30 s apart.
void one_star_moments(const ReviewSamples& s, WowLogReview& r) {
    std::vector<const EviscerateHit*> one_star;
    for (const auto& h : s.eviscerates)
        if (!h.killed && h.to_hp >= 0)
            if (const auto* c = eviscerate_cast_of(s, h); c && c->cp == 1) one_star.push_back(&h);
    std::stable_sort(one_star.begin(), one_star.end(), [](const auto* a, const auto* b) { return a->to_hp > b->to_hp; });
    std::uint64_t cp_total = 0, cp_n = 0;
    for (const auto& [cp, n] : s.finisher_counts) cp_total += static_cast<std::uint64_t>(cp) * n, cp_n += n;
    const double avg_cp = static_cast<double>(cp_total) / static_cast<double>(std::max<std::uint64_t>(cp_n, 1));
    std::vector<const EviscerateHit*> star_picks;
    for (const auto* h : one_star) {
        if (star_picks.size() == 2) break;
        if (star_picks.empty() ||
            (h->t_ms > star_picks[0]->t_ms ? h->t_ms - star_picks[0]->t_ms : star_picks[0]->t_ms - h->t_ms) >= 30000)
            star_picks.push_back(h);
    }
    for (const auto* h : star_picks)
        r.moments.push_back({h->t_ms,
                             fmt::format("日志复盘:这下 1 星就打出刺骨,打在还有 {}% 血的 {} 身上,还剩 {}% 血,没打死(这段终结技平均 {} 星)",
                                         f0(h->from_hp * 100), h->target_name, f0(h->to_hp * 100), f1(avg_cp)),
                             55});
}

// A missed and a killing Eviscerate worth setting side by side.
struct EviscerateFair {
    bool names_differ;
    std::int64_t key;
    std::uint64_t gap;
    std::size_t miss, kill;
};

// The pairs of a missed Eviscerate (target kept 15 %+) and a killing one on another
// target within 2 minutes, where health or damage tells them apart; best first.
std::vector<EviscerateFair> eviscerate_pairs(const ReviewSamples& s) {
    std::vector<EviscerateFair> pairs;
    const auto& ev = s.eviscerates;
    for (std::size_t di = 0; di < ev.size(); ++di) {
        const auto& dh = ev[di];
        const auto* dc = eviscerate_cast_of(s, dh);
        if (!dh.has_from || dh.killed || dh.to_hp < 0.15 || !dc || !dc->cp) continue;
        const double diff = dh.from_hp - dh.to_hp;
        for (std::size_t ei = 0; ei < ev.size(); ++ei) {
            const auto& eh = ev[ei];
            const auto* ec = eviscerate_cast_of(s, eh);
            if (!eh.has_from || !eh.killed || eh.from_hp < 0.1 || !ec || !ec->cp) continue;
            if (dh.target_guid == eh.target_guid) continue;
            if ((eh.max_hp * eh.from_hp <= dh.max_hp * diff) != (eh.from_hp <= diff)) continue;
            if (eh.from_hp > diff && dc->cp == ec->cp) continue;
            const auto gap = dh.t_ms > eh.t_ms ? dh.t_ms - eh.t_ms : eh.t_ms - dh.t_ms;
            if (gap > 120000) continue;
            pairs.push_back({dh.target_name != eh.target_name, static_cast<std::int64_t>(-(eh.from_hp * 1000)), gap, di, ei});
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const EviscerateFair& a, const EviscerateFair& b) {
        return std::tie(a.names_differ, a.key, a.gap, a.miss, a.kill) < std::tie(b.names_differ, b.key, b.gap, b.miss, b.kill);
    });
    return pairs;
}

// The text of one pair: both hits in time order, why they differ, and the recording's
// average drop for the missed hit's combo points when there are three or more.
std::string eviscerate_pair_text(const ReviewSamples& s, const EviscerateHit& d, const EviscerateHit& e) {
    const auto dcp = eviscerate_cast_of(s, d)->cp, ecp = eviscerate_cast_of(s, e)->cp;
    const double diff = d.from_hp - d.to_hp;
    const auto miss_text = fmt::format("{} 星打在还有 {}% 血的 {} 身上,打完还剩 {}%", dcp, f0(d.from_hp * 100), d.target_name, f0(d.to_hp * 100));
    const auto kill_text = fmt::format("{} 星打在只剩 {}% 血的 {} 身上,直接收掉", ecp, f0(e.from_hp * 100), e.target_name);
    const auto reason =
        e.from_hp <= diff
            ? fmt::format("。这一对差在出手时对方的血,星数不是原因:没打死的那下打掉了 {}%,放到只剩 {}% 血的目标上一样收得掉", f0(diff * 100),
                          f0(e.from_hp * 100))
            : fmt::format("。这一对差在这一下的伤害:{} 星那下只打掉 {}%,收不掉还有 {}% 血的目标;{} 星这下至少打掉了 {}%", dcp, f0(diff * 100),
                          f0(e.from_hp * 100), ecp, f0(e.from_hp * 100));
    std::vector<double> drops;
    for (const auto& h : s.eviscerates) {
        const auto* c = eviscerate_cast_of(s, h);
        if (h.has_from && !h.killed && h.from_hp - h.to_hp > 0 && c && c->cp == dcp) drops.push_back(h.from_hp - h.to_hp);
    }
    std::string whole;
    if (drops.size() >= 3) {
        double sum = 0;
        for (const auto x : drops) sum += x;
        whole = fmt::format("(整段录像:{} 星刺骨没打死的 {} 次,平均一下打掉对方 {}% 血)", dcp, drops.size(),
                            f0(sum / static_cast<double>(drops.size()) * 100));
    }
    const bool miss_first = d.t_ms <= e.t_ms;
    return fmt::format("日志复盘·对照:同一招刺骨打了两回 —— 之前那次{};这一次{}{}{}", miss_first ? miss_text : kill_text,
                       miss_first ? kill_text : miss_text, reason, whole);
}

// Moments 2: up to eight pairs 90 s apart, each replacing a moment at its time.
void eviscerate_pair_moments(const ReviewSamples& s, WowLogReview& r) {
    std::vector<std::uint64_t> pair_times;
    for (const auto& p : eviscerate_pairs(s)) {
        if (pair_times.size() == 8) break;
        const auto& d = s.eviscerates[p.miss];
        const auto& e = s.eviscerates[p.kill];
        const auto at = std::max(d.t_ms, e.t_ms);
        if (std::any_of(pair_times.begin(), pair_times.end(), [&](std::uint64_t x) { return (x > at ? x - at : at - x) < 90000; }))
            continue;
        pair_times.push_back(at);
        auto text = eviscerate_pair_text(s, d, e);
        std::erase_if(r.moments, [&](const WowMoment& m) { return m.t_ms == at; });
        r.moments.push_back({at, std::move(text), 58});
    }
}

// Moments 3 to 5: the two lowest health points survived (30 s apart), a melee opener
// right after stealth, the longest run of capped energy.
void fight_moments(const ReviewSamples& s, const std::vector<Fight>& fights,
                   std::vector<std::pair<std::uint64_t, double>> low_hp, WowLogReview& r) {
    std::stable_sort(low_hp.begin(), low_hp.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::pair<std::uint64_t, double>> low_picks;
    for (const auto& l : low_hp) {
        if (low_picks.size() == 2) break;
        if (low_picks.empty() || (l.first > low_picks[0].first ? l.first - low_picks[0].first : low_picks[0].first - l.first) >= 30000)
            low_picks.push_back(l);
    }
    for (const auto& [t, hp] : low_picks)
        r.moments.push_back({t, fmt::format("日志复盘·险情:这一架血最低掉到 {}%,活下来了", f0(std::max(hp * 100, 1.0))), 65});
    for (const auto& fight : fights) {
        const bool stealthed = std::any_of(s.casts.begin(), s.casts.end(), [&](const PlayerCast& c) {
            return c.spell == "潜行" && c.t_ms <= fight.start && fight.start <= c.t_ms + 20000;
        });
        if (!stealthed) continue;
        const auto lo = fight.start >= 10 ? fight.start - 10 : 0, hi = fight.end + 10;
        const auto first = std::find_if(s.skill_hits.begin(), s.skill_hits.end(), [&](const SkillHit& h) { return h.t_ms >= lo && h.t_ms <= hi; });
        if (first == s.skill_hits.end() || first->skill != "普攻") continue;
        std::string avg;
        const auto bs = std::find_if(r.skills.begin(), r.skills.end(), [](const auto& k) { return k.name == "背刺"; });
        const auto sw = std::find_if(r.skills.begin(), r.skills.end(), [](const auto& k) { return k.name == "普攻"; });
        if (bs != r.skills.end() && sw != r.skills.end() && bs->hits && sw->hits)
            avg = fmt::format("(这段背刺平均 {}、普攻平均 {})", f0(static_cast<double>(bs->dmg) / bs->hits), f0(static_cast<double>(sw->dmg) / sw->hits));
        r.moments.push_back({fight.start, fmt::format("日志复盘:潜行摸上去了,这一架却是普攻先出手{}", avg), 50});
        break;
    }
    if (s.energy.size() < 2) return;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> longest, run;
    for (std::size_t i = 0; i + 1 < s.energy.size(); ++i) {
        if (capped_pair(s.energy, fights, i)) {
            if (!run) run = std::pair{s.energy[i].t_ms, s.energy[i + 1].t_ms};
            else run->second = s.energy[i + 1].t_ms;
        } else {
            run.reset();
        }
        if (run && (!longest || run->second - run->first > longest->second - longest->first)) longest = run;
    }
    if (longest && longest->second - longest->first >= 4000)
        r.moments.push_back({longest->first,
                             fmt::format("日志复盘:能量满了 {} 秒没花", f0(static_cast<double>(longest->second - longest->first) / 1000.0)), 45});
}

// Moments 6 and 7: the deaths and the summary at the end of the last fight.
void closing_moments(const std::vector<Fight>& fights, WowLogReview& r) {
    for (const auto& d : r.death_recaps) {
        const auto [headline, detail] = death_recap_text(d);
        const auto casts_text = d.my_casts.empty() ? std::string("这段时间你没放技能") : "这段时间你放了：" + join_texts(d.my_casts, "、");
        r.moments.push_back({d.t_ms, fmt::format("日志复盘·死因:{};{};{}", headline, detail, casts_text), 85});
    }
    auto summary = fmt::format("战斗日志复盘:交战 {} 场、击杀 {}、阵亡 {}、秒伤 {}、总伤害 {}、承受伤害 {}、打断 {}(对手读条 {} 次)", r.fights,
                               r.kills, r.deaths, f1(r.dps), r.total_dmg, r.dmg_taken, r.interrupts, r.enemy_casts);
    if (!r.findings.empty()) {
        std::vector<std::string> top;
        for (std::size_t i = 0; i < r.findings.size() && i < 3; ++i)
            top.push_back(fmt::format("{}({})", r.findings[i].title, r.findings[i].detail));
        summary += ";最值得改:" + join_texts(top, ";");
    }
    r.moments.push_back({fights.back().end, std::move(summary), 70});
}

}  // namespace

namespace {

std::optional<WowLogReview> review_from_input(const std::optional<ReviewInput>& in, std::uint64_t window_ms) {
    if (!in) return std::nullopt;
    auto samples = read_review_samples(in->lines, in->me);
    if (samples.activity.empty()) return std::nullopt;

    WowLogReview r;
    r.player = in->player_name;
    r.zone = in->zone;
    std::vector<std::pair<std::uint64_t, double>> low_hp;
    const auto fights = review_fights(samples, r, low_hp);
    review_totals(samples, fights, std::min(std::max<std::uint64_t>(in->lines.back().t_ms, 1), window_ms), r);
    if (!samples.deaths.empty()) name_attackers(in->lines, samples);
    for (std::size_t di = 0; di < samples.deaths.size() && di < 3; ++di)
        r.death_recaps.push_back(death_recap(samples, samples.deaths[di]));
    const auto stealth = samples.cast_counts.find("潜行");
    r.findings = build_review_findings(r, stealth == samples.cast_counts.end() ? 0 : stealth->second);

    one_star_moments(samples, r);
    eviscerate_pair_moments(samples, r);
    fight_moments(samples, fights, std::move(low_hp), r);
    closing_moments(fights, r);
    std::stable_sort(r.moments.begin(), r.moments.end(), [](const auto& a, const auto& b) { return a.t_ms < b.t_ms; });
    return r;
}

}  // namespace

std::optional<WowLogReview> review_wow_log(std::string_view text, std::uint64_t base_ms, std::uint64_t window_ms,
                                           std::int32_t tz) {
    return review_from_input(read_review_input(text, base_ms, window_ms, tz), window_ms);
}

}  // namespace velkaro::game_parsers
