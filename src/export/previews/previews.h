// The editor's media queries: a playable preview proxy of a recording, and the peaks of
// its sound for the waveform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::exporting {

// MP4 and WebM play as they are; other containers get "{stem}_preview.mp4" beside the
// recording (H.264/AAC, 720 lines), made once under one process-wide lock and reused
// while it is not older than the recording.
Result<std::string> build_preview(const std::string& video_path);

struct AudioPeaks {
    std::vector<float> rms, peak;
    float start = 0;
    float span = 0;
};
Json audio_peaks_json(const AudioPeaks& p);
// Buckets of ceil(N / buckets) samples (the last may be shorter): RMS and peak / 32768,
// capped at 1.
AudioPeaks audio_peak_buckets(const std::vector<std::int16_t>& samples, std::uint32_t buckets);
// The first audio stream at 8 kHz mono; a file without sound gives the empty result, a
// decode that fails gives an error.
Result<AudioPeaks> decode_audio_peaks(const std::string& path, std::uint32_t buckets);

}  // namespace velkaro::exporting
