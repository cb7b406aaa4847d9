// WoW combat-log parsing speed. Builds a log of at least 256 MB from the real logs of
// ../shared/testdata/wow-combat-log (current date format, times shifted to run forward),
// then prints, best of three with the page cache warm:
//   split_mb_s      the file read and cut into lines and comma fields, nothing parsed
//   parse_mb_s      the whole "wow" work of parse_game_combat_log on it, one thread
//   parse_mt_mb_s   the same with the line preparation in parallel on all cores
//   events_digest   FNV-1a of the one-thread parse's events (equal before and after a speed-up)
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

#include "game_parsers/log_commands/game_log_parse.h"
#include "wow_log_source.h"

namespace fs = std::filesystem;
using namespace velkaro::bench;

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
        sink += plain_split_count(text);
    });

    velkaro::analysis::ParseRequest rq;
    rq.log_path = log.string();
    rq.base_ms = first;
    rq.duration_ms = last - first;
    rq.player_name = "Minjidan";
    rq.game_type = "wow";
    std::size_t events = 0;
    std::uint64_t digest = 14695981039346656037ULL;
    rq.line_threads = 1;
    const double parse_s = best_seconds([&] {
        auto r = velkaro::analysis::parse_game_log_events(rq);
        if (!r) throw std::runtime_error(r.error().message);
        events = r->size();
        std::uint64_t h = 14695981039346656037ULL;
        const auto mix = [&](std::string_view bytes) {
            for (const unsigned char b : bytes) h = (h ^ b) * 1099511628211ULL;
            h = (h ^ 0xFF) * 1099511628211ULL;
        };
        for (const auto& e : *r) {
            mix(fmt::format("{} {} {} {} {} {} {}", e.t_ms, e.event_type, e.score, e.source_name.value_or("-"),
                            e.is_opponent ? int(*e.is_opponent) : -1, e.spell_id.value_or(0), e.dur_ms.value_or(0)));
            mix(e.description);
        }
        digest = h;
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
    std::printf("events_digest: %016llx\n", static_cast<unsigned long long>(digest));
    std::printf("parse_vs_split: %.3f\n", parse_mb_s / split_mb_s);
    return sink == 0 ? 1 : 0;
}
