// The headless shell: windows are records, pages are the page-bridge clients attached
// to a window, dialogs answer from a scripted queue. Used when VELKARO_SHELL=headless,
// when there is no display, and by tests.
//
// Page bridge protocol (newline-delimited JSON over the Unix socket
// "<runtime dir>/velkaro/pages.sock", folder mode 0700, peers of our own uid only):
//   client -> {"page":"settings"}            names the window whose page it is; with an
//                                            "id" member it is answered {"id":..,"ok":null}
//   server -> {"error":"TEXT"}               unknown window or bad first line; then closed
//   client -> {"id":N,"cmd":"name","args":{...}}
//   server -> {"id":N,"ok":VALUE} | {"id":N,"error":"TEXT"}   (possibly out of order)
//   server -> {"event":"NAME","payload":VALUE}   every event sent to that window or to all
// A bad line is answered with an error line (with the request's "id" when that reads);
// the connection stays open. A line is read as strict JSON nested at most 512 levels;
// a line over 128 MiB is refused ("request line longer than N bytes") and the
// connection closed. A page with 64 calls waiting for replies is not read from until
// replies go out, and each page is read in bounded rounds. Destroying a
// window closes its pages' connections. A page attaching reports PageLoaded for its
// window to the window-event handler.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace velkaro::platform {

struct HeadlessShellOptions {
    // The primary screen, for centred windows.
    int screen_width = 1920;
    int screen_height = 1080;
    // How many received events each window keeps for events_received, and how many
    // bytes of them (serialised); the oldest are dropped first.
    std::size_t kept_events_per_window = 1000;
    std::size_t kept_event_bytes_per_window = 16u << 20;
    // How long a window operation from another thread waits for the UI thread.
    int ui_wait_ms = 10'000;
    // What hosts_web_views answers: false, unless a test stands this shell in for one
    // whose windows load pages.
    bool web_views = false;
};

// One event a window's page received.
struct ReceivedEvent {
    std::string event;
    Json payload;
};

// The default page-bridge socket: "<runtime dir>/velkaro/pages.sock" (the folder is not
// created by this call).
std::filesystem::path default_page_socket_path();

class HeadlessShell final : public Shell {
public:
    explicit HeadlessShell(HeadlessShellOptions options = {});
    ~HeadlessShell() override;
    HeadlessShell(const HeadlessShell&) = delete;
    HeadlessShell& operator=(const HeadlessShell&) = delete;

    // Dialogs answer from the scripted queue (oldest first); an empty queue refuses
    // (no paths, not accepted, Cancel).
    VELKARO_SHELL_WINDOW_OPERATIONS
    bool hosts_web_views() const override;
    Result<void> set_page_visible(const std::string& label, bool visible) override;

    // --- headless extras (tests, scripts) ---

    // The events a window's page received, oldest first (within the limits of the
    // options); empty for an unknown window.
    std::vector<ReceivedEvent> events_received(const std::string& label) const;
    void clear_events_received(const std::string& label);

    // Queues the answer of a later dialog.
    void push_dialog_answer(DialogAnswer answer);
    // The dialogs asked for so far, oldest first (at most kept_events_per_window).
    std::vector<DialogRequest> dialogs_shown() const;

    // Calls the IPC handler on the UI thread as a page of `window` would; `reply` gets
    // the handler's answer, or "Command <name> not found" when it does not know the
    // command, or an error when the call is dropped unanswered.
    void invoke(const std::string& window, const std::string& command, Json args,
                std::function<void(Result<Json>)> reply);

    // Starts serving the page bridge on `socket_path` (default_page_socket_path() when
    // empty; its folder is made private). Returns the path served.
    Result<std::filesystem::path> start_page_bridge(const std::filesystem::path& socket_path = {});
    // Stops the bridge, closes every page connection and removes the socket file.
    void stop_page_bridge();
    // The number of bridge clients attached to a window.
    std::size_t pages_attached(const std::string& label) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace velkaro::platform
