// Merging the frames after one boss fight into one loot item per dropped item.
#include "game_parsers/loot_roll/boss_merge.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <optional>
#include <set>

#include "game_parsers/loot_roll/text_match.h"

namespace velkaro::loot_roll {
namespace {

struct NameSighting {
    std::string name;
    std::uint64_t frames = 0;
};
struct ChoiceTally {
    std::string player, choice;
    std::uint64_t count = 0;
};
struct RollTally {
    std::string player;
    std::uint32_t pts = 0;
    bool need = false;
    std::uint64_t count = 0;
};
struct ItemTally {
    std::string name;
    double tFirst = NAN;
    std::vector<std::pair<std::string, std::uint64_t>> own_choices;
    std::vector<ChoiceTally> choices;
    std::vector<RollTally> rolls;
    std::uint64_t me_won = 0, mate_won = 0;
    std::optional<double> me_first, mate_first;
};

// The last character of a text, or a blank for the empty text.
std::string last_char(std::string_view s) {
    if (s.empty()) return " ";
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return std::string(s.substr(i));
}

bool counts_as_sighting(const RollLine& line) {
    if (std::holds_alternative<RollLineRoll>(line)) return true;
    if (const auto* c = std::get_if<ChoiceLine>(&line)) return c->closed;
    return std::get<WonLine>(line).closed;
}

// Whether some frame holds a line of `name` and a line of one of `variants` that cannot
// be the same item: two wins, or two choices of one player.
bool conflict(const std::vector<AfterKillFrame>& frames, std::string_view name,
              const std::vector<std::string>& variants) {
    for (const auto& f : frames) {
        for (const auto& l1 : f.lines) {
            if (roll_line_item(l1) != name) continue;
            for (const auto& l2 : f.lines) {
                if (&l1 == &l2) continue;
                if (std::find(variants.begin(), variants.end(), roll_line_item(l2)) == variants.end()) continue;
                if (std::holds_alternative<WonLine>(l1) && std::holds_alternative<WonLine>(l2)) return true;
                const auto* c1 = std::get_if<ChoiceLine>(&l1);
                const auto* c2 = std::get_if<ChoiceLine>(&l2);
                if (c1 && c2 && same_roller_name(c1->player, c2->player)) return true;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<LootItem> merge_boss_items(const std::vector<AfterKillFrame>& frames,
                                       const std::vector<RollLine>& baseline_lines, std::string_view boss_name,
                                       std::string_view own, std::string_view player_key) {
    auto is_own = [&](std::string_view name) { return is_own_name(own, player_key, name); };

    // 1. Sightings.
    std::vector<NameSighting> sightings;
    for (const auto& f : frames) {
        std::vector<std::string> in_frame;
        for (const auto& l : f.lines) {
            if (!counts_as_sighting(l)) continue;
            const std::string& name = roll_line_item(l);
            if (std::find(in_frame.begin(), in_frame.end(), name) != in_frame.end()) continue;
            in_frame.push_back(name);
            auto it = std::find_if(sightings.begin(), sightings.end(), [&](const auto& s) { return s.name == name; });
            if (it != sightings.end()) ++it->frames;
            else sightings.push_back({name, 1});
        }
    }
    std::stable_sort(sightings.begin(), sightings.end(), [](const NameSighting& a, const NameSighting& b) {
        if (a.frames != b.frames) return a.frames > b.frames;
        return char_count(a.name) > char_count(b.name);
    });

    // 2. Groups.
    std::vector<ItemGroup> groups;
    for (const auto& s : sightings) {
        bool joined = false;
        for (auto& g : groups) {
            if (similar_item_name(s.name, g.name) && !conflict(frames, s.name, g.variants)) {
                g.count += s.frames;
                g.variants.push_back(s.name);
                joined = true;
                break;
            }
        }
        if (!joined) groups.push_back({s.name, s.frames, {s.name}});
    }

    // 3. Items on screen before the kill.
    std::set<std::size_t> baseline;
    for (const auto& l : baseline_lines) {
        if (auto [found, k] = match_item_name(groups, roll_line_item(l)); found) baseline.insert(k);
    }

    // 4. Tallies, each event once per frame.
    std::vector<ItemTally> tallies(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) tallies[i].name = groups[i].name;
    for (const auto& f : frames) {
        std::set<std::pair<std::size_t, std::string>> seen;
        for (const auto& l : f.lines) {
            const auto [found, k] = match_item_name(groups, roll_line_item(l));
            if (!found) continue;
            std::string key;
            if (const auto* c = std::get_if<ChoiceLine>(&l)) key = fmt::format("c|{}|{}", c->player, c->choice);
            else if (const auto* r = std::get_if<RollLineRoll>(&l))
                key = fmt::format("p|{}|{}|{}", r->pts, r->need, last_char(r->player));
            else key = fmt::format("w|{}", std::get<WonLine>(l).winner == own);
            if (!seen.insert({k, key}).second) continue;
            ItemTally& t = tallies[k];
            if (std::isnan(t.tFirst)) t.tFirst = f.t;
            if (const auto* w = std::get_if<WonLine>(&l)) {
                if (is_own(w->winner)) {
                    ++t.me_won;
                    if (!t.me_first) t.me_first = f.t;
                } else {
                    ++t.mate_won;
                    if (!t.mate_first) t.mate_first = f.t;
                }
            } else if (const auto* r = std::get_if<RollLineRoll>(&l)) {
                auto it = std::find_if(t.rolls.begin(), t.rolls.end(), [&](const RollTally& x) {
                    return x.pts == r->pts && x.need == r->need && last_char(x.player) == last_char(r->player);
                });
                if (it != t.rolls.end()) {
                    ++it->count;
                    if (char_count(r->player) > char_count(it->player)) it->player = r->player;
                } else {
                    t.rolls.push_back({r->player, r->pts, r->need, 1});
                }
            } else {
                const auto& c = std::get<ChoiceLine>(l);
                if (is_own(c.player)) {
                    auto it = std::find_if(t.own_choices.begin(), t.own_choices.end(),
                                           [&](const auto& x) { return x.first == c.choice; });
                    if (it != t.own_choices.end()) ++it->second;
                    else t.own_choices.emplace_back(c.choice, 1);
                } else {
                    auto it = std::find_if(t.choices.begin(), t.choices.end(), [&](const ChoiceTally& x) {
                        return x.choice == c.choice && same_roller_name(x.player, c.player);
                    });
                    if (it != t.choices.end()) ++it->count;
                    else t.choices.push_back({c.player, c.choice, 1});
                }
            }
        }
    }

    // 5. Items.
    std::vector<LootItem> items;
    for (std::size_t k = 0; k < tallies.size(); ++k) {
        const ItemTally& t = tallies[k];
        if (baseline.contains(k) || std::isnan(t.tFirst)) continue;
        std::string own_choice;
        std::uint64_t best = 0;
        for (const auto& [word, count] : t.own_choices) {
            if (count >= best) {
                best = count;
                own_choice = word;
            }
        }
        RollContext ctx;
        ctx.own_choice = own_choice;
        ctx.own_label = std::string(own);
        ctx.player_key = std::string(player_key);
        std::vector<const RollTally*> kept_rolls;
        std::uint64_t kept_passes = 0;
        for (const auto& c : t.choices) {
            if (c.count < 2) continue;
            ctx.choice_lines.emplace_back(c.player, c.choice);
            kept_passes += c.choice == "pass";
        }
        for (const auto& r : t.rolls) {
            if (r.count < 2) continue;
            kept_rolls.push_back(&r);
            ctx.roll_lines.emplace_back(r.player, r.need);
            ctx.own_roll_seen = ctx.own_roll_seen || is_own(r.player);
        }
        LootItem item;
        item.need = count_choice_players(ctx, true);
        item.greed = count_choice_players(ctx, false);
        for (const auto* r : kept_rolls) item.points.push_back(roll_point_from_line(r->player, r->pts, r->need, own, player_key));
        std::stable_sort(item.points.begin(), item.points.end(), [](const RollPoint& a, const RollPoint& b) {
            if (a.need != b.need) return a.need;
            return a.pts > b.pts;
        });
        if (t.me_won || t.mate_won) {
            if (t.me_won < t.mate_won) {
                item.winner = "mate";
                item.tWin = t.mate_first;
            } else {
                item.winner = "me";
                item.tWin = t.me_first;
            }
        }
        const bool need_category = item.need > 0;
        std::uint64_t& category_count = need_category ? item.need : item.greed;
        auto first_of_category = std::find_if(item.points.begin(), item.points.end(),
                                              [&](const RollPoint& p) { return p.need == need_category; });
        const auto r = static_cast<std::uint64_t>(std::count_if(
            item.points.begin(), item.points.end(), [&](const RollPoint& p) { return p.need == need_category; }));
        if (item.winner == "mate") {
            if (first_of_category != item.points.end() && first_of_category->mine) {
                category_count = std::max(category_count, r + 1);
            }
        } else if (item.winner == "me") {
            const bool any_mine = std::any_of(item.points.begin(), item.points.end(), [](const auto& p) { return p.mine; });
            if (r > 0 && r == category_count && !any_mine) first_of_category->mine = true;
        }
        if (!own_choice.empty()) {
            item.mine = own_choice;
        } else if (auto p = std::find_if(item.points.begin(), item.points.end(), [](const auto& x) { return x.mine; });
                   p != item.points.end()) {
            item.mine = p->need ? "need" : "greed";
        }
        item.pass = kept_passes + (item.mine == "pass" ? 1 : 0);
        if (item.need + item.greed + item.pass == 0 && item.winner.empty()) continue;
        item.item = t.name;
        item.boss = std::string(boss_name);
        item.tFirst = t.tFirst;
        items.push_back(std::move(item));
    }
    std::stable_sort(items.begin(), items.end(), [](const LootItem& a, const LootItem& b) { return a.tFirst < b.tFirst; });
    return items;
}

}  // namespace velkaro::loot_roll
