// The director scan: one recording turned into the scan timeline the AI director works
// from (clicks, typing, on-screen text, cutscenes, motion, full-frame marks, keyframes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "director/scan/game_chat.h"
#include "director/scan/ocr_worker.h"
#include "director/scan/scan_plan.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

struct ScanRequest {
    std::string video_path;
    bool want_keyframes = false;
    bool dense = false;
    std::optional<TimeRanges> keep_ranges;
    bool drop_chat = false;
};

// The whole scan (the job body of `ai_director_scan`). Progress goes to `progress` as
// (phase, done, total). Errors: "ffmpeg not found", "video too short (or probe failed)",
// the system's text when the temporary folder cannot be made.
Result<Json> ai_director_run(const ScanRequest& request, const ProgressFn& progress);

// The same with FFmpeg given (tests).
Result<Json> ai_director_run_with(const std::string& ffmpeg, const ScanRequest& request, const ProgressFn& progress);

// The number with the largest count; on equal counts the one listed first.
std::optional<std::string> pick_most_frequent(std::vector<std::pair<std::string, std::uint64_t>> counts);

// A scene record: its rounded time and the system messages of its frame.
struct SceneRecord {
    double t = 0;
    std::vector<SystemMessage> messages;
};
// The timeline texts of the system messages, one list per record (first sightings only).
std::vector<std::vector<std::string>> system_message_texts(const std::vector<SceneRecord>& records);

// Enter presses (key 28) that sent a chat line: within 30 s after the previous Enter, no
// Esc (key 1) and at least two other keys. Input: (seconds, key) sorted by time.
std::vector<double> chat_send_times(const std::vector<std::pair<double, std::int64_t>>& presses);

// Cutscenes from the UI-probe samples (time, text amount): runs of at least three empty
// samples lasting at least 6 s.
std::vector<std::pair<double, double>> cutscenes_from(std::vector<std::pair<double, std::uint64_t>> samples);

// The crop around a click on a W x H video: (width, height, left, top), at most 1000 x 560.
struct ClickCrop {
    std::uint32_t w = 0, h = 0;
    std::int64_t left = 0, top = 0;
};
ClickCrop click_crop(std::int64_t x, std::int64_t y, std::uint32_t video_w, std::uint32_t video_h);

}  // namespace velkaro::director
