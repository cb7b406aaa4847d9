// Voice-over takes: recording one, stopping and levelling it, deleting one beside its
// video.
#include "recording/voiceover.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/process.h"
#include "recording/audio_devices.h"
#include "recording/audio_tools.h"
#include "recording/recording_recovery.h"
#include "recording/recording_session.h"
#include "util/log.h"

namespace velkaro::recording {

using media_io::find_ffmpeg;
using media_io::path_text;
using media_io::duration_seconds;
using media_io::media_facts;
using media_io::recorder_log;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Command;
using platform::Stdio;

namespace {

struct VoiceoverTake {
    platform::Child child;
    fs::path path;
};

std::mutex g_take_mutex;
std::optional<VoiceoverTake> g_take;

Json num_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

bool path_within(const fs::path& child, const fs::path& root) {
    std::error_code ec;
    auto c = fs::weakly_canonical(child, ec);
    auto r = fs::weakly_canonical(root, ec);
    if (ec) return false;
    auto ci = c.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++ci) {
        if (ri->empty()) continue;
        if (ci == c.end() || *ci != *ri) return false;
    }
    return true;
}

}  // namespace

Json VoiceoverStart::to_json() const { return Json{{"path", path}, {"device", device}, {"label", label}}; }

namespace {

// The source a take records from: the person's choice resolved as the recording resolves
// it, and only a source the sound server has.
Result<std::string> voiceover_device(std::string_view microphone) {
    auto listed = list_audio_devices();
    const std::string requested = microphone.empty() ? std::string(kAutoDevice) : std::string(microphone);
    auto mic = listed ? pick_default_microphone(requested, false, *listed) : std::nullopt;
    if (!mic) return fail_text("No microphone device found");
    if (*mic != kLoopbackDevice && std::find(listed->begin(), listed->end(), *mic) == listed->end())
        return fail("The microphone \"{}\" chosen in the home window is not connected; choose another there", *mic);
    return *mic;
}

}  // namespace

Result<VoiceoverStart> voiceover_record_start(std::string_view video_path, std::string_view microphone,
                                              std::optional<std::vector<std::string>> input_override) {
    auto ffmpeg = find_ffmpeg();
    if (!ffmpeg) return fail_text("FFmpeg not found");
    std::vector<std::string> input;
    VoiceoverStart started{.path = {}, .device = "generated", .label = "generated"};
    if (input_override) {
        input = *input_override;
    } else {
        auto mic = voiceover_device(microphone);
        if (!mic) return std::unexpected(mic.error());
        started.device = started.label = *mic;
        if (auto described = describe_audio_devices()) {
            const auto labels = distinct_device_labels(*described);
            if (auto at = labels.find(*mic); at != labels.end()) started.label = at->second;
        }
        input = audio_input_args(*mic);
    }
    const std::string& device = started.device;
    fs::path video(video_path);
    fs::path dir = video.parent_path();
    if (dir.empty() && !video.has_filename()) dir = ".";
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const fs::path take = dir / fmt::format("{}_vo_{}.wav", video.stem().string(), ms < 0 ? 0 : ms);

    std::lock_guard lk(g_take_mutex);
    if (g_take) return fail_text("Voiceover recording already in progress");
    Command cmd{*ffmpeg, {"-y"}};
    cmd.args.insert(cmd.args.end(), input.begin(), input.end());
    // The samples as captured, stamped by their count: the sound server's wall-clock stamps
    // would pad or cut the take where the system clock is changed.
    cmd.args.insert(cmd.args.end(), {"-af", "asetpts=N/SR/TB", "-c:a", "pcm_s16le", "-flush_packets", "1",
                                     "file:" + fs::absolute(take).string()});
    cmd.stdin_mode = Stdio::Pipe;
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Null;
    cmd.on_parent_death = Command::ParentDeath::Finish;
    auto child = platform::spawn(cmd);
    if (!child) return fail("Mic capture spawn failed: {}", child.error().message);
    recorder_log()->info("[Voiceover] Recording started: mic='{}' → {}", device, path_text(take));
    SessionInProgress entry;
    entry.kind = SessionKind::Voiceover;
    entry.output = take;
    entry.ffmpeg = *ffmpeg;
    entry.recorder_pids = {child->pid()};
    entry.started_unix_ms = static_cast<std::uint64_t>(ms < 0 ? 0 : ms);
    note_session_started_or_tell(entry);
    g_take.emplace(VoiceoverTake{std::move(*child), take});
    started.path = path_text(take);
    return started;
}

Result<Json> voiceover_record_stop() {
    std::optional<VoiceoverTake> take;
    {
        std::lock_guard lk(g_take_mutex);
        take.swap(g_take);
    }
    if (!take) return fail_text("No voiceover recording in progress");
    (void)take->child.write_stdin("q");
    take->child.close_stdin();
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        auto st = take->child.wait_for(100ms);
        if (!st) {
            recorder_log()->error("[Voiceover] Wait error: {}", st.error().message);
            take->child.kill_group();
            break;
        }
        if (*st) {
            recorder_log()->info("[Voiceover] Recorder exited: {}", (*st)->describe());
            break;
        }
        if (std::chrono::steady_clock::now() - start > 5s) {
            recorder_log()->warn("[Voiceover] Timeout after 'q', force killing (WAV survives truncation)");
            take->child.kill_group();
            break;
        }
    }
    // From here the take is accounted for: kept, levelled, or removed as empty.
    if (auto ok = note_session_finished(take->path); !ok)
        recorder_log()->warn("[Recover] The list of recordings in progress was not updated: {}", ok.error().message);
    std::error_code ec;
    auto size = fs::file_size(take->path, ec);
    if (ec) size = 0;
    if (size < 1000) {
        fs::remove(take->path, ec);
        return fail_text("Voiceover recording produced no audio (check microphone)");
    }
    auto ffmpeg = find_ffmpeg();
    double duration = ffmpeg ? duration_seconds(media_facts(*ffmpeg, take->path.string())).value_or(0.0) : 0.0;
    recorder_log()->info("[Voiceover] Saved: {} ({} bytes, {:.2f}s)", path_text(take->path), size, duration);
    fs::path result = take->path;
    if (!ffmpeg) {
        recorder_log()->warn("[Voiceover] loudness align skipped: ffmpeg not found");
    } else if (auto n = normalize_loudness(*ffmpeg, take->path)) {
        recorder_log()->info("[Voiceover] loudness aligned {:.1f} → {:.1f} LUFS: {}", n->input_lufs, n->output_lufs,
                       path_text(n->path));
        result = n->path;
        if (auto d = duration_seconds(media_facts(*ffmpeg, result.string()))) duration = *d;
    } else {
        recorder_log()->warn("[Voiceover] loudness align skipped: {}", n.error().message);
    }
    Json j = Json::object();
    j["path"] = path_text(result);
    j["duration"] = num_or_null(duration);
    return j;
}

Result<void> voiceover_delete(std::string_view path) {
    fs::path p(path);
    const std::string name = p.filename().string();
    auto refuse = [] { return fail_text("Refusing to delete: not a voiceover file"); };
    if (name.size() < 4 || !name.ends_with(".wav")) return refuse();
    auto at = name.find("_vo_");
    if (at == std::string::npos) at = name.find("_voiceover");
    if (at == std::string::npos) return refuse();
    std::error_code ec;
    if (fs::is_symlink(p, ec) || !fs::is_regular_file(p, ec)) return refuse();
    // The take must lie beside the video it was named after, or in the recordings folder.
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const std::string video_stem = name.substr(0, at);
    bool beside_video = false;
    for (const char* ext : {".mp4", ".mkv", ".webm", ".mov", ".m4v", ".avi"}) {
        if (fs::is_regular_file(dir / (video_stem + ext), ec)) beside_video = true;
    }
    if (!beside_video && !path_within(p, default_recordings_dir())) return refuse();
    if (!fs::remove(p, ec) || ec) return fail("Delete failed: {}", ec ? ec.message() : "file not found");
    recorder_log()->info("[Voiceover] Deleted: {}", path_text(p));
    return {};
}

}  // namespace velkaro::recording
