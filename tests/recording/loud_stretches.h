// Where a recording is loud: the beeps a test played, as the file holds them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace velkaro::test {

// The loud stretches of 16-bit mono sound at 48 kHz, ms each: from the first sample above an
// eighth of the loudest to the last one before 0.1 s of quiet. None when even the loudest is
// under 2000 (nothing was heard).
inline std::vector<double> loud_stretches_ms(std::string_view pcm) {
    const std::size_t n = pcm.size() / 2;
    auto level = [&](std::size_t i) {
        return std::abs(static_cast<int>(static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                                                   (static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8))));
    };
    int peak = 0;
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, level(i));
    std::vector<double> lengths;
    if (peak < 2000) return lengths;
    std::optional<std::size_t> from, last;
    for (std::size_t i = 0; i <= n; ++i) {
        const bool loud = i < n && level(i) > peak / 8;
        if (loud) {
            if (!from) from = i;
            last = i;
        } else if (from && (i == n || i - *last > 4800)) {
            lengths.push_back(static_cast<double>(*last - *from) / 48.0);
            from.reset();
        }
    }
    return lengths;
}

}  // namespace velkaro::test
