// The all-day recorder's control: the one process-wide run slot `DAILY`, start, stop,
// status and the disk plan, and their IPC commands daily_record_start, daily_record_stop,
// daily_record_status and daily_record_plan.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "director/daily/daily_capture.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::daily {

struct DailyRun {
    std::filesystem::path day_dir;
    std::shared_ptr<DailyShared> shared;
    std::thread capture_thread;
    std::thread logger_thread;
};

struct DailyStartArgs {
    std::optional<std::string> dir;
    std::optional<std::uint64_t> segment_secs;
    std::optional<std::uint32_t> max_height;
    std::optional<std::uint8_t> fidelity;
};

// The payload record: an object (snake_case or camelCase keys, one of each pair; null is
// absent) or an array of exactly four values in field order.
Result<DailyStartArgs> parse_daily_start_payload(const Json& payload);

struct EffectiveStart {
    std::uint64_t segment_secs = 900;
    std::uint32_t max_height = 0;
    std::uint8_t fidelity = 0;
};
EffectiveStart effective_start(const DailyStartArgs& args);

// The free-space budget of a start: hours = free GB / 1.5; refused below 2 h (the
// message), warned below 8 h.
struct Budget {
    double free_gb = 0;
    double hours = 0;
    bool refuse = false;
    bool warn = false;
};
Budget start_budget(std::uint64_t free_bytes);
std::string budget_refusal_text(const std::string& day_dir, const Budget& b);

// Replies.
Json daily_status_of(DailyShared& shared);
Result<Json> start_daily_recording(const DailyStartArgs& args);
// The same with another body for the run's input logger thread (tests); empty: the real one.
using DailyLoggerBody = std::function<void(const std::filesystem::path& log_path, std::shared_ptr<DailyShared> shared)>;
Result<Json> start_daily_recording(const DailyStartArgs& args, DailyLoggerBody logger);
Result<Json> stop_daily_recording();
Json current_daily_status();
Result<Json> plan_daily_recording();

// Ends a run at program exit: segment finalised and listed, log flushed.
void finish_daily_run_for_exit();

Result<void> register_daily_commands();

}  // namespace velkaro::daily
