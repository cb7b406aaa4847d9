// Joining the part files of an edit into one film: by stream copy of the picture when
// every seam is plain and the parts are alike, else by one FFmpeg run that chains the
// parts with cross-fades at the dissolve seams and plain joins elsewhere (silent sound
// for parts without any, every part scaled and padded to one size).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media_io/media_facts.h"
#include "util/result.h"

namespace velkaro::exporting {

struct ExportContext;

// `length` as a whole number of frames at `fps` (the nearest, at least one, and never more
// than `picture` holds); as it is when the rate is unknown.
double whole_frame_length(double length, double fps, std::optional<double> picture = std::nullopt);

// Picture size of a file's first video stream, from its facts; (0, 0) without facts or picture,
// 0 for a side that does not fit.
std::pair<std::uint32_t, std::uint32_t> frame_size_of(const media_io::MediaFactsPtr& facts);

// The size the parts are brought to: the most frequent (the smaller area between equals),
// lowered to even numbers.
std::pair<std::uint32_t, std::uint32_t> reference_size(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes);

// The cross-fade chain of parts with `durations`: seam k joins part k and k + 1 with a
// dissolve of its length, or plainly. Returns the graph and the final video and audio
// labels.
struct JoinGraph {
    std::string graph;
    std::string video_label, audio_label;
};
// With `trim`, every part is first cut to its duration (picture and sound), its sound
// first moved by its entry of `sound_shifts` onto its picture's clock.
JoinGraph build_join_graph(const std::vector<double>& durations, const std::vector<std::optional<double>>& seams,
                           bool with_audio, std::optional<std::pair<std::uint32_t, std::uint32_t>> scale_to, bool trim = false,
                           const std::vector<double>& sound_shifts = {});

// One line of the concat demuxer's list for a path: quotes escaped as the list syntax
// allows; a path with a control character is refused.
Result<std::string> concat_list_line(const std::string& path);

// Joins the parts; returns the joined film ("{stem}_stitched.mp4" beside the source) or
// the failure text ("Concat failed!", "Dissolve concat failed!", "cancelled"). On
// success the part files are gone; on failure they stay for the caller to remove.
// `planned` holds each part's planned length (none: to the end of the source); a part
// whose picture runs longer (a cut between two source frames) is cut to it: by the copy
// when every part's frames are stored in presentation order, else by the re-encoding join.
// With `lossless_sound` (the sound is made anew after the join), the copy join keeps its
// sound as FLAC instead of encoding it to AAC; the re-encoding join encodes AAC as ever.
// The joined film's sound made ahead from the segments' own sounds (`join_sounds`), each
// at its planned length. The copy join lays it under the picture (and sets `laid`) when
// its parts' lengths are those lengths, every part's sound is on its picture's clock and
// the sound is kept as the join would keep it (lossless, or AAC for a film delivered as
// joined); else the join makes its sound from the parts as ever.
struct ReadySound {
    std::string path;
    std::vector<double> lengths;
    bool laid = false;
    bool lossless = true;
};
Result<std::string> join_parts(const std::string& ffmpeg, std::vector<std::string>& parts,
                               const std::vector<std::optional<double>>& seams, const std::string& source,
                               const std::vector<std::optional<double>>& planned = {}, bool lossless_sound = false,
                               ReadySound* ready = nullptr, const ExportContext* context = nullptr);

// The copy join's sound of `sounds` (one file each, on its own clock), each padded or cut
// to its entry of `lengths`, written losslessly (FLAC) to `out`, or (not `lossless`) as
// the film's AAC in MP4.
Result<void> join_sounds(const std::string& ffmpeg, const std::vector<std::string>& sounds, const std::vector<double>& lengths,
                         const std::string& out, bool lossless = true, const ExportContext* context = nullptr);

// A film whose sound the copy join kept lossless, its sound encoded to AAC (the picture
// copied) so that it can be delivered; a film with any other sound is left as it is.
Result<void> deliverable_sound(const std::string& ffmpeg, const std::string& film, const ExportContext* context = nullptr);

}  // namespace velkaro::exporting
