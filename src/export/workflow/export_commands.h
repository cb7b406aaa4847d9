// IPC commands of the export: the export request, cancel, the pending export and the
// editor's side queries. Call register_export_commands() once at start-up.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export/records/export_jobs.h"
#include "export/records/export_records.h"
#include "camera/export_inputs.h"
#include "export_options/export_options.h"
#include "export_options/export_request.h"
#include "kernel/app.h"
#include "kernel/commands.h"
#include "platform/shell.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::exporting {

Result<void> register_export_commands();

// The export request's body: the export-wide settings replaced, the pending export
// checked, the job built and the worker started. Refusals come back as a
// ZoomExportResult with success false; a started export as success with the video path.
ZoomExportResult run_zoom_export(export_options::ExportRequest request);
// The same, with `on_end` told the export's end event and its payload (after the pages)
// when the export started.
using ExportEndObserver = std::function<void(const std::string& event, const Json& payload)>;
ZoomExportResult run_zoom_export(export_options::ExportRequest request, ExportEndObserver on_end);
// The same for arguments not read yet (a request that does not read is refused with the
// reader's text).
ZoomExportResult run_zoom_export(const Json& args);

// The export-wide settings of a request: its defaults and limits applied. The cursor
// scale and the effects override are set too; run_zoom_export stores them only once the
// pending export has passed its checks.
ExportSettings export_settings_for(const export_options::ExportRequest& request);

// The export job of a request for the pending export: the rendering options with their
// defaults, the record lists and the output. Fails for an output folder or file name
// that cannot be used.
Result<ExportJob> export_job_for(const export_options::ExportRequest& request, const PendingZoom& pending);

// The editor window of a finished recording ("zoom-export"); when it cannot be built the
// user is asked and the recording is exported here.
void open_zoom_export_window(app::AppHandle handle, bool offset_given, std::int64_t offset_ms);

// The `userHighlights` rows split into their columns, with the defaults of missing ones.
UserHighlights split_highlights(const std::vector<std::vector<double>>& rows);
// "#RRGGBB" (any number of leading "#") → 0xRRGGBB; `fallback` when absent or malformed.
std::uint32_t parse_hex_rgb(const std::optional<std::string>& text, std::uint32_t fallback);

// Asks (Yes/No) whether to export a finished recording, then its shape (Yes/No/Cancel →
// "9:16" / "1:1" / "16:9"); empty text when the user declines. Blocks while asking.
std::string ask_export_after_recording(platform::Shell& shell, const std::string& file_name);

// Opens the editor for effects-only editing of a video or project (asks for one when
// `path` names no file); {success, path, error}.
ZoomExportResult open_studio_for_video(app::AppHandle handle, const std::string& path);
// Opens a recording again in the editor: its input log found beside it, the pending
// export replaced, the editor window made (a project or a video without a log goes to
// the effects-only editor). An open editor is replaced only when the user agrees.
ZoomExportResult reprocess_zoom(app::AppHandle handle, const std::string& video_path, const std::string& aspect, double strength,
                                bool composite_cursor, bool smart);

// Whether an export worker is running.
bool export_running();
// The recording of the export running, or "".
std::string running_export_video();

// How the export under way ended when the program had to end (its display went away).
struct ExportAtExit {
    enum class How { None, Finished, Failed, CutOff };
    How how = How::None;  // None: no export was running
    std::string video;    // the export's recording
    std::string film;     // Finished: the film
    std::string detail;   // Failed, CutOff: what the end event said
};
// Waits for the export under way to end, until `finish_by`; one still running then is
// cancelled and fails with `reason` (its "export-failed" says so, its files are removed),
// waited for until `give_up_by`. Returns at once when no export runs.
ExportAtExit finish_export_for_exit(std::chrono::steady_clock::time_point finish_by, std::chrono::steady_clock::time_point give_up_by,
                                    const std::string& reason);

// Before the program ends: an export under way is cancelled (its "export-failed" says
// `reason`), and every export thread is waited for to its very end (its clean-up after the
// end event included), until `by`. Whether none is left running.
bool stop_exports_for_exit(std::chrono::steady_clock::time_point by, const std::string& reason);

// Side queries.
std::int64_t read_telemetry_offset(const std::string& video_path);
Result<Json> read_webcam_initial_pos(const std::string& video_path);
Json find_audio_sidecars(const std::string& video_path);
// [t, key, mods] of the "keydown" events that carry a key; [] without a log, the log
// reader's error for a log that does not read.
Result<Json> key_events_for(const std::string& video_path);
// The input log beside the video as input/input_log_files.h finds it, else "".
std::string input_log_for(const std::string& video_path);

}  // namespace velkaro::exporting
