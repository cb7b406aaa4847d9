// The finishing steps of an export, each on the finished film in place: seam dips,
// outro, cover with its transition, the content label and the picture/sound length
// check; the final height limit of a file that went through no effects pass, and showing
// a file in the file manager.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "export_options/export_options.h"
#include "export_options/export_request.h"
#include "util/result.h"

namespace velkaro::exporting {

struct ExportContext;
struct OutroClipAhead;

// Scales `input_path` down to `max_height` (even) into `output_path`; on any failure, or
// when nothing is to be done, moves the input there unchanged.
void final_scale_pass(const std::string& ffmpeg, const std::string& input_path, const std::string& output_path,
                      bool enabled, std::uint32_t max_height, const ExportContext* context = nullptr);

void strip_shortest_flag(std::vector<std::string>& args);

// Shows the file selected in the desktop's file manager (D-Bus FileManager1), else opens
// its folder. Fire and forget; `set_file_manager_hook` replaces the action in tests.
void select_output_in_explorer(const std::string& path);
void set_file_manager_hook(std::function<void(const std::string&)> hook);

// The seam transitions the finishing pass applies: every style but "dissolve" (made while
// joining), in order, the duration clamped to 0.1..2.0.
std::vector<export_options::TransitionExportConfig> collect_seam_transitions(
    const std::vector<export_options::TransitionExportConfig>& transitions);

// Dips to black or white and dissolves from a still, one FFmpeg pass; the film is put
// back on failure.
Result<void> apply_seam_transitions(const std::string& ffmpeg, const std::string& film,
                                    const std::vector<export_options::TransitionExportConfig>& transitions,
                                    const ExportContext* context = nullptr);
// The filter graph of `apply_seam_transitions` for a W x H film; `still_input[j]` is the
// input of transition j's still (0: none, a dip).
std::string seam_transition_graph(const std::vector<export_options::TransitionExportConfig>& transitions,
                                  const std::vector<int>& still_input, std::uint32_t W, std::uint32_t H, std::string& last_label);

// The cover (a file, or a "data:image/" URL) as a card at 0.
Result<void> prepend_cover(const std::string& ffmpeg, const std::string& film, const std::string& cover_data, double cover_duration,
                           const ExportContext* context = nullptr);

// The content label: "AIGC" JSON in the container metadata, by a stream-copy remux.
Result<void> remux_with_metadata(const std::string& ffmpeg, const std::string& film);
// The label's JSON text for an identifier.
std::string aigc_label_json(const std::string& produce_id);

// "the audio track ends ..." / "... runs ... past the picture" when picture V and sound
// A differ by more than 0.1 s; none otherwise.
std::optional<std::string> av_length_warning(double V, double A);

struct FinishInputs {
    std::string ffmpeg;
    std::string film;
    std::vector<export_options::TransitionExportConfig> transitions;  // times on the joined film
    std::vector<std::pair<double, double>> card_spans;                // cards inserted since
    std::optional<std::string> outro_type, outro_data, cover_data;
    double cover_duration = export_options::export_defaults::cover_duration;
    std::optional<export_options::CoverTransitionConfig> cover_transition;
    bool aigc = false;
    // The export's context (its cancel and encoder); not owned. Null: one made for this call.
    const ExportContext* context = nullptr;
    // The graphic outro's clip started while the film was rendered; not owned.
    OutroClipAhead* outro_ahead = nullptr;
};
// How far the film's sound may end from its picture's end: one frame at `fps` (0: at 30),
// and no less than an AAC frame's length.
double sound_length_tolerance(double fps);
// The film's sound padded with silence or cut to `picture` seconds, its picture copied, in
// place.
Result<void> fit_sound_to_picture(const std::string& ffmpeg, const std::string& film, double picture,
                                  const ExportContext* context = nullptr);
// The finishing steps in order; what they could not add reaches the pages through `warn`.
// Last the sound's length is checked against the picture's and mended when it is off;
// fails when it stays off (or the export was cancelled while it was mended).
Result<void> finish_export(const FinishInputs& in, const std::function<void(const std::string&)>& warn);

}  // namespace velkaro::exporting
