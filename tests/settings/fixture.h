// Shared set-up of the settings tests: a private data folder, an AppState, a headless
// shell whose event loop runs on its own thread, and the module's commands registered.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "settings/settings_commands.h"
#include "support/headless_app.h"
#include "support/log_capture.h"
#include "util/json.h"
#include "util/log.h"

namespace velkaro::settings::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path fresh_dir(const std::string& name) { return velkaro::test::fresh_test_dir("settings_" + name); }
inline std::string slurp(const fs::path& p) { return velkaro::test::read_all(p); }
inline void spit(const fs::path& p, std::string_view text) { velkaro::test::write_all(p, text); }

using velkaro::test::LogCapture;

// The program's pieces for one test.
struct App : velkaro::test::HeadlessApp {
    explicit App(const std::string& name, Json settings = Json::object()) : HeadlessApp(fresh_dir(name), std::move(settings)) {
        static std::once_flag once;
        std::call_once(once, [] { register_settings_commands(); });
    }
    app::AppHandle handle() { return {&shell, &state}; }

    void open_window(const std::string& label) {
        platform::WindowOptions o;
        o.label = label;
        o.url = "index.html#/" + label;
        ASSERT_TRUE(shell.create_window(o).has_value()) << label;
    }

    // One call as the page of `window` makes it.
    Result<Json> call(const std::string& cmd, Json args = Json::object(), const std::string& window = "settings",
                      std::chrono::seconds wait = 20s) {
        return call_in(window, cmd, std::move(args), wait);
    }

    std::vector<Json> events(const std::string& window, const std::string& name) { return events_in(window, name); }
};

}  // namespace velkaro::settings::test
