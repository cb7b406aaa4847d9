// The GTK shell's native tray (gtk_tray.cpp).
#pragma once

#include <memory>

#include "platform/gtk_shell.h"
#include "platform/tray.h"

namespace velkaro::platform::gtk {

// The tray's native side for the shell: a StatusNotifierItem per tray, made on the UI
// thread while the shell lives, shown only when the session has a notification-area host.
NativeTray make_native_tray(std::weak_ptr<GtkShell::Impl> weak);

}  // namespace velkaro::platform::gtk
