// Serving local media files to the pages through the asset origin, inside the asset scope
// or picked by the user.
#include "app/asset_server.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <system_error>

#include "camera/export_inputs.h"
#include "config/embedded_pages.h"
#include "kernel/app.h"
#include "kernel/app_state.h"
#include "media/preview_tracks.h"
#include "media/proxy.h"
#include "mcp/recordings.h"
#include "platform/paths.h"

namespace velkaro::app {
namespace fs = std::filesystem;

namespace {

std::mutex g_picked_mu;
std::vector<fs::path> g_picked;

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%2Fhome%2Fme" → "/home/me"; a broken escape or a NUL byte gives nothing.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

// Media types the asset origin serves: pictures, sound and video only.
std::optional<std::string> media_type(const fs::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct Extra {
        std::string_view ext, mime;
    };
    static constexpr std::array<Extra, 6> kMore = {{{".mkv", "video/x-matroska"},
                                                    {".mov", "video/quicktime"},
                                                    {".m4a", "audio/mp4"},
                                                    {".avi", "video/x-msvideo"},
                                                    {".bmp", "image/bmp"},
                                                    {".flac", "audio/flac"}}};
    for (const auto& m : kMore)
        if (ext == m.ext) return std::string(m.mime);
    const std::string_view mime = config::mime_type_for(ext);
    if (mime.starts_with("image/") || mime.starts_with("audio/") || mime.starts_with("video/")) return std::string(mime);
    return std::nullopt;
}

platform::AssetResponse refuse(int status, std::string text) { return {status, "text/plain", {}, std::move(text)}; }

}  // namespace

platform::AssetResponse serve_local_asset(const AssetAccess& access, std::string_view path) {
    while (path.starts_with("/")) path.remove_prefix(1);
    const auto decoded = percent_decode(path);
    if (!decoded || decoded->empty()) return refuse(400, "not a file path");
    const fs::path requested(*decoded);
    if (!requested.is_absolute()) return refuse(400, "asset path is not absolute: " + *decoded);
    const auto mime = media_type(requested);
    if (!mime) return refuse(403, "not a picture, sound or video: " + *decoded);
    // The preview's sound pieces, which the page decodes itself: by their real location,
    // directly in one of the folders, by a piece's own name.
    if (!access.sound_dirs.empty() && media::is_preview_piece_name(requested.filename().string())) {
        std::error_code ec;
        const fs::path real = fs::canonical(requested, ec);
        const bool listed = !ec && fs::is_regular_file(real, ec) && media::is_preview_piece_name(real.filename().string()) &&
                            std::any_of(access.sound_dirs.begin(), access.sound_dirs.end(), [&](const fs::path& d) {
                                std::error_code dec;
                                const fs::path allowed = fs::canonical(d, dec);
                                return !dec && allowed == real.parent_path();
                            });
        if (listed) {
            platform::AssetResponse r{200, "audio/flac", real, {}};
            r.page_readable = true;
            return r;
        }
    }
    auto checked = config::check_asset_path(access.scope, requested, access.folders);
    if (!checked) {
        // Single files: compared by their real location, links resolved.
        std::error_code ec;
        const fs::path real = fs::canonical(requested, ec);
        const bool listed = !ec && fs::is_regular_file(real, ec) &&
                            std::any_of(access.files.begin(), access.files.end(), [&](const fs::path& f) {
                                std::error_code fec;
                                const fs::path allowed = fs::canonical(f, fec);
                                return !fec && allowed == real;
                            });
        if (!listed) return refuse(checked.error().message.starts_with("asset not found") ? 404 : 403, checked.error().message);
        checked = real;
    }
    // The real file's own name decides the type too (a link named .mp4 to something else).
    const auto real_mime = media_type(*checked);
    if (!real_mime) return refuse(403, "not a picture, sound or video: " + *decoded);
    return {200, *real_mime, *checked, {}};
}

AssetAccess current_asset_access() {
    AssetAccess access;
    const AppHandle app = current_app();
    access.scope = config::default_asset_protocol_scope();
    if (app.state != nullptr) {
        access.folders.app_data = app.state->data_dir;
    } else {
        access.folders.app_data = platform::app_data_dir();
    }
    access.folders.recordings = mcp::get_recordings_dir();
    {
        std::lock_guard lock(g_picked_mu);
        access.files = g_picked;
    }
    if (const auto pending = pending_zoom(); pending && !pending->video_path.empty()) {
        // The recording and the copies the editor's preview plays instead of it: its proxy,
        // its scrub proxy and the playable copy of a container the engine cannot open.
        const fs::path video(pending->video_path);
        access.files.emplace_back(video);
        access.files.emplace_back(media::proxy_paths(video).proxy);
        access.files.emplace_back(media::cached_proxy_paths(video).proxy);
        access.files.emplace_back(media::speed_proxy_file(pending->video_path));
        access.files.emplace_back(video.parent_path() / (video.stem().string() + "_preview.mp4"));
        // Their picture-only copies and the recording's sound pieces, which the preview
        // plays in their place.
        for (const fs::path& played : {video, media::proxy_paths(video).proxy, media::cached_proxy_paths(video).proxy,
                                       video.parent_path() / (video.stem().string() + "_preview.mp4")})
            if (auto copy = media::preview_picture_file(played)) access.files.emplace_back(std::move(*copy));
        if (auto sound = media::preview_sound_dir(video)) access.sound_dirs.emplace_back(std::move(*sound));
    }
    return access;
}

void allow_picked_asset(const fs::path& file) {
    std::lock_guard lock(g_picked_mu);
    if (std::find(g_picked.begin(), g_picked.end(), file) == g_picked.end()) g_picked.push_back(file);
}

}  // namespace velkaro::app
