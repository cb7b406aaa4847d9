// The running recording's slot, the recordings folder, new session folders and the
// clean-up of a failed one.
#include "recording/recording_session.h"

#include <algorithm>
#include <chrono>
#include <fstream>

#include <sys/stat.h>

#include "media_io/ffmpeg_child.h"
#include "platform/paths.h"
#include "util/log.h"

namespace velkaro::recording {

using media_io::path_text;
using media_io::recorder_log;

namespace fs = std::filesystem;


RecordingSession::~RecordingSession() {
    if (collector_stop) collector_stop->store(true);
    if (pacing_stop) pacing_stop->store(true);
    if (collector_thread && collector_thread->joinable()) collector_thread->join();
    if (pacing_thread && pacing_thread->joinable()) pacing_thread->join();
}

SessionSlot& recording_session_slot() {
    static SessionSlot slot;
    return slot;
}

bool is_recording_active() {
    auto& s = recording_session_slot();
    std::lock_guard lk(s.mutex);
    return s.session.has_value();
}

std::optional<fs::path> running_output_path() {
    auto& s = recording_session_slot();
    std::lock_guard lk(s.mutex);
    if (!s.session) return std::nullopt;
    return s.session->output_path;
}

std::optional<SlotReservation> SlotReservation::try_reserve() {
    auto& s = recording_session_slot();
    std::lock_guard lk(s.mutex);
    if (s.session || s.starting) return std::nullopt;
    s.starting = true;
    SlotReservation r;
    r.held_ = true;
    return r;
}

SlotReservation::~SlotReservation() {
    if (!held_) return;
    auto& s = recording_session_slot();
    std::lock_guard lk(s.mutex);
    s.starting = false;
}

void SlotReservation::store(RecordingSession session) {
    auto& s = recording_session_slot();
    std::lock_guard lk(s.mutex);
    s.session.emplace(std::move(session));
    s.starting = false;
    held_ = false;
}

std::atomic<bool>& recording_in_progress() {
    static std::atomic<bool> flag{false};
    return flag;
}

fs::path default_recordings_dir() {
    fs::path videos = platform::videos_dir();
    return videos / "Velkaro Recordings";
}

fs::path make_session_output_path(const fs::path& folder) {
    const auto t = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    const std::string base = fmt::format("Recording_{}", t < 0 ? 0 : t);
    std::error_code ec;
    fs::create_directories(folder, ec);
    // create_directory reports whether it made the folder: a folder that exists already
    // belongs to an earlier recording of the same second, so the next suffix is tried.
    for (int n = 1; n < 10000; ++n) {
        std::string name = n == 1 ? base : fmt::format("{}_{}", base, n);
        fs::path dir = folder / name;
        ec.clear();
        if (fs::create_directory(dir, ec)) return dir / (name + ".mp4");
        if (ec) return dir / (name + ".mp4");  // cannot create: the start reports the folder
    }
    return folder / base / (base + ".mp4");
}

namespace {

// The known files of the recording `stem` in `dir` (with `keep_media`, the non-empty media
// stays), then the folder when empty.
void remove_recording_files(const fs::path& dir, const std::string& stem, bool keep_media, std::string_view what) {
    for (const auto suffix : kRecordingSideFiles) {
        fs::path f = dir / (stem + std::string(suffix));
        std::error_code ec;
        if (keep_media) {
            const bool media = std::find(std::begin(kRecordingMediaFiles), std::end(kRecordingMediaFiles), suffix) != std::end(kRecordingMediaFiles);
            auto size = fs::file_size(f, ec);
            if (media && !ec && size > 0) {
                recorder_log()->warn("[FFmpeg] Kept {} ({} bytes): the only copy of this recording's media", path_text(f),
                               size);
                continue;
            }
            ec.clear();
        }
        fs::remove(f, ec);
    }
    std::error_code ec;
    if (fs::remove(dir, ec) && !ec) {
        recorder_log()->info("[FFmpeg] Removed {}: {}", what, path_text(dir));
    } else {
        recorder_log()->warn("[FFmpeg] {} not removed ({}): {}", what, ec ? ec.message() : std::string("folder not empty"),
                             path_text(dir));
    }
}

}  // namespace

void remove_failed_session_dir(const fs::path& output_path, bool keep_media) {
    fs::path dir = output_path.parent_path();
    if (dir.empty()) return;
    const std::string stem = path_text(output_path.stem());
    const std::string name = path_text(dir.filename());
    if (name != stem || name.size() < 10 || name.rfind("Recording_", 0) != 0) return;
    remove_recording_files(dir, stem, keep_media, "failed session dir");
}

fs::path recording_work_area() { return platform::app_data_dir() / "recording-work"; }

std::optional<fs::path> make_capture_folder() {
    const fs::path area = recording_work_area();
    std::error_code ec;
    fs::create_directories(area, ec);
    ::chmod(area.c_str(), 0700);
    const auto t = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (int n = 1; n < 10000; ++n) {
        const fs::path dir = area / fmt::format("capture_{}_{}", t < 0 ? 0 : t, n);
        ec.clear();
        if (fs::create_directory(dir, ec)) return dir;
        if (ec) return std::nullopt;
    }
    return std::nullopt;
}

void remove_capture_folder(const fs::path& recorded_as, bool keep_media) {
    const fs::path dir = recorded_as.parent_path();
    if (dir.empty() || dir.parent_path() != recording_work_area()) return;
    remove_recording_files(dir, path_text(recorded_as.stem()), keep_media, "capture folder");
}

}  // namespace velkaro::recording
