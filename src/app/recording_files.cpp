// Deleting and renaming a recording with its side files, and the library's file sizes.
#include "app/recording_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "config/path_rule.h"
#include "input/input_log_files.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "media/preview_tracks.h"
#include "media/proxy.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::app {
namespace fs = std::filesystem;

namespace {

auto files_log() { return log_for("files"); }

constexpr std::array<std::string_view, 5> kVideoExtensions = {".mp4", ".mkv", ".webm", ".mov", ".avi"};

bool is_video(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kVideoExtensions.begin(), kVideoExtensions.end(), ext) != kVideoExtensions.end();
}

bool regular_file(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The video as the path rule allows it to be changed.
Result<fs::path> writable_video(std::string_view video) {
    if (!is_video(fs::path(std::string(video)))) return fail("Not a video: {}", std::string(video));
    auto target = config::check_page_path(video, config::PathUse::Write);
    if (!target) return std::unexpected(target.error());
    if (!regular_file(*target)) return fail("No such recording: {}", std::string(video));
    return *target;
}

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '.' || name.front() == ' ' || name.back() == ' ') return false;
    if (!is_valid_utf8(name)) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || c == ':' || c == '\0' || static_cast<unsigned char>(c) < 0x20;
    });
}

}  // namespace

std::vector<std::string> recording_side_names(std::string_view stem) {
    std::vector<std::string> names;
    for (const std::string_view suffix : input::kScreenInputLogFiles) names.push_back(std::string(stem) + std::string(suffix));
    // The smooth-playback copy and its meta file (media/proxy.h) go and move with it too.
    for (const std::string_view suffix : {input::kPenLogSuffix, std::string_view("_webcam.webm"), std::string_view("_webcam_pos.json"),
                                          std::string_view(".proxy.mp4"), std::string_view(".proxy.json")})
        names.push_back(std::string(stem) + std::string(suffix));
    return names;
}

Result<std::vector<std::string>> delete_recording(std::string_view video) {
    auto target = writable_video(video);
    if (!target) return std::unexpected(target.error());
    const fs::path dir = target->parent_path();
    const std::string stem = target->stem().string();
    std::vector<std::string> deleted;
    // The editor's cache entries of this recording, named after it as it is now: its seek
    // copy, its sound-less picture and its sound pieces.
    std::vector<fs::path> cached{media::speed_proxy_file(target->string())};
    for (const auto& copy : {media::cached_proxy_paths(*target).proxy, media::cached_proxy_paths(*target).meta})
        if (fs::exists(copy)) cached.push_back(copy);
    if (auto p = media::preview_picture_file(*target)) cached.push_back(*p);
    if (auto p = media::preview_sound_dir(*target)) cached.push_back(*p);
    if (::unlink(target->c_str()) != 0) return fail("Failed to delete {}: {}", target->string(), std::strerror(errno));
    deleted.push_back(target->string());
    for (const auto& c : cached) {
        std::error_code cec;
        if (fs::is_symlink(c, cec)) continue;
        if (fs::is_directory(c, cec) ? fs::remove_all(c, cec) != static_cast<std::uintmax_t>(-1) && !cec : fs::remove(c, cec))
            deleted.push_back(c.string());
    }
    for (const auto& name : recording_side_names(stem)) {
        const fs::path side = dir / name;
        if (regular_file(side) && ::unlink(side.c_str()) == 0) deleted.push_back(side.string());
    }
    // The recording's own folder (the recorder names it after the recording, "Recording_…",
    // and a renamed recording keeps it) goes with it once it is empty; any other file
    // keeps it, and no other folder is removed.
    std::error_code ec;
    const std::string folder = dir.filename().string();
    const bool own = folder == stem || folder.rfind("Recording_", 0) == 0;
    if (own && fs::is_empty(dir, ec) && !ec && ::rmdir(dir.c_str()) == 0) deleted.push_back(dir.string());
    files_log()->info("[Library] Deleted {} ({} files and folders)", target->string(), deleted.size());
    return deleted;
}

Result<std::string> rename_recording(std::string_view video, std::string_view name) {
    if (!valid_name(name)) return fail("Not a file name: {}", std::string(name));
    auto target = writable_video(video);
    if (!target) return std::unexpected(target.error());
    const fs::path dir = target->parent_path();
    const std::string stem = target->stem().string();
    const std::string new_stem(name);
    if (new_stem == stem) return target->string();
    std::vector<std::pair<fs::path, fs::path>> moves = {{*target, dir / (new_stem + target->extension().string())}};
    const auto old_sides = recording_side_names(stem);
    const auto new_sides = recording_side_names(new_stem);
    for (std::size_t i = 0; i < old_sides.size(); ++i) {
        if (regular_file(dir / old_sides[i])) moves.emplace_back(dir / old_sides[i], dir / new_sides[i]);
    }
    // Nothing that exists is replaced.
    for (const auto& [from, to] : moves) {
        struct stat st {};
        if (::lstat(to.c_str(), &st) == 0) return fail("{} exists already", to.string());
    }
    std::vector<std::pair<fs::path, fs::path>> done;
    for (const auto& [from, to] : moves) {
        // link + unlink: never over a file that appeared meanwhile.
        if (::link(from.c_str(), to.c_str()) != 0 || ::unlink(from.c_str()) != 0) {
            const int err = errno;
            for (auto it = done.rbegin(); it != done.rend(); ++it) {
                if (::link(it->second.c_str(), it->first.c_str()) == 0) ::unlink(it->second.c_str());
            }
            return fail("Failed to rename {}: {}", from.string(), std::strerror(err));
        }
        done.emplace_back(from, to);
    }
    // A copy in the folder of copies is named after the old path: it goes (the editor
    // makes one again for the new name).
    for (const auto& copy : {media::cached_proxy_paths(*target).proxy, media::cached_proxy_paths(*target).meta}) {
        std::error_code ec;
        if (!fs::is_symlink(copy, ec)) fs::remove(copy, ec);
    }
    files_log()->info("[Library] Renamed {} to {}", target->string(), moves.front().second.string());
    return moves.front().second.string();
}

std::vector<std::optional<std::uint64_t>> file_sizes(const std::vector<std::string>& paths) {
    std::vector<std::optional<std::uint64_t>> sizes;
    sizes.reserve(paths.size());
    for (const auto& p : paths) {
        struct stat st {};
        if (!p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            sizes.emplace_back(static_cast<std::uint64_t>(st.st_size));
        } else {
            sizes.emplace_back(std::nullopt);
        }
    }
    return sizes;
}

void register_recording_file_commands() {
    (void)register_command({cmd::delete_recording, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                auto deleted = delete_recording(*path);
                                if (!deleted) return std::unexpected(deleted.error());
                                return Json(*deleted);
                            }});
    (void)register_command({cmd::rename_recording, CommandKind::Sync, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto path = arg<std::string>(ctx, args, "path");
                                if (!path) return std::unexpected(path.error());
                                auto name = arg<std::string>(ctx, args, "name");
                                if (!name) return std::unexpected(name.error());
                                auto renamed = rename_recording(*path, *name);
                                if (!renamed) return std::unexpected(renamed.error());
                                return Json(*renamed);
                            }});
    (void)register_command({cmd::file_sizes, CommandKind::Blocking, [](const CommandContext& ctx, const Json& args) -> Result<Json> {
                                auto paths = arg<std::vector<std::string>>(ctx, args, "paths");
                                if (!paths) return std::unexpected(paths.error());
                                Json out = Json::array();
                                for (const auto& s : file_sizes(*paths)) out.push_back(s ? Json(*s) : Json(nullptr));
                                return out;
                            }});
}

}  // namespace velkaro::app
