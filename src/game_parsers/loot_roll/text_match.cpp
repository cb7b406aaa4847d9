// Matching noisy OCR text of loot messages: edit distance, player and item names, choice
// counts.
#include "game_parsers/loot_roll/text_match.h"

#include <algorithm>

#include "util/text.h"

namespace velkaro::loot_roll {
namespace {

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::uint64_t edit_distance(std::string_view a, std::string_view b) {
    const auto A = utf8_code_points(a);
    const auto B = utf8_code_points(b);
    std::vector<std::uint64_t> prev(B.size() + 1), cur(B.size() + 1);
    for (std::size_t j = 0; j <= B.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= A.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= B.size(); ++j) {
            cur[j] = std::min({prev[j - 1] + (A[i - 1] == B[j - 1] ? 0 : 1), cur[j - 1] + 1, prev[j] + 1});
        }
        std::swap(prev, cur);
    }
    return prev[B.size()];
}

bool same_roller_name(std::string_view a, std::string_view b) {
    if (a == b) return true;
    const std::size_t ca = char_count(a), cb = char_count(b);
    const std::size_t m = std::min(ca, cb);
    if (m <= 2) return false;
    if (m >= 4 && edit_distance(a, b) <= 1) return true;
    const std::string_view shorter = ca <= cb ? a : b;
    const std::string_view longer = ca <= cb ? b : a;
    return longer.starts_with(shorter) || longer.ends_with(shorter);
}

bool is_own_name(std::string_view own_label, std::string_view player_key, std::string_view candidate) {
    if (candidate == own_label) return true;
    if (char_count(player_key) <= 1 || char_count(candidate) <= 1) return false;
    return contains(player_key, candidate) || contains(candidate, player_key);
}

bool similar_item_name(std::string_view a, std::string_view b) {
    const std::size_t k = char_count(a), c = char_count(b);
    if (c >= 3 && contains(a, b)) return true;
    if (k >= 3 && contains(b, a)) return true;
    const std::size_t m = std::min(k, c);
    if (m < 4) return false;
    const std::uint64_t d = edit_distance(a, b);
    return m == 4 ? d <= 1 : d <= 2;
}

std::pair<bool, std::size_t> match_item_name(const std::vector<ItemGroup>& groups, std::string_view text) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const auto& v : groups[g].variants) {
            if (v == text) return {true, g};
        }
    }
    const auto t = utf8_code_points(text);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::string& name = groups[g].name;
        if (text == name || similar_item_name(text, name)) return {true, g};
        const auto n = utf8_code_points(name);
        std::size_t prefix = 0;
        while (prefix < t.size() && prefix < n.size() && t[prefix] == n[prefix]) ++prefix;
        const std::size_t need = std::max<std::size_t>(3, (3 * n.size() + 4) / 5);
        if (prefix >= need) return {true, g};
    }
    return {false, groups.size()};
}

std::uint64_t count_choice_players(const RollContext& ctx, bool need) {
    const std::string_view word = need ? "need" : "greed";
    std::uint64_t lines = 0;
    for (const auto& [player, choice] : ctx.choice_lines) lines += choice == word;
    std::uint64_t extra = 0;
    for (const auto& [player, kind] : ctx.roll_lines) {
        if (kind != need || char_count(player) < 3 || is_own_name(ctx.own_label, ctx.player_key, player)) continue;
        const bool has_choice = std::any_of(ctx.choice_lines.begin(), ctx.choice_lines.end(), [&](const auto& l) {
            return l.second == word && same_roller_name(l.first, player);
        });
        if (!has_choice) ++extra;
    }
    std::uint64_t self = 0;
    if (ctx.own_choice == word) {
        if (extra > 0 && !ctx.own_roll_seen) --extra;
        self = 1;
    } else {
        self = std::any_of(ctx.roll_lines.begin(), ctx.roll_lines.end(), [&](const auto& r) {
            return r.second == need && is_own_name(ctx.own_label, ctx.player_key, r.first);
        });
    }
    std::uint64_t rolls = 0;
    for (const auto& r : ctx.roll_lines) rolls += r.second == need;
    return std::max(lines + extra + self, rolls);
}

}  // namespace velkaro::loot_roll
