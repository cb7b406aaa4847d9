// Webcam files beside a recording: the video written whole or in chunks, its position log,
// and their names aligned with a telemetry run's video.
#include "recording/webcam_files.h"

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

#include "input/input_log_files.h"
#include "media_io/ffmpeg_child.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::recording {

using media_io::recorder_log;

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& p) {
    std::string s = p.string();
    return is_valid_utf8(s) ? s : decode_utf8_lossy(s);
}

Result<void> write_bytes(const fs::path& p, std::string_view bytes, bool append) {
    std::ofstream out(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out) return fail_text(std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return fail_text(std::strerror(errno));
    return {};
}

// Creation time (birth time where the file system keeps it, else modification time).
std::optional<std::int64_t> creation_ns(const fs::path& p) {
    struct statx sx {};
    if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
    const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace

Result<fs::path> checked_webcam_path(std::string_view path, std::string_view suffix,
                                     const std::optional<std::string>& running_base) {
    fs::path p(path);
    const std::string name = p.filename().string();
    auto refuse = [&](std::string_view why) { return fail("Refusing webcam path {}: {}", path, why); };
    if (!p.is_absolute()) return refuse("not an absolute path");
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return refuse("not a webcam file name");
    std::error_code ec;
    if (fs::is_symlink(p, ec)) return refuse("a link");
    if (fs::exists(p, ec) && !fs::is_regular_file(p, ec)) return refuse("not a regular file");
    const fs::path dir = p.parent_path();
    if (!fs::is_directory(dir, ec)) return fail("No such folder: {}", text_of(dir));
    const std::string base_name = name.substr(0, name.size() - suffix.size());
    const fs::path base = dir / base_name;
    if (running_base && fs::path(*running_base) == base) return p;
    for (const fs::path& file : {dir / (base_name + ".mp4"), input::input_log_path(dir, base_name, input::InputLogKind::ScreenInput),
                                 input::input_log_path(dir, base_name, input::InputLogKind::GameTelemetry), dir / (base_name + ".mkv")}) {
        if (fs::is_regular_file(file, ec)) return p;
    }
    if (input::is_telemetry_run_stem(base_name)) return p;
    return refuse("no recording of that name beside it");
}

namespace {

// A webcam video and its position log, both checked.
struct WebcamFiles {
    fs::path video;
    fs::path pos;
};

Result<WebcamFiles> checked_webcam_files(std::string_view video_path, std::string_view pos_path,
                                         const std::optional<std::string>& running_base) {
    auto video = checked_webcam_path(video_path, "_webcam.webm", running_base);
    if (!video) return std::unexpected(video.error());
    auto pos = checked_webcam_path(pos_path, "_webcam_pos.json", running_base);
    if (!pos) return std::unexpected(pos.error());
    return WebcamFiles{std::move(*video), std::move(*pos)};
}

Result<void> write_webcam_pos(const fs::path& pos, std::string_view pos_data) {
    if (auto r = write_bytes(pos, pos_data, false); !r) return fail("Failed to write webcam pos: {}", r.error().message);
    recorder_log()->info("[Webcam] Saved webcam position log: {}", text_of(pos));
    return {};
}

}  // namespace

Result<std::string> save_webcam_recording(const std::string& video_data, std::string_view output_path,
                                          std::string_view pos_data, std::string_view pos_path,
                                          const std::optional<std::string>& running_base) {
    auto files = checked_webcam_files(output_path, pos_path, running_base);
    if (!files) return std::unexpected(files.error());
    if (auto r = write_bytes(files->video, video_data, false); !r) return fail("Failed to write webcam video: {}", r.error().message);
    recorder_log()->info("[Webcam] Saved webcam video: {} ({} bytes)", text_of(files->video), video_data.size());
    if (auto r = write_webcam_pos(files->pos, pos_data); !r) return std::unexpected(r.error());
    align_webcam_to_log(files->video);
    return std::string(output_path);
}

Result<void> append_webcam_chunk(const std::string& chunk, std::string_view output_path,
                                 const std::optional<std::string>& running_base) {
    auto out = checked_webcam_path(output_path, "_webcam.webm", running_base);
    if (!out) return std::unexpected(out.error());
    std::ofstream f(*out, std::ios::binary | std::ios::app);
    if (!f) return fail("Failed to open webcam file for append: {}", std::strerror(errno));
    f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    f.close();
    if (!f) return fail("Failed to append chunk to webcam file: {}", std::strerror(errno));
    return {};
}

Result<std::string> finalize_webcam_recording(std::string_view output_path, std::string_view pos_data,
                                              std::string_view pos_path,
                                              const std::optional<std::string>& running_base) {
    auto files = checked_webcam_files(output_path, pos_path, running_base);
    if (!files) return std::unexpected(files.error());
    if (auto r = write_webcam_pos(files->pos, pos_data); !r) return std::unexpected(r.error());
    align_webcam_to_log(files->video);
    recorder_log()->info("[Webcam] Finalized recording streaming for {}", text_of(files->video));
    return std::string(output_path);
}

void align_webcam_to_log(const fs::path& output_path) {
    const fs::path dir = output_path.parent_path();
    const std::string stem = output_path.stem().string();
    if (dir.empty() || stem.empty() || !stem.ends_with("_webcam")) return;
    const std::string base = stem.substr(0, stem.size() - 7);
    if (!input::is_telemetry_run_stem(base)) {
        recorder_log()->info("[Webcam] Skipping auto-rename for non-telemetry stem: {}", base);
        return;
    }
    std::error_code ec;
    if (fs::exists(input::input_log_path(dir, base, input::InputLogKind::GameTelemetry), ec)) return;
    // The newest telemetry log moved beside a video: the webcam takes that video's stem.
    std::optional<std::pair<std::int64_t, std::string>> chosen;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const auto& e : it) {
        std::string name = e.path().filename().string();
        if (!is_valid_utf8(name)) name = decode_utf8_lossy(name);
        if (input::input_log_kind(name) != input::InputLogKind::GameTelemetry) continue;
        if (input::is_telemetry_run_stem(name)) continue;
        auto t = creation_ns(e.path());
        if (!t) continue;
        if (!chosen || *t > chosen->first) chosen = std::make_pair(*t, name);
    }
    if (!chosen) return;
    const std::string new_stem = *input::input_log_video_stem(chosen->second);
    recorder_log()->info("[Webcam] Detected renamed log: {} → renaming webcam to match video stem '{}'", chosen->second,
                   new_stem);
    for (const char* sfx : {"_webcam.webm", "_webcam_pos.json"}) {
        const fs::path from = dir / (base + sfx);
        const fs::path to = dir / (new_stem + sfx);
        if (!fs::exists(from, ec)) continue;
        // Another video's webcam files are never replaced.
        if (fs::exists(to, ec)) {
            recorder_log()->warn("[Webcam] Rename failed {}: {} exists already", text_of(from), text_of(to));
            continue;
        }
        fs::rename(from, to, ec);
        if (ec) recorder_log()->warn("[Webcam] Rename failed {}: {}", text_of(from), ec.message());
        else recorder_log()->info("[Webcam] Renamed: {} → {}", text_of(from), text_of(to));
    }
}

}  // namespace velkaro::recording
