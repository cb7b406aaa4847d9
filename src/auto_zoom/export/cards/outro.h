// The outro step: appends a user video or a generated logo-reveal clip to a finished
// export, in place. Any failure leaves the export file as it was and is said to the caller.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace velkaro::exporting {

struct ExportContext;

// `kind` "video" (data = a video file) or "graphic[_circle|_diamond|_hexagon|_star]"
// (data = a picture file or a "data:image/...;base64," URL).
// Null `context`: one made for this call. A film the frame pipeline encoded keeps its
// picture: the outro is encoded alone with the pipeline's settings and joined by copy.
// Fails (the film as it was) with why the outro was not added.
Result<void> append_outro(const std::string& ffmpeg, const std::string& output_path, const std::string& kind,
                  const std::string& data, const ExportContext* context = nullptr);

// Whether `path` is a video an outro can be made of (a picture with a size and a length);
// the error names the file and what is wrong with it.
Result<void> check_outro_video(const std::string& ffmpeg, const std::string& path);

// The filter graph that fades the export out over its last second (from `fade_start`)
// and appends the logo clip, both at the film's frame rate `rate` ("30/1"); without a
// known start, the clip is appended with no fade.
std::string graphic_outro_graph(std::optional<double> fade_start, const std::string& rate = "30/1");

// The film's sound (input 0) at [aout], padded with silence to `length` seconds (the
// picture with its outro) and cut there.
std::string outro_sound_graph(double length);

// Whether a logo pixel at (dx, dy) from the frame centre is inside the reveal shape of
// radius r.
bool inside_outro_shape(const std::string& shape, double dx, double dy, double r);

}  // namespace velkaro::exporting
