// The capture thread of an all-day recording run: the primary screen at 15 frames per
// second into a chain of fragmented MP4 segments, black frames while the screen is
// locked, a new segment every `segment_secs` without losing a frame at the boundary
// (the next segment's writer is open before the previous one is finalised, and the
// finalising runs on a thread of its own), recovery with growing delays, the disk watch,
// the day's manifest and the shared counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace velkaro::daily {

// Counters and flags that the commands, the capture thread and the input logger share.
struct DailyShared {
    std::mutex last_error_mutex;
    std::optional<std::string> last_error;
    // What the day holds, under counts_mutex: the segments listed in its manifest (their
    // length and the gaps before them), the segments closed but still being finished (their
    // frames' length), and the length so far of the one being written (0 when none).
    std::mutex counts_mutex;
    std::uint64_t segments = 0;
    std::uint64_t recorded_ms = 0;
    std::uint64_t gap_ms = 0;
    std::uint64_t finishing_segments = 0;
    std::uint64_t finishing_ms = 0;
    std::uint64_t open_ms = 0;
    std::atomic<std::uint64_t> free_gb_x10{0};
    std::atomic<std::uint64_t> hours_left_x10{0};
    std::atomic<bool> stop_requested{false};
    std::atomic<bool> gave_up{false};
    // Set by the input logger once it listens (hook subscription, clipboard baseline).
    std::atomic<bool> logger_ready{false};
    std::uint8_t fidelity = 0;
};

// Logs the message at error level and keeps it as the run's last error.
void record_daily_error(DailyShared& shared, const std::string& message);

// ---- Health machine ------------------------------------------------------------------------

enum class HealthState : std::uint32_t { Recording = 0, Retrying = 1, GivenUp = 2 };

struct CaptureHealth {
    HealthState state = HealthState::Recording;
    std::uint32_t attempts = 0;
    std::uint64_t next_retry_ms = 0;
    std::uint64_t failing_since_ms = 0;
    std::uint64_t segment_secs = 900;
    std::uint64_t retry_base_ms = 1000;
    std::uint64_t retry_max_ms = 60000;
    std::uint64_t give_up_secs = 600;
    std::uint64_t segment_started_ms = 0;
    bool last_locked = false;
};

struct CaptureTick {
    std::uint64_t now_ms = 0;
    bool healthy = true;
    bool locked = false;
};

enum class ActionKind : std::uint32_t { Continue = 0, Rotate = 1, ContinueLocked = 2, Retry = 3, GiveUp = 4 };
enum class RotateReason : std::uint32_t { Full = 0, Resumed = 1 };

struct CaptureAction {
    ActionKind kind = ActionKind::Continue;
    RotateReason reason = RotateReason::Full;  // Rotate
    std::uint32_t attempt = 0;                 // Retry: the attempt; GiveUp: the attempts
    std::uint64_t delay_ms = 0;                // Retry
    std::uint64_t failed_ms = 0;               // GiveUp
    bool operator==(const CaptureAction&) const = default;
};

// One step of the health machine; pure.
CaptureAction advance_capture_health(CaptureHealth& health, const CaptureTick& tick);
// "满段" / "掉线恢复"
const char* rotate_reason_text(RotateReason reason);

// ---- Disk watch ----------------------------------------------------------------------------

struct DiskReference {
    std::uint64_t at_ms = 0;       // run time of the reference
    std::uint64_t free_bytes = 0;
};
// Free bytes in tenths of a GB, halves away from zero, saturating.
std::uint64_t free_gb_x10_of(std::uint64_t free_bytes);
struct DiskEstimate {
    double rate_bytes_per_hour = 0;
    double hours = 0;
    std::uint64_t hours_left_x10 = 0;
};
// The estimate once more than 120 s passed since the reference and the free space shrank;
// nothing otherwise.
std::optional<DiskEstimate> estimate_disk_hours(const DiskReference& ref, std::uint64_t now_ms,
                                                std::uint64_t free_bytes);

// ---- The thread -----------------------------------------------------------------------------

// The program's own windows the day's picture leaves out, asked before every frame.
using LeftOutWindows = std::function<platform::LeftOut()>;

struct CaptureLoopInput {
    std::filesystem::path day_dir;
    LeftOutWindows left_out;
    std::shared_ptr<DailyShared> shared;
    std::uint64_t segment_secs = 900;
    std::uint64_t retry_base_ms = 1000;
    std::uint64_t retry_max_ms = 60000;
    std::uint64_t give_up_secs = 600;
    std::uint32_t max_height = 0;
};

// The thread body; returns when the run ends (stop, give-up, disk almost full).
void daily_capture_loop(CaptureLoopInput input);

// Whether screen capture works on this display (a test grab of the primary output).
bool wgc_supported();

}  // namespace velkaro::daily

