// The program's pieces for one test of a module's commands: a private data folder, an
// AppState on it, and a headless shell whose event loop runs on its own thread, with the
// pages' calls dispatched to the registered commands and the app installed for them.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kernel/app.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "platform/headless_shell.h"
#include "util/json.h"
#include "util/result.h"
#include "util/temp_name.h"

namespace velkaro::test {

// A new empty folder under VELKARO_TEST_TMP (the system temporary folder without it),
// named after `name`.
inline std::filesystem::path fresh_test_dir(const std::string& name) {
    const char* base = std::getenv("VELKARO_TEST_TMP");
    auto root = base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    auto dir = root / temp_file_name(name);
    std::filesystem::create_directories(dir);
    return dir;
}

// The whole file, as bytes.
inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes `text` to `p`, making its folder first.
inline void write_all(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

struct HeadlessApp {
    // `dir`: the data folder; the settings document is its "settings.json".
    HeadlessApp(std::filesystem::path data_dir, Json settings)
        : dir(std::move(data_dir)), state(dir / "settings.json", dir, std::move(settings)) {
        shell.set_ipc_handler([](platform::IpcCall call) { return app::invoke_dispatch(std::move(call)); });
        loop = std::thread([this] { shell.run_event_loop(); });
        std::promise<void> started;
        shell.post_to_ui([&] { started.set_value(); });
        started.get_future().wait();
        app::install_app(app::AppHandle{&shell, &state});
    }
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;
    ~HeadlessApp() {
        app::install_app({});
        shell.stop_page_bridge();
        shell.request_exit(0);
        if (loop.joinable()) loop.join();
    }

    // One call as the page of `window` makes it; "no reply" after `wait`.
    Result<Json> call_in(const std::string& window, const std::string& cmd, Json args, std::chrono::seconds wait) {
        auto p = std::make_shared<std::promise<Result<Json>>>();
        auto f = p->get_future();
        shell.invoke(window, cmd, std::move(args), [p](Result<Json> r) { p->set_value(std::move(r)); });
        if (f.wait_for(wait) != std::future_status::ready) return fail_text("no reply");
        return f.get();
    }

    // The payloads of the events `name` sent to `window`, oldest first.
    std::vector<Json> events_in(const std::string& window, const std::string& name) {
        std::vector<Json> out;
        for (auto& e : shell.events_received(window))
            if (e.event == name) out.push_back(e.payload);
        return out;
    }

    std::filesystem::path dir;
    app::AppState state;
    platform::HeadlessShell shell;
    std::thread loop;
};

}  // namespace velkaro::test
