// The export context: its cancel token and the running export's flag, and the contexts
// made when an export starts or for one call outside an export.
#include "export/records/export_context.h"

#include "media_io/ffmpeg_child.h"
#include "recording/video_encoder.h"

namespace velkaro::exporting {

std::atomic<bool>& running_export_cancel_flag() { return ZOOM_EXPORT_CANCEL; }
void cancel_running_export() { running_export_cancel_flag().store(true); }
void clear_running_export_cancel() { running_export_cancel_flag().store(false); }

namespace {
// The flag of the tokens that belong to no export: never set.
const std::atomic<bool> kNeverCancelled{false};
}  // namespace

CancelToken::CancelToken() : flag_(&kNeverCancelled) {}
CancelToken CancelToken::running_export() { return CancelToken(running_export_cancel_flag()); }

compositing::BackdropStyle backdrop_for(const ExportSettings& s) {
    compositing::BackdropStyle style;
    style.mode = std::min<std::uint32_t>(s.canvas_bg_kind, 2);
    style.color1 = s.canvas_bg_color;
    style.color2 = s.canvas_bg_color2;
    if (s.canvas_bg_mid != kUnsetPct) style.middle = s.canvas_bg_mid;
    style.angle = s.canvas_bg_angle % 360;
    return style;
}

ExportContext export_context_for(std::shared_ptr<const ExportSettings> settings) {
    ExportContext c;
    c.settings = settings ? std::move(settings) : std::make_shared<const ExportSettings>();
    c.cancel = CancelToken::running_export();
    c.progress.emit = [](const std::string& step, double percent) { emit_export_progress(step, percent); };
    c.backdrop = backdrop_for(*c.settings);
    return c;
}

void detect_encoder(ExportContext& context, const std::string& ffmpeg) {
    context.encoder = recording::detect_video_encoder(ffmpeg);
}

ExportContext call_context() {
    auto ffmpeg = media_io::find_ffmpeg();
    ExportContext c = export_context_for(export_settings());
    c.cancel = CancelToken{};  // not the running export's: its cancel is not this call's
    detect_encoder(c, ffmpeg.value_or("ffmpeg"));
    c.backdrop = compositing::backdrop_style();  // the style in force for compositing outside an export
    return c;
}

}  // namespace velkaro::exporting
