// The person's own zoom blocks laid into an automatic camera path: inside a block the
// camera holds the block's view, everywhere else the automatic camera goes on as planned.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "camera/camera.h"

namespace velkaro {

// A block on the source clock: [start, end) seconds, the view's zoom (1 shows the whole
// picture) and its centre as shares of the source's width and height.
struct OwnZoomBlock {
    double start = 0, end = 0, zoom = 1, x = 0.5, y = 0.5;
    bool operator==(const OwnZoomBlock&) const = default;
};

// The blocks of rows [start s, end s, zoom, x, y], in time order. A row that is not five
// finite numbers with end > start and zoom > 0, or that overlaps a block before it, is
// dropped with a log line.
std::vector<OwnZoomBlock> own_zoom_blocks(const std::vector<std::vector<double>>& rows);

// How long the camera takes to go into a block's view and back out of it (at most half
// the block).
inline constexpr double kOwnZoomEaseSecs = 0.4;

// Frame j of `path` (at `rate` frames per second, j / rate seconds) inside a block
// becomes the block's view, kept inside the picture for a view of `view_aspect` (w/h);
// over kOwnZoomEaseSecs inside each edge it eases (exponential in-out) from the path's own
// frame to that view and back. An edge at or beyond the clip's start or end
// (clip_start_s, clip_end_s) has nothing to ease from: the view holds from it. Frames
// outside the blocks are left as they are; each frame keeps its cursor.
void apply_own_zoom_blocks(CameraPath& path, double rate, const std::vector<OwnZoomBlock>& blocks, std::uint32_t src_w,
                           std::uint32_t src_h, double view_aspect, double clip_start_s = 0,
                           double clip_end_s = std::numeric_limits<double>::infinity());

}  // namespace velkaro
