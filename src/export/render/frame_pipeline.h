// The decode -> composite -> encode frame pipeline of one segment: an FFmpeg decoder
// child writes raw frames on its standard output, this thread composites every output
// frame, and an FFmpeg encoder child reads raw frames on its standard input. Stages are
// joined by bounded channels (a few frames each, most before the encoder), so memory
// stays at a fixed handful of frames; every wait wakes at least every 100 ms to see
// the export's cancel.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "compositing/burn_in.h"
#include "export/render/compositor_choice.h"
#include "export/render/cursor_layer.h"
#include "export_options/export_options.h"
#include "export/records/export_records.h"
#include "util/result.h"

namespace velkaro::exporting {

// A decoder or encoder started ahead of the frame pipeline, beside the probes of its
// source, with the arguments the pipeline will most likely give it (a decoder: every frame
// kept, an even picture; an encoder: the size and rate the source's index suggests): the
// child's start overlaps the probes instead of following them. The pipeline takes it when
// its own arguments are the same; one not taken is stopped when its last holder lets it go.
class EarlyChild {
public:
    struct State;
    explicit EarlyChild(std::unique_ptr<State> state);
    ~EarlyChild();
    EarlyChild(const EarlyChild&) = delete;
    EarlyChild& operator=(const EarlyChild&) = delete;
    // The child's process id while it waits here, neither taken nor stopped; -1 otherwise.
    int pid() const;
    // Whether a pipeline took it.
    bool taken() const { return taken_; }

private:
    friend struct EarlyChildHandOver;
    std::unique_ptr<State> state_;
    bool taken_ = false;
};

// Starts the decoder of `video_path` (its `trim_start`..`trim_end`); nothing when it cannot
// start (the pipeline then starts its own, and says why).
std::shared_ptr<EarlyChild> start_early_decoder(const std::string& ffmpeg, const std::string& video_path,
                                                  std::optional<double> trim_start, std::optional<double> trim_end);

// Starts the encoder the pipeline would start for an `out_w` x `out_h` picture at `out_fps`
// into `output`, key frames at `key_times`; nothing when it cannot start.
std::shared_ptr<EarlyChild> start_early_encoder(const std::string& ffmpeg, const std::string& encoder, std::uint32_t out_w,
                                                std::uint32_t out_h, std::uint32_t out_fps, const std::string& output,
                                                const std::vector<double>& key_times);

struct PipelineParams {
    std::string ffmpeg_path;
    std::string video_path;
    CameraPath camera_path;  // the segment's slice, one sample per 1/path_fps s
    std::uint32_t src_width = 0, src_height = 0;
    std::uint32_t out_width = 0, out_height = 0;
    std::string render_output_path;
    std::uint32_t src_fps_rounded = 30;
    double path_fps = 60;
    std::optional<CursorCompositing> cursor;
    std::optional<double> trim_start, trim_end;
    // Where the decoder seeks for them on the file's own clock (`media_io::picture_seek_at`),
    // when that is not the trim's own times.
    std::optional<double> seek_start, seek_end;
    bool smart_zoom = false;
    std::optional<std::uint32_t> target_fps;
    UserHighlights highlights;
    std::vector<MouseEvent> events;  // the segment's input events (source-time ms, source pixels)
    TimingPlan timing;
    bool emit_progress = true;
    std::function<void(double percent)> on_progress;  // set: reports here instead
    std::vector<double> key_times;                    // output times that start a key frame
    std::shared_ptr<const compositing::BurnInLayer> burn_in;
    std::vector<export_options::StickerExportConfig> stickers;
    // GPU use (tests let a software Vulkan device serve).
    CompositorChoiceOptions compositor_options;
    // How long a stage may deliver nothing before the render gives up.
    std::chrono::milliseconds stall_after{120000};
    // The decoder started beside the probes, taken when its arguments are the pipeline's.
    std::shared_ptr<EarlyChild> early_decoder;
    // The encoder started beside the probes, taken on the same terms.
    std::shared_ptr<EarlyChild> early_encoder;
    // The export's context (settings, cancel, progress, encoder, backdrop); not owned.
    // Null: one made for this render.
    const ExportContext* context = nullptr;
};

// Renders the segment into `render_output_path` (video only). Errors: "cancelled",
// "empty camera path (nothing to render)", "Decoder spawn: {}", "Encoder spawn: {}",
// "decoder stalled: ...", "Composite frame {}: {}", "Encoder exited with error: {}", ...
Result<void> render_frame_pipeline(const PipelineParams& p);

// The output frames (positions in output-rate frames) that decoded frame d serves;
// `next_out` is the index of the next output frame (used with time in the loop).
void source_positions_for(std::uint64_t d, std::uint32_t frames_per_src, bool time_in_loop,
                          const std::vector<TimingPiece>& pieces, double out_fps, std::uint64_t& next_out,
                          std::vector<std::uint64_t>& positions);

// Resize workers: "VELKARO_RESIZE_THREADS", else the physical cores clamped to 1..6.
unsigned resize_threads_from_env();

}  // namespace velkaro::exporting
