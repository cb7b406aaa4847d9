// The WAV header reader: the length of a WAV file from its header alone (the film check and
// the FFmpeg layer's audio durations use it).
#pragma once

#include <filesystem>
#include <istream>
#include <optional>
#include <string_view>

namespace velkaro::media_io {

// Reads a RIFF/WAVE stream from its start: walks the chunks (sizes padded to even
// lengths), takes the byte rate from "fmt " and returns the "data" length divided by it,
// in seconds. A "data" size of 0 or 0xFFFFFFFF (streamed writers), or one larger than what
// is left of the stream, means "to the end of the stream". Nothing for a stream that is not
// RIFF/WAVE, a read or seek error, a "data" chunk before a "fmt " chunk with a non-zero
// byte rate, or the end of the stream before a "data" chunk. The stream must be seekable.
std::optional<double> read_wav_duration(std::istream& in);

// Other names callers know the same reader by.
inline std::optional<double> wav_header_duration(std::istream& in) { return read_wav_duration(in); }
inline std::optional<double> wav_file_duration(std::istream& in) { return read_wav_duration(in); }

// Where the samples of a whole WAV file held in memory lie: the "data" chunk found by
// walking the RIFF chunks (sizes padded to even lengths); a size of 0, 0xFFFFFFFF or one
// past the end runs to the end of the bytes. Nothing for bytes that are not RIFF/WAVE or
// hold no "data" chunk.
struct WavSamples {
    std::size_t offset = 0;
    std::size_t size = 0;
};
std::optional<WavSamples> locate_wav_samples(std::string_view bytes);

// Opens the file (read through an 8 KiB buffer) and reads it; nothing when it is not a
// regular file or does not open.
std::optional<double> wav_header_duration(const std::filesystem::path& file);

}  // namespace velkaro::media_io
