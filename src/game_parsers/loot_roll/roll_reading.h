// Reading the loot messages of one grabbed frame: the chat column's lines in reading
// order as one text, cut into messages at the loot-history marker that opens each of
// them, and each message matched against the five message forms of the game's chat
// (the user's own choice, another member's choice, a roll, a win, a pass).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "director/scan/ocr.h"
#include "game_parsers/loot_roll/loot_records.h"

namespace velkaro::loot_roll {

struct ChoiceLine {
    std::string item, player, choice;  // choice: "need", "greed" or "pass"
    bool closed = false;               // the item name was read up to its closing "]"
    bool operator==(const ChoiceLine&) const = default;
};
struct RollLineRoll {
    std::string item, player;
    std::uint32_t pts = 0;
    bool need = false;
    bool operator==(const RollLineRoll&) const = default;
};
struct WonLine {
    std::string item, winner;
    bool closed = false;
    bool operator==(const WonLine&) const = default;
};
using RollLine = std::variant<ChoiceLine, RollLineRoll, WonLine>;

const std::string& roll_line_item(const RollLine& line);

// The text with which the game names the user in the user's own messages.
std::string_view own_label();

// White space removed; a few Traditional forms, full-width brackets, parentheses and
// colons written as their Simplified / ASCII forms.
std::string normalize_ocr_text(std::string_view text);

// The chat column of a frame `width` pixels wide as one text ("" without a loot message).
std::string loot_column_text(std::vector<director::OcrLineBox> lines, double width);

std::vector<RollLine> parse_roll_lines(std::string_view text);

// The letters and digits only.
std::string alnum_only(std::string_view text);
// The first run of at most 12 letters and digits, and whether a "]" follows it.
std::pair<std::string, bool> clean_item_name(std::string_view text);

enum class ChoiceKind { None, Need, Greed };
ChoiceKind roll_choice_kind(std::string_view word);

RollPoint roll_point_from_line(std::string_view player, std::uint32_t pts, bool need, std::string_view own_label,
                               std::string_view user_name);

}  // namespace velkaro::loot_roll
