// Private data in the text of one frame: private-key lines, service tokens, JSON Web
// Tokens, e-mail addresses, mainland mobile numbers, resident identity numbers, bank card
// numbers and passwords shown after their label. Pure functions over recognised lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::privacy_scan {

// Centre and size as fractions of the frame's width and height.
struct Box {
    double cx = 0, cy = 0, w = 0, h = 0;
};

struct OcrWord {
    std::string text;
    Box box;
};

struct OcrLine {
    std::string text;
    Box box;
    std::vector<OcrWord> words;
};

struct PrivacyCandidate {
    std::string text;
    std::string kind;  // "private_key", "api_key", "jwt", "email", "phone", "id_card", "bank_card", "password"
    Box box;
};

std::vector<PrivacyCandidate> detect_private_data(const std::vector<OcrLine>& lines);

// "id_card", "phone", "bank_card" or nothing.
std::optional<std::string> classify_number(std::string_view text);

// The smallest box holding both.
Box box_union(const Box& a, const Box& b);

}  // namespace velkaro::privacy_scan
