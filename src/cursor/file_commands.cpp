// Custom cursors and effect assets saved as files, and the file dialogs of the cursor
// pages.
#include "cursor/file_commands.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "cursor/cursor_log.h"
#include "cursor/scheme_store.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace velkaro::cursor {
namespace {

std::mutex g_allowed_mu;
std::set<std::string> g_allowed_write_paths;  // paths the save dialog of pick_animation_save_path gave out

std::string_view data_part(std::string_view text) {
    auto comma = text.find(',');
    if (comma == std::string_view::npos) return {};
    std::string_view rest = text.substr(comma + 1);
    if (auto second = rest.find(','); second != std::string_view::npos) rest = rest.substr(0, second);
    return rest;
}

// Writes a new file named "<prefix><ms>.<ext>" in `dir` (a clash takes the next number).
Result<fs::path> write_new_file(const fs::path& dir, std::string_view prefix, std::string_view ext,
                                std::span<const std::uint8_t> bytes) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const fs::path p = dir / fmt::format("{}{}.{}", prefix, unique_clock_id_ms(), ext);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(p, ec))) continue;
        if (auto ok = write_file_replacing(p, bytes); !ok) return std::unexpected(ok.error());
        return p;
    }
    return fail_text("no free file name");
}

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

std::string now_ms() { return std::to_string(unique_clock_id_ms()); }

}  // namespace

fs::path custom_cursors_dir() { return platform::app_data_dir().parent_path() / "com.velkaro.app" / "custom_cursors"; }

std::optional<std::string> custom_cursor_extension(std::string_view file_name) {
    auto sep = file_name.find_last_of("/\\");
    std::string_view base = sep == std::string_view::npos ? file_name : file_name.substr(sep + 1);
    auto dot = base.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string("png");
    // The copy keeps the extension as the person's file spells it (arrow.ANI stays .ANI);
    // only cursor and picture kinds are taken, in any case, so no other kind of file
    // (a script, a desktop entry) is written into the cursors folder.
    std::string ext(base.substr(dot + 1));
    std::string lower = ext;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::set<std::string> allowed{"cur", "ani", "png", "gif", "jpg", "jpeg", "webp", "bmp", "svg"};
    if (!allowed.contains(lower)) return std::nullopt;
    return ext;
}

Result<Json> save_custom_cursor(const Json& payload) {
    if (!payload.is_object() || !payload.contains("filePath") || !payload["filePath"].is_string()) return fail_text("Missing filePath");
    const std::string path = payload["filePath"].get<std::string>();
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return fail("File not found: {}", path);
    if (!fs::is_regular_file(st)) return fail("Copy failed: {} is not a file", path);
    auto ext = custom_cursor_extension(path);
    if (!ext) return fail("Copy failed: {} is not a cursor or picture file", path);
    auto bytes = read_file(path);
    if (!bytes) return fail("Copy failed: {}", bytes.error().message);
    const fs::path dir = custom_cursors_dir();
    fs::create_directories(dir, ec);
    auto out = write_new_file(dir, "cursor_", *ext, *bytes);
    if (!out) return fail("Copy failed: {}", out.error().message);
    return Json(decode_utf8_lossy(out->string()));
}

Result<Json> save_custom_cursor_base64(const Json& payload) {
    if (!payload.is_object() || !payload.contains("dataUrl") || !payload["dataUrl"].is_string()) return fail_text("Missing dataUrl");
    const std::string url = payload["dataUrl"].get<std::string>();
    const std::string name = payload.contains("fileName") && payload["fileName"].is_string() ? payload["fileName"].get<std::string>() : "cursor.png";
    auto comma = url.find(',');
    if (comma == std::string::npos) return fail_text("Invalid data URL format");
    std::string_view part = std::string_view(url).substr(comma + 1);
    if (auto second = part.find(','); second != std::string_view::npos) part = part.substr(0, second);
    auto decoded = base64_decode(part);
    if (!decoded) return fail("Base64 decode failed: {}", decoded.error().message);
    auto ext = custom_cursor_extension(name);
    if (!ext) return fail("Write failed: {} is not a cursor or picture file name", name);
    const fs::path dir = custom_cursors_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::vector<std::uint8_t> bytes(decoded->begin(), decoded->end());
    auto out = write_new_file(dir, "cursor_", *ext, bytes);
    if (!out) return fail("Write failed: {}", out.error().message);
    return Json(decode_utf8_lossy(out->string()));
}

Result<Json> save_effect_asset(const fs::path& data_dir, const Json& payload) {
    const std::string text = text_of(payload);
    auto bytes = base64_decode_lenient(data_part(text));
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->empty()) return fail_text("No effect asset data to save");
    std::string ext = "png";
    if (text.starts_with("data:image/gif")) ext = "gif";
    else if (text.starts_with("data:image/webp")) ext = "webp";
    else if (text.starts_with("data:image/jpeg") || text.starts_with("data:image/jpg")) ext = "jpg";
    const fs::path dir = data_dir / "effect-assets";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail("{} (os error {})", ec.message(), ec.value());
    auto out = write_new_file(dir, "velkaro_effect_", ext, *bytes);
    if (!out) return std::unexpected(out.error());
    logger()->info("[Effect] Asset saved to: {}", out->string());
    return Json(decode_utf8_lossy(out->string()));
}

Result<Json> pick_video_file(platform::Shell* shell) {
    if (!shell) return fail_text("cancelled");
    platform::DialogRequest req;
    req.kind = platform::DialogRequest::Kind::OpenFile;
    req.title = "Choose a video";
    req.filters = {{"Video", {"mp4", "webm", "mov", "avi", "mkv"}}};
    auto a = shell->show_dialog(req);
    if (a.paths.empty()) return fail_text("cancelled");
    return Json(decode_utf8_lossy(a.paths.front()));
}

Result<Json> pick_animation_save_path(platform::Shell* shell) {
    if (!shell) return fail_text("cancelled");
    platform::DialogRequest req;
    req.kind = platform::DialogRequest::Kind::SaveFile;
    req.title = "Save animation";
    req.default_path = "velkaro_export_" + now_ms();
    req.filters = {{"GIF Animation", {"gif"}}, {"Animated Cursor", {"ani"}}, {"PNG Image", {"png"}}};
    auto a = shell->show_dialog(req);
    if (a.paths.empty()) return fail_text("cancelled");
    {
        std::lock_guard lock(g_allowed_mu);
        g_allowed_write_paths.insert(a.paths.front());
    }
    return Json(decode_utf8_lossy(a.paths.front()));
}

Result<Json> save_image(platform::Shell* shell, const Json& payload) {
    const std::string text = text_of(payload);
    auto bytes = base64_decode_lenient(data_part(text));
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->empty()) return fail_text("No image data to save");
    platform::DialogFilter filter{"PNG Image", {"png"}};
    if (text.size() >= 22 && text.starts_with("data:application/x-ani")) filter = {"Animated Cursor", {"ani"}};
    else if (text.size() >= 14 && text.starts_with("data:image/gif")) filter = {"GIF Animation", {"gif"}};
    if (!shell) return Json(nullptr);
    platform::DialogRequest req;
    req.kind = platform::DialogRequest::Kind::SaveFile;
    req.title = "Save image";
    req.default_path = "velkaro_export_" + now_ms() + "." + filter.extensions.front();
    req.filters = {filter};
    auto a = shell->show_dialog(req);
    if (a.paths.empty()) return Json(nullptr);
    if (auto ok = write_file_replacing(a.paths.front(), *bytes); !ok) return std::unexpected(ok.error());
    return Json(nullptr);
}

Result<Json> save_video(platform::Shell* shell, const Json& payload) {
    const auto bytes = payload.is_object() && payload.contains("buffer") ? read_cursor_bytes(payload["buffer"]) : std::vector<std::uint8_t>{};
    if (bytes.empty()) return fail_text("No video data to save");
    if (!shell) return Json(nullptr);
    platform::DialogRequest req;
    req.kind = platform::DialogRequest::Kind::SaveFile;
    req.title = "Save video";
    req.default_path = "velkaro-cursor-showcase-" + now_ms() + ".webm";
    req.filters = {{"WebM Video", {"webm"}}};
    auto a = shell->show_dialog(req);
    if (a.paths.empty()) return Json(nullptr);
    if (auto ok = write_file_replacing(a.paths.front(), bytes); !ok) return std::unexpected(ok.error());
    return Json(nullptr);
}

Result<Json> write_binary_file(const Json& payload) {
    if (!payload.is_array()) return fail_text("Invalid payload for write_binary_file");
    const std::string path = payload.size() > 0 ? text_of(payload[0]) : std::string();
    const std::string url = payload.size() > 1 ? text_of(payload[1]) : std::string();
    {
        std::lock_guard lock(g_allowed_mu);
        if (path.empty() || !g_allowed_write_paths.contains(path)) {
            return fail_text("write_binary_file writes only to a path chosen in the save dialog");
        }
    }
    auto bytes = base64_decode_lenient(data_part(url));
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->empty()) return fail_text("No data to write");
    if (auto ok = write_file_replacing(path, *bytes); !ok) return std::unexpected(ok.error());
    {
        std::lock_guard lock(g_allowed_mu);
        g_allowed_write_paths.erase(path);
    }
    return Json(nullptr);
}

}  // namespace velkaro::cursor
