// What every stage of one export reads besides its own inputs: the export-wide settings as
// they were when it started, its cancel, where its progress goes, the machine's encoder and
// the canvas backdrop. Made once when an export starts and handed down by reference; a
// stage called outside an export (a preview, a test) is given one made for that call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "compositing/composite.h"
#include "export/records/export_records.h"

namespace velkaro::exporting {

// The cancel of one export: true once its flag is set. A token reads the flag it was made
// with; the running export's is the one `cancel_zoom_export` sets. A token made without a
// flag belongs to no export and is never cancelled, so a cancel left by an export that is
// over cannot stop work done after it outside an export.
class CancelToken {
public:
    CancelToken();  // never cancelled
    explicit CancelToken(const std::atomic<bool>& flag) : flag_(&flag) {}
    static CancelToken running_export();  // the running export's flag
    bool cancelled() const { return flag_->load(std::memory_order_relaxed); }

private:
    const std::atomic<bool>* flag_;
};

// The running export, as the commands reach it: the flag of its cancel token (cleared when
// an export starts, set by `cancel_zoom_export`).
std::atomic<bool>& running_export_cancel_flag();
void cancel_running_export();
void clear_running_export_cancel();

// Where one export's progress goes, and which of its segments renders now (count 0: the
// export is not rendering segments one after another).
struct ProgressSink {
    std::function<void(const std::string& step, double percent)> emit;  // empty: nobody is told
    std::uint32_t segment_index = 0;
    std::uint32_t segment_count = 0;
    // Told the output time (s) of every FFmpeg run of the export's stages as it goes.
    std::function<void(double seconds)> ffmpeg_time;
    void operator()(const std::string& step, double percent) const {
        if (emit) emit(step, percent);
    }
};

struct ExportContext {
    std::shared_ptr<const ExportSettings> settings = std::make_shared<const ExportSettings>();  // never null
    CancelToken cancel;
    ProgressSink progress;
    std::string encoder;  // the detected video encoder (recording::detect_video_encoder); set before a stage runs
    compositing::BackdropStyle backdrop;

    bool cancelled() const { return cancel.cancelled(); }
};

// The canvas backdrop the settings ask for.
compositing::BackdropStyle backdrop_for(const ExportSettings& s);

// The context of the export starting now: these settings and their backdrop, the running
// export's cancel, progress to every window. Its encoder is not yet known (the request is
// answered before any child starts): `detect_encoder` sets it.
ExportContext export_context_for(std::shared_ptr<const ExportSettings> settings);
// The encoder this machine was found to have (detected once a run).
void detect_encoder(ExportContext& context, const std::string& ffmpeg);

// A context made for one call outside an export: the settings in force now, a cancel of
// its own that nothing sets, progress to every window.
ExportContext call_context();

// The context given, or one made for this call when none is.
class ContextOrCall {
public:
    explicit ContextOrCall(const ExportContext* given) {
        if (!given) own_.emplace(call_context());
        ctx_ = given ? given : &*own_;
    }
    const ExportContext& operator*() const { return *ctx_; }
    const ExportContext* operator->() const { return ctx_; }

private:
    std::optional<ExportContext> own_;
    const ExportContext* ctx_ = nullptr;
};

}  // namespace velkaro::exporting
