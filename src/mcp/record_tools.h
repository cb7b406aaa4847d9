// record_start and record_stop: the agent's recording tools. They send the same toggle as
// the recording hotkey and watch the recorder: record_start refuses over a running
// recording and returns once it records; record_stop refuses when nothing records, waits
// for the file to be finished, finds it in the recordings folder and answers with its
// path, project, input log and click timetable. A start that comes while the program is
// still loading its recorder page waits for the page (a toggle sent earlier is lost).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::mcp {

struct RecordServices {
    std::function<bool()> recording_active;
    // Whether the recorder page listens for the toggle yet (none: it always does).
    std::function<bool()> recorder_ready;
    std::function<void()> request_toggle;
    // The newest recording entry of the recordings folder (get_recent_recordings' form),
    // or null.
    std::function<Json()> newest_recording;
    std::function<std::int64_t()> now_unix;
    // The length in seconds of a finished recording file, or none when it cannot be read.
    std::function<std::optional<double>(const std::filesystem::path&)> file_duration;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::chrono::milliseconds ready_wait{30000};
    std::chrono::milliseconds start_wait{15000};
    std::chrono::milliseconds stop_wait{90000};
    std::chrono::milliseconds file_wait{20000};
};

RecordServices default_record_services();

Result<Json> record_start(const RecordServices& services);
Result<Json> record_stop(const RecordServices& services);

// The click timetable of an input log (its events array): left and right clicks with t in
// seconds to one decimal, a repeat of the same click type within 80 ms dropped.
Json click_timetable(const Json& events);

// Forgets the start stamp and the last toggle (tests).
void reset_record_state();

}  // namespace velkaro::mcp
