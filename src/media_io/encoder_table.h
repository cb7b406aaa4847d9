// The video encoder arguments of every pass that encodes a picture, by purpose: which
// encoder a pass uses for the machine's detected one, and the settings it gives it. The
// detection itself is the recorder's (recording/video_encoder.h), made once a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro::media_io {

enum class EncodePurpose {
    Segment,        // the frame pipeline's picture of one segment (raw frames on a pipe)
    Card,           // a card, intro or outro clip encoded from raw frames like a segment
    Mux,            // the speed pass that lays a segment's picture under its re-timed sound
    Finishing,      // joins, cards laid into the film, burn-in and the other finishing passes
    GlobalEffects,  // the global effects pass over the whole film
    Proxy,          // the editor's playback copy of a recording
    SpeedProxy,     // the 540p copy for fast seeking
    Stitch,         // the stitch of several clips into one
    QuickExport,    // the recorder's own export of a recording as a film
};

// The picture a pass encodes: its size and frame rate (the passes whose settings do not
// depend on them ignore them).
struct EncodeShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 0;
};

// The encoder the pass uses for the detected one: the detected one where the pass has
// settings for it, else libx264.
std::string encoder_for(EncodePurpose purpose, std::string_view detected);

// The pass's output video arguments, "-c:v <encoder>" first, for the detected encoder.
// Segment and Card end with "-avoid_negative_ts make_zero -an" (the output follows).
std::vector<std::string> encode_args(EncodePurpose purpose, std::string_view detected, const EncodeShape& shape = {});

// The Segment and Card passes' bitrate cap in kbit/s: 12 Mbit/s for 1080p, scaled by the
// area, between 4 and 40 Mbit/s.
std::uint32_t picture_bitrate_cap_kbps(std::uint32_t width, std::uint32_t height);

}  // namespace velkaro::media_io
