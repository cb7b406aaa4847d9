// The game's chat box on screen: which recognised lines belong to it, the system lines in
// it (skill raised, item received, achievement earned) and the chat line patterns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/regex.h"
#include "util/result.h"

namespace velkaro::director {

struct ChatLine {
    std::string text;  // cleaned
    float x = 0, y = 0, bottom = 0;
};

struct SkillUp {
    std::string name;  // a profession name or empty
    std::uint32_t level = 0;
    bool operator==(const SkillUp&) const = default;
};
struct ItemReceived {
    std::string name;
    bool operator==(const ItemReceived&) const = default;
};
struct AchievementEarned {
    std::string name;
    bool operator==(const AchievementEarned&) const = default;
};
using SystemMessage = std::variant<SkillUp, ItemReceived, AchievementEarned>;

struct OcrJobResult {
    std::string text;
    std::uint64_t text_amount = 0;
    std::vector<SystemMessage> messages;
};

// The compiled chat patterns (shared by all threads).
const Regex& skill_up_re();
const Regex& item_received_re();
const Regex& achievement_re();
const Regex& chat_shape_re();
const Regex& chat_channel_re();
const Regex& chat_input_re();
const Regex& speaker_line_re();

// The profession names, Chinese then English, in search order.
std::vector<std::string_view> profession_names();

// A rectangle of an image's pixels, [x0, x1) x [y0, y1).
struct PixelRect {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool holds(double x, double y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Reads a frame: with `drop_chat` the chat box's lines leave the text and its system lines
// become messages; without it the whole text. `text_amount` counts the non-space
// characters of the words in the upper three quarters of the image. A line whose middle
// lies in one of the `hidden` rectangles (the program's own windows) is none of it.
Result<OcrJobResult> read_chat_screen(const std::filesystem::path& image, bool drop_chat,
                                      const std::vector<PixelRect>& hidden = {});

// One flag per line: true for the chat box's lines.
std::vector<bool> mark_chat_lines(const std::vector<ChatLine>& lines, float width);

// The system messages of one line, in pattern order (skill, item, achievement).
std::vector<SystemMessage> system_messages_in(std::string_view line);

// Item and achievement names: spaces joined by one space for pure ASCII, else removed.
std::string clean_item_name(std::string_view text);

}  // namespace velkaro::director
