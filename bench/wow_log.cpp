// WoW combat-log parsing speed. Builds a log of at least 256 MB from the real logs of
// ../shared/testdata/wow-combat-log (current date format, times shifted to run forward),
// then prints, best of three with the page cache warm:
//   split_mb_s      the file read and cut into lines and comma fields, nothing parsed
//   parse_mb_s      the whole "wow" work of parse_game_combat_log on it, one thread
//   parse_mt_mb_s   the same with the line preparation in parallel on all cores
//   parse_vs_split  parse over split
// Run from the project root: build/bench/wow_log
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/mouse_analysis/game_log_parse.h"
#include "game_parsers/wow/line_reader.h"

namespace fs = std::filesystem;
namespace wow = velkaro::game_parsers::wow;

namespace {

constexpr std::uint64_t kTarget = 256ull << 20;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::string text(static_cast<std::size_t>(fs::file_size(p)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

void civil(std::int64_t days, int& y, unsigned& m, unsigned& d) {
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

std::string stamp(std::uint64_t ms) {
    int y;
    unsigned m, d;
    civil(static_cast<std::int64_t>(ms / 86400000), y, m, d);
    const std::uint64_t c = ms % 86400000;
    return fmt::format("{}/{}/{} {:02}:{:02}:{:02}.{:03}-4", m, d, y, c / 3600000, c / 60000 % 60, c / 1000 % 60, c % 1000);
}

// Writes the repeated log; answers its first and last time.
std::pair<std::uint64_t, std::uint64_t> build_log(const fs::path& out_path, const fs::path& source_dir) {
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

template <class F>
double best_seconds(F&& f) {
    double best = 1e100;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main() {
    const fs::path source_dir = "../shared/testdata/wow-combat-log";
    const fs::path log = fs::temp_directory_path() / fmt::format("velkaro_wow_log_bench_{}.txt", ::getpid());
    const auto [first, last] = build_log(log, source_dir);
    // Written when its last line was: no clock skew to correct.
    fs::last_write_time(log, fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
                                 std::chrono::milliseconds(last))));
    const double mb = static_cast<double>(fs::file_size(log)) / (1024.0 * 1024.0);

    std::uint64_t sink = 0;
    const double split_s = best_seconds([&] {
        const std::string text = read_all(log);
        std::size_t start = 0;
        std::uint64_t lines = 0, fields = 0;
        while (start < text.size()) {
            std::size_t nl = text.find('\n', start);
            if (nl == std::string::npos) nl = text.size();
            ++lines;
            std::size_t f = start;
            while (true) {
                const std::size_t comma = text.find(',', f);
                ++fields;
                if (comma == std::string::npos || comma >= nl) break;
                f = comma + 1;
            }
            start = nl + 1;
        }
        sink += lines + fields;
    });

    velkaro::analysis::ParseRequest rq;
    rq.log_path = log.string();
    rq.base_ms = first;
    rq.duration_ms = last - first;
    rq.player_name = "Minjidan";
    rq.game_type = "wow";
    std::size_t events = 0;
    rq.line_threads = 1;
    const double parse_s = best_seconds([&] {
        auto r = velkaro::analysis::parse_game_log_events(rq);
        if (!r) throw std::runtime_error(r.error().message);
        events = r->size();
    });
    rq.line_threads = 0;
    std::size_t mt_events = 0;
    const double parse_mt_s = best_seconds([&] {
        auto r = velkaro::analysis::parse_game_log_events(rq);
        if (!r) throw std::runtime_error(r.error().message);
        mt_events = r->size();
    });
    if (mt_events != events) throw std::runtime_error("the parallel parse gave another number of events");
    fs::remove(log);

    const double split_mb_s = mb / split_s, parse_mb_s = mb / parse_s;
    std::printf("log_mb: %.1f\n", mb);
    std::printf("events: %zu\n", events);
    std::printf("split_mb_s: %.1f\n", split_mb_s);
    std::printf("parse_mb_s: %.1f\n", parse_mb_s);
    std::printf("parse_mt_mb_s: %.1f\n", mb / parse_mt_s);
    std::printf("parse_vs_split: %.3f\n", parse_mb_s / split_mb_s);
    return sink == 0 ? 1 : 0;
}
