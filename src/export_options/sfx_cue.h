// The export option record of one sound-effect cue, and the map from a film time to the
// output time once cards have been inserted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkaro::export_options {

struct SfxCueCfg {
    std::string kind;
    std::uint8_t variant = 0;
    double film = 0;
    std::optional<double> card_film;
    std::optional<std::string> card_edge;
    std::optional<std::uint64_t> card_rank;
    std::optional<bool> card_at_end;
    std::optional<double> card_offset;
    double gain = 1;
};

// x plus the lengths of the inserted spans that start, on the card-free timeline, at or
// before x (spans sorted by start; negative lengths count 0).
double output_to_source_time(double x, std::vector<std::pair<double, double>> spans);

}  // namespace velkaro::export_options
