// The on-screen check of `film_check`: what the narration names (clicked elements, typed
// text) and the commands of marked work steps, looked for in text read off frames of the
// rendered film.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "director/film_check/film_engine.h"
#include "director/film_check/film_records.h"
#include "util/result.h"

namespace velkaro::film_check {

struct VisualProbe {
    std::vector<double> times;  // body seconds
    std::vector<std::string> words;
    std::string text;
    std::string kind;  // "on_screen" or "step"
    double t = 0;
    bool showsWork = false;
};

struct FrameText {
    double time = 0;
    std::string text;
};

// The text lines recognised in an image file (the OCR seam's `ocr_image_text`).
using ImageTextReader = std::function<Result<std::vector<std::string>>(const std::filesystem::path&)>;

// The program's reader for the film check: the text lines of the whole frame, then a second
// reading of each line of Latin text (commands, paths, names) on its own, cut out, enlarged
// when small and in English only. Both readings are kept, so a letter one of them got
// wrong ("builLd" for "build") does not hide a step the frame shows. Errors as the OCR
// seam gives them.
Result<std::vector<std::string>> read_film_frame_text(const std::filesystem::path& image);

// The reader the film check uses; none installed: the on-screen check does not run.
void set_image_text_reader(ImageTextReader reader);
ImageTextReader image_text_reader();

// At most this many frames are read per film.
inline constexpr std::size_t kMaxProbeFrames = 30;

std::vector<VisualProbe> build_visual_probes(const FilmInput& input, const std::vector<Json>& events);
// Distinct tenths of the probe times within the body, ascending; when more than
// kMaxProbeFrames, that many spread evenly over the whole body.
std::vector<double> plan_probe_times(const std::vector<VisualProbe>& probes, double body);
std::vector<FrameText> read_probe_frames(std::string_view film, const std::vector<double>& times, double cover,
                                         const ImageTextReader& reader);
OnScreenFindings check_film_visuals(const std::vector<VisualProbe>& probes, const std::vector<FrameText>& frames,
                                    bool chinese);

std::string normalize_alnum_lower(std::string_view text);
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);
// "42" below a minute, "1:05" from one on.
std::string time_text(double t);

}  // namespace velkaro::film_check
