// The quest panel scan of a recording: the left clicks of its input log, a small frame
// around each click read by three OCR workers to find the clicks on quest buttons, then
// a large frame around each button read on the scan's thread to recognise the dialog.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "input/mouse_event.h"
#include "game_parsers/quest_zoom/panel_cache.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::quest_zoom {

struct QuestClick {
    double t = 0;  // s on the video timeline
    std::int64_t x = 0, y = 0;
};

using KeepRange = std::pair<double, double>;

inline constexpr std::size_t kClickLimit = 1500;

// Left clicks with t = (offset + event t) / 1000 > 0.35 s, inside a keep range (by
// t - 0.35) when ranges are given.
std::vector<QuestClick> collect_quest_clicks(const MouseLog& events, const std::vector<KeepRange>& keep,
                                             std::int64_t offset_ms);

// The FFmpeg filters of the two passes for a click in a W x H video (crop clamped to the
// frame, then enlarged twice) and the crop's origin.
struct CropPlan {
    std::string filter;
    std::int64_t left = 0, top = 0;
};
CropPlan first_pass_crop(const QuestClick& c, std::uint32_t W, std::uint32_t H);
CropPlan second_pass_crop(const QuestClick& c, std::uint32_t W, std::uint32_t H);

// Hits in time order with every hit less than 1.5 s after the last kept one dropped.
std::vector<QuestClick> merge_hits(std::vector<QuestClick> hits);

struct QuestScanResult {
    std::vector<QuestPanel> panels;
    std::uint64_t failures = 0;
};

Result<QuestScanResult> scan_quest_panels(const std::filesystem::path& video, const std::vector<KeepRange>& keep,
                                          std::int64_t offset_ms);

// The command body: the cache first (without keep ranges), the scan, the cache written
// after a clean full scan.
Result<Json> find_quest_panels(const std::string& video, const std::vector<KeepRange>& keep, std::int64_t offset_ms);

Result<void> register_quest_zoom_commands();

}  // namespace velkaro::quest_zoom
