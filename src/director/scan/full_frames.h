// Full-frame moments of a recording for the director: when the camera cuts back to the
// whole picture, planned from the input log and the duration.
#pragma once

#include <string>
#include <vector>

#include "util/json.h"

namespace velkaro::director {

struct FullFrameMark {
    double t = 0;    // centre, seconds
    double dur = 0;  // seconds
    std::string why;
    bool operator==(const FullFrameMark&) const = default;
};

// Plans from the video's input log (either name); D below 8 s gives none. Never fails.
std::vector<FullFrameMark> plan_full_frame_marks(const std::string& video_path, double duration);

// The same from an already parsed log (a JSON array of event objects, anything else reads
// as no events).
std::vector<FullFrameMark> plan_full_frame_marks_from(const Json& log, const std::string& video_path, double duration);

// [{t, dur, why}] with non-finite numbers as null.
Json full_frame_marks_json(const std::vector<FullFrameMark>& marks);

// Reads the input log beside a video as plain JSON (the recorder's name first, then the
// game telemetry name). Missing, unreadable or malformed: null.
Json read_input_log_json(const std::string& video_path);

}  // namespace velkaro::director
