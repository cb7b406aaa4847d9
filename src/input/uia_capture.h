// The click-target worker: a thread of its own that tells what the user clicked and
// where the user typed (element name, role, value, bounds, window, process, browser
// address, typed text), answering requests the input-log collector sends.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velkaro::input {

enum class UiaRequestKind : std::uint8_t { Click = 0, Focus = 1, Text = 2 };

struct UiaRequest {
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    std::uint64_t t = 0;
    UiaRequestKind kind = UiaRequestKind::Click;
    std::int32_t x = 0, y = 0;  // clicks
    bool commit = false;        // text
    bool idle = false;          // text
};

struct UiaTarget {
    std::uint64_t t = 0;
    std::optional<std::string> name, role, value, window, process, app, url, host, text;
    std::uint64_t delay_ms = 0;
    std::optional<std::pair<std::int32_t, std::int32_t>> focus_point;
    std::optional<std::array<std::int32_t, 4>> bounds;
    std::int32_t control_type = 0;
    bool name_derived = false;
    bool password = false;
    bool commit = false;
    bool from_focus = false;
    bool idle = false;
    std::uint8_t bounds_source = 0;
};

// Where the worker looks elements up. Runs only on the worker thread. The source fills
// what it can find into the target; it never reads the text of a password field.
class UiElementSource {
public:
    virtual ~UiElementSource() = default;
    virtual void click(UiaTarget& target, std::int32_t x, std::int32_t y) = 0;
    // Focus and text requests; `want_text` asks for the focused field's text.
    virtual void focus(UiaTarget& target, bool want_text) = 0;
};

// The element source of this platform. Without an accessibility service it reports no
// element (and says so once in the log).
std::unique_ptr<UiElementSource> make_default_element_source();

struct UiaWorkerState;

class UiaWorkerHandle {
public:
    UiaWorkerHandle() = default;
    UiaWorkerHandle(UiaWorkerHandle&&) noexcept = default;
    UiaWorkerHandle& operator=(UiaWorkerHandle&&) noexcept = default;
    ~UiaWorkerHandle();
    // Never waits; ignored after the worker ended.
    void send(const UiaRequest& request) const;
    // Copies of the targets found since the first `seen` ones; advances `seen`.
    std::vector<UiaTarget> targets_since(std::size_t& seen) const;
    bool valid() const { return bool(state_); }

private:
    friend UiaWorkerHandle start_uia_capture_thread(std::unique_ptr<UiElementSource>);
    friend std::vector<UiaTarget> stop_uia_capture(UiaWorkerHandle, std::chrono::milliseconds);
    std::shared_ptr<UiaWorkerState> state_;
    std::thread thread_;
};

UiaWorkerHandle start_uia_capture_thread(std::unique_ptr<UiElementSource> source = nullptr);
// Closes the request channel, waits up to `limit` (2 s) for the worker, and returns the
// targets collected (those so far when it did not finish in time).
std::vector<UiaTarget> stop_uia_capture(UiaWorkerHandle handle,
                                        std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// A target is kept when it found anything worth logging.
bool uia_target_worth_keeping(const UiaTarget& t);

// ---- Rules shared by element sources -------------------------------------------
// Not empty, neither side over 20000 px, point inside with 2 px tolerance.
bool rect_valid_for_point(const std::array<std::int32_t, 4>& r, std::int32_t x, std::int32_t y);
// Candidate names from children/parents: not blank, at most 30 characters, and not
// containing or contained in the window title (case-insensitive).
bool name_passes_filter(std::string_view name, const std::optional<std::string>& window_title);
// Browser process names (lower-cased ASCII letters contain a known browser name).
bool is_browser_process(std::string_view process);
// Address-bar marks on an element's automation id or name.
bool is_address_bar_mark(std::string_view automation_id, std::string_view name);
// An edit value that looks like an address ("://", or no space and a dot).
bool looks_like_address(std::string_view value);
// Cut before "?" or "#", trim, at most 160 characters; nothing when empty.
std::optional<std::string> normalise_address(std::string_view value);
// The host part of an address (user info, port and a lower-case "www." removed,
// lower-cased; bracketed IPv6 hosts keep their brackets' content).
std::optional<std::string> url_host(std::string_view address);
// ---- Browser address bar ------------------------------------------------------------
// One element of a window's accessibility tree as the address search sees it.
class UiTreeNode {
public:
    virtual ~UiTreeNode() = default;
    virtual std::int32_t control_type() const = 0;  // 0 when unknown
    virtual std::optional<std::string> value() const = 0;
    virtual std::optional<std::string> automation_id() const = 0;
    virtual std::optional<std::string> name() const = 0;
    virtual std::vector<std::shared_ptr<const UiTreeNode>> children() const = 0;
};

inline constexpr std::int32_t kControlEdit = 50004;
inline constexpr std::int32_t kControlDocument = 50030;

// The last answer per (window, title); one per worker thread.
struct AddressCache {
    bool filled = false;
    std::uint64_t window = 0;
    std::string title;
    std::optional<std::string> answer;
};

// The address shown in a browser window's address bar: breadth-first over at most 600
// elements and 8 levels, never inside page documents; an edit carrying an address-bar
// mark wins, else the first edit holding something that looks like an address.
std::optional<std::string> read_browser_address(AddressCache& cache, const UiTreeNode* root, std::uint64_t window,
                                                const std::optional<std::string>& process,
                                                const std::optional<std::string>& title);

// Executable name from an image path: last component, ".exe"/".EXE" removed, trimmed.
std::optional<std::string> process_name_from_path(std::string_view path);

}  // namespace velkaro::input
