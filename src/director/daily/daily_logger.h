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
#include <string_view>
#include <utility>
#include <vector>

#include "director/daily/daily_capture.h"
#include "input/mouse_hook.h"
#include "input/typed_text.h"
#include "input/uia_capture.h"
#include "platform/clipboard.h"
#include "util/json.h"

namespace velkaro::daily {

inline constexpr std::uint64_t kKeyWindowMs = 400;
inline constexpr std::uint64_t kHeldFlushMs = 1500;
// How long a window's lines wait for the element answer after its last key.
inline constexpr std::uint64_t kHeldDecisionLimitMs = 3000;

enum class PasswordMask { Undecided, No, Yes };

// A clipboard change as the logger writes it: at most the first 64 characters of the text
// (none when withheld or not text), the whole text's length in characters.
struct ClipEvent {
    std::optional<std::string> text;
    std::uint64_t n = 0;
    bool nontext = false;
};
// The character count (Unicode scalar values) of a text and its first 64 characters.
std::pair<std::uint64_t, std::string> summarize_clip_text(std::string_view text);
// The clipboard content as a change to log; nothing for text that is blank.
std::optional<ClipEvent> clip_event_from(const platform::ClipboardContent& content);
// Whether a window title names a password manager (ASCII letters compared in lower case).
bool title_names_password_manager(std::string_view title);
// The text with secret-looking pieces (keys, tokens, e-mail addresses, card and identity
// numbers) replaced; nothing when a piece cannot be located to replace it.
std::optional<std::string> redact_secrets(std::string_view text);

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
    // A clipboard change noticed at `now` with the foreground title of that moment.
    void on_clipboard(std::uint64_t now, const ClipEvent& e, const std::string& title);
    // The stop: the worker's remaining records, then every held window (undecided ones
    // as password fields), then the typed text still waiting.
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
    // Typed text: when to ask the element worker for the focused field's text, and the
    // snapshots turned into "typed" lines in batches.
    void typed_key(std::uint64_t t, std::uint32_t key, std::uint8_t key_class, std::uint8_t mods);
    void request_snapshot(std::uint64_t t, bool commit, bool idle);
    void take_snapshot(const input::UiaTarget& r);
    void write_typed_events();
    void take_target(const input::UiaTarget& r);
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
    std::uint64_t last_snapshot_request_ms_ = 0;
    std::uint64_t idle_since_ms_ = 0;
    std::uint64_t newest_snapshot_ms_ = 0;
    std::vector<input::TextSnapshot> snapshots_;
    std::vector<std::uint64_t> commit_times_;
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
