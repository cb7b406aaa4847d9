// Reading a recorded day: a synthetic 8-hour day of input logs (about 150 MB) written into
// a temporary daily root, then read twice: as plain lines (the floor any reader pays) and
// through load_day_events; then the day's beats and steps. Prints "name: value" lines, the
// ratio last.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "director/daily/day_beats.h"
#include "director/daily/day_events.h"
#include "util/temp_name.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main() {
    fs::path root = fs::temp_directory_path() / velkaro::temp_file_name("daily_bench");
    fs::path day = root / "2026-03-16";
    fs::create_directories(day);
    const std::uint64_t start = 1773644400000ull;  // 08:00 local-ish
    std::size_t bytes = 0;
    // Two runs of four hours; moves most of the time, clicks, keys, titles and elements.
    for (int run = 0; run < 2; ++run) {
        std::ofstream out(day / fmt::format("input_20260316_{:02}0000.jsonl", 8 + run * 4), std::ios::binary);
        std::string buf;
        const std::uint64_t t0 = start + static_cast<std::uint64_t>(run) * 4 * 3600000;
        for (std::uint64_t i = 0; i < 4ull * 3600 * 100; ++i) {  // 100 events a second
            std::uint64_t t = t0 + i * 10;
            int x = static_cast<int>((i * 7) % 1920), y = static_cast<int>((i * 13) % 1080);
            if (i % 500 == 0)
                buf += fmt::format("{{\"t\":{},\"type\":\"focus\",\"win\":\"Report {} - Editor\"}}\n", t, i / 50000);
            if (i % 97 == 0) {
                buf += fmt::format("{{\"t\":{},\"type\":\"mousedown\",\"x\":{},\"y\":{}}}\n", t, x, y);
                buf += fmt::format("{{\"t\":{},\"type\":\"target\",\"uin\":\"Save\",\"uir\":\"push button\",\"win\":\"Editor\",\"uia\":true,\"ct\":50000}}\n", t);
            } else if (i % 11 == 0) {
                buf += fmt::format("{{\"t\":{},\"type\":\"keydown\",\"x\":{},\"y\":{},\"key_class\":0,\"key\":30}}\n", t, x, y);
            } else {
                buf += fmt::format("{{\"t\":{},\"type\":\"move\",\"x\":{},\"y\":{}}}\n", t, x, y);
            }
            if (buf.size() > (1 << 20)) {
                out << buf;
                bytes += buf.size();
                buf.clear();
            }
        }
        out << buf;
        bytes += buf.size();
    }
    const double mb = static_cast<double>(bytes) / 1e6;

    auto t_raw = Clock::now();
    std::size_t lines = 0;
    for (const auto& p : velkaro::daily::list_day_input_files(day)) {
        std::ifstream in(p, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t pos = 0; pos < text.size();) {
            auto nl = text.find('\n', pos);
            ++lines;
            pos = nl == std::string::npos ? text.size() : nl + 1;
        }
    }
    double raw_s = std::chrono::duration<double>(Clock::now() - t_raw).count();

    auto t_load = Clock::now();
    auto events = velkaro::daily::load_day_events(root, "2026-03-16");
    double load_s = std::chrono::duration<double>(Clock::now() - t_load).count();
    if (!events) {
        std::fprintf(stderr, "load failed: %s\n", events.error().message.c_str());
        return 1;
    }
    auto t_beats = Clock::now();
    auto beats = velkaro::daily::build_daily_beats(*events);
    double beats_ms = std::chrono::duration<double, std::milli>(Clock::now() - t_beats).count();
    auto t_steps = Clock::now();
    auto steps = velkaro::daily::build_action_steps(*events);
    double steps_ms = std::chrono::duration<double, std::milli>(Clock::now() - t_steps).count();
    std::error_code ec;
    fs::remove_all(root, ec);
    std::printf("day_mb: %.1f\n", mb);
    std::printf("lines: %zu\n", lines);
    std::printf("events: %zu\n", events->size());
    std::printf("raw_split_mb_s: %.1f\n", mb / raw_s);
    std::printf("load_mb_s: %.1f\n", mb / load_s);
    std::printf("beats: %zu\n", beats.size());
    std::printf("steps: %zu\n", steps.size());
    std::printf("beats_ms: %.1f\n", beats_ms);
    std::printf("steps_ms: %.1f\n", steps_ms);
    std::printf("load_vs_raw: %.3f\n", raw_s / load_s);
    return 0;
}
