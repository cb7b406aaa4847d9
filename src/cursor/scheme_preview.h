// The wide preview of a saved scheme: "preview.jpg", 1920 x 1080, the scheme's Normal,
// Link and Text pictures on a dark, softly lit background with a dot grid and two panels.
#pragma once

#include <filesystem>

#include "media_io/image_codec.h"
#include "util/result.h"

namespace velkaro::cursor {

// Draws the preview from the scheme folder's pictures; fails when Normal.png is missing
// or unreadable.
Result<media_io::RgbaImage> render_wide_cursor_preview(const std::filesystem::path& scheme_dir);

// Writes "preview.jpg" into the folder: the preview, or the bare background when the
// preview cannot be drawn (always a real JPEG).
Result<std::filesystem::path> write_wide_cursor_preview(const std::filesystem::path& scheme_dir);

// Resamples RGBA pixels with a Lanczos filter of radius 3 (separable, alpha-weighted).
media_io::RgbaImage resample_lanczos3(const media_io::RgbaImage& src, std::uint32_t width, std::uint32_t height);

}  // namespace velkaro::cursor
