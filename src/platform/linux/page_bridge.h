// The server side of the page bridge (see headless_shell.h for the protocol): one poll
// thread owns the listening socket and every page connection.
#pragma once

#include <filesystem>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::platform::detail {

struct PageBridgeHooks {
    std::function<bool(const std::string& window)> window_exists;
    std::function<void(const std::string& window)> page_attached;
    // Runs one call; `reply` is called exactly once, from any thread.
    std::function<void(const std::string& window, const std::string& command, Json args,
                       std::function<void(Result<Json>)> reply)>
        invoke;
    // Queues the answer of the next file dialog: {"paths":[...]} or {"cancel":true}.
    std::function<Result<void>(const Json& answer)> answer_dialog;
};

class PageBridge {
public:
    static Result<std::unique_ptr<PageBridge>> start(const std::filesystem::path& socket_path,
                                                     PageBridgeHooks hooks);
    ~PageBridge();  // stops
    PageBridge(const PageBridge&) = delete;
    PageBridge& operator=(const PageBridge&) = delete;

    const std::filesystem::path& path() const;

    // Sends one event line to the pages of `window`, or to every attached page.
    void send_event(const std::optional<std::string>& window, const std::string& line);
    // Closes the connections of the pages of `window` (after what is queued for them).
    void close_window(const std::string& window);
    std::size_t attached(const std::string& window) const;

    void stop();

    struct Core;

private:
    explicit PageBridge(std::shared_ptr<Core> core);
    std::shared_ptr<Core> core_;
};

// The largest reply a page gets in one line: a picture's data URL of the largest
// picture a command reads (30 MB) fits. A larger reply is an error line instead
// ("TOO_LARGE: the reply is N bytes, over the limit of M bytes").
inline constexpr std::size_t kPageReplyMaxBytes = std::size_t{64} << 20;

// Builds the page's reply line for request `id`.
std::string reply_line(const Json& id, const Result<Json>& result);
// Builds an event line.
Result<std::string> event_line(const std::string& event, const Json& payload);

}  // namespace velkaro::platform::detail
