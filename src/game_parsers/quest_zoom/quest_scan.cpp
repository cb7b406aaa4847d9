// The quest panel scan: a recording's left clicks read in two OCR passes, and the command
// that runs it.
#include "kernel/command_names.h"
#include "game_parsers/quest_zoom/quest_scan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "camera/export_inputs.h"
#include "media_io/media_facts.h"
#include "director/scan/frame_tools.h"
#include "director/scan/ocr.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "kernel/app_state.h"
#include "kernel/commands.h"
#include "kernel/payload_command.h"
#include "media_io/ffmpeg_child.h"
#include "platform/ocr.h"
#include "game_parsers/quest_zoom/panel_recognition.h"
#include "game_parsers/quest_zoom/quest_steps.h"
#include "util/file_stem.h"
#include "util/log.h"
#include "util/task_runtime.h"
#include "util/text.h"

namespace velkaro::quest_zoom {
namespace {

std::int64_t clamp_i(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::max(lo, std::min(v, hi)); }

std::string crop_filter(std::int64_t w, std::int64_t h, std::int64_t x, std::int64_t y) {
    return fmt::format("crop={}:{}:{}:{},scale=iw*{}:ih*{}:flags=lanczos", w, h, x, y, 2, 2);
}

std::string head_chars(std::string_view s, std::size_t n) {
    const auto cps = utf8_code_points(s);
    return utf8_from_code_points(std::span<const char32_t>(cps.data(), std::min(n, cps.size())));
}

// Dialog text is one block of lines; the automatic layout drops a button line standing
// apart below the text (checked on rendered dialogs), block segmentation keeps it.
constexpr platform::OcrLayout kDialogLayout = platform::OcrLayout::Block;

Result<std::vector<OcrLine>> read_crop(const std::string& ffmpeg, const std::string& video, double t,
                                       const std::string& filter, const std::filesystem::path& image,
                                       std::atomic<std::uint64_t>& failures) {
    if (!director::extract_frame_to_file(ffmpeg, video, t, filter, image)) {
        ++failures;
        return fail_text("grab");
    }
    std::vector<OcrLine> lines;
    if (auto read = director::ocr_recognize(image, kDialogLayout)) lines = std::move(*read);
    else ++failures;
    std::error_code ec;
    std::filesystem::remove(image, ec);
    return lines;
}

}  // namespace

std::vector<QuestClick> collect_quest_clicks(const MouseLog& events, const std::vector<KeepRange>& keep,
                                             std::int64_t offset_ms) {
    std::vector<QuestClick> out;
    for (const auto& e : events) {
        if (e.type != "click") continue;
        const double t = (static_cast<double>(offset_ms) + static_cast<double>(e.t)) / 1000.0;
        if (!(t > 0.35)) continue;
        if (!keep.empty() && std::none_of(keep.begin(), keep.end(), [&](const KeepRange& r) {
                return r.first <= t - 0.35 && t - 0.35 <= r.second;
            })) {
            continue;
        }
        out.push_back({t, e.x, e.y});
    }
    return out;
}

CropPlan first_pass_crop(const QuestClick& c, std::uint32_t W, std::uint32_t H) {
    // A frame smaller than the crop gets the crop cut to the frame.
    const std::int64_t cw = std::min<std::int64_t>(900, W), ch = std::min<std::int64_t>(420, H);
    const std::int64_t x = clamp_i(c.x - 450, 0, std::int64_t(W) - cw);
    const std::int64_t y = clamp_i(c.y - 210, 0, std::int64_t(H) - ch);
    return {crop_filter(cw, ch, x, y), x, y};
}

CropPlan second_pass_crop(const QuestClick& c, std::uint32_t W, std::uint32_t H) {
    const auto w0 = static_cast<std::int64_t>(std::round(0.45 * W));
    const std::int64_t cw = w0 & ~std::int64_t(1);
    const std::int64_t half = w0 / 2;
    const std::int64_t ch = static_cast<std::int64_t>(std::round(0.74 * H)) & ~std::int64_t(1);
    const auto above = static_cast<std::int64_t>(0.62 * H);
    const std::int64_t x = clamp_i(c.x - half, 0, std::max<std::int64_t>(W - cw, 0));
    const std::int64_t y = clamp_i(c.y - above, 0, std::max<std::int64_t>(H - ch, 0));
    return {crop_filter(cw, ch, x, y), x, y};
}

std::vector<QuestClick> merge_hits(std::vector<QuestClick> hits) {
    std::stable_sort(hits.begin(), hits.end(), [](const QuestClick& a, const QuestClick& b) { return a.t < b.t; });
    std::vector<QuestClick> kept;
    for (const auto& h : hits) {
        if (!kept.empty() && h.t - kept.back().t < 1.5) continue;
        kept.push_back(h);
    }
    return kept;
}

Result<QuestScanResult> scan_quest_panels(const std::filesystem::path& video, const std::vector<KeepRange>& keep,
                                          std::int64_t offset_ms) {
    auto log = log_for("quest_zoom");
    const auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    const auto info = video_info(media_io::media_facts(*ffmpeg, video.string()));
    if (!info) return fail_text("video size unknown");
    const std::uint32_t W = info->width, H = info->height;
    // The input log under either of its names; without one, the reader's error for the
    // older name.
    const auto found = input::locate_input_log(video);
    const auto log_path = found ? found.path : input::input_log_path(video, input::InputLogKind::ScreenInput);
    auto events = input::load_input_log(log_path.string());
    if (!events) return std::unexpected(events.error());
    const auto clicks = collect_quest_clicks(*events, keep, offset_ms);
    if (clicks.size() > kClickLimit) return fail("too many clicks ({}) — not a quest recording", clicks.size());
    auto dir = director::PrivateTempDir::create("qz");
    if (!dir) return std::unexpected(dir.error());

    std::atomic<std::uint64_t> failures{0};
    std::mutex lock;
    std::vector<QuestClick> hits;
    director::run_frame_jobs(clicks.size(), [&](std::size_t i) {
        const auto crop = first_pass_crop(clicks[i], W, H);
        auto lines = read_crop(*ffmpeg, video.string(), clicks[i].t - 0.35, crop.filter,
                               dir->path() / fmt::format("c_{}.png", i), failures);
        if (!lines || lines->empty()) return;
        const Point p{2.0 * double(clicks[i].x - crop.left), 2.0 * double(clicks[i].y - crop.top)};
        if (button_at(*lines, p)) {
            std::lock_guard lk(lock);
            hits.push_back(clicks[i]);
        }
    });
    // Every frame of the first pass failed (no OCR engine, a video FFmpeg cannot read):
    // that is no finding of "no panels".
    if (!clicks.empty() && failures.load() >= clicks.size()) {
        return fail("every frame grab or text reading failed ({} of {})", failures.load(), clicks.size());
    }
    const auto kept = merge_hits(std::move(hits));

    QuestScanResult result;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        const QuestClick& hit = kept[k];
        const auto crop = second_pass_crop(hit, W, H);
        auto lines = read_crop(*ffmpeg, video.string(), hit.t - 0.35, crop.filter, dir->path() / fmt::format("f_{}.png", k),
                               failures);
        if (!lines) continue;
        std::optional<PanelOutcome> panel;
        if (!lines->empty()) {
            const Point p{2.0 * double(hit.x - crop.left), 2.0 * double(hit.y - crop.top)};
            panel = recognize_panel(*lines, p, double(crop.left), double(crop.top), W, H);
        }
        if (!panel) {
            log->info("[QuestZoom] {:.1f}s: the click is on a button's text, but no quest panel opened near it ({} lines read; left out)", hit.t, lines->size());
            continue;
        }
        QuestPanel q{hit.t, hit.t - 0.35, panel->kind, panel->x0, panel->y0, panel->x1, panel->y1,
                     panel->title, panel->quest, panel->lines};
        log->info("[QuestZoom] {:.1f}s {} panel ({:.3f},{:.3f})–({:.3f},{:.3f}) \"{}\" ({} lines) quest \"{}\"", q.tClick, q.kind, q.x0,
                  q.y0, q.x1, q.y1, head_chars(q.title, 20), lines->size(), head_chars(q.quest, 24));
        result.panels.push_back(std::move(q));
    }
    log->info("[QuestZoom] {} left clicks → {} on buttons → {} panels", clicks.size(), kept.size(), result.panels.size());
    result.failures = failures.load();
    return result;
}

Result<Json> find_quest_panels(const std::string& video, const std::vector<KeepRange>& keep, std::int64_t offset_ms) {
    auto log = log_for("quest_zoom");
    if (keep.empty()) {
        if (auto cached = load_panel_cache(video, offset_ms)) {
            log->info("[QuestZoom] using the cache beside the recording: {} panels", cached->size());
            return quest_panels_to_json(*cached);
        }
    }
    try {
        auto scan = scan_quest_panels(video, keep, offset_ms);
        if (!scan) return std::unexpected(scan.error());
        if (keep.empty()) {
            if (scan->failures == 0) save_panel_cache(video, offset_ms, scan->panels);
            else log->warn("[QuestZoom] {} frame grabs or text reads failed; this result is not cached (scanned again next time)", scan->failures);
        }
        return quest_panels_to_json(scan->panels);
    } catch (const std::exception& e) {
        return fail("quest panel scan join failed: {}", e.what());
    }
}

Result<void> register_quest_zoom_commands() {
    auto keep_arg = [](const app::CommandContext& ctx, const Json& args) -> Result<std::vector<KeepRange>> {
        auto v = app::optional_arg_value(ctx, args, "keep");
        if (!v) return std::unexpected(v.error());
        std::vector<KeepRange> out;
        if (!*v) return out;
        auto bad = [&](std::string reason) { return fail_text(app::invalid_args_text("keep", ctx.command, reason)); };
        if (!(*v)->is_array()) return bad("invalid type: " + describe_json_value(**v) + ", expected a sequence");
        for (const auto& pair : **v) {
            if (!pair.is_array()) return bad("invalid type: " + describe_json_value(pair) + ", expected a tuple of size 2");
            if (pair.size() != 2) return bad("invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
            for (const auto& n : pair) {
                if (!n.is_number()) return bad("invalid type: " + describe_json_value(n) + ", expected f64");
            }
            out.emplace_back(pair[0].get<double>(), pair[1].get<double>());
        }
        return out;
    };
    if (auto r = app::register_command(
            {cmd::find_quest_panels, app::CommandKind::Blocking,
             [keep_arg](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
                 auto video = app::arg<std::string>(ctx, args, "videoPath");
                 if (!video) return std::unexpected(video.error());
                 auto keep = keep_arg(ctx, args);
                 if (!keep) return std::unexpected(keep.error());
                 auto offset = app::optional_arg<std::int64_t>(ctx, args, "offsetMs");
                 if (!offset) return std::unexpected(offset.error());
                 if (ctx.state) {
                     const Json v = ctx.state->setting("ocrLanguages");
                     platform::set_ocr_languages(v.is_string() ? v.get<std::string>() : std::string());
                 }
                 return find_quest_panels(*video, *keep, offset->value_or(0));
             }});
        !r) {
        return r;
    }
    const auto names_prompt = [](const Json& payload) -> Result<Json> {
        try {
            return quest_step_names_prompt(payload);
        } catch (...) {
            return fail("worker join failed: {}", describe_exception(std::current_exception()));
        }
    };
    if (auto r = app::register_command(app::payload_command(cmd::quest_step_names_prompt, app::CommandKind::Blocking, names_prompt));
        !r) {
        return r;
    }
    const auto names_apply = [](const Json& payload) { return quest_step_names_apply(payload); };
    if (auto r = app::register_command(app::payload_command(cmd::quest_step_names_apply, app::CommandKind::Async, names_apply));
        !r) {
        return r;
    }
    return app::register_command(
        {cmd::quest_panels_cached, app::CommandKind::Blocking, [](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
             auto video = app::optional_arg<std::string>(ctx, args, "videoPath");
             if (!video) return std::unexpected(video.error());
             auto offset = app::optional_arg<std::int64_t>(ctx, args, "offsetMs");
             if (!offset) return std::unexpected(offset.error());
             auto payload = app::optional_arg_value(ctx, args, "payload");
             if (!payload) return std::unexpected(payload.error());
             try {
                 return quest_panels_cached(*video, *offset, *payload);
             } catch (const std::exception& e) {
                 return fail("quest panel cache join failed: {}", e.what());
             }
         }});
}

}  // namespace velkaro::quest_zoom
