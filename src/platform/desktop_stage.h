// The desktop's windows as a filming stage sees them, through the window manager's EWMH
// hints: the managed windows front to back, docks and panels (the taskbars of this
// desktop), and the minimising, restoring, hiding and showing of a window. One connection
// of its own, used under a lock; without a display the lists are empty and nothing moves.
#pragma once

#include <vector>

#include "platform/screen_capture.h"

namespace velkaro::platform {

// _NET_CLIENT_LIST_STACKING (else _NET_CLIENT_LIST), the front window first.
std::vector<NativeWindow> managed_windows_front_first();
// _NET_WM_WINDOW_TYPE holds _NET_WM_WINDOW_TYPE_DOCK.
bool is_dock_window(NativeWindow w);
// Shown and not minimised, not a dialog of another managed window (WM_TRANSIENT_FOR: the
// window manager takes that along with its owner), of the normal or dialog window type (or
// none), and titled: a window a user would call an application's, or one of its dialogs
// that no window on screen owns.
bool is_ordinary_shown_window(NativeWindow w);
bool window_exists(NativeWindow w);
// WM_STATE iconic, or _NET_WM_STATE_HIDDEN.
bool window_minimized(NativeWindow w);
void minimize_window(NativeWindow w);
// Maps it again and asks the window manager to activate it.
void restore_window(NativeWindow w);
void hide_window(NativeWindow w);
void show_window(NativeWindow w);

}  // namespace velkaro::platform
