// Surviving the loss of the X display: the I/O error handler, the rescue that ends the
// program cleanly, and the flags of a lost display.
#include "platform/display_loss.h"


#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <unistd.h>

#include "util/log.h"

#include <X11/Xlib.h>

namespace velkaro::platform {
namespace {

struct LossState {
    std::mutex mutex;
    std::function<void()> rescue;
    std::unordered_set<Display*> survivors;
};

LossState& state() {
    static LossState* s = new LossState();  // never destroyed: the handler may run during exit
    return *s;
}

std::atomic<bool> g_lost{false};
std::atomic<int> g_exit_code{kDisplayLostExitCode};

void end_process() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::_Exit(g_exit_code.load());
}

void start_rescue() {
    std::function<void()> rescue;
    {
        std::lock_guard lock(state().mutex);
        rescue = state().rescue;
    }
    // The deadline first: a rescue step that waits for a thread stopped in the handler
    // must not keep the process alive.
    std::thread([] {
        std::this_thread::sleep_for(kDisplayLostDeadline);
        log_for("platform")->error("[Display] the rescue did not finish within {}s; ending now",
                                   kDisplayLostDeadline.count());
        end_process();
    }).detach();
    std::thread([rescue = std::move(rescue)] {
        try {
            if (rescue) rescue();
        } catch (...) {
        }
        end_process();
    }).detach();
}

int on_io_error(Display* dpy) {
    if (!g_lost.exchange(true)) {
        log_for("platform")->critical("[Display] the connection to the X display was lost");
        start_rescue();
    }
    bool survives = false;
    {
        std::lock_guard lock(state().mutex);
        survives = state().survivors.contains(dpy);
    }
    // Xlib ends the process when this returns, unless the connection has the exit handler
    // that survive_display_loss set; the other threads wait here for the rescue's end.
    if (survives) return 0;
    for (;;) ::pause();
}

void stay_alive(Display*, void*) {}

}  // namespace

void install_display_loss_handler(std::function<void()> rescue) {
    {
        std::lock_guard lock(state().mutex);
        state().rescue = std::move(rescue);
    }
    reinstall_display_loss_handler();
}

void reinstall_display_loss_handler() { XSetIOErrorHandler(&on_io_error); }

void survive_display_loss(void* display) {
    if (display == nullptr) return;
    auto* dpy = static_cast<Display*>(display);
    {
        std::lock_guard lock(state().mutex);
        state().survivors.insert(dpy);
    }
    XSetIOErrorExitHandler(dpy, &stay_alive, nullptr);
}

void forget_display(void* display) {
    std::lock_guard lock(state().mutex);
    state().survivors.erase(static_cast<Display*>(display));
}

void close_display(void* display) {
    if (display == nullptr) return;
    // A dead connection is left as it is: closing it talks to the server, and the
    // process ends soon anyway.
    if (display_lost()) return;
    forget_display(display);
    XCloseDisplay(static_cast<Display*>(display));
}

bool display_lost() { return g_lost.load(); }

void set_display_lost_exit_code(int code) { g_exit_code.store(code); }

}  // namespace velkaro::platform
