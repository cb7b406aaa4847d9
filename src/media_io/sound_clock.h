// The sound of a media file on its picture's clock. A recording's sound stream often
// starts later than its first frame (the audio device opens after the screen grab), and
// the container says so only in the streams' start times. Every FFmpeg pass that reads a
// file's sound and resets its time stamps (asetpts=PTS-STARTPTS) must put that lead back,
// or the sound plays early by it. The picture's first frame is time zero.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "media_io/media_facts.h"

namespace velkaro::media_io {

// Start times (seconds on the container's clock) of a file's first video and first audio
// stream, as its facts give them; each missing when there is no such stream or no usable
// number.
struct StreamStarts {
    std::optional<double> video, audio;
};
StreamStarts stream_starts(const MediaFacts& facts);

// How much later the sound starts than the picture (negative: earlier), in seconds; 0 when
// the file lacks either stream, or a start time is unknown, or the gap is beyond 30 s
// (no recording opens its device that late: a broken stamp, not a lead).
// Without facts (a file the prober cannot read), 0.
double sound_lead(const StreamStarts& starts);
double sound_lead(const MediaFactsPtr& facts);

// A pass that reads the file from `cut_start` seconds on the picture's clock (FFmpeg's
// input "-ss", or 0): how far its first sample must move from the first picture the cut
// keeps. Positive: that much silence goes before it; negative: that much of the sound is
// dropped (the sound began before the picture).
// FFmpeg seeks both streams to the same instant of the container's clock, which starts
// with the earlier stream: the sound from that instant, the picture from its first frame
// at or after it. With `fps` (the picture's frames a second) the picture starts with the
// first frame at or after `cut_start`, as a picture read from `picture_seek_at` does; a
// sound that starts before the picture then keeps its lead at every cut. Without it (0),
// the picture is taken to start at the seek's instant itself.
double sound_shift_at(double lead, double cut_start, double fps = 0);

// Where a pass that reads the picture from `cut` seconds on the picture's clock seeks
// (FFmpeg's input "-ss"; also its "-to" for a cut's end), so that it keeps the frames from
// the first at or after `cut`: the cut itself, unless the seek would land on the frame
// before (a sound that starts before the picture moves the container's clock by its lead,
// more than a frame's gap to the cut), then between that frame and the one kept. With
// that seek the first picture is the one `sound_shift_at` counts.
double picture_seek_at(double lead, double cut, double fps);

// The filter items that put a sound read from the file on the picture's clock: its stamps
// reset ("asetpts=PTS-STARTPTS") and then shifted by `shift` seconds (adelay, or an atrim
// for a negative shift). Used in place of a bare asetpts on a source's sound.
std::string sound_on_picture_clock(double shift);
// The same items followed by a comma, to head a chain whose stamps already count from its
// first sample; empty when the shift is below half a millisecond (nothing to move).
std::string sound_clock_prefix(double shift);

}  // namespace velkaro::media_io
