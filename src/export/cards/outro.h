// The outro step: appends a user video or a generated logo-reveal clip to a finished
// export, in place. Any failure leaves the export file as it was and is said to the caller.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::exporting {

struct ExportContext;

// The graphic outro's logo clip made while the film is still being rendered: it needs only
// the logo, the shape and the film's size, frame rate and encoder. `append_outro` takes it
// for a film of that size, rate and encoder, and makes its own otherwise. When it goes, its
// run has ended and its files are removed.
struct OutroClipAhead {
    std::uint32_t W = 0, H = 0;
    std::string rate;                   // the clip's frame rate as the prober writes it ("60/1")
    std::vector<std::string> pipeline;  // the encoder arguments it was encoded with
    std::string clip, logo;             // its files (the logo when it came as a data URL)
    std::shared_future<Result<void>> made;
    std::uint32_t fps = 0;
    std::string side_stem;  // what its files are named after
    // The film's finished sound padded with silence under the clip (`start_outro_sound`),
    // `sound_length` s long; the join takes it while `sound_is_films` says the film's sound
    // is still the one it was made from.
    std::string sound;
    double sound_length = 0;
    std::shared_future<Result<void>> sound_made;
    bool sound_is_films = false;
    OutroClipAhead() = default;
    OutroClipAhead(const OutroClipAhead&) = delete;
    OutroClipAhead& operator=(const OutroClipAhead&) = delete;
    ~OutroClipAhead();
};

// Starts the clip of a graphic outro (`kind` and `data` as `append_outro` takes them) for a
// film W x H at `fps` frames a second encoded by `encoder`, its files named `side_stem`
// plus a suffix; none for an outro of another kind or a film the clip could not join.
std::unique_ptr<OutroClipAhead> start_outro_clip(const std::string& ffmpeg, const std::string& kind, const std::string& data,
                                                 const std::string& side_stem, std::uint32_t W, std::uint32_t H, double fps,
                                                 const std::string& encoder);

// Starts `ahead`'s padded sound from `finished`, the film's finished sound of `length` s,
// once `ready` says it was made (true).
void start_outro_sound(OutroClipAhead& ahead, const std::string& ffmpeg, std::shared_future<Result<bool>> ready, const std::string& finished,
                       double length, const ExportContext* context);

// `kind` "video" (data = a video file) or "graphic[_circle|_diamond|_hexagon|_star]"
// (data = a picture file or a "data:image/...;base64," URL).
// Null `context`: one made for this call. A film the frame pipeline encoded keeps its
// picture: the outro is encoded alone with the pipeline's settings and joined by copy.
// Fails (the film as it was) with why the outro was not added. `ahead`: a graphic clip
// started while the film was rendered, used when it was made for this film.
Result<void> append_outro(const std::string& ffmpeg, const std::string& output_path, const std::string& kind,
                  const std::string& data, const ExportContext* context = nullptr, const OutroClipAhead* ahead = nullptr);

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
