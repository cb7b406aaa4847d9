// The export tests' application: a headless shell on its own UI thread with a "main"
// window, the shell's services installed, the export commands registered, and calls made
// as that window's page makes them.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "app/setup.h"
#include "export/workflow/export_commands.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "platform/headless_shell.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::exporting::testing {

using namespace std::chrono_literals;

struct ExportHarness {
    // Never freed: threads the shell starts for a window (the editor's blank-page
    // watchdog) may still look at it after the test ends.
    platform::HeadlessShell& shell = *new platform::HeadlessShell;
    std::thread loop;
    ExportHarness() {
        loop = std::thread([this] { shell.run_event_loop(); });
        std::promise<void> started;
        shell.post_to_ui([&] { started.set_value(); });
        started.get_future().wait();
        platform::WindowOptions w;
        w.label = "main";
        w.url = "index.html#/main";
        EXPECT_TRUE(shell.create_window(w));
        app::set_event_shell(&shell);
        app::set_command_app(&shell, nullptr);
        app::install_shell_services();  // the real editor windows
        // One registration per test program (another file's harness may have made it).
        static bool registered = [] {
            return app::is_command_registered("zoom_export_selected") || register_export_commands().has_value();
        }();
        EXPECT_TRUE(registered);
    }
    ~ExportHarness() {
        app::set_event_shell(nullptr);
        shell.request_exit(0);
        loop.join();
    }
    Result<Json> call(const std::string& cmd, Json args) {
        auto p = std::make_shared<std::promise<Result<Json>>>();
        auto f = p->get_future();
        app::invoke_dispatch(platform::IpcCall{"main", cmd, std::move(args), [p](Result<Json> r) { p->set_value(std::move(r)); }});
        if (f.wait_for(10s) != std::future_status::ready) return fail("no reply to {}", cmd);
        return f.get();
    }
    // Makes `video` the pending recording and starts zoom_export_selected with `args`: true
    // once the export runs (the test failed with the reply otherwise).
    bool start_export(const std::filesystem::path& video, Json args) {
        auto pending = call("set_pending_export", {{"videoPath", video.string()}});
        EXPECT_TRUE(pending) << pending.error().message;
        if (!pending) return false;
        // The finished film is not shown in a file manager unless the case asks.
        if (!args.contains("reveal")) args["reveal"] = false;
        auto reply = call("zoom_export_selected", std::move(args));
        const bool started = reply && (*reply)["success"].get<bool>();
        EXPECT_TRUE(started) << (reply ? reply->dump() : reply.error().message);
        return started;
    }
    // Exports `video` with `args` to its end: the finished film, or nothing when the export
    // did not start or did not complete (the test failed with how it ended).
    std::optional<std::filesystem::path> export_film(const std::filesystem::path& video, Json args,
                                                     std::chrono::seconds limit = 90s) {
        if (!start_export(video, std::move(args))) return std::nullopt;
        auto [event, payload] = wait_end(limit);
        if (event != "export-completed" || !payload.is_string()) {
            ADD_FAILURE() << event << ": " << payload.dump();
            return std::nullopt;
        }
        return std::filesystem::path(payload.get<std::string>());
    }
    // Waits up to `limit` for an "export-progress" at the step `step_info`; false when the
    // export ended first or the time ran out.
    bool wait_step(const std::string& step_info, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            for (auto& e : shell.events_received("main"))
                if (e.event == "export-progress" && e.payload["stepInfo"] == step_info) return true;
            if (count("export-completed") + count("export-failed") > 0) return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Waits for "export-completed" or "export-failed"; returns (event, payload).
    std::pair<std::string, Json> wait_end(std::chrono::seconds limit = 90s) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            for (auto& e : shell.events_received("main"))
                if (e.event == "export-completed" || e.event == "export-failed") return {e.event, e.payload};
            std::this_thread::sleep_for(50ms);
        }
        return {"timeout", nullptr};
    }
    int count(const std::string& name) {
        int n = 0;
        for (auto& e : shell.events_received("main")) n += e.event == name;
        return n;
    }
};

}  // namespace velkaro::exporting::testing
