// The animation-effect package: the current animated cursor effect (its image and
// settings) packed as a workshop item folder under "workshop-staging", with a preview
// (a small looping GIF made by FFmpeg, the page's preview picture, or a drawn picture).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::workshop {

inline constexpr std::uint64_t kMaxPreviewGifBytes = 921600;
inline constexpr std::uint64_t kMaxGifInputBytes = 5242880;
// Pictures above this many pixels are not decoded for the static preview.
inline constexpr std::uint64_t kMaxDecodedPixels = 40'000'000;

struct DataUrlParts {
    std::string header;
    std::vector<std::uint8_t> bytes;
};
// An image data URL ("data:image/..." of at least 11 bytes): base64 when the header says
// ";base64", else percent-encoded text.
Result<DataUrlParts> decode_image_data_url(std::string_view url);
std::string extension_for_mime(std::string_view header);

// True when a GIF of 1..921600 bytes was left at `output`.
bool make_gif_preview(const std::filesystem::path& input, const std::filesystem::path& output);
Result<void> write_static_preview(const std::filesystem::path& output, std::string_view ext,
                                  std::span<const std::uint8_t> bytes);

// {"contentFolder","previewPath"}; a failed pack leaves nothing behind.
Result<Json> workshop_pack_animation_effect(const std::filesystem::path& data_dir, const std::string& title,
                                            const std::string& description, Json settings);

}  // namespace velkaro::workshop
