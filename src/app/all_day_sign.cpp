// The all-day recording's sign window: made when the day starts recording on a desktop
// without a tray, destroyed when it stops.
#include "app/all_day_sign.h"

#include "platform/display_affinity.h"
#include "settings/daily_window.h"
#include "util/log.h"

namespace velkaro::app {
namespace {

auto sign_log() { return log_for("app"); }

constexpr int kWidth = 176, kHeight = 28, kMargin = 12;

}  // namespace

platform::WindowOptions all_day_sign_options(std::pair<int, int> screen) {
    auto o = platform::overlay_window_options(kAllDaySignLabel, "index.html#/all-day-sign", kAllDaySignTitle, kWidth, kHeight);
    // Opaque: a see-through window shows black where it draws nothing on a plain desktop.
    o.transparent = false;
    o.always_on_top = true;
    o.ignore_cursor_events = true;
    // The bottom right corner, where a tray would be: the top right holds the close buttons
    // of windows placed or maximised there.
    o.x = std::max(0, screen.first - kWidth - kMargin);
    o.y = std::max(0, screen.second - kHeight - kMargin);
    return o;
}

void follow_all_day_sign(AppHandle app, bool all_day, bool tray_shown) {
    if (!app.shell) return;
    const bool want = all_day && !tray_shown;
    const bool shown = app.shell->window(kAllDaySignLabel).has_value();
    if (want == shown) return;
    if (want) {
        // Left out of the captures before it first shows (by its title, as the program's
        // captures look the windows up).
        platform::standin_register_window(kAllDaySignTitle, true);
        (void)platform::set_window_capture_excluded(kAllDaySignTitle, true);
        if (auto r = app.shell->create_window(all_day_sign_options(settings::primary_screen_logical_size())); !r) {
            sign_log()->warn("[DailyMode] all-day sign not shown: {}", r.error().message);
            platform::standin_register_window(kAllDaySignTitle, false);
            return;
        }
        sign_log()->info("[DailyMode] all-day sign shown (no tray on this desktop)");
    } else {
        (void)app.shell->destroy_window(kAllDaySignLabel);
        platform::standin_register_window(kAllDaySignTitle, false);
        sign_log()->info("[DailyMode] all-day sign taken away");
    }
}

}  // namespace velkaro::app
