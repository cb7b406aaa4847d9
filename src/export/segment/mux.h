// The segment mux: a rendered segment's picture made into the segment's finished file in
// up to three FFmpeg runs. Step 1 lays the segment's own sound (or silence) under the
// picture; Step 2 cuts freezes, slow motion and speed ranges into picture and sound with
// one filter script (only the sound when the frame loop already re-timed the picture) and
// scales to the target size; Step 3 lays a music bed under the result. An outro may be
// appended last.
//
// Every step that runs must succeed: a failed step ends the mux with an error and leaves
// nothing at the output's name, so a segment never comes out with a silent or missing
// track or without its time pieces. Every FFmpeg child and prober run has a time-out, dies
// with the program, and is stopped at once by the export's cancel ("cancelled").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/records/export_records.h"
#include "media_io/ffmpeg_child.h"
#include "util/result.h"

namespace velkaro::exporting {

struct HeldStep1;
struct ExportContext;

struct MuxRequest {
    std::string ffmpeg_path;
    std::string rendered_video;  // only its first video stream is used
    std::string source_video;    // its sound accompanies the segment
    std::string output_path;
    std::optional<double> segment_start, segment_end;  // seconds on the source's clock
    // The source's picture rate (0: unknown): the first frame a cut at `segment_start`
    // keeps, which the sound starts with.
    double source_fps = 0;
    std::optional<std::string> music_path;
    double music_volume = 0.3, music_fade_in = 2.0, music_fade_out = 3.0;
    // The highlights: instants (`times_ms`, source clock) with their per-highlight lists.
    // Present but empty still asks for the working files.
    std::optional<UserHighlights> highlights;
    std::optional<std::string> outro_type, outro_data;
    std::uint32_t max_height = 0;  // 0: none
    std::string aspect = "16:9";
    std::optional<std::vector<SpeedRange>> speed_ranges;  // source clock
    bool speed_in_frame_loop = false;
    // The segment's sound already made beside the frame loop (`prepare_segment_sound`):
    // Steps 1 and 2 then only lay it under the picture, both streams copied.
    std::optional<std::string> prepared_sound;
    // Step 1 started ahead for exactly that sound (`hold_step1`); not owned. Used, and
    // released, only when `prepared_sound` is set.
    HeldStep1* held_step1 = nullptr;
    // Where the mux tells what the segment went on without ("export-warning" texts); not
    // owned, may be null.
    std::vector<std::string>* warnings = nullptr;
    // The export this mux belongs to (its cancel and encoder); not owned. Null: a context
    // made for this call.
    const ExportContext* context = nullptr;
};

// Step 1 for a prepared sound, started before the picture is finished: FFmpeg loads while
// the frames render and opens the picture and the sound only once released by the mux.
// It writes a working file beside the picture, moved onto Step 1's output when it is done.
struct HeldStep1 {
    media_io::HeldFfmpeg run;
    std::string output;
};
// Nothing when FFmpeg could not be started: the mux then runs Step 1 itself.
std::optional<HeldStep1> hold_step1(const std::string& ffmpeg, const std::string& rendered_video,
                                    const std::string& prepared_sound, const std::string& working_output);

// The working names beside the output: the stem is the output with every trailing ".mp4"
// removed.
struct MuxWorkingNames {
    std::string stem, audio_mux, filter_script, step2_output;
};
MuxWorkingNames mux_working_names(const std::string& output_path, bool music);

Result<void> mux_and_finish(const MuxRequest& request);

// The sound that Steps 1 and 2 give a segment whose picture the frame loop re-times: the
// source's sound cut to the segment (or silence), the time pieces cut in, fitted to the
// edited length `picture_length`, into an AAC file at `out`. Made while the frames
// render, so the mux after the render only copies.
Result<void> prepare_segment_sound(const MuxRequest& request, const std::string& out, double picture_length);

// --- The steps' texts ------------------------------------------------------------------------

// The sound Step 1 lays under the picture: the source's own (cut to the segment), or
// silence of `silent_length` seconds (none: endless, bounded by "-shortest").
struct Step1Sound {
    bool source_has_audio = true;
    std::optional<double> silent_length;
    // The picture's length: the sound is padded or cut to it, so that the segment's
    // streams end together (not when the frame loop re-timed the picture: Step 2 re-times
    // the sound first).
    std::optional<double> picture_length;
    // How far the source's sound must move to sit on the picture's clock at the cut
    // (`media_io::sound_shift_at`); 0: it already does.
    double shift = 0;
};
// Step 1's argument list; `music_mix`: the music is mixed here (no Step 2 follows) over a
// segment of `music_length` seconds. Inputs are the arguments given (already "file:").
std::vector<std::string> mux_step1_args(const MuxRequest& r, const std::string& rendered_in, const std::string& source_in,
                                        const std::optional<std::string>& music_in, const Step1Sound& sound,
                                        double music_length, const std::string& target);

// The music bed's graph: the programme sound ([0:a] or [1:a]) and the looped music
// (input `music_input`) brought to 48 kHz stereo, the music at its volume and faded in
// and out (the fade-out ending at `length`), mixed keeping the programme's length. Step 1
// and Step 3 use the same bed.
// `shift`: the programme sound moved onto the picture's clock first (see Step1Sound).
std::string music_bed_graph(int programme_input, int music_input, double volume, double fade_in, double fade_out,
                            double length, const std::string& fit = {}, double shift = 0);
// ",apad,atrim=end=L": a sound chain's end fitted to a picture of L seconds.
std::string fit_to_picture(std::optional<double> length);

// Step 2's target size for a w x h picture: `max_height` (even) in the output's shape
// when it is below the picture's height; the picture's own size otherwise (never larger).
std::pair<std::uint32_t, std::uint32_t> speed_pass_target(std::uint32_t w, std::uint32_t h, std::uint32_t max_height,
                                                          const std::string& aspect);
// Step 2's filter graph (picture part, an empty line, sound part). `audio_only`: the frame
// loop already re-timed the picture, which is then only scaled (or copied when
// `copy_video`); `sound_length`: the sound is fitted to that many seconds; `sound_shift`:
// the sound is first moved onto the picture's clock (see Step1Sound), so that the pieces
// cut picture and sound at the same instants.
std::string speed_pass_graph(const std::vector<TimingPiece>& pieces, std::uint32_t W, std::uint32_t H, double F,
                             bool audio_only, bool copy_video, std::optional<double> sound_length = std::nullopt,
                             double sound_shift = 0);
// The re-timing of a speed range's sound (at 48 kHz): `filters` (",..." items, empty for
// a speed that needs none) and `lead`, the seconds of sound before the range the chain
// must be given so that its output starts on the range's first sample.
struct TempoChain {
    std::string filters;
    double lead = 0;
};
TempoChain tempo_chain(double speed);
// The sound's sample rate inside a graph with re-timed pieces.
inline constexpr int kTempoRate = 48000;
// Step 2's bit rate in kbit/s: W*H/2073600*12000 rounded, within 4000..40000.
std::uint64_t speed_pass_bitrate_k(std::uint32_t W, std::uint32_t H);
// "-c:v" and the encoder's argument set; any encoder but the four hardware ones is libx264.
std::vector<std::string> speed_pass_encoder_args(std::string_view encoder, std::uint32_t W, std::uint32_t H);

// Deletes the registered files when it goes out of scope, however the scope ends; every
// failure is ignored (a missing file, one that cannot be deleted).
class TempFileGuard {
public:
    TempFileGuard() = default;
    explicit TempFileGuard(std::vector<std::string> paths) : paths_(std::move(paths)) {}
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard() { remove_temp_files(paths_); }
    void add(std::string path) { paths_.push_back(std::move(path)); }

private:
    std::vector<std::string> paths_;
};

}  // namespace velkaro::exporting
