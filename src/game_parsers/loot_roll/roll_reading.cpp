// The loot messages of one frame: the chat text cut at the loot marker and each message
// read into an item, player and roll.
#include "game_parsers/loot_roll/roll_reading.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "game_parsers/loot_roll/text_match.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::loot_roll {
namespace {

// The loot-history link that opens every loot message ("[战利品]:" once normalised); its
// brackets and first character are left out, OCR reads them in too many shapes.
VK_PROTECTED_TEXT(kRollAnchor, "利品");
VK_PROTECTED_TEXT(kOwnLabel, "你");
VK_PROTECTED_TEXT(kNeedChars, "需求");
VK_PROTECTED_TEXT(kGreedChars, "贪婪");

// The message forms, normalised (no white space, ASCII brackets and colon). Each may
// begin with what is left of the link after the marker ("]:"). Built in the order
// self-choice, choice, pass, roll, won.
//   self-choice  你选择了需求取向:[item]           1 choice word, 2 item
//   choice       X选择了贪婪取向:[item]            1 player, 2 choice word, 3 item
//   pass         X放弃了:[item]                    1 player, 2 item
//   roll         (需求)88点:[item](X)              1 choice word, 2 number, 3 item, 4 player
//                (OCR reads the opening parenthesis as an angle bracket at times: "[" once normalised)
//   won          X赢得了:[item]                    1 winner, 2 item
VK_PATTERN_LIST(kPatterns,
                R"(^\]?:?你选择了([^:\[\]]{1,4}?)(?:取向)?:(.*))",
                R"(^\]?:?(.+?)选择了([^:\[\]]{1,4}?)(?:取向)?:(.*))",
                R"(^\]?:?(.+?)放弃了:(.*))",
                R"(^\]?:?[(\[]([^()\[\]]{1,4})\)([^点:]{0,8})点:(.*)\(([^()]*)\))",
                R"(^\]?:?(.+?)赢得了:(.*))");
enum { kSelfChoice = 0, kChoice = 1, kPass = 2, kRoll = 3, kWon = 4 };

char32_t fold(char32_t c) {
    switch (c) {
        case U'棄': return U'弃';
        case U'殘': return U'残';
        case U'為': return U'为';
        case U'獲': return U'获';
        case U'貪': return U'贪';
        case U'贏': return U'赢';
        case U'選': return U'选';
        case U'點': return U'点';
        case U'戰': return U'战';
        case U'擇': return U'择';
        case U'（': return U'(';
        case U'）': return U')';
        case U'：': return U':';
        case U'［': case U'〈': case U'《': case U'「': case U'『': case U'【': case U'〔': return U'[';
        case U'］': case U'〉': case U'》': case U'」': case U'』': case U'】': case U'〕': return U']';
        default: return c;
    }
}

std::string choice_word(ChoiceKind k) { return k == ChoiceKind::Need ? "need" : "greed"; }

std::optional<std::uint32_t> read_roll_points(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

const std::string& roll_line_item(const RollLine& line) {
    return std::visit([](const auto& l) -> const std::string& { return l.item; }, line);
}

std::string_view own_label() { return kOwnLabel.get(); }

std::string normalize_ocr_text(std::string_view text) {
    std::string out;
    for (char32_t c : utf8_code_points(text)) {
        if (is_unicode_white_space(c)) continue;
        append_utf8(out, fold(c));
    }
    return out;
}

std::string loot_column_text(std::vector<director::OcrLineBox> lines, double width) {
    for (auto& l : lines) l.text = normalize_ocr_text(l.text);
    const std::string_view anchor = kRollAnchor.get();
    double c = INFINITY;
    for (const auto& l : lines) {
        if (l.text.find(anchor) != std::string::npos) c = std::min(c, l.x0);
    }
    if (!std::isfinite(c)) return {};
    const double tol = 0.02 * width;
    double e = 0;
    for (const auto& l : lines) {
        if (l.x0 >= c - tol && l.x0 <= c + tol) e = std::max(e, l.x1);
    }
    const double right = e - c < 0.1 * width ? c + 0.28 * width : e + 0.01 * width;
    std::vector<director::OcrLineBox> column;
    for (const auto& l : lines) {
        if (l.x0 >= c - tol && l.x0 < right) column.push_back(l);
    }
    auto centre = [](const director::OcrLineBox& l) { return (l.y0 + l.y1) / 2; };
    std::stable_sort(column.begin(), column.end(),
                     [&](const auto& a, const auto& b) { return centre(a) < centre(b); });
    std::string out;
    for (std::size_t i = 0; i < column.size();) {
        const auto& head = column[i];
        const double tol_y = 0.6 * (head.y1 - head.y0);
        std::size_t j = i + 1;
        while (j < column.size() && std::abs(centre(column[j]) - centre(head)) < tol_y) ++j;
        std::vector<director::OcrLineBox> row(column.begin() + static_cast<std::ptrdiff_t>(i),
                                              column.begin() + static_cast<std::ptrdiff_t>(j));
        std::stable_sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a.x0 < b.x0; });
        for (const auto& l : row) out += l.text;
        i = j;
    }
    return out;
}

std::string alnum_only(std::string_view text) {
    std::string out;
    for (char32_t c : utf8_code_points(text)) {
        if (is_unicode_alnum(c)) append_utf8(out, c);
    }
    return out;
}

std::pair<std::string, bool> clean_item_name(std::string_view text) {
    const auto cps = utf8_code_points(text);
    std::size_t i = 0;
    while (i < cps.size() && !is_unicode_alnum(cps[i])) ++i;
    std::string name;
    std::size_t taken = 0;
    while (i < cps.size() && is_unicode_alnum(cps[i]) && taken < 12) {
        append_utf8(name, cps[i]);
        ++i;
        ++taken;
    }
    const bool closed = i < cps.size() && cps[i] == U']';
    return {name, closed};
}

ChoiceKind roll_choice_kind(std::string_view word) {
    if (word.empty()) return ChoiceKind::None;
    const auto cps = utf8_code_points(word);
    const auto need = utf8_code_points(kNeedChars.get());
    const auto greed = utf8_code_points(kGreedChars.get());
    auto any_in = [&](const std::vector<char32_t>& set) {
        return std::any_of(cps.begin(), cps.end(),
                           [&](char32_t c) { return std::find(set.begin(), set.end(), c) != set.end(); });
    };
    if (any_in(need)) return ChoiceKind::Need;
    if (any_in(greed)) return ChoiceKind::Greed;
    return ChoiceKind::None;
}

std::vector<RollLine> parse_roll_lines(std::string_view text) {
    std::vector<RollLine> out;
    const std::string_view anchor = kRollAnchor.get();
    std::size_t at = text.find(anchor);
    if (at == std::string_view::npos) return out;
    const auto patterns = kPatterns.get();
    const std::string_view own = kOwnLabel.get();
    while (at != std::string_view::npos) {
        const std::size_t start = at + anchor.size();
        const std::size_t next = text.find(anchor, start);
        const std::string message = first_chars(text.substr(start, next == std::string_view::npos ? next : next - start), 64);
        at = next;
        auto g = [](const RegexMatch& m, std::size_t i) { return std::string(m.group(i).value_or("")); };
        if (auto m = patterns[kSelfChoice].find(message)) {
            const auto kind = roll_choice_kind(g(*m, 1));
            auto [item, closed] = clean_item_name(g(*m, 2));
            if (kind != ChoiceKind::None && char_count(item) >= 2) {
                out.push_back(ChoiceLine{item, std::string(own), choice_word(kind), closed});
            }
        } else if (auto m = patterns[kChoice].find(message)) {
            const auto kind = roll_choice_kind(g(*m, 2));
            std::string player = alnum_only(g(*m, 1));
            std::string item = alnum_only(g(*m, 3));
            if (kind != ChoiceKind::None && char_count(player) >= 2 && char_count(item) >= 2) {
                out.push_back(ChoiceLine{item, player, choice_word(kind), true});
            }
        } else if (auto m = patterns[kRoll].find(message)) {
            const auto kind = roll_choice_kind(g(*m, 1));
            const auto pts = read_roll_points(g(*m, 2));
            std::string item = alnum_only(g(*m, 3));
            if (kind != ChoiceKind::None && pts && *pts >= 1 && *pts <= 100 && char_count(item) >= 2) {
                out.push_back(RollLineRoll{item, alnum_only(g(*m, 4)), *pts, kind == ChoiceKind::Need});
            }
        } else if (auto m = patterns[kWon].find(message)) {
            std::string winner = alnum_only(g(*m, 1));
            auto [item, closed] = clean_item_name(g(*m, 2));
            if (!winner.empty() && char_count(item) >= 2) out.push_back(WonLine{item, winner, closed});
        } else if (auto m = patterns[kPass].find(message)) {
            std::string player = alnum_only(g(*m, 1));
            auto [item, closed] = clean_item_name(g(*m, 2));
            if (!player.empty() && char_count(item) >= 2) out.push_back(ChoiceLine{item, player, "pass", closed});
        }
    }
    return out;
}

RollPoint roll_point_from_line(std::string_view player, std::uint32_t pts, bool need, std::string_view own,
                               std::string_view user_name) {
    return RollPoint{pts, is_own_name(own, user_name, player), need};
}

}  // namespace velkaro::loot_roll
