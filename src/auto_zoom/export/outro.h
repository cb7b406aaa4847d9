// The outro step: appends a user video or a generated logo-reveal clip to a finished
// export, in place. It never fails towards its caller: any failure leaves the export file
// as it was.
#pragma once

#include <string>

namespace velkaro::exporting {

// `kind` "video" (data = a video file) or "graphic[_circle|_diamond|_hexagon|_star]"
// (data = a picture file or a "data:image/...;base64," URL).
void append_outro(const std::string& ffmpeg, const std::string& output_path, const std::string& kind,
                  const std::string& data);

// Whether a logo pixel at (dx, dy) from the frame centre is inside the reveal shape of
// radius r.
bool inside_outro_shape(const std::string& shape, double dx, double dy, double r);

}  // namespace velkaro::exporting
