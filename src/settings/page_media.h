// Media probes and data URLs for the pages: image files as data URLs, media durations,
// and one video frame as a PNG data URL (also used by the MCP frame tool).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro::settings {

// Images above this size are refused before they are read.
inline constexpr std::uintmax_t kMaxImageBytes = 31'457'280;
// How long one frame grab may run before FFmpeg is stopped.
inline constexpr std::chrono::milliseconds kFrameGrabTimeout{30'000};

// The MIME type the page gets for a file name (by extension, "image/png" by default).
std::string image_mime_for(std::string_view path);
// The MIME type of a picture the page may be sent, from its first bytes; nothing for
// any other kind of file.
std::optional<std::string> image_mime_of_bytes(std::string_view bytes);

// "data:<mime>;base64,..." of an image file; "image too large (>30MB)" above 30 MiB.
Result<std::string> read_image_data_url(std::string_view path);

// The container duration in seconds; an error for what is not a regular file, a file cut
// short (media_io/container_check.h) or one the prober finds no duration in.
Result<double> media_file_duration(std::string_view path);

// The seek argument of a frame grab: max(at, 0) + 0.1 with three decimals.
std::string frame_seek_text(std::optional<double> at);
// The output width: maxW clamped to 120..1600, 480 when absent.
std::uint32_t frame_width(std::optional<std::uint32_t> max_w);

// One frame of a local video at `at` seconds, scaled to the width, as a PNG data URL.
// Each call writes its own temporary PNG and removes it. Errors: "ffmpeg not found",
// the path check's text, the system's text, "frame extract failed".
Result<std::string> read_video_frame_data_url(std::string_view path, std::optional<double> at,
                                              std::optional<std::uint32_t> max_w,
                                              std::chrono::milliseconds timeout = kFrameGrabTimeout);

void register_media_probe_commands();

}  // namespace velkaro::settings
