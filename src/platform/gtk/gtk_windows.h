// The GTK shell's windows and their pages: a window made with its web view and signals,
// dropped again, its shape and visual, and the desktop's compositing followed
// (gtk_windows.cpp).
#pragma once

#include <memory>
#include <string>

#include "platform/gtk/gtk_shell_state.h"

namespace velkaro::platform::gtk {

// Makes the window `o` asks for and loads its page (UI thread).
Result<void> build_window(GtkShell::Impl& impl, const WindowOptions& o);
// Takes a window and its page away (UI thread); the program hears nothing of it.
Result<void> drop_window(GtkShell::Impl& impl, const std::string& label);

// Sets the window's input and bounding shapes from its record (UI thread).
void apply_input_shape(WindowRecord& w);

// The address a page's url stands for: on the app's scheme unless it names another.
std::string page_uri(const GtkShell::Impl& impl, const std::string& url);

// Keeps every window's shape and visual right as a compositing manager starts or stops.
void follow_compositing(const std::shared_ptr<GtkShell::Impl>& impl);

}  // namespace velkaro::platform::gtk
