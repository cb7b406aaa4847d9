// Camera benchmark: the camera path of a synthetic one-hour recording (about 200,000
// input events, 60 path frames per second) in every camera mode, plus the speed of
// reading the input log. Prints "<mode>_ms: X" per mode, then for the log read the parse
// alone, a copy of the parsed list and the making of a blank list of as many records (the
// floor), and "log_read_mb_s: X" last. Stops when the log read back differs.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <random>

#include "camera/camera.h"
#include "camera/deadzone.h"
#include "input/input_log_reader.h"
#include "util/log.h"
#include "util/temp_name.h"

using namespace velkaro;

namespace {

// A deterministic hour of desktop work: cursor glides between targets, clicks, typing
// bursts with a caret box, drags, scrolling and pauses. Every event carries the live
// dead-zone camera point, as the recorder writes it when that camera is on.
MouseLog synthetic_hour() {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> X(0, 1919), Y(0, 1079), pause(30, 250), keys(5, 60);
    MouseLog log;
    log.reserve(210000);
    DeadzoneCamera cam = DeadzoneCamera::from_config({true, 2.5, 1920, 1080});
    std::uint64_t t = 0;
    int x = 960, y = 540;
    auto push = [&](const char* type) {
        MouseEvent e;
        e.t = t;
        e.x = x;
        e.y = y;
        e.type = type;
        e.cursor = "default";
        auto [cx, cy] = cam.update(x, y);
        e.cam_x = cx;
        e.cam_y = cy;
        log.push_back(std::move(e));
    };
    const std::uint64_t hour = 3600 * 1000;
    while (t < hour && log.size() < 200000) {
        const int tx = X(rng), ty = Y(rng);
        const int steps = 20 + int(rng() % 60);
        for (int s = 1; s <= steps; ++s) {
            t += 16 + rng() % 3;
            x = x + (tx - x) * s / steps;
            y = y + (ty - y) * s / steps;
            push("move");
        }
        switch (rng() % 6) {
            case 0:
            case 1:
                push("click");
                push("mousedown");
                t += 80;
                push("mouseup");
                break;
            case 2: {
                push("click");
                const int n = keys(rng);
                for (int k = 0; k < n; ++k) {
                    t += 60 + rng() % 60;
                    push("keydown");
                    auto& e = log.back();
                    e.fx = x + k * 8;
                    e.fy = y;
                    e.fw = 2;
                    e.fh = 20;
                    if (rng() % 15 == 0) e.key_class = 5;
                }
                break;
            }
            case 3: {
                push("mousedown");
                for (int s = 0; s < 30; ++s) {
                    t += 16;
                    x = std::min(1919, x + 5);
                    push("drag");
                }
                push("mouseup");
                break;
            }
            case 4:
                for (int s = 0; s < 10; ++s) {
                    t += 30;
                    push("scroll");
                }
                break;
            default:
                break;
        }
        // A resting hand still nudges the pointer now and then.
        const std::uint64_t rest_end = t + pause(rng) * 8;
        while (t + 16 < rest_end) {
            t += 16;
            x = std::clamp(x + int(rng() % 5) - 2, 0, 1919);
            push("move");
        }
        t = rest_end;
    }
    return log;
}

template <typename F>
double time_ms(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    set_log_console(LogConsole::None);
    const MouseLog log = synthetic_hour();
    const std::uint64_t duration_ms = 3600 * 1000;
    std::fprintf(stderr, "events: %zu, frames: %llu\n", log.size(), (unsigned long long)frame_count_for(duration_ms, 60));

    std::size_t sink = 0;
    const double smart = time_ms([&] { sink += compute_smart_zoom_path(log, 1920, 1080, 1920, 1080, 60, duration_ms, {}).size(); });
    const double portrait = time_ms([&] { sink += compute_smart_zoom_path(log, 1920, 1080, 1080, 1920, 60, duration_ms, {}).size(); });
    const double click_pan = time_ms([&] { sink += compute_click_pan_path(log, 1920, 1080, 1920, 1080, 60, duration_ms, 2.1).size(); });
    const double deadzone = time_ms([&] {
        auto v = derive_deadzone_view(1920, 1080, 16.0 / 9.0, 2.5);
        sink += compute_deadzone_path(log, 1920, 1080, v.view_w, v.view_h, 60, duration_ms * 60 / 1000, v.zoom).size();
    });
    const double game = time_ms([&] { sink += compute_game_camera_path(log, 1920, 1080, 1080, 1920, 60, duration_ms, true, GameFillMode::Search).size(); });
    double overrides = 0;
    {
        auto path = compute_click_pan_path(log, 1920, 1080, 1920, 1080, 60, duration_ms, 2.1);
        std::vector<OverrideKeyframe> kf;
        for (int i = 0; i < 100; ++i) kf.push_back({i * 36.0, 1.0 + (i % 3) * 0.5, 0.5, 0.5});
        overrides = time_ms([&] { apply_camera_overrides(path, kf, 1920, 1080); });
        sink += path.size();
    }

    // Log reading: the file as the recorder writes it, loaded through the cache-less path.
    const auto text = mouse_log_to_json(log).dump();
    const auto file = std::filesystem::temp_directory_path() / temp_file_name("bench_camera", "_mouse.json");
    std::ofstream(file, std::ios::binary) << text;
    double best = 1e18;
    for (int round = 0; round < 3; ++round) {
        // Touch the file so every round is a cache miss.
        std::ofstream(file, std::ios::binary | std::ios::app).flush();
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(round + 1));
        const double ms = time_ms([&] { sink += input::load_input_log(file.string())->size(); });
        best = std::min(best, ms);
    }
    std::filesystem::remove(file);
    const double mb = double(text.size()) / 1048576.0;
    // Where the read goes: the parse alone, and the copy the one-entry cache keeps.
    double parse_best = 1e18, copy_best = 1e18;
    bool same = false;
    for (int round = 0; round < 3; ++round) {
        Result<MouseLog> parsed;
        parse_best = std::min(parse_best, time_ms([&] { parsed = input::parse_input_log_strict(text); }));
        same = parsed && *parsed == log;
        if (!same) break;
        copy_best = std::min(copy_best, time_ms([&] { sink += MouseLog(*parsed).size(); }));
    }
    // The floor under any reader: making (and freeing) the list of blank records alone.
    double blank_best = 1e18;
    for (int round = 0; round < 3; ++round) {
        blank_best = std::min(blank_best, time_ms([&] {
            MouseLog blank;
            blank.reserve(text.size() / 90 + 1);
            blank.resize(log.size());
            sink += blank.size();
        }));
    }
    std::fprintf(stderr, "blank list: %zu events of %zu bytes\n", log.size(), sizeof(MouseEvent));
    if (!same) {
        std::fprintf(stderr, "the log read back differs from the log written\n");
        return 1;
    }

    std::printf("smart_zoom_ms: %.1f\n", smart);
    std::printf("smart_zoom_portrait_ms: %.1f\n", portrait);
    std::printf("click_pan_ms: %.1f\n", click_pan);
    std::printf("deadzone_ms: %.1f\n", deadzone);
    std::printf("game_camera_ms: %.1f\n", game);
    std::printf("overrides_ms: %.1f\n", overrides);
    std::fprintf(stderr, "log: %.1f MB, best read %.1f ms (checksum %zu)\n", mb, best, sink);
    std::printf("log_parse_ms: %.1f\n", parse_best);
    std::printf("log_copy_ms: %.1f\n", copy_best);
    std::printf("log_blank_list_ms: %.1f\n", blank_best);
    std::printf("log_read_mb_s: %.1f\n", mb / (best / 1000.0));
    return 0;
}
