// WoW review speed. On the log of the wow_log benchmark (at least 256 MB built from the
// real logs of ../shared/testdata/wow-combat-log), the parser on one thread (a log that
// large is read in up to four parts at once, and the dispatch reviews it beside the
// parser), page cache warm, best of three, prints:
//   log_mb             the log's size
//   split_mb_s         the text in memory cut into lines and comma fields, nothing read
//   read_s             the reading window alone (file read, UTF-8 check, stamps, skew)
//   parse_s            the WoW parser alone over a window covering the log (text in memory)
//   dispatch_s         the whole WoW work of parse_game_combat_log: reading window, parser,
//                      PvP notes, control ledger, coach reader and review (the review reads
//                      the text beside the parser)
//   review_mb_s        review_wow_log alone, from the text in memory
//   review_vs_split    review speed over the plain split's
//   dispatch_vs_parse  dispatch over parser alone
// Run from the project root: build/bench/wow_review
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "game_parsers/log_commands/game_log_parse.h"
#include "game_parsers/log_commands/game_log_window.h"
#include "game_parsers/wow_combat_log.h"
#include "game_parsers/wow_review.h"
#include "wow_log_source.h"

namespace fs = std::filesystem;
using namespace velkaro::bench;

int main() {
    const fs::path log = fs::temp_directory_path() / fmt::format("velkaro_wow_review_bench_{}.txt", ::getpid());
    const auto [first, last] = build_log(log, "../shared/testdata/wow-combat-log");
    // Written when its last line was: no clock skew to correct.
    fs::last_write_time(log, fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(
                                 std::chrono::milliseconds(last))));
    const std::string text = read_all(log);
    const double mb = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    const std::uint64_t duration = last - first;
    std::uint64_t sink = 0;

    const double split_s = best_seconds([&] { sink += plain_split_count(text); });
    const double read_s = best_seconds([&] {
        auto w = velkaro::analysis::read_game_log_window(log.string(), first, duration, 0);
        if (!w) throw std::runtime_error(w.error().message);
        sink += w->text.size();
    });
    const double parse_s = best_seconds([&] {
        sink += velkaro::game_parsers::parse_wow_combat_log(text, first, duration, "Minjidan", 0, 1).size();
    });
    velkaro::analysis::ParseRequest rq;
    rq.log_path = log.string();
    rq.base_ms = first;
    rq.duration_ms = duration;
    rq.player_name = "Minjidan";
    rq.game_type = "wow";
    rq.line_threads = 1;
    const double dispatch_s = best_seconds([&] {
        auto r = velkaro::analysis::parse_game_log_events(rq);
        if (!r) throw std::runtime_error(r.error().message);
        sink += r->size();
    });
    std::size_t moments = 0;
    const double review_s = best_seconds([&] {
        const auto review = velkaro::game_parsers::review_wow_log(text, first, duration, 0);
        moments = review ? review->moments.size() : 0;
        sink += review ? review->fights : 0;
    });
    fs::remove(log);

    std::printf("log_mb: %.1f\n", mb);
    std::printf("review_moments: %zu\n", moments);
    std::printf("split_mb_s: %.1f\n", mb / split_s);
    std::printf("read_s: %.3f\n", read_s);
    std::printf("parse_s: %.3f\n", parse_s);
    std::printf("dispatch_s: %.3f\n", dispatch_s);
    std::printf("review_mb_s: %.1f\n", mb / review_s);
    std::printf("review_vs_split: %.3f\n", split_s / review_s);
    std::printf("dispatch_vs_parse: %.3f\n", dispatch_s / parse_s);
    return sink == 0 ? 1 : 0;
}
