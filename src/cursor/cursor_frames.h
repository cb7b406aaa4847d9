// Pictures for the cursor editor: the frames of a cursor file.
#pragma once

#include "media_io/cursor_codec.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::cursor {

// One frame as {"url","delay" (ms),"hotspot_x","hotspot_y","width","height"}.
Result<Json> encode_cursor_frame(const media_io::CursorFrame& frame);

// {"frames":[...]} for the cursor file named by the payload (a non-empty string).
Result<Json> get_cursor_frames(const Json& payload);

// The most frames and the highest rate that extract_video_frames hands out.
inline constexpr std::uint32_t kMaxExtractedFrames = 600;
inline constexpr float kMaxExtractFps = 60.0f;

// {"frames":[{"dataUrl","index"}...],"fps","delayMs","count"} for the payload [path, fps?]
// or path; the video must be an existing local file; at most kMaxExtractedFrames.
Result<Json> extract_video_frames(const Json& payload);

}  // namespace velkaro::cursor
