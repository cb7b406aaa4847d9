// Pointer targets: the word the director's arrows point at, read from the frame around
// each pointer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::director {

struct PointerItem {
    double t = 0;        // seconds into the video
    double x = 0, y = 0; // target point, fractions of the frame
    double w = 0, h = 0; // pointed-at area, fractions of the frame
};

// An object {t,x,y,w,h} (all required numbers, a key twice refused) or an array of five
// numbers. The error is the reader's message ("missing field `x`", ...).
Result<PointerItem> pointer_item_from_json(const Json& value);

// The longest piece of the line with word content ("一" trimmed from its ends); the later
// one among equals. Nothing when no piece has word content.
std::optional<std::string> pointer_word_of_line(std::string_view line);

// The crop filter for one pointer and where the pointer lies in it (fractions).
struct PointerCrop {
    double cw = 0, ch = 0, cx = 0, cy = 0;
    std::string filter;
};
PointerCrop pointer_crop(const PointerItem& item);

// Reads the word at one pointer (frame grab into `frame`, OCR, nearest line's word).
std::optional<std::string> read_pointer_target_text(const std::string& ffmpeg, const std::string& video,
                                                    const PointerItem& item, const std::string& frame);

// The command body: `payload` {video, items}. One word (or "") per item.
Result<Json> pointer_targets(const Json& payload);

// The pixel size in a PNG file's header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& path);

}  // namespace velkaro::director
