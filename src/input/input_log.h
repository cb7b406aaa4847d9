// The input-log collector: runs beside a recording, turns the hook's events into the
// input log `<stem>_mouse.json` (or a game-telemetry log), enriches it at the stop with
// click targets, password runs, typed text, marks and away spans, and writes the log,
// the pen log and the side files (`.fidelity`, `.basetime`, `.effects.json`).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/effects_config.h"
#include "input/mouse_event.h"
#include "input/mouse_hook.h"
#include "input/pen_log.h"
#include "input/uia_capture.h"
#include "util/json.h"

namespace velkaro::input {

enum class Fidelity : std::uint8_t { Masked = 0, Keys = 1, Full = 2 };

class InputJournal;

// The recorded window's top-left corner on the screen, kept current by the capture.
struct OriginTracker {
    std::atomic<std::int32_t> x{0};
    std::atomic<std::int32_t> y{0};
};

// ---- Recording-time marks and away spans -----------------------------------------
struct LiveMark {
    std::optional<std::string> label, source, session;
    std::uint64_t epoch_ms = 0;
    std::optional<std::array<std::int32_t, 4>> box;  // centre x, centre y, width, height
};
void push_live_mark(LiveMark mark);
std::vector<LiveMark> take_live_marks();
// Copies of the marks after the first `seen` ones; advances `seen` (restarts at 0 when
// the list was emptied meanwhile).
std::vector<LiveMark> live_marks_since(std::size_t& seen);
void clear_live_marks();

// Spans (Unix ms start, end) in which another program's window was in front of a
// recorded window; filled by the single-window capture.
void push_away_span(std::uint64_t start_ms, std::uint64_t end_ms);
std::vector<std::pair<std::uint64_t, std::uint64_t>> take_away_spans();
std::vector<std::pair<std::uint64_t, std::uint64_t>> away_spans_since(std::size_t& seen);

// ---- Agent target boxes ------------------------------------------------------------
void push_agent_target(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);
std::optional<std::array<std::int32_t, 4>> take_agent_target(std::int32_t x, std::int32_t y);
void clear_agent_targets();

// ---- The collector ---------------------------------------------------------------
struct CollectorParams {
    std::filesystem::path log_path;
    std::shared_ptr<std::atomic<bool>> stop;
    HookReceiver hook;  // null: no hook subscription, the poll is used
    // Hook time of the log's t = 0: the subscription's offset plus the hook-to-video
    // offset measured from the first frame.
    std::uint64_t offset_ms = 0;
    // Unix ms of t = 0 used only when the hooks have no base time (0 = unknown).
    std::uint64_t base_time_ms = 0;
    std::shared_ptr<OriginTracker> origin;  // null: screen coordinates
    Fidelity fidelity = Fidelity::Keys;
    bool pen_logging = false;
    // The live dead-zone camera: takes a point, returns the camera centre. Empty when
    // the dead zone is off (the recording builds it from the camera module's state).
    std::function<std::pair<double, double>(double, double)> camera;
    // Element lookups for the click-target worker (default: this platform's source).
    std::function<std::unique_ptr<UiElementSource>()> element_source;
    // settings.json candidates for the effect snapshot (default: the data folders).
    std::optional<std::vector<std::filesystem::path>> settings_candidates;
    // Keep a journal beside the log while collecting (`input_journal.h`), so the log can
    // be rebuilt should the program die before the stop.
    bool journal = false;
    std::chrono::milliseconds journal_append_every{500};
    std::chrono::milliseconds journal_sync_every{1000};
};

// Runs until *stop is set, then enriches and writes the files. Returns the number of
// events written, or nothing when the log could not be written.
std::optional<std::size_t> save_input_log(CollectorParams params);

// Unix ms of the log's t = 0: the hooks' base time plus the offset when the hooks have
// a base, else the fallback.
std::uint64_t input_log_base_time_ms(std::uint64_t hook_base_ns, std::uint64_t offset_ms, std::uint64_t fallback_ms);

// ---- Intake (pure state machine over hook events) ---------------------------------
struct IntakeState {
    Fidelity fidelity = Fidelity::Keys;
    std::uint64_t offset_ms = 0;
    std::function<void(const UiaRequest&)> send_request;  // empty: no worker
    std::function<std::pair<double, double>(double, double)> camera;
    std::function<std::pair<std::int32_t, std::int32_t>()> origin;  // current origin
    std::function<bool()> pen_on;
    std::function<std::uint64_t()> clock_ms;  // collector clock
    std::vector<MouseEvent> events;
    std::pair<std::int32_t, std::int32_t> last_pos{0, 0};
    std::optional<std::uint64_t> last_focus_request;
    std::uint64_t last_snapshot = 0;
    std::uint64_t pending_typing = 0;
    std::map<std::uint64_t, std::pair<std::int32_t, std::int32_t>> origin_map;
    std::map<std::uint64_t, std::array<std::int32_t, 4>> agent_boxes;
    InputJournal* journal = nullptr;  // also gets each origin and agent box recorded
};
// Handles one hook event; `draining` (after the stop) sends only click requests.
void intake_hook_event(IntakeState& s, const HookEvent& e, bool draining = false);
// The idle-typing check of one round.
void intake_idle_check(IntakeState& s);

// The list the log is made of: the hook's events, or the poll's when the hook delivered
// none (logged as the collector does).
std::vector<MouseEvent> choose_input_events(std::vector<MouseEvent> hook, std::vector<MouseEvent> poll);

// ---- Enrichment and write-out ------------------------------------------------------
struct EnrichInput {
    std::vector<MouseEvent> events;
    std::map<std::uint64_t, std::array<std::int32_t, 4>> agent_boxes;
    std::map<std::uint64_t, std::pair<std::int32_t, std::int32_t>> origin_map;
    std::vector<LiveMark> marks;
    std::vector<UiaTarget> targets;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> away_spans;
    std::uint64_t base_time_ms = 0;
    std::uint64_t now_ms = 0;
    Fidelity fidelity = Fidelity::Keys;
};
Json enrich_input_log(EnrichInput in);

// Marks button events made while the pen was on; returns (spans, events marked).
std::pair<std::size_t, std::size_t> mark_pen_spans(Json& events, const std::vector<Json>& ops);

// The effect snapshot derived from a settings document.
EffectsConfig effects_config_from_settings(const Json& settings, const CaptureCells& cells);
std::vector<std::filesystem::path> default_settings_candidates();

// Side-file names of a log path.
std::filesystem::path side_file_path(const std::filesystem::path& log_path, std::string_view ext);
std::filesystem::path pen_log_path(const std::filesystem::path& log_path);

struct WriteOutInput {
    std::filesystem::path log_path;
    Json events;  // the enriched array
    std::size_t chosen_count = 0;
    Fidelity fidelity = Fidelity::Keys;
    std::uint64_t base_time_ms = 0;
    bool pen_logging = false;
    std::uint64_t pen_base_ms = 0;
    std::vector<Json> pen_ops;  // stamped, all of them (the pen module is not asked)
    CaptureCells cells;         // the recording's capture cells
    std::vector<std::filesystem::path> settings_candidates;
};
// Writes the pen log, the log and the side files, each atomically; side files of an
// earlier recording of the same name that this one does not write are removed once the
// new log is in place. Returns false when the log could not be written.
bool write_input_log_files(WriteOutInput in);

}  // namespace velkaro::input
