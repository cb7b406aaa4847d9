// The stitch driver: two or more clips joined into one MP4 film, with the manifest and
// the merged input log beside it; the append of further clips to a stitched film; the
// cancel, the one-at-a-time guard and the latest progress.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/clip_probe.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::media {

struct StitchOptions {
    // Where "stitch-progress" payloads go (default: every window).
    std::function<void(const Json&)> emit;
    std::chrono::milliseconds stall_limit{180000};
    std::chrono::milliseconds watchdog_tick{500};
};

Result<StitchResult> stitch_clips(const std::vector<std::string>& paths, std::string_view target,
                                  const std::vector<std::string>& keep_as_is, const StitchOptions& options = {});

Result<StitchResult> stitch_append(std::string_view manifest_path, const std::vector<std::string>& new_paths,
                                   const StitchOptions& options = {});

// An earlier stitched film of exactly these clips, beside the first clip and up to date;
// nothing when there is none (the caller then stitches).
std::optional<StitchResult> stitch_or_reuse(const std::vector<std::string>& clips, std::string_view mode);

// `stitch_cancel`: asks the running stitch or append to stop.
void stitch_cancel();
bool stitch_busy();
void clear_stitch_job();
std::optional<Json> latest_stitch_progress();

// The cache key of a normalised part (16 hex digits). `mic` is the side track, if any,
// and its last-write second: a part made before or without it is not reused.
std::string stitch_cache_key(const ClipInfo& clip, std::uint32_t tw, std::uint32_t th, double tfps);

// One line of a concat list; refuses CR, LF and NUL.
Result<std::string> concat_list_line(std::string_view path);

// The join's arguments: the picture copied, the sound re-encoded so that each part's
// sound stays on its picture (copied AAC gains a priming frame at every join).
std::vector<std::string> concat_join_args(const std::string& list, const std::string& film);

}  // namespace velkaro::media
