// Agent focus: where the screen of an agent recording changes, as focus spans derived
// from per-second change masks of the video, cached beside the video, turned into
// synthetic "agent_focus" events near the recording's milestone marks, and queried.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/mouse_event.h"
#include "media_io/media_facts.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro {

inline constexpr int kFocusCols = 192;
inline constexpr int kFocusRows = 108;
inline constexpr int kFocusCells = kFocusCols * kFocusRows;  // 20736
inline constexpr std::size_t kMaxFocusFrames = 7201;          // two hours at 1 fps

using ChangeMask = std::vector<std::uint8_t>;  // kFocusCells bytes, 1 = changed
using Rect4 = std::array<std::int32_t, 4>;     // cx, cy, w, h in video pixels

struct FocusSpan {
    std::optional<std::uint64_t> landed_ms;
    std::string kind;  // "swap" or "stream"
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    Rect4 rect{};
    bool cut_after = false;
    bool operator==(const FocusSpan&) const = default;
};

struct ChangeBlob {
    std::vector<std::uint32_t> cells;
    int min_col = 0, min_row = 0, max_col = 0, max_row = 0;
    std::size_t cell_count = 0;
};

// --- analysis ------------------------------------------------------------------------------
// The change mask between two grey frames: 1 where the values differ by more than 5.
ChangeMask change_mask(const std::uint8_t* a, const std::uint8_t* b);
std::vector<std::uint32_t> find_hot_cells(const std::vector<std::uint32_t>& counts, std::size_t mask_count);
std::vector<ChangeBlob> find_change_blobs(const ChangeMask& mask);
std::vector<bool> flag_big_changes(const std::vector<ChangeMask>& masks);
Rect4 scale_span_rect(int min_col, int min_row, int max_col, int max_row, std::uint32_t video_w, std::uint32_t video_h);
// Spans plus the still map (1 = the cell never changed).
std::pair<std::vector<FocusSpan>, std::vector<std::uint8_t>> analyse_change_masks(std::vector<ChangeMask> masks,
                                                                                  std::uint32_t video_w, std::uint32_t video_h);
std::string pack_still_cells(const std::vector<std::uint8_t>& still);

// --- the track of a video: decode, cache, locks -------------------------------------------
// The agent-focus cache `<stem>_focus.json`: {"v":5,"src_mtime":..,"spans":[..],"still":".."}.
struct FocusCache {
    std::uint32_t v = 5;
    std::uint64_t src_mtime = 0;
    std::vector<FocusSpan> spans;
    std::string still;
};
std::string make_focus_cache_path(const std::string& video_path);
// The cache beside the video when it reads, is version 5 and was made from the video as it
// is now. A video whose modification time cannot be read (0) never matches a cache.
std::optional<FocusCache> load_focus_cache(const std::string& video_path);
// Writes the cache (compact JSON, "<name>.tmp" then a rename); failures are ignored.
void write_focus_cache(const std::string& video_path, const std::vector<FocusSpan>& spans, const std::string& still);
Json focus_cache_to_json(const FocusCache& cache);
// Strict reading of the whole cache text: object or array form of both records, "missing
// field `{}`", "duplicate field `{}`", "invalid length {}, expected struct FocusCache with
// 4 elements" / "struct FocusSpan with 6 elements"; only white space may follow.
Result<FocusCache> read_focus_cache(std::string_view text);
Result<FocusSpan> read_focus_span(const Json& value);
// The still flags of a packed mask: hex digits (either case) four flags each, lowest bit
// first, other characters skipped, at most kFocusCells flags.
std::vector<std::uint8_t> unpack_still_cells(std::string_view packed);

// Decodes 1 fps 192x108 grey frames of the video and appends the change masks.
bool decode_change_masks(const std::string& ffmpeg_path, const std::string& video_path, bool use_cuda, bool key_frames_only,
                         std::vector<ChangeMask>& masks);
// Spans and still text of a video (cached beside it); absent when it cannot be analysed.
std::optional<std::pair<std::vector<FocusSpan>, std::string>> build_agent_focus_spans(const std::string& video_path);
bool focus_failure_memo(const std::string& video_path, bool remember);

// --- items and events ----------------------------------------------------------------------
struct FocusItem {
    std::optional<std::uint64_t> mark_t;
    std::optional<std::uint64_t> landed_ms;
    std::string kind;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::optional<Rect4> rect;
    bool cut_after = false;
    bool operator==(const FocusItem&) const = default;
};

bool is_milestone_mark(const MouseEvent& e);
// The step ordering: by start_ms, then end_ms; stable.
void sort_steps_by_start_end(std::vector<FocusItem>& steps);
std::vector<FocusItem> build_focus_items(const std::vector<MouseEvent>& events, const std::vector<FocusSpan>& spans,
                                         const std::vector<std::uint64_t>& interaction_times);
std::vector<FocusItem> build_mark_items(const std::vector<MouseEvent>& events, const std::vector<FocusSpan>& spans);
std::vector<FocusItem> collect_mark_spans(const std::vector<MouseEvent>& events, const std::string& video_path);
MouseEvent make_agent_focus_event(const std::vector<MouseEvent>& events, std::uint64_t time_ms);
void inject_agent_focus_events(std::vector<MouseEvent>& events, const std::string& video_path);
// The same with spans given (no video analysis).
void inject_agent_focus_events_with(std::vector<MouseEvent>& events, const std::vector<FocusItem>& items);

// --- queries ---------------------------------------------------------------------------------
std::optional<Rect4> focus_rect_at(const std::vector<FocusItem>& items, std::uint64_t time_ms);
std::vector<std::uint64_t> sample_span_times(const std::vector<FocusItem>& items, std::uint64_t step_ms);

struct MilestoneFocus {
    std::uint64_t mark_t = 0;
    std::optional<Rect4> rect;
    bool swap_found = false;
    std::uint64_t swap_from = 0, swap_to = 0;
};
std::vector<MilestoneFocus> milestone_focus_of(const std::vector<FocusItem>& items, const std::vector<FocusItem>& swaps);
std::vector<MilestoneFocus> collect_milestone_focus(const std::string& video_path);

// IPC `agent_focus_at` {videoPath, t}: {cx, cy, w, h, srcW, srcH} or null.
Result<Json> agent_focus_at_command(const Json& args);

// --- small helpers shared with the director's scans -----------------------------------------
// The times of the "mark" events with a label that is not blank, in log order (repeats kept).
std::vector<std::uint64_t> labelled_mark_times(const std::vector<MouseEvent>& events);
// The non-empty parts of the pieces [start, end) outside the window [lo, hi), in order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> subtract_window(
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pieces, std::uint64_t lo, std::uint64_t hi);
// Last-write time in whole seconds since 1970; 0 when unreadable or before 1970.
std::uint64_t read_file_mtime(const std::string& path);
// The times of the activity events ("click", "rclick", "mclick", "scroll", "ctrl_scroll",
// "keydown", "mousedown"; case-sensitive) in log order, repeats kept.
std::vector<std::uint64_t> activity_event_times(const std::vector<MouseEvent>& events);
// The longest distance between key packets ("K" in the flags field) with a time; the
// largest double with fewer than two key packets. The same of the prober's
// "pts_time,flags" CSV lines.
double max_keyframe_gap(const std::vector<media_io::PacketFacts>& packets);
double max_keyframe_gap(std::string_view csv);

}  // namespace velkaro
