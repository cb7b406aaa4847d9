// Page recording streams: a page streams its own encoded recording (WebM) to the back
// end chunk by chunk; the bytes grow a temporary file in the recordings folder, which is
// renamed to "Audio_<secs>.webm" / "Recording_<secs>.webm" at the finish. One stream at a
// time, behind one lock. Log tag "[Recording]".
//
// Nothing is lost: a chunk without a stream is an error, a second start finishes the
// running stream first (under its final name), and a final name that exists already gets
// a "_2", "_3", ... suffix instead of replacing the earlier file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::capture {

// The folder is resolved by the caller (default_recordings_dir in production).
Result<void> start_recording_stream(const std::filesystem::path& folder);
Result<void> write_recording_chunk(const std::vector<std::uint8_t>& bytes);
Result<void> write_recording_chunk_b64(const std::string& base64);
Result<std::string> finish_recording_stream(bool audio_only);
bool recording_stream_open();

}  // namespace velkaro::capture
