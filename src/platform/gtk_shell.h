// The graphical shell: GTK 3 windows hosting WebKitGTK web views. The GTK main loop on
// the thread that made the shell is the UI thread.
//
// Pages are served through the app's own scheme ("velkaro://localhost/<path>"), answered
// by the caller's page server (body, media type, headers such as the content security
// policy). A page calls commands through `window.__VELKARO__.invoke(cmd, args)` (a
// promise: the reply value, or a rejection with the error text) and listens to events
// with `window.__VELKARO__.listen(name, fn)`; the bridge script is injected into every
// page before its own scripts run and is not subject to the page's policy. Each call
// reaches the IPC handler on the UI thread with the calling window's label and is
// answered exactly once, with the same texts as the page bridge. The page bridge
// (headless_shell.h for its protocol) can run beside the windows.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/shell.h"

namespace velkaro::platform {

// The largest page message the shell reads (the page bridge's line limit).
inline constexpr std::size_t kMaxPageMessageBytes = 128u << 20;

struct PageResponse {
    int status = 200;
    std::string mime_type = "text/html";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one request of the app's scheme; `path` is the request path ("/index.html").
using PageServer = std::function<PageResponse(std::string_view path)>;

// A local file for the asset origin: the file to send (status 200), or a refusal
// (status and text, with no file).
struct AssetResponse {
    int status = 200;
    std::string mime_type = "application/octet-stream";
    std::filesystem::path file;
    std::string error;
    // The pages may read the file's bytes (a fetch from the pages' own origin), not only
    // show it: the asset origin then allows that origin to read the answer.
    bool page_readable = false;
};

// Answers one request of the asset origin; `path` is the file's part of the address as
// the page wrote it (still percent-encoded: "/%2Fhome%2Fme%2Fclip.mp4").
using AssetServer = std::function<AssetResponse(std::string_view path)>;

struct GtkShellOptions {
    std::string scheme = "velkaro";
    PageServer serve_page;
    // Local files through the asset origin, an http origin of its own that the web engine
    // reaches through a proxy on the loopback interface run by the shell (the engine's
    // media player takes only http sources). Pages find the files under
    // `window.__VELKARO__.assetBase` + the percent-encoded absolute path; the base holds a
    // secret of this run, so other local programs cannot read files through the proxy.
    // Plain http to any other host is refused by the proxy. Without a server there is no
    // asset origin.
    std::string asset_origin = "http://asset.velkaro.localhost";
    AssetServer serve_asset;
    // The web inspector (never in release builds: the caller decides).
    bool developer_tools = false;
    // The largest page message read; longer ones are refused unread.
    std::size_t max_message_bytes = kMaxPageMessageBytes;
    // Runs when the connection to the display is lost (from the X I/O error handler);
    // the program then ends with code 0 instead of aborting in the middle of a write.
    std::function<void()> on_display_lost;
    // How long a window operation from another thread waits for the UI thread.
    int ui_wait_ms = 10'000;
    // The windows whose pages get a web process of their own. The others' pages share one,
    // which holds the engine's libraries, caches and script heap once instead of per
    // window; a page that works hard (the editor, an export) keeps its own, so that the
    // others' scripts never wait behind its work and its crash takes only itself.
    std::vector<std::string> own_web_process;
};

class GtkShell final : public Shell {
public:
    // Initialises GTK on the calling thread, which becomes the UI thread. Fails when no
    // display can be opened.
    static Result<std::unique_ptr<GtkShell>> create(GtkShellOptions options);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Dialogs are GTK's, modal to the focused window; from another thread the caller
    // waits for the answer.
    VELKARO_SHELL_WINDOW_OPERATIONS
    Result<void> set_window_shape(const std::string& label, const WindowShape& shape) override;
    bool desktop_composited() const override;
    Result<void> repaint_window(const std::string& label) override;
    Result<void> set_page_visible(const std::string& label, bool visible) override;
    Result<void> set_keyboard_focus(const std::string& label, bool take) override;
    Result<void> set_keyboard_grab(const std::string& label, bool hold) override;
    void set_dark_theme(std::optional<bool> dark) override;

    // The page bridge beside the windows (see HeadlessShell for the same calls).
    Result<std::filesystem::path> start_page_bridge(const std::filesystem::path& socket_path = {});
    void stop_page_bridge();

    // Runs a script in a window's page and answers with its value as JSON (undefined:
    // null), or the script's error. For tests and the test-only automation switch.
    void evaluate_page_script(const std::string& label, const std::string& script,
                              std::function<void(Result<Json>)> done);
    // The X window id of a window once it is realised (0 before).
    unsigned long native_window_id(const std::string& label) const override;

    struct Impl;

private:
    explicit GtkShell(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace velkaro::platform
