// Whether the user is present: the X idle time and the screen saver's state.
#include "platform/user_presence.h"
#include "platform/display_loss.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "platform/screen_capture.h"

namespace velkaro::platform {
namespace {

struct ThreadDisplay {
    Display* display = nullptr;
    bool tried = false;
    bool has_extension = false;
    ~ThreadDisplay() {
        if (display) platform::close_display(display);
    }
};

}  // namespace

UserPresence query_user_presence() {
    thread_local ThreadDisplay td;
    if (!td.tried) {
        td.tried = true;
        install_x_error_guard();
        td.display = XOpenDisplay(nullptr);
        platform::survive_display_loss(td.display);  // calls fail after a loss, the thread goes on
        int event_base = 0, error_base = 0;
        if (td.display) td.has_extension = XScreenSaverQueryExtension(td.display, &event_base, &error_base);
    }
    UserPresence out;
    if (!td.display || !td.has_extension) return out;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return out;
    if (XScreenSaverQueryInfo(td.display, DefaultRootWindow(td.display), info)) {
        out.locked = info->state == ScreenSaverOn;
        out.idle_ms = info->idle;
    }
    XFree(info);
    return out;
}

}  // namespace velkaro::platform
