// The video encoder of this machine and the command lines of a screen recording's
// picture: encoder settings per quality, the grab source with its crop, the colour
// filter, the whole FFmpeg command, and the size and bit rate of the writer path.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/pipe_pixels.h"
#include "platform/process.h"
#include "recording/recording_options.h"

namespace velkaro::recording {

// Candidates tested in this order; "libx264" needs no test.
struct EncoderCandidate {
    const char* encoder;
    const char* display;
};
const std::vector<EncoderCandidate>& encoder_candidates();

struct EncoderDetectTimings {
    std::chrono::milliseconds listing{10000};
    std::chrono::milliseconds test{15000};
};

// The best working video encoder, detected once per process (a detection in which a
// child timed out is not cached). Never fails: every failure ends in "libx264".
std::string detect_video_encoder(std::string_view ffmpeg);
// One detection without the process-wide cache (tests).
std::string detect_video_encoder_uncached(std::string_view ffmpeg, const EncoderDetectTimings& timings = {});
// The encoder of the 540p speed proxy for a detected encoder.
std::string speed_proxy_encoder(std::string_view detected);

bool is_hardware_encoder(std::string_view encoder);
bool is_nvenc_encoder(std::string_view encoder);

// Encoder arguments for the encoder and quality ("low", "high", anything else medium).
std::vector<std::string> video_encoder_args(std::string_view encoder, std::string_view quality);

// The thread count of a live capture's software encoder: enough threads to keep up with
// `fps` frames of `width`x`height` at the quality's preset with room to spare, and no
// more. The live command has them encode each frame in slices (one frame in flight);
// as frame threads each held frames of its own (about 25 MB at 1080p), and x264's own
// choice (one and a half per logical processor) held 700 MB at 1080p on a 16-thread
// machine. At least 1, at most 8 and at most `cores`.
int live_encoder_threads(std::string_view quality, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                         unsigned cores);

// A region in physical pixels, clipped at the left and top, even-sized.
struct RegionCrop {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// The crop scale: dpi_scale when above 1, else 1.
double crop_scale(const CropRegion& region);
// Nothing (with an error log line) when the region is under 2 px after scaling.
std::optional<RegionCrop> region_crop(const CropRegion& region);
// The region side-file object {"region_x","region_y","region_w","region_h","dpi_scale"}.
Json region_meta(const CropRegion& region);

// The desktop-duplication source text of the Windows build (kept for the log and the
// command layout): "ddagrab=output_idx=0:framerate=..:draw_mouse=..[:offset_x=..]".
std::string ddagrab_source(std::uint32_t fps, bool cursor_visible, const std::optional<CropRegion>& region);

enum class CapturePathKind { Grab, Pipe };

// The filter ("-vf" value) of a path, encoder, colour range and piped pixels; nothing for
// none.
std::optional<std::string> video_filter(CapturePathKind path, std::string_view encoder, bool full_color_range,
                                        capture::PipePixels pixels = capture::PipePixels::Bgra);

struct VideoCommandSettings {
    std::string ffmpeg;
    CapturePathKind path = CapturePathKind::Grab;
    std::string encoder = "libx264";
    std::string quality = "medium";
    std::uint32_t fps = 30;
    bool cursor_visible = true;
    std::optional<CropRegion> region;
    bool full_color_range = false;
    // The X display grabbed on the grab path (":0", ":99"); the default is $DISPLAY.
    std::string display;
    // The screen area grabbed when no region is given (the primary monitor); nothing
    // grabs the whole X screen.
    std::optional<RegionCrop> screen_area;
    // Pipe path: the canvas and its rate.
    std::uint32_t canvas_width = 0;
    std::uint32_t canvas_height = 0;
    std::uint32_t pipe_fps = 30;
    std::filesystem::path output;  // the temporary video "{stem}_video.mkv"
};

// The frames of the pipe path: converted to yuv420p by the capture where this build can
// and the colours are the plain conversion's (BT.601 matrix, limited range); BGRA for the
// full-range colours (BT.709 matrix, which the capture's conversion does not make), for
// NVENC (it converts on the GPU) and where the build has no conversion. The frames the
// pacing thread writes and the command's input both follow this.
capture::PipePixels pipe_pixels(const VideoCommandSettings& settings);

// The input arguments of the grab path: the X display grabbed with x11grab at the rate,
// with the pointer drawn or not, cropped to the region when it is usable.
std::vector<std::string> grab_input_args(const VideoCommandSettings& settings);
// The whole command: standard input a pipe (the stop's "q", or the frames), standard
// output discarded, standard error a pipe (first-frame watch).
platform::Command build_video_command(const VideoCommandSettings& settings);
// The same with the pipe's pixels given (the pipe path's input and filter follow them);
// the one above gives pipe_pixels(settings).
platform::Command build_video_command(const VideoCommandSettings& settings, capture::PipePixels pixels);

// The writer path's output size and bit rate.
std::pair<std::uint32_t, std::uint32_t> scaled_output_size(std::uint32_t w, std::uint32_t h,
                                                           std::optional<std::uint32_t> max_output_height);
std::uint64_t zero_copy_bitrate(std::uint32_t fps, std::uint32_t w, std::uint32_t h,
                                std::optional<std::uint32_t> max_output_height, std::string_view quality);

// A command line for the log: arguments separated by blanks, those with blanks quoted.
std::string command_line_text(const platform::Command& command);

}  // namespace velkaro::recording
