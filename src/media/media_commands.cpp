// Registering the stitch, library, proxy and audio commands.
#include "kernel/command_names.h"
#include "media/media_commands.h"

#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "config/path_rule.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "media/clip_library.h"
#include "media/clip_probe.h"
#include "media/preview_tracks.h"
#include "media/proxy.h"
#include "media/sfx_atlas.h"
#include "media/stitch.h"
#include "media_io/ffmpeg_child.h"

namespace velkaro::media {

using app::CommandContext;
using app::CommandKind;

namespace {

void add(std::string name, CommandKind kind, app::CommandHandler h) {
    (void)app::register_command({std::move(name), kind, std::move(h)});
}

// A blocking command body whose unexpected failure is reported with the command's own
// "... task join failed" text.
// A result as a command's reply: its JSON form, or its failure.
template <typename T>
Result<Json> reply_of(Result<T> r) {
    if (!r) return std::unexpected(std::move(r.error()));
    if constexpr (requires { r->to_json(); }) {
        return r->to_json();
    } else {
        return Json(std::move(*r));
    }
}

template <typename F>
Result<Json> joined(std::string_view what, F&& body) {
    try {
        return reply_of(body());
    } catch (const std::exception& e) {
        return fail("{} task join failed: {}", what, e.what());
    } catch (...) {
        return fail("{} task join failed: unknown", what);
    }
}

}  // namespace

void register_stitch_commands() {
    add(cmd::stitch_media_clips, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto paths = app::arg<std::vector<std::string>>(ctx, args, "paths");
        if (!paths) return std::unexpected(paths.error());
        auto target = app::arg<std::string>(ctx, args, "target");
        if (!target) return std::unexpected(target.error());
        auto keep = app::optional_arg<std::vector<std::string>>(ctx, args, "keepAsIs");
        if (!keep) return std::unexpected(keep.error());
        return joined("stitch", [&] { return stitch_clips(*paths, *target, keep->value_or(std::vector<std::string>{})); });
    });
    add(cmd::stitch_append, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto manifest = app::arg<std::string>(ctx, args, "manifestPath");
        if (!manifest) return std::unexpected(manifest.error());
        auto paths = app::arg<std::vector<std::string>>(ctx, args, "newPaths");
        if (!paths) return std::unexpected(paths.error());
        return joined("append", [&] { return stitch_append(*manifest, *paths); });
    });
    add(cmd::stitch_cancel, CommandKind::Sync, [](const CommandContext&, const Json&) -> Result<Json> {
        stitch_cancel();
        return Json(nullptr);
    });
    add(cmd::probe_media_clips, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto paths = app::arg<std::vector<std::string>>(ctx, args, "paths");
        if (!paths) return std::unexpected(paths.error());
        auto as_is = app::optional_arg<bool>(ctx, args, "asIs");
        if (!as_is) return std::unexpected(as_is.error());
        return joined("probe", [&]() -> Result<Json> {
            auto ffmpeg = media_io::find_ffmpeg();
            if (!ffmpeg) return fail_text("ffmpeg not found");
            auto clips = probe_media_clips(*ffmpeg, *paths, as_is->value_or(false));
            if (!clips) return std::unexpected(clips.error());
            Json out = Json::array();
            for (const auto& c : *clips) out.push_back(c.to_json());
            return out;
        });
    });
}

void register_library_commands() {
    add(cmd::extract_thumbs, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto video = app::arg<std::string>(ctx, args, "videoPath");
        if (!video) return std::unexpected(video.error());
        auto times = app::arg<std::vector<double>>(ctx, args, "times");
        if (!times) return std::unexpected(times.error());
        auto burn = app::optional_arg<bool>(ctx, args, "burnLabel");
        if (!burn) return std::unexpected(burn.error());
        auto data_url = app::optional_arg<bool>(ctx, args, "asDataUrl");
        if (!data_url) return std::unexpected(data_url.error());
        return joined("thumbs", [&] { return extract_thumbs(*video, *times, burn->value_or(false), data_url->value_or(false)); });
    });
    add(cmd::scene_detect, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto video = app::arg<std::string>(ctx, args, "videoPath");
        if (!video) return std::unexpected(video.error());
        return joined("scene", [&] { return scene_detect(*video); });
    });
    add(cmd::scan_folder_videos, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto dir = app::arg<std::string>(ctx, args, "dir");
        if (!dir) return std::unexpected(dir.error());
        return joined("scan", [&] { return scan_folder_videos(*dir); });
    });
    add(cmd::recent_projects, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto dir = app::arg<std::string>(ctx, args, "dir");
        if (!dir) return std::unexpected(dir.error());
        auto limit = app::optional_arg<std::uint64_t>(ctx, args, "limit");
        if (!limit) return std::unexpected(limit.error());
        return joined("recent", [&]() -> Result<Json> {
            Json list = recent_projects(recent_projects_path(), *dir, *limit, load_exported_films(exported_films_path()));
            // Only what the page may open: a film written to a folder chosen in an earlier
            // run is not listed to a page that could not read it.
            Json out = Json::array();
            for (auto& e : list)
                if (e.contains("path") && e["path"].is_string() && config::check_page_path(e["path"].get<std::string>(), config::PathUse::Read))
                    out.push_back(std::move(e));
            return out;
        });
    });
    add(cmd::note_recent_project, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto path = app::arg<std::string>(ctx, args, "path");
        if (!path) return std::unexpected(path.error());
        auto r = note_recent_project(recent_projects_path(), *path);
        if (!r) return std::unexpected(r.error());
        // The home window's library shows the project at once.
        app::emit_all("library-changed", Json{{"path", *path}});
        return Json(nullptr);
    });
    add(cmd::sfx_atlas_meta, CommandKind::Async, [](const CommandContext&, const Json&) -> Result<Json> { return sfx_atlas_meta(); });
    add(cmd::sfx_atlas_wav, CommandKind::Async, [](const CommandContext&, const Json&) -> Result<Json> {
        const auto& wav = sfx_atlas().wav;
        return Json::binary(Json::binary_t::container_type(wav.begin(), wav.end()));
    });
}

void register_proxy_commands() {
    add(cmd::video_codec_name, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto video = app::arg<std::string>(ctx, args, "videoPath");
        if (!video) return std::unexpected(video.error());
        auto ffmpeg = media_io::find_ffmpeg();
        if (!ffmpeg) return Json(nullptr);
        auto codec = picture_codec(media_io::media_facts(*ffmpeg, *video));
        return codec ? Json(*codec) : Json(nullptr);
    });
    add(cmd::proxy_status, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto video = app::arg<std::string>(ctx, args, "videoPath");
        if (!video) return std::unexpected(video.error());
        return proxy_status(*video);
    });
    add(cmd::proxy_build, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto video = app::arg<std::string>(ctx, args, "videoPath");
        if (!video) return std::unexpected(video.error());
        // The copy is made beside the video where its folder is the program's to write,
        // else in the program's own folder of copies (proxy_location).
        if (auto readable = config::check_page_path(*video, config::PathUse::Read); !readable)
            return std::unexpected(readable.error());
        return reply_of(proxy_build(*video));
    });
    add(cmd::proxy_clear, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto video = app::arg<std::string>(ctx, args, "videoPath");
        if (!video) return std::unexpected(video.error());
        return Json(proxy_clear(*video));
    });
    add(cmd::preview_tracks, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto video = app::arg<std::string>(ctx, args, "video");
        if (!video) return std::unexpected(video.error());
        auto picture = app::arg<std::string>(ctx, args, "picture");
        if (!picture) return std::unexpected(picture.error());
        for (const auto* p : {&*video, &*picture})
            if (auto readable = config::check_page_path(*p, config::PathUse::Read); !readable) return std::unexpected(readable.error());
        return joined("preview tracks", [&] { return preview_tracks(*video, *picture); });
    });
    add(cmd::speed_proxy_path, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
        auto video = app::arg<std::string>(ctx, args, "videoPath");
        if (!video) return std::unexpected(video.error());
        auto p = speed_proxy_path(*video);
        return p ? Json(*p) : Json(nullptr);
    });
}

void register_media_commands() {
    register_stitch_commands();
    register_library_commands();
    register_proxy_commands();
}

}  // namespace velkaro::media
