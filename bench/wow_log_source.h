// The large WoW combat log of the WoW benchmarks: the real logs of
// ../shared/testdata/wow-combat-log repeated, times shifted to run forward, to at least
// 256 MB; and, from best_time.h, the best-of-three timer.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "game_parsers/wow/line_reader.h"
#include "best_time.h"

namespace velkaro::bench {

namespace fs = std::filesystem;
namespace wow = velkaro::game_parsers::wow;

constexpr std::uint64_t kTarget = 256ull << 20;

inline std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string text(static_cast<std::size_t>(fs::file_size(p)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

inline void civil(std::int64_t days, int& y, unsigned& m, unsigned& d) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yoe) + static_cast<int>(era) * 400 + (m <= 2);
}

inline std::string stamp(std::uint64_t ms) {
    int y;
    unsigned m, d;
    civil(static_cast<std::int64_t>(ms / 86400000), y, m, d);
    const std::uint64_t c = ms % 86400000;
    return fmt::format("{}/{}/{} {:02}:{:02}:{:02}.{:03}-4", m, d, y, c / 3600000, c / 60000 % 60, c / 1000 % 60, c % 1000);
}

// Writes the repeated log; answers its first and last time.
inline std::pair<std::uint64_t, std::uint64_t> build_log(const fs::path& out_path, const fs::path& source_dir) {
    std::vector<std::string> sources;
    for (const auto& e : fs::directory_iterator(source_dir)) {
        if (e.path().extension() == ".txt") sources.push_back(read_all(e.path()));
    }
    std::sort(sources.begin(), sources.end());
    if (sources.empty()) throw std::runtime_error("no logs in " + source_dir.string());
    std::ofstream out(out_path, std::ios::binary);
    const std::uint64_t first = 1756000000000;  // 2025-08-24
    std::uint64_t cursor = first, written = 0;
    std::string buf;
    while (written < kTarget) {
        for (const auto& text : sources) {
            wow::LineCutter cut(text);
            wow::StampReader stamps(0, 1720000000000);
            std::optional<std::uint64_t> start;
            std::uint64_t last = cursor;
            for (std::string_view line; cut.next(line);) {
                wow::StampedLine s;
                if (!wow::read_stamped_line(line, stamps, s)) continue;
                if (!start) start = s.abs_ms;
                last = std::max(last, cursor + (s.abs_ms > *start ? s.abs_ms - *start : 0));
                buf = stamp(last);
                buf += "  ";
                buf.append(s.rest);
                buf += '\n';
                out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
                written += buf.size();
            }
            cursor = last + 1000;
        }
    }
    return {first, cursor};
}

// The floor both benchmarks measure against: lines and comma-separated fields counted by a
// plain split of the text.
inline std::uint64_t plain_split_count(std::string_view text) {
    std::uint64_t lines = 0, fields = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        ++lines;
        for (std::size_t f = start;;) {
            const std::size_t comma = text.find(',', f);
            ++fields;
            if (comma == std::string_view::npos || comma >= nl) break;
            f = comma + 1;
        }
        start = nl + 1;
    }
    return lines + fields;
}

}  // namespace velkaro::bench
