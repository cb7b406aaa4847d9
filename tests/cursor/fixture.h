// Shared set-up of the cursor tests: a private data folder (also the stand-in system
// cursor state's folder), an AppState, a headless shell whose event loop runs on its own
// thread, and the cursor commands registered.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cursor/cursor_commands.h"
#include "support/headless_app.h"
#include "util/json.h"

namespace velkaro::cursor::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path fresh_dir(const std::string& name) { return velkaro::test::fresh_test_dir("cursor_" + name); }
inline std::string slurp(const fs::path& p) { return velkaro::test::read_all(p); }
inline void spit(const fs::path& p, std::string_view text) { velkaro::test::write_all(p, text); }

inline fs::path testdata(const std::string& name) { return fs::path("/work/shared/testdata/cursors") / name; }

struct App : velkaro::test::HeadlessApp {
    explicit App(const std::string& name, Json settings = Json::object()) : HeadlessApp(fresh_dir(name), std::move(settings)) {
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        static std::once_flag once;
        std::call_once(once, [] { ASSERT_TRUE(register_cursor_commands().has_value()); });
        app::set_command_app(&shell, &state);
        platform::WindowOptions o;
        o.label = "cursor";
        o.url = "index.html#/cursor";
        (void)shell.create_window(o);
    }
    ~App() { app::set_command_app(nullptr, nullptr); }

    Result<Json> call(const std::string& cmd, Json args = Json::object(), std::chrono::seconds wait = 60s) {
        return call_in("cursor", cmd, std::move(args), wait);
    }
    Result<Json> call_payload(const std::string& cmd, Json payload) { return call(cmd, Json{{"payload", std::move(payload)}}); }

    std::vector<Json> events(const std::string& name) { return events_in("cursor", name); }

    fs::path cursors() const { return dir / "cursors"; }
};

}  // namespace velkaro::cursor::test
