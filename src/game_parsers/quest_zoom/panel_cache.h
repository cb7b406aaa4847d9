// The quest panels found in a quest-line recording (the dialogs in which the player
// accepted or handed in quests) and their cache beside the video, "<stem>_quest_panels.json",
// valid while the recording's input log keeps the size it had when the cache was written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::quest_zoom {

struct QuestPanel {
    double tClick = 0;   // s on the video timeline
    double tFreeze = 0;  // the frame read: tClick - 0.35
    std::string kind;    // "accept" or "turnin"
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // fractions of the frame
    std::string title;
    std::string quest;
    std::vector<std::string> lines;  // at most 40
    bool operator==(const QuestPanel&) const = default;
};

Json quest_panels_to_json(const std::vector<QuestPanel>& panels);

// The input log the panels were found from (the one beside the video that the scan reads,
// as the input module's locator finds it); its size in bytes.
std::optional<std::uint64_t> mouse_log_size(const std::filesystem::path& video);

std::filesystem::path quest_panel_cache_path(const std::filesystem::path& video);

// Written whole through a temporary file; nothing when the video has no input log.
void save_panel_cache(const std::filesystem::path& video, std::int64_t offset_ms, const std::vector<QuestPanel>& panels);

// The cached panels when the file reads, is version 1, was made for this offset and the
// input log still has the size it had then.
std::optional<std::vector<QuestPanel>> load_panel_cache(const std::filesystem::path& video, std::int64_t offset_ms);

// The command `quest_panels_cached`: `videoPath` / `offsetMs` arguments or the same keys
// inside `payload`. Null without a valid cache. Error "videoPath missing".
Result<Json> quest_panels_cached(const std::optional<std::string>& video_path, std::optional<std::int64_t> offset_ms,
                                 const std::optional<Json>& payload);

}  // namespace velkaro::quest_zoom
