// Team-play analysis of an arena match: the labels and attacker lists its sentences are
// made of, the orders of its lists, and the four kinds of findings.
#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <unordered_map>

#include "game_parsers/wow/teamplay.h"

namespace velkaro::game_parsers::wow {
namespace {

bool is_player_guid(std::string_view g) { return g.size() >= 7 && g.starts_with("Player-"); }
bool is_pet_guid(std::string_view g) { return g.size() >= 4 && g.starts_with("Pet-"); }

const UnitInfo* unit_of(const TeamplayTracker& t, std::string_view guid) {
    const auto it = t.units.find(guid);
    return it == t.units.end() ? nullptr : &it->second;
}

std::string caster_of(const TeamplayTracker& t, const std::string& source) {
    return acting_player_guid(t, source).value_or(source);
}

// One Unicode scalar value of valid UTF-8 text at `i`; `len` its byte length.
char32_t scalar_at(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + len > s.size()) len = 1;
    if (len == 1) return b;
    char32_t c = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return c;
}

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_closing_punct(char32_t c) {
    for (char32_t p : {U'(', U'（', U',', U'，', U';', U'；', U':', U'：', U'、', U'—', U')', U'）', U'。'}) {
        if (c == p) return true;
    }
    return false;
}

GameHighlightEvent teamplay_event(std::uint64_t t, const std::string& sentence) {
    auto e = make_game_event(t, "situation", tidy_teamplay_text(sentence), 70);
    e.is_opponent = false;
    return e;
}

}  // namespace

std::optional<std::string> acting_player_guid(const TeamplayTracker& t, std::string_view guid) {
    if (is_player_guid(guid)) return std::string(guid);
    const auto it = t.owners.find(guid);
    if (it != t.owners.end()) return it->second;
    return std::nullopt;
}

std::string unit_short_name(const TeamplayTracker& t, std::string_view guid) {
    const auto* u = unit_of(t, guid);
    return u ? u->short_name : std::string();
}

std::string unit_label(const TeamplayTracker& t, std::string_view guid) {
    if (t.my_guid && *t.my_guid == guid) return "你";
    const auto* u = unit_of(t, guid);
    if (u && !u->hostile) return fmt::format("队友 [{}]", u->short_name);
    return fmt::format("对手 [{}]", u ? u->short_name : std::string());
}

std::string target_label(const TeamplayTracker& t, std::string_view guid) {
    if (t.my_guid && *t.my_guid == guid) return "你";
    const auto* u = unit_of(t, guid);
    if (u && !u->hostile) return fmt::format("你的队友 [{}]", u->short_name);
    return unit_label(t, guid);
}

bool class_vote_less(const ClassVote& a, const ClassVote& b) { return b.votes < a.votes; }

bool text_byte_less(std::string_view a, std::string_view b) { return a < b; }  // char traits compare bytes unsigned

bool attacker_less(const TeamplayTracker& t, std::string_view a, std::string_view b) {
    const bool other_a = !(t.my_guid && *t.my_guid == a), other_b = !(t.my_guid && *t.my_guid == b);
    if (other_a != other_b) return !other_a;
    return text_byte_less(unit_short_name(t, a), unit_short_name(t, b));
}

namespace {

// The attacker list over hits given in time order (the hits of one target).
AttackerList describe_attackers_in(const TeamplayTracker& t, const std::vector<const CrossHit*>& hits, bool side,
                                   std::uint64_t from_ms, std::uint64_t to_ms) {
    struct Marks {
        bool by_player = false, by_pet = false, by_other = false;
    };
    std::vector<std::pair<std::string, Marks>> owners;  // in the order first met
    auto it0 = std::lower_bound(hits.begin(), hits.end(), from_ms,
                                [](const CrossHit* h, std::uint64_t v) { return h->t_ms < v; });
    for (auto hp = it0; hp != hits.end() && (*hp)->t_ms <= to_ms; ++hp) {
        const CrossHit& h = **hp;
        const auto* u = unit_of(t, h.attacker_guid);
        if (!u || u->hostile != side) continue;
        const auto owner = acting_player_guid(t, h.attacker_guid);
        if (!owner) continue;
        auto it = std::find_if(owners.begin(), owners.end(), [&](const auto& o) { return o.first == *owner; });
        if (it == owners.end()) {
            owners.emplace_back(*owner, Marks{});
            it = std::prev(owners.end());
        }
        if (is_player_guid(h.attacker_guid)) it->second.by_player = true;
        else if (is_pet_guid(h.attacker_guid)) it->second.by_pet = true;
        else it->second.by_other = true;
    }
    AttackerList out;
    for (const auto& o : owners) out.players.push_back(o.first);
    std::sort(out.players.begin(), out.players.end());
    std::stable_sort(owners.begin(), owners.end(),
                     [&](const auto& a, const auto& b) { return attacker_less(t, a.first, b.first); });
    std::vector<std::string> labels;
    for (const auto& [guid, m] : owners) {
        const std::string l = unit_label(t, guid);
        if (m.by_player && !m.by_pet && !m.by_other) labels.push_back(l);
        else if (m.by_player) labels.push_back(l + "(带宠物)");
        else labels.push_back(l + "的宠物");
    }
    if (labels.size() == 1) out.text = labels[0];
    if (labels.size() >= 2) {
        std::string head;
        for (std::size_t i = 0; i + 1 < labels.size(); ++i) head += (i ? "、" : "") + labels[i];
        out.text = head + "和" + labels.back();
    }
    return out;
}

// Hits grouped by target, each group in time order (ties in list order), and controls
// grouped by target: the findings look up time windows instead of walking every list.
struct Index {
    std::map<std::string_view, std::vector<const CrossHit*>> hits_by_target;  // byte order of the GUID
    std::vector<const CrossHit*> hits_by_time;
    std::map<std::string_view, std::vector<std::size_t>> cc_by_target;       // indices into cc, by start time
};

Index build_index(const TeamplayTracker& t) {
    Index ix;
    const auto by_time = [](const CrossHit* a, const CrossHit* b) { return a->t_ms < b->t_ms; };
    for (const auto& h : t.hits) {
        ix.hits_by_target[h.target_guid].push_back(&h);
        ix.hits_by_time.push_back(&h);
    }
    for (auto& [g, v] : ix.hits_by_target) std::stable_sort(v.begin(), v.end(), by_time);
    std::stable_sort(ix.hits_by_time.begin(), ix.hits_by_time.end(), by_time);
    for (std::size_t i = 0; i < t.cc.size(); ++i) ix.cc_by_target[t.cc[i].target_guid].push_back(i);
    for (auto& [g, v] : ix.cc_by_target) {
        std::stable_sort(v.begin(), v.end(), [&](std::size_t a, std::size_t b) { return t.cc[a].start_ms < t.cc[b].start_ms; });
    }
    return ix;
}

const std::vector<const CrossHit*>& hits_on(const Index& ix, std::string_view target) {
    static const std::vector<const CrossHit*> none;
    const auto it = ix.hits_by_target.find(target);
    return it == ix.hits_by_target.end() ? none : it->second;
}

// Distinct player attackers of `side` on a target within [lo, hi].
std::size_t distinct_player_attackers(const TeamplayTracker& t, const std::vector<const CrossHit*>& hits, bool side,
                                      std::uint64_t lo, std::uint64_t hi) {
    std::vector<std::string_view> seen;
    auto it = std::lower_bound(hits.begin(), hits.end(), lo, [](const CrossHit* h, std::uint64_t v) { return h->t_ms < v; });
    for (; it != hits.end() && (*it)->t_ms <= hi && seen.size() < 2; ++it) {
        const CrossHit& h = **it;
        if (!is_player_guid(h.attacker_guid)) continue;
        const auto* u = unit_of(t, h.attacker_guid);
        if (!u || u->hostile != side) continue;
        if (std::find(seen.begin(), seen.end(), h.attacker_guid) == seen.end()) seen.push_back(h.attacker_guid);
    }
    return seen.size();
}

// The controls that continue `x`: same target, starting within [end - 500, end + 1500].
template <class F>
void for_chain_candidates(const TeamplayTracker& t, const Index& ix, const CcAura& x, F&& f) {
    if (!x.end_ms) return;
    const auto it = ix.cc_by_target.find(x.target_guid);
    if (it == ix.cc_by_target.end()) return;
    const std::uint64_t lo = *x.end_ms < 500 ? 0 : *x.end_ms - 500;
    const std::uint64_t hi = *x.end_ms > UINT64_MAX - 1500 ? UINT64_MAX : *x.end_ms + 1500;
    const auto& v = it->second;
    auto p = std::lower_bound(v.begin(), v.end(), lo, [&](std::size_t i, std::uint64_t val) { return t.cc[i].start_ms < val; });
    for (; p != v.end() && t.cc[*p].start_ms <= hi; ++p) {
        if (is_cc_chain(t, x, t.cc[*p])) f(*p);
    }
}

}  // namespace

AttackerList describe_attackers(const TeamplayTracker& t, std::string_view target, bool side, std::uint64_t from_ms,
                                std::uint64_t to_ms) {
    std::vector<const CrossHit*> hits;
    for (const auto& h : t.hits) {
        if (h.target_guid == target) hits.push_back(&h);
    }
    std::stable_sort(hits.begin(), hits.end(), [](const CrossHit* a, const CrossHit* b) { return a->t_ms < b->t_ms; });
    return describe_attackers_in(t, hits, side, from_ms, to_ms);
}

std::string tidy_teamplay_text(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    char32_t prev = 0;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len;
        const char32_t c = scalar_at(s, i, len);
        const std::size_t next_at = i + len;
        std::size_t next_len = 0;
        const bool has_next = next_at < s.size();
        const char32_t next = has_next ? scalar_at(s, next_at, next_len) : 0;
        if (c == U' ' && i > 0 && prev == U'你' && has_next && next >= 0x4E00 && next <= 0x9FFF) {
            prev = c;
            i = next_at;
            continue;
        }
        out.append(s.substr(i, len));
        if (c == U']' && has_next && !is_white(next) && !is_closing_punct(next)) out += ' ';
        prev = c;
        i = next_at;
    }
    return out;
}

bool is_cc_chain(const TeamplayTracker& t, const CcAura& x, const CcAura& z) {
    if (!x.end_ms || x.target_guid != z.target_guid) return false;
    if (z.start_ms + 500 < *x.end_ms || z.start_ms > *x.end_ms + 1500) return false;
    const std::string cx = caster_of(t, x.source_guid), cz = caster_of(t, z.source_guid);
    if (cx == cz) return false;
    const auto *ux = unit_of(t, cx), *uz = unit_of(t, cz);
    return ux && uz && ux->hostile == uz->hostile;
}

namespace {

// 1. Focus fire, targets in byte order.
void focus_fire_events(const TeamplayTracker& t, const Index& ix, std::vector<GameHighlightEvent>& out) {
    for (const auto& entry : ix.hits_by_target) {
        const std::string_view target = entry.first;
        const auto& on_target = entry.second;
        const auto* tu = unit_of(t, target);
        if (!tu) continue;
        const bool side = !tu->hostile;
        // The player hits by the attacking side, in time order, each with its place in the list.
        std::vector<const CrossHit*> ph;
        for (const auto* h : on_target) {
            if (!is_player_guid(h->attacker_guid)) continue;
            const auto* u = unit_of(t, h->attacker_guid);
            if (u && u->hostile == side) ph.push_back(h);
        }
        if (ph.empty()) continue;
        // Distinct attackers within [t - 4000, t] for every hit time, by a sliding window.
        std::vector<bool> moment(ph.size(), false);
        // The attackers in the window with their hit counts: a handful, so a short list.
        std::vector<std::pair<std::string_view, std::size_t>> in_window;
        const auto slot = [&](std::string_view guid) {
            for (auto it = in_window.begin(); it != in_window.end(); ++it)
                if (same_field(it->first, guid)) return it;
            in_window.emplace_back(guid, 0);
            return in_window.end() - 1;
        };
        std::size_t lo = 0, hi = 0;
        for (std::size_t j = 0; j < ph.size();) {
            const std::uint64_t tm = ph[j]->t_ms;
            std::size_t group_end = j;
            while (group_end < ph.size() && ph[group_end]->t_ms == tm) ++group_end;
            for (; hi < group_end; ++hi) ++slot(ph[hi]->attacker_guid)->second;
            const std::uint64_t from = tm < 4000 ? 0 : tm - 4000;
            for (; ph[lo]->t_ms < from; ++lo) {
                const auto it = slot(ph[lo]->attacker_guid);
                if (--it->second == 0) {
                    *it = in_window.back();
                    in_window.pop_back();
                }
            }
            for (std::size_t k = j; k < group_end; ++k) moment[k] = in_window.size() >= 2;
            j = group_end;
        }
        // Moments in list order, merged into windows.
        std::vector<std::size_t> order(ph.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ph[a] < ph[b]; });
        std::vector<std::pair<std::uint64_t, std::uint64_t>> windows;
        for (const std::size_t k : order) {
            if (!moment[k]) continue;
            const std::uint64_t tm = ph[k]->t_ms;
            const std::uint64_t from = tm < 4000 ? 0 : tm - 4000;
            const std::uint64_t first =
                (*std::lower_bound(ph.begin(), ph.end(), from, [](const CrossHit* h, std::uint64_t v) { return h->t_ms < v; }))
                    ->t_ms;
            if (!windows.empty() && first <= windows.back().second + 3000) {
                windows.back().second = std::max(windows.back().second, tm);
            } else {
                windows.emplace_back(first, tm);
            }
        }
        for (const auto& window : windows) {
            const std::uint64_t s = window.first, e = window.second;
            const bool died = std::any_of(t.deaths.begin(), t.deaths.end(), [&](const TrackedDeath& d) {
                return d.guid == target && d.t_ms >= s && d.t_ms <= e + 3000;
            });
            if (!died && e - s < 2500) continue;
            std::map<std::string_view, std::size_t> per;
            auto it = std::lower_bound(ph.begin(), ph.end(), s, [](const CrossHit* h, std::uint64_t v) { return h->t_ms < v; });
            for (; it != ph.end() && (*it)->t_ms <= e; ++it) ++per[(*it)->attacker_guid];
            std::size_t strong = 0;
            for (const auto& [g, n] : per) strong += n >= 2;
            if (!died && strong < 2) continue;
            const std::string attackers = describe_attackers_in(t, on_target, side, s, e).text;
            const std::uint64_t secs = std::max<std::uint64_t>(1, (e - s + 500) / 1000);
            std::string sentence;
            if (!tu->hostile && t.my_guid && *t.my_guid == target) {
                sentence = fmt::format("{}集火你 {} 秒 —— {}一起打你{}", "对手配合:", secs, attackers,
                                       died ? ";之后你阵亡" : ";你没被打死");
            } else if (!tu->hostile) {
                sentence = fmt::format("{}集火{} {} 秒 —— {}一起打他{}", "对手配合:", target_label(t, target), secs,
                                       attackers, died ? ";之后队友阵亡" : "");
            } else {
                sentence = fmt::format("{}{}一起集火{} {} 秒{}", "配合:", attackers, unit_label(t, target), secs,
                                       died ? fmt::format(";之后{}阵亡", unit_label(t, target)) : std::string());
            }
            out.push_back(teamplay_event(s, sentence));
        }
    }
}

// 2. Control one, hit another; not for a control that continues a chain.
void control_and_hit_events(const TeamplayTracker& t, const Index& ix, const std::vector<bool>& continues,
                            std::vector<GameHighlightEvent>& out) {
    for (std::size_t yi = 0; yi < t.cc.size(); ++yi) {
        const CcAura& y = t.cc[yi];
        if (t.units.empty() || !unit_of(t, y.target_guid)) continue;
        const std::string caster = caster_of(t, y.source_guid);
        const auto* cu = unit_of(t, caster);
        if (!cu || continues[yi]) continue;
        const bool c_side = cu->hostile;
        if (y.end_ms && *y.end_ms - std::min(*y.end_ms, y.start_ms) < 2500) continue;
        const std::uint64_t lo = y.start_ms, hi = y.end_ms ? *y.end_ms : y.start_ms + 8000;
        std::map<std::string_view, std::size_t> counts;  // byte order: ties go to the smallest GUID
        auto it = std::lower_bound(ix.hits_by_time.begin(), ix.hits_by_time.end(), lo,
                                   [](const CrossHit* h, std::uint64_t v) { return h->t_ms < v; });
        for (; it != ix.hits_by_time.end() && (*it)->t_ms <= hi; ++it) {
            const CrossHit& h = **it;
            if (h.target_guid == y.target_guid) continue;
            const auto* au = unit_of(t, h.attacker_guid);
            if (!au || au->hostile != c_side) continue;
            const auto* zu = unit_of(t, h.target_guid);
            if (zu && zu->hostile == c_side) continue;
            ++counts[h.target_guid];
        }
        std::string_view z;
        std::size_t best = 0;
        for (const auto& [g, n] : counts) {
            if (n > best) {
                best = n;
                z = g;
            }
        }
        if (best < 3) continue;
        const auto list = describe_attackers_in(t, hits_on(ix, z), c_side, lo, hi);
        if (list.players.empty()) continue;
        const std::string duration = y.end_ms ? fmt::format("控了 {:.1f} 秒", static_cast<double>(*y.end_ms - y.start_ms) / 1000.0)
                                              : std::string("录像结束时还控着");
        const std::string meanwhile = list.players.size() == 1 && list.players[0] == caster
                                          ? fmt::format("自己转去打{}", target_label(t, z))
                                          : fmt::format("这时{}在打{}", list.text, target_label(t, z));
        out.push_back(teamplay_event(
            y.start_ms, fmt::format("{}{} {}了{}({}),{} —— 控一个打一个", c_side ? "对手配合:" : "配合:",
                                    unit_label(t, caster), y.spell_name, target_label(t, y.target_guid), duration, meanwhile)));
    }
}

// 3. Control chains: the first partner in list order.
void control_chain_events(const TeamplayTracker& t, const Index& ix, std::vector<GameHighlightEvent>& out) {
    for (const auto& x : t.cc) {
        if (t.units.empty()) continue;
        const std::string caster = caster_of(t, x.source_guid);
        const auto* cu = unit_of(t, caster);
        if (!cu) continue;
        std::optional<std::size_t> first;
        for_chain_candidates(t, ix, x, [&](std::size_t z) {
            if (!first || z < *first) first = z;
        });
        if (!first) continue;
        const CcAura& z = t.cc[*first];
        const std::uint64_t end = z.end_ms ? *z.end_ms : z.start_ms + 8000;
        if (z.end_ms && end - std::min(end, z.start_ms) < 2500) continue;
        out.push_back(teamplay_event(
            z.start_ms, fmt::format("{}{}的{}刚断,{} 马上接上{}({}又被控 {:.1f} 秒)", cu->hostile ? "对手配合:" : "配合:",
                                    unit_label(t, caster), x.spell_name, unit_label(t, caster_of(t, z.source_guid)),
                                    z.spell_name, target_label(t, x.target_guid),
                                    static_cast<double>(end - std::min(end, z.start_ms)) / 1000.0)));
    }
}

// 4. Protection under focus.
void protection_events(const TeamplayTracker& t, const Index& ix, std::vector<GameHighlightEvent>& out) {
    for (const auto& h : t.external_buffs) {
        if (t.units.empty()) continue;
        const auto* tu = unit_of(t, h.target_guid);
        if (!tu) continue;
        const std::uint64_t lo = h.t_ms < 4000 ? 0 : h.t_ms - 4000;
        if (distinct_player_attackers(t, hits_on(ix, h.target_guid), !tu->hostile, lo, h.t_ms) < 2) continue;
        const std::string giver = caster_of(t, h.source_guid);
        if (giver == h.target_guid) continue;
        const std::string_view pet = is_player_guid(h.source_guid) ? "" : "的宠物";
        const std::string sentence =
            tu->hostile ? fmt::format("{}你们集火{}时,{}{}给他上了{}", "对手配合:", unit_label(t, h.target_guid),
                                      unit_label(t, giver), pet, h.spell_name)
                        : fmt::format("{}对手集火{}时,{}{}给{}上了{}", "配合:", target_label(t, h.target_guid),
                                      unit_label(t, giver), pet, t.my_guid && *t.my_guid == h.target_guid ? "你" : "他",
                                      h.spell_name);
        out.push_back(teamplay_event(h.t_ms, sentence));
    }
}

}  // namespace

std::vector<GameHighlightEvent> build_teamplay_events(const TeamplayTracker& t) {
    std::vector<GameHighlightEvent> out;
    if (t.hits.empty() && t.cc.empty()) return out;
    const Index ix = build_index(t);

    focus_fire_events(t, ix, out);
    // Controls that continue a chain.
    std::vector<bool> continues(t.cc.size(), false);
    for (const auto& x : t.cc) for_chain_candidates(t, ix, x, [&](std::size_t z) { continues[z] = true; });

    control_and_hit_events(t, ix, continues, out);
    control_chain_events(t, ix, out);
    protection_events(t, ix, out);
    sort_events_by_time(out);
    return out;
}

}  // namespace velkaro::game_parsers::wow
