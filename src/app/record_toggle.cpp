// Routing the record toggle to the background window, or to the daily window in daily
// mode.
#include "app/record_toggle.h"

#include <chrono>
#include <thread>

#include "kernel/events.h"
#include "util/log.h"

namespace velkaro::app {
namespace {

void emit_toggle(AppHandle app, bool with_log) {
    if (!app.shell) return;
    if (app.shell->window("background")) {
        (void)emit_event(*app.shell, "toggle-screen-record", nullptr, std::string("background"));
        if (with_log) log_for("app")->info("[Record] toggle → background window");
    }
    if (app.shell->window("daily")) {
        (void)emit_event(*app.shell, "toggle-screen-record", nullptr, std::string("daily"));
    }
}

}  // namespace

void route_record_toggle(AppHandle app) { emit_toggle(app, true); }

void route_record_toggle_delayed(AppHandle app) {
    std::thread([app] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        emit_toggle(app, false);
    }).detach();
}

void request_record_toggle(AppHandle app) {
    if (!app.shell) return;
    const auto labels = app.shell->window_labels();
    std::string list;
    for (const auto& l : labels) list += (list.empty() ? "" : ", ") + ("\"" + l + "\"");
    log_for("app")->info("[toggle_recording] Called! Active windows: [{}]", list);
    if (app.shell->window("background")) {
        (void)emit_event(*app.shell, "toggle-screen-record", nullptr, std::string("background"));
        log_for("app")->info("[toggle_recording] Emitted to background window");
    } else {
        log_for("app")->warn("[toggle_recording] background window NOT found!");
    }
    if (app.shell->window("daily")) (void)emit_event(*app.shell, "toggle-screen-record", nullptr, std::string("daily"));
}

}  // namespace velkaro::app
