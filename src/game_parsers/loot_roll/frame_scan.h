// The loot-roll scan of a recording: frames grabbed around the end of every boss fight
// (one just before the kill, then every 2 s for up to 36 s after it), their chat column
// read by three OCR workers, and each boss's readings merged into its loot items.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "game_parsers/loot_roll/boss_merge.h"
#include "game_parsers/loot_roll/loot_records.h"
#include "util/result.h"

namespace velkaro::loot_roll {

struct FrameJob {
    std::size_t boss = 0;
    double t = 0;
    bool baseline = false;
};

struct FrameRolls {
    std::size_t boss = 0;
    double t = 0;
    bool baseline = false;
    std::vector<RollLine> lines;
};

// Bosses beyond this many are refused: a raid has a dozen.
inline constexpr std::size_t kMaxBosses = 100;

// "crop={w}:{h - y, even}:0:{y},format=gray,negate" with y = the even number at or below
// 0.45 h: the lower 55 % of the frame, full width, grey and inverted for the recogniser.
std::string loot_crop_filter(std::uint32_t width, std::uint32_t height);

// Per boss in list order: the baseline frame at max(e - 1.5, 0), then e + 1, e + 3, ...
// (at most 18) up to the smallest of e + 36, the next boss's end and limit - 0.5. A boss
// whose end is not a finite number from 0 up to the limit gets no frames.
std::vector<FrameJob> plan_frame_jobs(const std::vector<BossEnd>& bosses, double limit);

struct FrameReadings {
    std::vector<FrameRolls> frames;  // in the order the workers finished them
    std::uint64_t failures = 0;      // frames whose grab or OCR failed
};

// Three workers grab "f_{n}.png" into `dir`, read it and delete it. A worker that fails
// with an exception ends the run with that failure once all three have stopped (thrown
// as std::runtime_error).
FrameReadings read_roll_frames(const std::vector<FrameJob>& jobs, const std::string& ffmpeg, const std::string& video,
                               const std::string& crop, const std::filesystem::path& dir, std::uint32_t width);

struct ScanResult {
    std::vector<LootItem> items;
    std::uint64_t failures = 0;
};

// Errors: "ffmpeg not found", "video size unknown", the temp folder's error, "too many
// bosses (N)", and an error when every frame grab or reading failed.
Result<ScanResult> scan_loot_rolls(const std::string& video, const std::vector<BossEnd>& bosses,
                                   std::string_view player_name, double limit);

}  // namespace velkaro::loot_roll
