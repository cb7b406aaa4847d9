// Shared set-up of the cursor tests: a private data folder (also the stand-in system
// cursor state's folder), an AppState, a headless shell whose event loop runs on its own
// thread, and the cursor commands registered.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cursor/cursor_commands.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "platform/headless_shell.h"
#include "util/json.h"
#include "util/temp_name.h"

namespace velkaro::cursor::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path fresh_dir(const std::string& name) {
    const char* base = std::getenv("VELKARO_TEST_TMP");
    auto root = base ? fs::path(base) : fs::temp_directory_path();
    auto dir = root / temp_file_name("cursor_" + name);
    fs::create_directories(dir);
    return dir;
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void spit(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

inline fs::path testdata(const std::string& name) { return fs::path("/work/shared/testdata/cursors") / name; }

struct App {
    explicit App(const std::string& name, Json settings = Json::object())
        : dir(fresh_dir(name)), state(dir / "settings.json", dir, std::move(settings)) {
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        static std::once_flag once;
        std::call_once(once, [] { ASSERT_TRUE(register_cursor_commands().has_value()); });
        shell.set_ipc_handler([](platform::IpcCall call) { return app::invoke_dispatch(std::move(call)); });
        loop = std::thread([this] { shell.run_event_loop(); });
        std::promise<void> started;
        shell.post_to_ui([&] { started.set_value(); });
        started.get_future().wait();
        app::install_app(app::AppHandle{&shell, &state});
        app::set_command_app(&shell, &state);
        platform::WindowOptions o;
        o.label = "cursor";
        o.url = "index.html#/cursor";
        (void)shell.create_window(o);
    }
    ~App() {
        app::install_app({});
        app::set_command_app(nullptr, nullptr);
        shell.request_exit(0);
        if (loop.joinable()) loop.join();
    }

    Result<Json> call(const std::string& cmd, Json args = Json::object(), std::chrono::seconds wait = 60s) {
        auto p = std::make_shared<std::promise<Result<Json>>>();
        auto f = p->get_future();
        shell.invoke("cursor", cmd, std::move(args), [p](Result<Json> r) { p->set_value(std::move(r)); });
        if (f.wait_for(wait) != std::future_status::ready) return fail_text("no reply");
        return f.get();
    }
    Result<Json> call_payload(const std::string& cmd, Json payload) { return call(cmd, Json{{"payload", std::move(payload)}}); }

    std::vector<Json> events(const std::string& name) {
        std::vector<Json> out;
        for (auto& e : shell.events_received("cursor"))
            if (e.event == name) out.push_back(e.payload);
        return out;
    }

    fs::path cursors() const { return dir / "cursors"; }

    fs::path dir;
    app::AppState state;
    platform::HeadlessShell shell;
    std::thread loop;
};

}  // namespace velkaro::cursor::test
