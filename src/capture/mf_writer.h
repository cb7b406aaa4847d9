// The video writer: raw BGRA pictures encoded into an MP4 file.
//
// Windows encodes GPU textures through the hardware writer; here the writer is a stand-in
// that feeds an FFmpeg child (libx264, libx265 for HEVC) on its standard input. The
// writer keeps its current picture (the "ring slot" of the hardware path) in memory,
// cleared to black when opened; every sample writes that picture once, so the file's
// time stamps are a pure function of the sample count (n / fps). Log tag "[MFWriter]".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/pipe_pixels.h"
#include "platform/process.h"
#include "platform/screen_capture.h"
#include "util/result.h"

namespace velkaro::capture {

struct MfWriterOptions {
    std::uint32_t capture_width = 0;
    std::uint32_t capture_height = 0;
    std::uint32_t fps = 30;        // must not be 0
    std::uint32_t bitrate = 0;     // bits per second
    bool scale = false;            // limit the output height to max_height
    std::uint32_t max_height = 0;
    std::uint32_t quality = 0;     // 0: constant bit rate; 1..100: quality mode
    bool fragmented = false;       // fragmented MP4 (H.264 only)
    bool hevc = false;
    std::uint32_t keyframe_interval = 0;  // frames between keyframes; 0: the encoder's default
    // An always-on recording of a mostly still desktop: H.264 tuned for still pictures,
    // one encoder thread, no lookahead and no B-frames, so the encoder costs a fraction
    // of a core and little memory while each frame still leaves it at once.
    bool still_desktop = false;
    // The current picture's form, as it goes down the encoder's pipe: BGRA (the encoder
    // converts it), or 4:2:0 converted here, 1.5 bytes a pixel instead of 4 and no
    // conversion in the encoder. A build without the conversion keeps BGRA.
    PipePixels pixels = PipePixels::Bgra;
};

struct MfWriterState;

struct MfWriter {
    std::unique_ptr<MfWriterState> state;
    std::uint32_t ring_width = 0, ring_height = 0;      // capture size made even
    std::uint32_t output_width = 0, output_height = 0;
    std::uint32_t fps = 0;
    std::uint64_t frames_written = 0;
    std::uint32_t last_source_width = 0, last_source_height = 0;
    bool hevc = false;
    bool fragmented = false;
    PipePixels pixels = PipePixels::Bgra;
    std::string path;

    MfWriter();
    MfWriter(MfWriter&&) noexcept;
    MfWriter& operator=(MfWriter&&) noexcept;
    ~MfWriter();  // an unfinalized writer ends its child; the file is then incomplete
};

// The output size that open_mf_writer asks for first.
std::pair<std::uint32_t, std::uint32_t> mf_output_size(const MfWriterOptions& options);
// 10,000,000 / fps in whole 100-ns units, and the time of sample n.
std::uint64_t mf_sample_duration(std::uint32_t fps);
std::uint64_t mf_sample_time(std::uint64_t n, std::uint32_t fps);
// Whether this FFmpeg has the named encoder ("libx265"); asked once per encoder.
bool ffmpeg_has_encoder(const std::string& name);

Result<MfWriter> open_mf_writer_hevc_first(const std::string& path, MfWriterOptions options, bool try_hevc);
Result<MfWriter> open_mf_writer(const std::string& path, const MfWriterOptions& options);
Result<MfWriter> create_mf_writer(const std::string& path, std::uint32_t capture_width, std::uint32_t capture_height,
                                  std::uint32_t output_width, std::uint32_t output_height,
                                  const MfWriterOptions& options);

// Copies a picture into the writer's current picture: the uncovered part keeps the
// previous picture when the size is unchanged, black otherwise; a larger source is cut.
void copy_frame_to_ring(MfWriter& writer, const platform::BgraFrame& source);
// Paints `rows` of a picture (its top-left on the writer's, cut to it) into the current
// picture; the other rows keep what they held.
void paint_rows_to_ring(MfWriter& writer, const platform::BgraView& source, const std::vector<platform::RowBand>& rows);
// Makes the current picture opaque black.
void clear_next_ring_texture(MfWriter& writer);
// Writes the current picture as the next sample.
Result<void> write_surface_sample(MfWriter& writer);
// Ends the stream and waits for the file; the number of samples or an error text.
Result<std::uint64_t> finalize_mf_writer(MfWriter writer);

}  // namespace velkaro::capture
