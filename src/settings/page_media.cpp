// The media probe commands: a picture file or a video frame as a data URL, and a media
// file's duration.
#include "kernel/command_names.h"
#include "settings/page_media.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <system_error>

#include "kernel/commands.h"
#include "media_io/container_check.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "settings/data_url.h"
#include "settings/settings_commands.h"
#include "util/log.h"
#include "util/task_runtime.h"
#include "util/temp_name.h"
#include "util/user_file.h"
#include "util/text.h"

namespace velkaro::settings {
namespace fs = std::filesystem;

namespace {

auto probe_log() { return log_for("cmd_settings"); }

Result<std::string> read_file_bytes(const fs::path& p) {
    // Never blocks on a FIFO; a picture is held to the image limit.
    auto file = open_regular_file(p);
    if (!file) return fail_text(file.error().message);
    auto out = read_up_to(file->fd.get(), kMaxImageBytes + 1);
    if (!out) return fail_text("read error");
    return out;
}

}  // namespace

std::string image_mime_for(std::string_view path) {
    const std::string name = fs::path(std::string(path)).filename().string();
    const std::string ext = ascii_lower(file_extension_of(name));
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "bmp") return "image/bmp";
    if (ext == "webp") return "image/webp";
    return "image/png";
}

std::optional<std::string> image_mime_of_bytes(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
    if (b.size() >= 14 && b.starts_with("BM")) return "image/bmp";
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

Result<std::string> read_image_data_url(std::string_view path) {
    const fs::path p{std::string(path)};
    std::error_code ec;
    // Only regular files have a size; devices and pipes fail here instead of being
    // read without end.
    const auto size = fs::file_size(p, ec);
    if (ec) return fail_text(ec.message());
    if (size > kMaxImageBytes) return fail_text("image too large (>30MB)");
    auto bytes = read_file_bytes(p);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > kMaxImageBytes) return fail_text("image too large (>30MB)");
    // Only pictures are served: a file of another kind under a picture's name stays unread.
    const auto mime = image_mime_of_bytes(*bytes);
    if (!mime) return fail("Refused: {} is not a picture (PNG, JPEG, GIF, BMP or WebP)", std::string(path));
    return make_data_url(*mime, *bytes);
}

Result<double> media_file_duration(std::string_view path) {
    // A regular file only (the prober on a FIFO would wait for a writer), and a whole one.
    auto media = media_io::checked_media_path(path);
    if (!media) return std::unexpected(media.error());
    if (auto whole = media_io::check_media_complete(*media); !whole) return std::unexpected(whole.error());
    const std::string ffmpeg = media_io::find_ffmpeg().value_or("ffmpeg");
    auto seconds = media_io::duration_seconds(media_io::media_facts(ffmpeg, media->string()));
    if (!seconds) {
        if (media_io::probe_timed_out()) return fail("the media probe of {} timed out", std::string(path));
        return fail("no duration could be read from {} (not a media file the prober knows)", std::string(path));
    }
    return *seconds;
}

std::string frame_seek_text(std::optional<double> at) {
    double t = at.value_or(0.0);
    if (!(t > 0)) t = 0;  // negative or not a number
    return fmt::format("{:.3f}", t + 0.1);
}

std::uint32_t frame_width(std::optional<std::uint32_t> max_w) {
    if (!max_w) return 480;
    return std::clamp<std::uint32_t>(*max_w, 120, 1600);
}

Result<std::string> read_video_frame_data_url(std::string_view path, std::optional<double> at,
                                              std::optional<std::uint32_t> max_w, std::chrono::milliseconds timeout) {
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    // Paths come from pages and agents: only an existing local file, handed to FFmpeg
    // with the "file:" protocol so it is never read as a URL or another protocol.
    auto input = media_io::ffmpeg_input_arg(path);
    if (!input) return std::unexpected(input.error());

    // Each grab writes its own file, so equal requests running together never share one.
    const fs::path png = temp_file_path("vthumb", ".png");
    media_io::clear_probe_timed_out();
    auto out = media_io::run_captured(*ffmpeg,
                                      {"-y", "-ss", frame_seek_text(at), "-i", *input, "-frames:v", "1", "-vf",
                                       fmt::format("scale={}:-2", frame_width(max_w)), png.string()},
                                      timeout, "vthumb");
    std::error_code ec;
    if (!out) {
        const bool timed_out = media_io::probe_timed_out();
        fs::remove(png, ec);
        if (timed_out) {
            probe_log()->warn("[Frontend] frame grab stopped after {} ms", timeout.count());
            return fail_text("frame extract failed");
        }
        return fail_text("failed to start ffmpeg");
    }
    if (out->exit_code != 0 || !fs::exists(png, ec)) {
        fs::remove(png, ec);
        return fail_text("frame extract failed");
    }
    auto bytes = read_file_bytes(png);
    fs::remove(png, ec);
    if (!bytes) return std::unexpected(bytes.error());
    return make_data_url("image/png", *bytes);
}

namespace {

// A command that takes `path` and answers what `probe` finds in that file.
template <typename Probe>
app::CommandHandler path_probe(Probe probe) {
    return [probe](const app::CommandContext& ctx, const Json& args) -> Result<Json> {
        auto path = app::arg<std::string>(ctx, args, "path");
        if (!path) return std::unexpected(path.error());
        auto found = probe(*path);
        if (!found) return std::unexpected(found.error());
        return Json(std::move(*found));
    };
}

}  // namespace

void register_media_probe_commands() {
    using app::CommandContext;
    using app::CommandKind;

    // The picture commands build a data URL of a whole file: they give that memory back.
    must(app::register_command({cmd::read_image_data_url, CommandKind::Blocking,
                                path_probe([](const std::string& path) { return read_image_data_url(path); }),
                                /*gives_back_memory=*/true}));
    must(app::register_command({cmd::probe_media_duration, CommandKind::Blocking,
                                path_probe([](const std::string& path) { return media_file_duration(path); })}));
    must(app::register_command({cmd::probe_audio_durations, CommandKind::Blocking,
                                [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                    auto paths = app::arg<std::vector<std::string>>(ctx, args, "paths");
                                    if (!paths) return std::unexpected(paths.error());
                                    auto durations = run_guarded([&]() -> Result<std::vector<double>> {
                                        return media_io::collect_audio_durations(*paths);
                                    });
                                    if (!durations) return fail("probe task join failed: {}", durations.error().message);
                                    return Json(*durations);
                                }}));
    must(app::register_command({cmd::read_video_frame_data_url, CommandKind::Blocking,
                                [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                    auto path = app::arg<std::string>(ctx, args, "path");
                                    if (!path) return std::unexpected(path.error());
                                    auto at = app::optional_arg<double>(ctx, args, "at");
                                    if (!at) return std::unexpected(at.error());
                                    auto max_w = app::optional_arg<std::uint32_t>(ctx, args, "maxW");
                                    if (!max_w) return std::unexpected(max_w.error());
                                    auto url = read_video_frame_data_url(*path, *at, *max_w);
                                    if (!url) return std::unexpected(url.error());
                                    return Json(std::move(*url));
                                },
                                /*gives_back_memory=*/true}));
}

}  // namespace velkaro::settings
