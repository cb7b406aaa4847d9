// The OCR stage of the director scan: worker threads that read the scan's frames into
// one result slot each.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/scan/game_chat.h"
#include "director/scan/ocr.h"
#include "input/own_windows.h"

namespace velkaro::director {

// One image grabbed by the scan; also one OCR job.
struct ScanFrame {
    std::string kind;  // "scene", "tracker", "ui", "click:{N}", "result:{N}"
    double t = 0;
    std::string path;
};

struct OcrSlot {
    std::mutex m;
    OcrJobResult result;
    std::optional<std::string> label;
};

using ProgressFn = std::function<void(std::string_view phase, std::uint64_t done, std::uint64_t total)>;

// What the workers share. Only the counters and the slots change.
struct OcrJobs {
    const std::vector<ScanFrame>* frames = nullptr;
    const std::vector<std::pair<double, double>>* click_positions = nullptr;
    bool drop_chat = false;
    const std::vector<std::uint8_t>* still_mask = nullptr;  // 20736 cells or ignored
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The program's own windows in the recording (their text is none of the scene's).
    const std::vector<input::OwnWindowSpan>* own_windows = nullptr;
    std::atomic<std::uint64_t> next{0};
    std::atomic<std::uint64_t> done{0};
    std::vector<OcrSlot>* slots = nullptr;  // one per frame
    ProgressFn progress;
};

// Where the program's own windows were at `t` (the side record samples them a few times
// a second, so a little either side counts), in the pixels of a frame `scale` times the
// video's size.
std::vector<PixelRect> own_window_rects(const std::vector<input::OwnWindowSpan>& spans, double t, double scale);

// The body of one worker: takes jobs until none is left.
void ocr_scan_worker(OcrJobs& jobs);

// Runs `threads` workers over the jobs and waits for all of them; an exception in a
// worker stops the others and is thrown again here once all have ended.
void run_ocr_workers(OcrJobs& jobs, unsigned threads);

// The label under a click (the block of lines around the nearest line with words) and the
// context text (the label, then the other lines nearest first).
std::pair<std::optional<std::string>, std::string> pick_click_label(const std::vector<OcrLineCentre>& centres,
                                                                    double x, double y);

// The texts of lines that are not wholly on still screen cells, joined with spaces.
std::string filter_still_text(const std::vector<OcrLineCentre>& centres, const std::vector<std::uint8_t>& mask,
                              double frame_w, double frame_h);

// The click number of a "click:{N}" kind (digits with one optional "+"), or nothing.
std::optional<std::size_t> click_job_index(std::string_view kind);

}  // namespace velkaro::director
