// The application's windows without a desktop: a headless shell running its event loop on
// a thread of its own, and the settings in a fresh folder of the test.
#pragma once

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "kernel/app.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "platform/headless_shell.h"
#include "test_support.h"
#include "util/json.h"

namespace velkaro::test {

struct HeadlessDesk {
    // Whether pages' calls reach the command dispatch.
    enum class Ipc { none, dispatch };

    std::filesystem::path dir;
    app::AppState state;
    platform::HeadlessShell shell;
    std::thread loop;

    explicit HeadlessDesk(const std::string& name, Json settings = Json::object(), Ipc ipc = Ipc::none)
        : dir(fresh_dir(name)), state(dir / "settings.json", dir, std::move(settings)) {
        if (ipc == Ipc::dispatch)
            shell.set_ipc_handler([](platform::IpcCall call) { return app::invoke_dispatch(std::move(call)); });
        loop = std::thread([this] { shell.run_event_loop(); });
        std::promise<void> started;
        shell.post_to_ui([&] { started.set_value(); });
        started.get_future().wait();
    }
    HeadlessDesk(const HeadlessDesk&) = delete;
    HeadlessDesk& operator=(const HeadlessDesk&) = delete;
    ~HeadlessDesk() { stop(); }

    // Ends the event loop and waits for its thread; later calls do nothing.
    void stop() {
        if (!loop.joinable()) return;
        shell.request_exit(0);
        loop.join();
    }
    app::AppHandle app() { return {&shell, &state}; }
};

}  // namespace velkaro::test
