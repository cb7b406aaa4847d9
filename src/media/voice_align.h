// Caption lines re-timed to generated speech: lines matched to the recogniser's pieces
// by character bigrams, boundaries moved onto nearby pauses. Module "voice_align".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velkaro::media {

struct VoicePiece {
    std::string text;
    double start = 0;
    double end = 0;
};

struct SilenceSpan {
    double mid = 0;
    double dur = 0;
};

struct CaptionRetime {
    std::vector<double> bounds;
    std::vector<std::string> methods;
    std::vector<double> scores;
    double mean = 0;
};

// Alphanumeric characters of any script, lower-cased (full mapping), as code points.
std::vector<char32_t> normalized_chars(std::string_view text);

struct PairHash {
    std::size_t operator()(const std::pair<char32_t, char32_t>& p) const {
        return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(p.first) << 32) | p.second);
    }
};
using BigramCounts = std::unordered_map<std::pair<char32_t, char32_t>, std::uint32_t, PairHash>;

BigramCounts char_bigrams(const std::vector<char32_t>& chars);
void add_bigrams(BigramCounts& into, const BigramCounts& from);
double bigram_dice(const BigramCounts& a, const BigramCounts& b);

std::vector<double> silence_cuts_in_segment(const std::vector<SilenceSpan>& pauses, const VoicePiece& segment);

// One score per line: the Dice coefficient of the line against the union of its run
// [first, end) of pieces.
std::vector<double> line_match_scores(const std::vector<BigramCounts>& lines, const std::vector<BigramCounts>& pieces,
                                      const std::vector<std::pair<std::size_t, std::size_t>>& runs);

std::optional<CaptionRetime> align_captions_to_voice(const std::vector<std::string>& lines, const std::vector<VoicePiece>& segments,
                                                     const std::vector<SilenceSpan>& pauses, double duration);

}  // namespace velkaro::media
