// What the pages and the program say to each other in the GTK shell: the page's side of
// the IPC (window.__VELKARO__), its calls and their answers, events to the pages, and
// the app's scheme that serves the pages' files (gtk_page_messages.cpp).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/gtk_shell_state.h"

namespace velkaro::platform::gtk {

// Gives a window's page the bridge (injected before the page's own scripts) and routes
// its messages to the IPC handler.
void attach_page_messages(GtkShell::Impl& impl, WebKitUserContentManager* content, const std::string& label);
// Stops a window's page messages (a closing window); calls already made are still answered.
void detach_page_messages(WebKitUserContentManager* content);

// Sends an event to one page or all, in the windows and through the page bridge; false
// when it could not be sent or the target window does not exist.
bool send_event(GtkShell::Impl& impl, const std::optional<std::string>& target, const std::string& event,
                const Json& payload);

// Serves the app's scheme of `context` with options.serve_page, for as long as the shell lives.
void serve_app_scheme(WebKitWebContext* context, const std::shared_ptr<GtkShell::Impl>& impl);

}  // namespace velkaro::platform::gtk
