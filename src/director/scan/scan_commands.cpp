// The director scan's commands.
#include "director/scan/scan_commands.h"

#include <exception>

#include "director/scan/full_frames.h"
#include "director/scan/pointer_targets.h"
#include "director/scan/retime_take.h"
#include "director/scan/scan.h"
#include "kernel/app_state.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/ocr.h"

namespace velkaro::director {
namespace {

// The recogniser languages come from the settings ("ocrLanguages", e.g. "chi_sim+eng").
void apply_ocr_setting(const app::CommandContext& ctx) {
    if (!ctx.state) return;
    const Json v = ctx.state->setting("ocrLanguages");
    platform::set_ocr_languages(v.is_string() ? v.get<std::string>() : std::string());
}

Result<std::optional<bool>> flag(const app::CommandContext& ctx, const Json& args, const char* key) {
    return app::optional_arg<bool>(ctx, args, key);
}

Result<std::optional<TimeRanges>> keep_ranges_arg(const app::CommandContext& ctx, const Json& args) {
    auto v = app::optional_arg_value(ctx, args, "keepRanges");
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<TimeRanges>{};
    const Json& list = **v;
    auto bad = [&](std::string reason) { return fail_text(app::invalid_args_text("keepRanges", ctx.command, reason)); };
    if (!list.is_array()) return bad("invalid type: " + describe_json_value(list) + ", expected a sequence");
    TimeRanges out;
    for (const auto& pair : list) {
        if (!pair.is_array()) return bad("invalid type: " + describe_json_value(pair) + ", expected a tuple of size 2");
        if (pair.size() != 2) return bad("invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
        for (const auto& n : pair)
            if (!n.is_number()) return bad("invalid type: " + describe_json_value(n) + ", expected f64");
        out.emplace_back(pair[0].get<double>(), pair[1].get<double>());
    }
    return std::optional<TimeRanges>(std::move(out));
}

Result<Json> scan_command(const app::CommandContext& ctx, const Json& args) {
    auto video = app::arg<std::string>(ctx, args, "videoPath");
    if (!video) return std::unexpected(video.error());
    auto keys = flag(ctx, args, "wantKeyframes");
    if (!keys) return std::unexpected(keys.error());
    auto dense = flag(ctx, args, "dense");
    if (!dense) return std::unexpected(dense.error());
    auto ranges = keep_ranges_arg(ctx, args);
    if (!ranges) return std::unexpected(ranges.error());
    auto drop = flag(ctx, args, "dropChat");
    if (!drop) return std::unexpected(drop.error());
    apply_ocr_setting(ctx);
    ScanRequest req{*video, keys->value_or(false), dense->value_or(false), std::move(*ranges), drop->value_or(false)};
    const ProgressFn progress = [](std::string_view phase, std::uint64_t done, std::uint64_t total) {
        app::emit_all("ai-director-progress", Json{{"phase", phase}, {"done", done}, {"total", total}});
    };
    try {
        return ai_director_run(req, progress);
    } catch (const std::exception& e) {
        return fail("director scan join failed: {}", e.what());
    } catch (...) {
        return fail_text("director scan join failed: unknown failure");
    }
}

Result<Json> plan_command(const app::CommandContext& ctx, const Json& args) {
    auto video = app::arg<std::string>(ctx, args, "videoPath");
    if (!video) return std::unexpected(video.error());
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    auto d = media_io::duration_seconds(media_io::media_facts(*ffmpeg, *video));
    if (!d || !(*d > 0)) return fail_text("duration probe failed");
    return full_frame_marks_json(plan_full_frame_marks(*video, *d));
}

Result<Json> pointer_command(const app::CommandContext& ctx, const Json& args) {
    auto payload = app::arg_value(ctx, args, "payload");
    if (!payload) return std::unexpected(payload.error());
    apply_ocr_setting(ctx);
    try {
        return pointer_targets(*payload);
    } catch (const std::exception& e) {
        return fail("pointer_targets: {}", e.what());
    }
}

Result<Json> retime_command(const app::CommandContext& ctx, const Json& args) {
    auto payload = app::arg_value(ctx, args, "payload");
    if (!payload) return std::unexpected(payload.error());
    auto req = retime_request_from(*payload);
    if (!req) return std::unexpected(req.error());
    return director_retime_take(*req);
}

}  // namespace

Result<void> register_scan_commands() {
    const std::vector<app::Command> commands = {
        {cmd::ai_director_scan, app::CommandKind::Blocking, &scan_command},
        {cmd::plan_full_frames, app::CommandKind::Blocking, &plan_command},
        {cmd::pointer_targets, app::CommandKind::Blocking, &pointer_command},
        {cmd::director_retime_take, app::CommandKind::Blocking, &retime_command},
    };
    for (const auto& c : commands)
        if (auto r = app::register_command(c); !r) return r;
    return {};
}

}  // namespace velkaro::director
