// The program's own windows on the screen during a screen recording: where each was and
// when, kept by the recorder and written beside the recording's input log
// (`<stem>_mouse.own_windows.json`), so that what reads the recording's pictures (the
// director's screen text) can tell the program's own text from the recorded desktop's.
//
//   {"version": 1, "clock": "video", "windows": [{"label": "settings", "from": 0.0,
//    "to": 12.4, "rect": [x, y, w, h]}, ...]}
//
// Times are seconds of the video (its first frame is 0), rectangles pixels of the video.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::input {

// The label of the recording HUD (its Stop button): left out of the picture, noted in the
// side file all the same so that a click on it is known for the program's own.
inline constexpr const char* kRecordHudLabel = "record-hud";

struct OwnWindowRect {
    std::string label;
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const OwnWindowRect&) const = default;
};

struct OwnWindowSpan {
    OwnWindowRect rect;
    double from_s = 0, to_s = 0;
};

// The parts of `r` that none of `covers` (windows in front of it) hides, as rectangles
// that do not overlap, each with the label of `r`; `r` itself when nothing covers it.
std::vector<OwnWindowRect> uncovered_parts(const OwnWindowRect& r, const std::vector<OwnWindowRect>& covers);

// What the recorder notes while it records; safe from any thread.
class OwnWindowsTrack {
public:
    // The windows shown at `unix_ms` (a window noted before and missing now has gone).
    void note(std::uint64_t unix_ms, const std::vector<OwnWindowRect>& shown);
    // The spans on the clock of a video whose first frame was at `first_unix_ms`.
    std::vector<OwnWindowSpan> spans(double first_unix_ms) const;

private:
    struct Open {
        OwnWindowRect rect;
        std::uint64_t from_ms = 0, last_ms = 0;
    };
    mutable std::mutex mutex_;
    std::vector<Open> open_;
    std::vector<Open> closed_;
};

// True when a click at `t` seconds, at (x, y) in the video's pixels, fell on the recording
// HUD. The HUD is noted a few times a second, so a click up to 1 s after its last note
// (the Stop click that ends the recording) still counts.
bool click_on_record_hud(const std::vector<OwnWindowSpan>& spans, double t, std::int64_t x, std::int64_t y);

// Writes the spans beside the input log `log`.
Result<void> write_own_windows(const std::filesystem::path& log, const std::vector<OwnWindowSpan>& spans);
// The spans beside the video's screen-recorder log; none when there is no such file or it
// cannot be read.
std::vector<OwnWindowSpan> read_own_windows(const std::filesystem::path& video);

}  // namespace velkaro::input
