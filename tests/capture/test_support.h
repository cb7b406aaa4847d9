// Small fixtures of the capture tests: a private temp folder, and an X client that puts
// a solid-coloured window on the test display.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "../input/x_test_support.h"

namespace velkaro::capture::test {

inline std::filesystem::path make_temp_dir(const std::string& tag) {
    const char* base = std::getenv("VELKARO_TEST_TMP");
    std::filesystem::path root = base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    std::random_device rd;
    auto dir = root / ("capture_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    return dir;
}

struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& tag) : path(make_temp_dir(tag)) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Each test process draws on an X server of its own (ctest runs the tests side by side,
// and one test's windows would stand in another's grabs).
#define VELKARO_NEED_DISPLAY()                                                        \
    do {                                                                              \
        if (!::input_test::have_display()) GTEST_SKIP() << "DISPLAY is not set";      \
    } while (0)

// An override-redirect window (no window manager moves it) filled with one colour
// (0xRRGGBB), drawn by a connection of its own. `before_map` is told the window's id
// before it shows.
struct SolidWindow {
    void* dpy = nullptr;
    unsigned long win = 0;
    SolidWindow(int x, int y, unsigned w, unsigned h, unsigned long rgb,
                const std::function<void(unsigned long)>& before_map = {});
    ~SolidWindow();
    void fill(unsigned long rgb);
    void move(int x, int y);
};

// An override-redirect window repainted by a thread of its own until the object ends: the
// thread calls `step(window, k)` for k = 0, 1, 2, …, which paints through `paint` (and may
// wait). It shows `rgb` (0xRRGGBB) until the first paint.
struct RepaintedWindow {
    void* dpy = nullptr;
    unsigned long win = 0;
    RepaintedWindow(int x, int y, unsigned w, unsigned h, unsigned long rgb,
                    std::function<void(RepaintedWindow&, unsigned long)> step);
    ~RepaintedWindow();
    RepaintedWindow(const RepaintedWindow&) = delete;
    RepaintedWindow& operator=(const RepaintedWindow&) = delete;
    // The whole window in `rgb`, on the screen once this returns.
    void paint(unsigned long rgb);

private:
    std::atomic<bool> run_{true};
    std::thread painter_;
};

}  // namespace velkaro::capture::test
