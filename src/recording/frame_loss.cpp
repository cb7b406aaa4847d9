// Frames lost during a screen recording: a watcher that tells the person as soon as the
// picture is not written as fast as it is recorded, and why (the disk, or the computer),
// and the stop's words for what the take lost.
#include "recording/recorder_internal.h"

namespace velkaro::recording {

namespace {

std::mutex g_frames_lost_mutex;
std::function<void(const FramesLostNews&)> g_frames_lost_listener;

// How often the watcher looks, and over how many looks it judges the cause.
constexpr auto kLook = 100ms;
constexpr std::size_t kWindow = 20;
// Looks of the window that find a recorder waiting on its file, for the disk to be the cause.
constexpr std::size_t kDiskLooks = kWindow * 3 / 10;

void tell(const FramesLostNews& news) {
    recorder_log()->warn("[WGC] {} ({} frames lost {:.1f} s into the recording)", news.text, news.lost, news.at_s);
    std::function<void(const FramesLostNews&)> listener;
    {
        std::lock_guard lk(g_frames_lost_mutex);
        listener = g_frames_lost_listener;
    }
    if (listener) listener(news);
}

}  // namespace

std::string_view frames_lost_cause_name(FramesLostCause cause) {
    return cause == FramesLostCause::Disk ? "disk" : "computer";
}

std::string frames_lost_text(FramesLostCause cause) {
    return cause == FramesLostCause::Disk ? "The disk cannot keep up: frames are being dropped"
                                          : "The computer cannot keep up: frames are being dropped";
}

void set_recording_frames_lost_listener(std::function<void(const FramesLostNews&)> listener) {
    std::lock_guard lk(g_frames_lost_mutex);
    g_frames_lost_listener = std::move(listener);
}

std::uint64_t frames_lost_to_tell(std::uint32_t rate) { return std::max<std::uint32_t>(rate / 2, 1); }

void watch_frame_loss(std::shared_ptr<capture::PacingProgress> progress, std::vector<pid_t> writers,
                      std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<FrameLossWatch> watch,
                      Clock::time_point picture_start) {
    if (!progress || !stop || !watch) return;
    std::thread([=] {
        std::array<bool, kWindow> waited{};
        std::size_t looks = 0;
        std::optional<FramesLostCause> told;
        while (!stop->load()) {
            std::this_thread::sleep_for(kLook);
            bool writing = false;
            for (const pid_t pid : writers) writing = writing || platform::file_being_written(pid).has_value();
            waited[looks++ % kWindow] = writing;
            const auto disk_looks = static_cast<std::size_t>(std::count(waited.begin(), waited.end(), true));
            const bool disk = disk_looks >= kDiskLooks;
            if (disk) watch->disk_seen.store(true);
            const std::uint32_t rate = progress->rate.load();
            if (rate == 0 || looks < kWindow) continue;
            const std::uint64_t lost = progress->lost_by(Clock::now());
            if (lost < frames_lost_to_tell(rate)) continue;
            const FramesLostCause cause = disk ? FramesLostCause::Disk : FramesLostCause::Computer;
            // Told once, and again only when the disk turns out to be the cause.
            if (told && (*told == FramesLostCause::Disk || cause != FramesLostCause::Disk)) continue;
            told = cause;
            tell({std::chrono::duration<double>(Clock::now() - picture_start).count(), lost, cause, frames_lost_text(cause)});
        }
    }).detach();
}

std::optional<FramesLost> frames_lost_at_stop(const capture::PacingStats& stats, std::uint32_t rate,
                                              const FrameLossWatch* watch) {
    if (rate == 0) return std::nullopt;
    const std::uint64_t missing = stats.expected > stats.written ? stats.expected - stats.written : 0;
    const std::uint64_t dropped = stats.repeated + missing;
    if (dropped < frames_lost_to_tell(rate)) return std::nullopt;
    FramesLost f;
    f.dropped = dropped;
    f.take_s = static_cast<double>(stats.expected) / rate;
    f.picture_s = static_cast<double>(stats.written) / rate;
    f.cause = watch && watch->disk_seen.load() ? FramesLostCause::Disk : FramesLostCause::Computer;
    return f;
}

std::string frames_lost_stop_text(const FramesLost& f) {
    const char* because = f.cause == FramesLostCause::Disk ? "the disk could not keep up" : "the computer could not keep up";
    // Frames that never reached the file make the picture shorter than the take, and the
    // film's sound ends with its picture.
    if (f.take_s - f.picture_s >= 0.5)
        return fmt::format("{} frames were dropped because {}: the picture is {:.1f} s of a {:.1f} s take, and the sound is "
                           "cut to the picture's length",
                           f.dropped, because, f.picture_s, f.take_s);
    return fmt::format("{} frames were dropped because {}: the picture keeps its {:.1f} s with those frames repeating the "
                       "picture before them; the sound is whole",
                       f.dropped, because, f.picture_s);
}

}  // namespace velkaro::recording
