// The daily input logger: what the user does during an all-day run, one compact JSON
// object a line in the run's input log (input_YYYYMMDD_HHMMSS.jsonl), and the agent
// notes queue that it writes as "milestone" lines.
//
// Key lines of a keyboard window are held until the element worker says whether the
// focused control is a password field; a window still undecided when its hold ends
// (bounded) counts as a password field: one "pwfield" line, no key codes.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daily/daily_capture.h"
#include "input/mouse_hook.h"
#include "input/uia_capture.h"
#include "util/json.h"

namespace velkaro::daily {

inline constexpr std::uint64_t kKeyWindowMs = 400;
inline constexpr std::uint64_t kHeldFlushMs = 1500;
// How long a window's lines wait for the element answer after its last key.
inline constexpr std::uint64_t kHeldDecisionLimitMs = 3000;

enum class PasswordMask { Undecided, No, Yes };

// The logger's work, free of threads and clocks: events in, lines out through `write`,
// element requests out through `request`.
class InputLoggerCore {
public:
    using Writer = std::function<void(const Json&)>;
    using Requester = std::function<void(const input::UiaRequest&)>;
    InputLoggerCore(std::uint8_t fidelity, Writer write, Requester request);

    // One hook event with its Unix ms time.
    void on_hook_event(const input::HookEvent& e, std::uint64_t t);
    // Element answers, in capture order.
    void on_targets(const std::vector<input::UiaTarget>& targets);
    // The timed work of a pass at Unix ms `now`: held windows whose hold ended.
    void on_tick(std::uint64_t now);
    // Agent notes.
    void on_note(std::uint64_t t, const std::string& label);
    // The foreground title at `now`; written when it changed.
    void on_foreground_title(std::uint64_t now, const std::string& title);
    // The stop: the worker's remaining records, then every held window (undecided ones
    // as password fields).
    void finish(const std::vector<input::UiaTarget>& remaining);

    std::uint64_t line_count() const { return line_count_; }

private:
    struct HeldWindow {
        std::uint64_t query_t = 0;
        PasswordMask mask = PasswordMask::Undecided;
        std::uint64_t last_key_ms = 0;
        std::vector<Json> lines;
    };
    void write(const Json& line);
    void flush_window(HeldWindow& w);
    void flush_ready(std::uint64_t now, bool all);
    Json target_line(const input::UiaTarget& t) const;

    std::uint8_t fidelity_;
    Writer write_;
    Requester request_;
    std::uint64_t line_count_ = 0;
    std::deque<HeldWindow> windows_;
    std::uint64_t burst_start_ms_ = 0;
    std::uint64_t last_keydown_ms_ = 0;
    std::optional<std::pair<std::int32_t, std::int32_t>> last_move_;
    std::optional<std::string> last_title_;
};

// The thread body: runs until `stop_requested`, then finishes the log.
void run_daily_input_logger(const std::filesystem::path& log_path, std::shared_ptr<DailyShared> shared,
                            std::unique_ptr<input::UiElementSource> elements = nullptr);

// ---- Agent notes and the daily window -----------------------------------------------------

// Queues a note while a run exists; false when none does.
bool push_daily_note(const std::string& label);
std::vector<std::pair<std::uint64_t, std::string>> take_daily_notes();
void clear_daily_notes();
bool daily_run_present();

Result<void> register_daily_logger_commands();

}  // namespace velkaro::daily
