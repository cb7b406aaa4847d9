// Shared set-up of the settings tests: a private data folder, an AppState, a headless
// shell whose event loop runs on its own thread, and the module's commands registered.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "kernel/app.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "platform/headless_shell.h"
#include "settings/settings_commands.h"
#include "support/log_capture.h"
#include "util/json.h"
#include "util/log.h"
#include "util/temp_name.h"

namespace velkaro::settings::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path fresh_dir(const std::string& name) {
    const char* base = std::getenv("VELKARO_TEST_TMP");
    auto root = base ? fs::path(base) : fs::temp_directory_path();
    auto dir = root / temp_file_name("settings_" + name);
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

using velkaro::test::LogCapture;

// The program's pieces for one test.
struct App {
    explicit App(const std::string& name, Json settings = Json::object())
        : dir(fresh_dir(name)), state(dir / "settings.json", dir, std::move(settings)) {
        static std::once_flag once;
        std::call_once(once, [] { register_settings_commands(); });
        shell.set_ipc_handler([](platform::IpcCall call) { return app::invoke_dispatch(std::move(call)); });
        loop = std::thread([this] { shell.run_event_loop(); });
        std::promise<void> started;
        shell.post_to_ui([&] { started.set_value(); });
        started.get_future().wait();
        app::install_app(app::AppHandle{&shell, &state});
    }
    ~App() {
        app::install_app({});
        shell.stop_page_bridge();
        shell.request_exit(0);
        if (loop.joinable()) loop.join();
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
        auto p = std::make_shared<std::promise<Result<Json>>>();
        auto f = p->get_future();
        shell.invoke(window, cmd, std::move(args), [p](Result<Json> r) { p->set_value(std::move(r)); });
        if (f.wait_for(wait) != std::future_status::ready) return fail_text("no reply");
        return f.get();
    }

    std::vector<Json> events(const std::string& window, const std::string& name) {
        std::vector<Json> out;
        for (auto& e : shell.events_received(window))
            if (e.event == name) out.push_back(e.payload);
        return out;
    }

    fs::path dir;
    app::AppState state;
    platform::HeadlessShell shell;
    std::thread loop;
};

}  // namespace velkaro::settings::test
