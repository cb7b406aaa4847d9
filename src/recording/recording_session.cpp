// The running recording's slot, the recordings folder, new session folders and the
// clean-up of a failed one.
#include "recording/recording_session.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "media_io/ffmpeg_child.h"
#include "platform/paths.h"
#include "platform/storage.h"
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

namespace {

constexpr std::string_view kCaptureFolderPrefix = "capture_";

// The capture folders this run made (their names), under the mutex that also keeps a
// sweep from taking one while it is being made.
struct OwnCaptureFolders {
    std::mutex mutex;
    std::set<std::string> names;
};
OwnCaptureFolders& own_capture_folders() {
    static OwnCaptureFolders own;
    return own;
}

bool lies_in(const fs::path& path, const fs::path& folder) {
    const std::string p = path.lexically_normal().string();
    const std::string f = (folder.lexically_normal() / "").string();
    return p.starts_with(f);
}

}  // namespace

std::optional<fs::path> make_capture_folder() {
    const fs::path area = recording_work_area();
    std::error_code ec;
    fs::create_directories(area, ec);
    ::chmod(area.c_str(), 0700);
    const auto t = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto& own = own_capture_folders();
    std::lock_guard lk(own.mutex);
    for (int n = 1; n < 10000; ++n) {
        const std::string name = fmt::format("{}{}_{}", kCaptureFolderPrefix, t < 0 ? 0 : t, n);
        ec.clear();
        if (fs::create_directory(area / name, ec)) {
            own.names.insert(name);
            return area / name;
        }
        if (ec) return std::nullopt;
    }
    return std::nullopt;
}

std::size_t sweep_capture_folders(const std::vector<fs::path>& listed) {
    const fs::path area = recording_work_area();
    // The work area itself, never through a link: what a link leads to is not the
    // program's to remove.
    struct stat st {};
    if (::lstat(area.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
    std::vector<fs::path> candidates;
    std::error_code ec;
    for (fs::directory_iterator it(area, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path dir = it->path();
        if (!dir.filename().string().starts_with(kCaptureFolderPrefix)) continue;
        if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (std::any_of(listed.begin(), listed.end(), [&](const fs::path& p) { return lies_in(p, dir); })) continue;
        candidates.push_back(dir);
    }
    if (candidates.empty()) return 0;
    // A recorder that outlived its program (one that died before it listed the take) may
    // still write into its folder.
    std::error_code real_ec;
    const fs::path real_area = fs::canonical(area, real_ec);
    const auto open = real_ec ? std::vector<fs::path>{} : platform::files_open_under(real_area);
    std::size_t removed = 0;
    auto& own = own_capture_folders();
    for (const auto& dir : candidates) {
        const fs::path real = real_area / dir.filename();
        if (std::any_of(open.begin(), open.end(), [&](const fs::path& p) { return lies_in(p, real) || p == real; })) {
            recorder_log()->info("[FFmpeg] Capture folder {} left alone: a running process uses it", path_text(dir));
            continue;
        }
        std::lock_guard lk(own.mutex);
        if (own.names.contains(dir.filename().string())) continue;
        std::error_code rm;
        const auto n = fs::remove_all(dir, rm);
        if (rm) {
            recorder_log()->warn("[FFmpeg] Capture folder {} that an earlier run left was not removed: {}",
                                 path_text(dir), rm.message());
            continue;
        }
        recorder_log()->info("[FFmpeg] Removed capture folder {} that an earlier run left ({} entries)", path_text(dir),
                             n);
        ++removed;
    }
    return removed;
}

void remove_capture_folder(const fs::path& recorded_as, bool keep_media) {
    const fs::path dir = recorded_as.parent_path();
    if (dir.empty() || dir.parent_path() != recording_work_area()) return;
    remove_recording_files(dir, path_text(recorded_as.stem()), keep_media, "capture folder");
}

std::vector<fs::path> capture_media_left(const fs::path& recorded_as) {
    std::vector<fs::path> left;
    const fs::path dir = recorded_as.parent_path();
    if (dir.empty() || dir.parent_path() != recording_work_area()) return left;
    for (const auto suffix : kRecordingMediaFiles) {
        fs::path f = dir / (path_text(recorded_as.stem()) + std::string(suffix));
        std::error_code ec;
        if (const auto size = fs::file_size(f, ec); !ec && size > 0) left.push_back(std::move(f));
    }
    return left;
}

}  // namespace velkaro::recording
