// Measurements of a rendered film with FFmpeg: one analysis pass (black and frozen
// stretches, loudness, picture size, length), single-frame grabs scored by a Laplacian
// blur measure, the move onto the body's time line, and whether a narration line's voice
// clip is cut off while still speaking.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/film_check/film_records.h"
#include "util/result.h"

namespace velkaro::film_check {

// At most this many frame grabs per film.
inline constexpr std::size_t kMaxSharpnessSamples = 60;

// Measures the film at `film` (an existing local file). `times` are sharpness sample
// times on the file's time line. Errors: "ffmpeg not found", "ffmpeg spawn: {}", and an
// analysis pass that fails or reads no length from the file (a film that cannot be
// measured is never reported as measuring clean).
Result<FilmMeasures> measure_film(std::string_view film, const std::vector<double>& times);

// What the analysis pass's error stream says (length, size, stretches, loudness).
FilmMeasures parse_analysis_output(std::string_view stderr_text);

// The sample times that get a frame grab, as indexes into `times`: every one when there
// are at most `budget`, else `budget` of them spread evenly over the whole list (the first
// `budget` alone would leave the later part of a long film unsampled, its blur never found).
std::vector<std::size_t> spread_sample_indexes(std::size_t count, std::size_t budget = kMaxSharpnessSamples);

// Variance of the 4-neighbour Laplacian over an 8-bit grey picture (rows top first);
// 0 for a picture smaller than 3 x 3.
double laplacian_variance(const std::vector<unsigned char>& grey, std::size_t width, std::size_t height);

// Moves the measurements from the file's time line onto the body's: cover offset `cover`,
// body length `body` (0: unknown).
FilmMeasures rebase_measures(FilmMeasures m, double cover, double body);

// Seconds of a narration line's speech cut off at the end of its slot, or nothing.
std::optional<double> measure_voice_cut(const Span& line);
// The integrated loudness of the line's take: the whole file for a take of its own, the
// line's stretch from `inOffset` for a part of a longer file; a take shorter than one
// 400 ms gating block is measured padded with silence to one block.
std::optional<double> measure_take_lufs(const Span& line);

// Length of a media file: its WAV header, else its media facts' format duration (> 0).
std::optional<double> file_seconds(std::string_view path);

// Readers of FFmpeg's text output.
std::optional<double> read_decimal(std::string_view text);  // the whole trimmed text as a number
std::optional<double> number_after_key(std::string_view line, std::string_view key);
std::optional<std::string> find_max_volume_text(std::string_view text);
std::optional<double> parse_db_value(std::string_view text);

}  // namespace velkaro::film_check
