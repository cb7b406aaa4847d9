// What went wrong in an FFmpeg or ffprobe run, in the words of its error stream: the lines
// that say why it failed, without the version banner, the build configuration, the
// library versions, the descriptions of its inputs and outputs, the stream mapping and the
// progress lines. Every failure text that carries what FFmpeg said and reaches a person is
// made from these lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::media_io {

// Whether one line of an FFmpeg error stream is no more than what FFmpeg always prints
// (banner, configuration, "libav…" versions, "Input #0", "Stream mapping", indented
// details, progress).
bool is_ffmpeg_noise_line(std::string_view line);

// The cause lines of an error stream, at most `max_lines`, in the order FFmpeg wrote them:
// the lines that say what failed ("Invalid size 'abc'", "No space left on device",
// "-to value smaller than -ss; aborting."), or, when none does, its last lines that are
// not noise. The "@ 0x…" address inside a "[component @ 0x…]" prefix is left out and a
// line said twice is kept once. Empty when the stream holds nothing but noise.
std::vector<std::string> ffmpeg_cause_lines(std::string_view stderr_text, std::size_t max_lines = 3);

// The same joined by " | " (empty when there is none).
std::string ffmpeg_failure_cause(std::string_view stderr_text, std::size_t max_lines = 3);

// A text to be shown that may hold a whole error stream (one line or several, or lines
// joined by " | "): the same text with every noise line or piece taken out.
std::string without_ffmpeg_noise(std::string_view text);

}  // namespace velkaro::media_io
