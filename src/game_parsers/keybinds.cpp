// Key bindings inferred from the input log's keys and clicks beside the game log's spell
// casts.
#include "game_parsers/keybinds.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

std::optional<std::string> scan_code_name(std::uint32_t code) {
    static constexpr std::string_view kQ = "QWERTYUIOP", kA = "ASDFGHJKL", kZ = "ZXCVBNM";
    if (code >= 2 && code <= 10) return std::to_string(code - 1);
    if (code >= 16 && code <= 25) return std::string(1, kQ[code - 16]);
    if (code >= 30 && code <= 38) return std::string(1, kA[code - 30]);
    if (code >= 44 && code <= 50) return std::string(1, kZ[code - 44]);
    if (code >= 59 && code <= 68) return fmt::format("F{}", code - 58);
    if (code >= 71 && code <= 73) return fmt::format("Num{}", code - 64);
    if (code >= 75 && code <= 77) return fmt::format("Num{}", code - 71);
    if (code >= 79 && code <= 81) return fmt::format("Num{}", code - 78);
    switch (code) {
        case 1: return "Esc";
        case 11: return "0";
        case 12: return "-";
        case 13: return "=";
        case 14: return "Backspace";
        case 15: return "Tab";
        case 26: return "[";
        case 27: return "]";
        case 28: return "Enter";
        case 39: return ";";
        case 40: return "'";
        case 41: return "`";
        case 43: return "\\";
        case 51: return ",";
        case 52: return ".";
        case 53: return "/";
        case 55: return "Num*";
        case 57: return "Space";
        case 74: return "Num-";
        case 78: return "Num+";
        case 82: return "Num0";
        case 83: return "Num.";
        case 87: return "F11";
        case 88: return "F12";
        default: return std::nullopt;
    }
}

struct KeyHash {
    std::size_t operator()(const InputKey& k) const {
        std::uint64_t h = k.mouse ? 0x9e3779b97f4a7c15ULL : 0;
        h ^= (static_cast<std::uint64_t>(k.code) << 8 | k.mods) * 0x100000001b3ULL;
        h ^= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.cell_x)) << 32 |
              static_cast<std::uint32_t>(k.cell_y)) * 0xff51afd7ed558ccdULL;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

template <typename V>
using KeyMap = std::unordered_map<InputKey, V, KeyHash>;

struct CastKeys {
    std::string spell;
    std::size_t event_index = 0;
    std::vector<InputKey> keys;
};

struct BindingCandidate {
    InputKey key;
    std::uint32_t cover_pct = 0;
    std::uint32_t follow_pct = 0;
};

std::string_view cut_before(std::string_view s, std::string_view marker) { return s.substr(0, s.find(marker)); }

}  // namespace

std::optional<std::string> key_display_name(const InputKey& key) {
    if (key.mouse) return std::string("鼠标点");
    auto name = scan_code_name(key.code);
    if (!name) return std::nullopt;
    std::string prefix;
    if (key.mods & 1) prefix += "Ctrl+";
    if (key.mods & 4) prefix += "Alt+";
    if (key.mods & 2) prefix += "Shift+";
    return prefix + *name;
}

std::optional<SpellCast> spell_cast_from_event(std::size_t index, const GameHighlightEvent& event) {
    if (event.event_type != "spell_cast" || !event.is_opponent || *event.is_opponent) return std::nullopt;
    const std::string_view d = event.description;
    for (std::string_view p : {"对手", "场上", "替队友", "给队友"}) {
        if (d.starts_with(p)) return std::nullopt;
    }
    if (!d.starts_with("施放: ") && !d.starts_with("开启大招: ") && d.find("] 施放: ") == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view name = d;
    if (const std::size_t at = d.rfind(": "); at != std::string_view::npos) name = d.substr(at + 2);
    name = trim_unicode_white(name);
    name = cut_before(name, "(按 ");
    name = cut_before(name, "(鼠标点");
    name = cut_before(name, "(对 ");
    name = trim_unicode_white(name);
    if (name.empty()) return std::nullopt;
    return SpellCast{index, event.t_ms, std::string(name)};
}

std::optional<std::string> infer_keybinds(std::vector<GameHighlightEvent>& events,
                                          const std::vector<KeyPress>& all_presses) {
    // 1. Named presses, by time.
    std::vector<KeyPress> presses;
    for (const auto& p : all_presses) {
        if (key_display_name(p.key)) presses.push_back(p);
    }
    if (presses.empty()) return std::nullopt;
    std::stable_sort(presses.begin(), presses.end(), [](const KeyPress& a, const KeyPress& b) { return a.t < b.t; });

    // 2. The player's casts, by time.
    std::vector<SpellCast> casts;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (auto c = spell_cast_from_event(i, events[i])) casts.push_back(std::move(*c));
    }
    if (casts.empty()) return std::nullopt;
    std::stable_sort(casts.begin(), casts.end(),
                     [](const SpellCast& a, const SpellCast& b) { return a.t_ms < b.t_ms; });

    // 3. Presses and the casts that follow them within 600 ms.
    KeyMap<std::uint32_t> press_count, follow_count;
    for (const auto& p : presses) {
        ++press_count[p.key];
        const auto it = std::lower_bound(casts.begin(), casts.end(), p.t,
                                         [](const SpellCast& c, std::uint64_t t) { return c.t_ms < t; });
        if (it != casts.end() && it->t_ms - p.t <= 600) ++follow_count[p.key];
    }

    // 4. The keys in each cast's window [t - 500, t + 80].
    std::unordered_map<std::string, std::uint32_t> cast_count;
    std::unordered_map<std::string, KeyMap<std::uint32_t>> cooccurrence;
    std::vector<CastKeys> cast_keys;
    std::size_t cursor = 0;
    for (const auto& c : casts) {
        const std::uint64_t from = c.t_ms >= 500 ? c.t_ms - 500 : 0;
        const std::uint64_t to = c.t_ms + 80;
        while (cursor < presses.size() && presses[cursor].t < from) ++cursor;
        std::vector<InputKey> keys;
        for (std::size_t i = cursor; i < presses.size() && presses[i].t <= to; ++i) {
            if (std::find(keys.begin(), keys.end(), presses[i].key) == keys.end()) keys.push_back(presses[i].key);
        }
        ++cast_count[c.spell];
        if (keys.empty()) continue;
        auto& co = cooccurrence[c.spell];
        for (const auto& k : keys) ++co[k];
        cast_keys.push_back({c.spell, c.event_index, std::move(keys)});
    }

    // 5. One best key per spell.
    std::unordered_map<std::string, InputKey> key_of_spell;
    for (const auto& [spell, keys] : cooccurrence) {
        const std::uint32_t n = cast_count[spell];
        std::vector<BindingCandidate> candidates;
        for (const auto& [key, count] : keys) {
            const std::uint32_t presses_of_key = press_count[key];
            const auto f = follow_count.find(key);
            const std::uint32_t follows = f == follow_count.end() ? 0 : f->second;
            const std::uint32_t follow_pct = 100 * follows / presses_of_key;
            const std::uint32_t cover_pct = 100 * count / n;
            if (follow_pct >= 25 && cover_pct >= 60 && presses_of_key > 1) {
                candidates.push_back({key, cover_pct, follow_pct});
            }
        }
        if (candidates.empty()) continue;
        std::stable_sort(candidates.begin(), candidates.end(), [](const BindingCandidate& a, const BindingCandidate& b) {
            if (a.cover_pct != b.cover_pct) return a.cover_pct > b.cover_pct;
            if (a.follow_pct != b.follow_pct) return a.follow_pct > b.follow_pct;
            return a.key < b.key;
        });
        if (candidates.size() >= 2 && candidates[0].cover_pct == candidates[1].cover_pct &&
            candidates[0].follow_pct == candidates[1].follow_pct) {
            continue;
        }
        key_of_spell.emplace(spell, candidates[0].key);
    }
    if (key_of_spell.empty()) return std::nullopt;

    // 6. Spells of each bound key; 7. keys shared by every cast of an unbound spell.
    KeyMap<std::vector<std::string>> spells_of_key;
    for (const auto& [spell, key] : key_of_spell) spells_of_key[key].push_back(spell);
    std::vector<InputKey> bound;
    for (const auto& [key, spells] : spells_of_key) bound.push_back(key);
    for (const auto& [spell, keys] : cooccurrence) {
        if (key_of_spell.contains(spell)) continue;
        const std::uint32_t n = cast_count[spell];
        std::optional<InputKey> only;
        int found = 0;
        for (const auto& [key, count] : keys) {
            if (count == n && std::find(bound.begin(), bound.end(), key) != bound.end()) {
                only = key;
                ++found;
            }
        }
        if (found == 1) {
            spells_of_key[*only].push_back(spell);
            key_of_spell.emplace(spell, *only);
        }
    }

    // 8. Crowded keys go; 9. spells of a key by their first cast.
    std::erase_if(spells_of_key, [](const auto& entry) { return entry.second.size() > 6; });
    std::unordered_map<std::string, std::uint64_t> first_cast;
    for (const auto& c : casts) first_cast.emplace(c.spell, c.t_ms);
    for (auto& [key, spells] : spells_of_key) {
        std::stable_sort(spells.begin(), spells.end(), [&](const std::string& a, const std::string& b) {
            return first_cast[a] < first_cast[b];
        });
    }

    // 10. Annotate the casts.
    if (!spells_of_key.empty()) {
        for (const auto& ck : cast_keys) {
            for (const auto& key : ck.keys) {
                const auto it = spells_of_key.find(key);
                if (it == spells_of_key.end() ||
                    std::find(it->second.begin(), it->second.end(), ck.spell) == it->second.end()) {
                    continue;
                }
                if (const auto name = key_display_name(key)) {
                    std::string& d = events[ck.event_index].description;
                    if (d.find("(按 ") == std::string::npos && d.find("(鼠标点") == std::string::npos) {
                        d += key.mouse ? std::string("(鼠标点)") : fmt::format("(按 {})", *name);
                    }
                }
                break;
            }
        }
    }

    // 11. The fact.
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [key, spells] : spells_of_key) {
        const auto name = key_display_name(key);
        if (!name) continue;
        std::string text = spells.size() == 1 ? spells[0] : "宏:" + fmt::format("{}", fmt::join(spells, " / "));
        lines.emplace_back(*name, std::move(text));
    }
    std::sort(lines.begin(), lines.end());
    std::string joined;
    for (const auto& [name, text] : lines) {
        if (!joined.empty()) joined += "、";
        joined += name + "=" + text;
    }
    return "键位(按键与施法配对推断):" + joined;
}

}  // namespace velkaro::game_parsers
