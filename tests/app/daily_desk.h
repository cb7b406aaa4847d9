// The daily window's journeys shared by the tests of the real program: the window
// ready for its shortcuts, the day browser from the radial menu, the all-day recording
// started and stopped there, work in the home window meanwhile, and pointer drags.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "page_program.h"

namespace velkaro::test {

template <class Base>
class DailyDesk : public Base {
protected:
    using Base::Base;

    // The page is drawn and hears the shortcuts' events (a key pressed before that is lost).
    bool daily_ready() {
        return this->wait_page("daily", "document.querySelector('.dm-root')?.dataset.listening === '1'", 60s);
    }
    std::string daily_mode() {
        const Result<Json> v = this->eval("daily", "document.querySelector('.dm-root').dataset.mode");
        return v && v->is_string() ? v->get<std::string>() : "?";
    }
    // The day browser opened from the radial menu, the menu called up with the pointer at
    // (x, y) on the screen.
    void open_browser_from_the_menu_at(int x, int y) {
        this->xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        this->xdotool({"key", "alt+q"});
        // Clicked once the window takes the pointer (before, the click goes to what lies below).
        ASSERT_TRUE(this->wait_page("daily", "!!document.querySelector('[data-ui-id=\"daily.radial.browser\"]') && "
                                       "document.querySelector('.dm-root').dataset.surface === 'whole'", 10s));
        this->click("daily", "[data-ui-id=\"daily.radial.browser\"]");
    }
    // The browser closed, some work in the home window while the day records: clicks and
    // typed keys.
    void work_in_the_home_window() {
        this->click("daily", "[data-ui-id=\"daily.browser.close\"]");
        ASSERT_TRUE(this->wait_page("daily", "document.querySelector('.dm-root').dataset.mode === 'idle'", 10s));
        const std::optional<NativeWindow> home = this->page_rect("settings");
        ASSERT_TRUE(home);
        for (int i = 0; i < 12; ++i) {
            this->xdotool({"mousemove", "--sync", std::to_string(home->x + 80 + i * 23), std::to_string(home->y + 120 + i * 17)});
            if (i % 3 == 0) this->xdotool({"click", "1"});
            this->xdotool({"type", "--delay", "60", "notes"});
            std::this_thread::sleep_for(600ms);
        }
    }
    // The program started and the day recording from the day browser the radial menu opens
    // over the daily window (`origin`, where that window is); the day is later stopped there
    // too.
    void start_the_program_and_the_day(NativeWindow& origin) {
        this->start_program();
        ASSERT_TRUE(daily_ready());
        ASSERT_NO_FATAL_FAILURE(start_the_day(origin));
    }
    void start_the_day(NativeWindow& origin) {
        const std::optional<NativeWindow> daily = this->page_rect("daily");
        ASSERT_TRUE(daily);
        origin = *daily;
        ASSERT_NO_FATAL_FAILURE(open_browser_from_the_menu_at(origin.x + 640, origin.y + 500));
        ASSERT_TRUE(this->wait_page("daily", "!!document.querySelector('[data-ui-id=\"daily.rec.toggle\"]')", 10s));
        this->click("daily", "[data-ui-id=\"daily.rec.toggle\"]");
        ASSERT_TRUE(this->wait_page("daily", "!!document.querySelector('.dm-dot.on')", 30s))
            << this->eval("daily", "document.querySelector('.dm-rec').textContent").value_or(Json()).dump();
    }
    void stop_the_day(const NativeWindow& origin) {
        ASSERT_NO_FATAL_FAILURE(open_browser_from_the_menu_at(origin.x + 600, origin.y + 460));
        ASSERT_TRUE(this->wait_page("daily", "!!document.querySelector('.dm-dot.on')", 10s));
        this->click("daily", "[data-ui-id=\"daily.rec.toggle\"]");
        ASSERT_TRUE(this->wait_page("daily", "!document.querySelector('.dm-dot.on')", 60s));
    }
    void drag(int x0, int y0, int x1, int y1, int steps = 12) {
        this->xdotool({"mousemove", "--sync", std::to_string(x0), std::to_string(y0), "mousedown", "1"});
        for (int i = 1; i <= steps; ++i) {
            const int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps + (i % 2 ? 6 : -6) * (y1 == y0);
            this->xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        }
        this->xdotool({"mouseup", "1"});
    }
};

}  // namespace velkaro::test
