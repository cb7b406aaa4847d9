// Keeping the display and the system awake while a recording runs: the X screen saver
// extension's suspend on the display (no blanking, no screen saver, no display power
// saving while held), and the desktop's inhibit service (org.freedesktop.ScreenSaver on
// the session bus) where one runs. Requests are counted; the first acquires, the last
// release lets go.
#pragma once

#include <cstdint>
#include <optional>

namespace velkaro::platform {

// Asks that neither the display nor the system sleeps until the matching release.
void keep_awake_acquire();
void keep_awake_release();
// Whether a request is held now.
bool keep_awake_held();

// What the held request consists of (tests, the log).
struct KeepAwakeState {
    bool held = false;
    bool screen_saver_suspended = false;          // XScreenSaverSuspend on the display
    std::optional<std::uint32_t> inhibit_cookie;  // the desktop service's cookie
};
KeepAwakeState keep_awake_state();

}  // namespace velkaro::platform
