// The FFmpeg child layer shared by the whole program: finding FFmpeg and ffprobe, running
// a child with a wall-clock time-out, watching FFmpeg's error stream, stopping a child in
// stages, and the small questions read from the media facts (duration, audio presence).
// Log module "ffmpeg_recorder".
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/log.h"
#include "util/result.h"

namespace velkaro::media_io {

// The result of `run_command_timed`.
struct CommandOutput {
    std::string stdout_bytes;  // empty when the stream was not a pipe
    std::string stderr_bytes;
    std::uint32_t exit_code = 0;  // 128 + signal when the child was ended by a signal

    std::string stdout_text() const;  // decoded as UTF-8, invalid sequences replaced
    std::string stderr_text() const;
};

// The log of recording and the FFmpeg layer (module "ffmpeg_recorder").
std::shared_ptr<spdlog::logger> recorder_log();

// Text for logs, messages and replies: the bytes as they stand when they are valid UTF-8,
// else decoded with invalid sequences replaced.
std::string lossy_text(std::string_view bytes);
// A path as such text.
std::string path_text(const std::filesystem::path& p);

// --- Finding FFmpeg ------------------------------------------------------------------------

// Where `find_ffmpeg` looks.
struct FfmpegSearch {
    // The side-by-side copy: "ffmpeg" in the "binaries" folder beside the executable.
    std::optional<std::filesystem::path> sidecar;
    // The PATH list searched for the bare name "ffmpeg" (relative entries are skipped).
    std::string path_list;
    // Fixed locations probed when they exist, after PATH.
    std::vector<std::filesystem::path> fixed;
    std::chrono::milliseconds probe_timeout{10000};
};

// The search of this process: the sidecar beside the running executable, this process's
// PATH, then "/usr/local/bin/ffmpeg" and "/usr/bin/ffmpeg".
FfmpegSearch default_ffmpeg_search();

// A write-once cell for the found FFmpeg path.
class FfmpegPathCache {
public:
    std::optional<std::string> get() const;
    // Stores `path` unless a path is stored already; returns the stored value.
    std::string store(std::string path);

private:
    mutable std::mutex m_;
    std::optional<std::string> value_;
};

// The absolute path of the FFmpeg program, found once per process (`FFMPEG_PATH_CACHE`).
// A search in which some probe timed out is not cached. Nothing when none works.
std::optional<std::string> find_ffmpeg();
// The same search with explicit locations and cache.
std::optional<std::string> find_ffmpeg_with(const FfmpegSearch& search, FfmpegPathCache& cache);

// The ffprobe beside the given FFmpeg: "ffmpeg" replaced by "ffprobe" in the file name only
// (the folder is kept). When no such file exists, the bare name "ffprobe".
std::string ffprobe_path_for(std::string_view ffmpeg);

// The programs the package ships beside the executable, relative to its folder: FFmpeg
// (the sidecar `default_ffmpeg_search` looks for) and its prober.
std::vector<std::string> bundled_media_programs();

// --- Running children ------------------------------------------------------------------------

// Whether a child run by `run_command_timed` on this thread was killed at its time-out
// since the flag was last cleared.
bool probe_timed_out();
void clear_probe_timed_out();

// Runs the command with standard input null (forced) and its output streams as the caller
// set them, killing its process group when it runs past `timeout`. Nothing when it could
// not start, waiting failed, or it was killed at the time-out (the flag above is set then).
// A non-zero exit code is not a failure here.
std::optional<CommandOutput> run_command_timed(platform::Command command, std::chrono::milliseconds timeout,
                                               std::string_view label);

// `program` with the arguments, run as run_command_timed runs it with both output streams
// captured.
std::optional<CommandOutput> run_captured(const std::string& program, std::vector<std::string> args,
                                          std::chrono::milliseconds timeout, std::string_view label);

// Runs FFmpeg with the arguments (standard input and output null, standard error captured)
// to its end, killing its process group at the time-out or as soon as `cancelled` answers
// true (asked every 50 ms; the output then says `cancelled`). An error only when it could
// not start or waiting failed.
Result<platform::ProcessOutput> run_ffmpeg_cancellable(const std::string& ffmpeg, std::vector<std::string> args,
                                                       std::chrono::milliseconds timeout,
                                                       const std::function<bool()>& cancelled);

// An FFmpeg run started before its inputs are there. Loading the program and its libraries
// takes about a tenth of a second; started early, it does that while the inputs are being
// made, then waits on its first input, its standard input, which carries no data and which
// no output maps. `release()` closes that input: only then does FFmpeg open the inputs
// that follow it. The arguments given to `start` therefore count their inputs from 1.
// A run that is never released is killed when the object goes.
class HeldFfmpeg {
public:
    // Starts `ffmpeg` with `-y`, the held input, then `args` (its other inputs and its
    // outputs). Standard error is kept for the result.
    static Result<HeldFfmpeg> start(const std::string& ffmpeg, const std::vector<std::string>& args);

    HeldFfmpeg(HeldFfmpeg&&) noexcept = default;
    HeldFfmpeg& operator=(HeldFfmpeg&& other) noexcept;
    ~HeldFfmpeg() { stop(); }

    // Lets the run go on and waits for its end as `run_ffmpeg_cancellable` does. Once only.
    Result<platform::ProcessOutput> release(std::chrono::milliseconds timeout, const std::function<bool()>& cancelled);
    // The whole command line after the program name, for the log.
    const std::vector<std::string>& args() const { return args_; }
    // The child's process id while it runs, else -1.
    int pid() const { return child_.valid() && !child_.status() ? child_.pid() : -1; }

private:
    HeldFfmpeg(platform::Child child, std::vector<std::string> args) : child_(std::move(child)), args_(std::move(args)) {}
    // Kills a run still held or running.
    void stop();
    platform::Child child_;
    std::vector<std::string> args_;
};

// Reads a pipe to its end (thread body). An empty pipe handle gives an empty string.
std::string read_pipe_to_end(platform::UniqueFd pipe);

// Logs every line of a child's error stream as "[FFmpeg-<label>] <line>" (thread body).
void log_ffmpeg_stderr(std::string label, platform::UniqueFd pipe);

// The one-shot first-frame channel between a watcher and the thread waiting for it.
class FirstFrameChannel {
public:
    enum class Wait { Signalled, Closed, TimedOut };
    void send();   // at most one message counts
    void close();  // the sender is gone
    Wait wait_for(std::chrono::milliseconds timeout);
    // Waits until the sender is gone (the child's error stream ended).
    void wait_closed();
    bool closed() {
        std::lock_guard lk(m_);
        return closed_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool signalled_ = false;
    bool closed_ = false;
};

// A live sound input's clock as its packets settle (FFmpeg run with -debug_ts). The first
// packets of a sound server's stream come in a burst stamped too close together; from the
// stamps of the packets after it and the samples before each, the first sample's time is
// known: `offset` later than `start`, the "start:" value of its input's "Duration:" line
// (a live grab stamps with the wall clock, so that is a Unix time). `settled` once enough
// packets were seen.
struct SoundInputClock {
    std::optional<double> start;
    std::optional<double> offset;
    bool settled = false;
    std::vector<double> samples;  // the watcher's own work: stamp minus samples before, s
    double sample_s = 0;          // the sound of this input seen so far, s
};

// The first error line a watcher saw, shared with the caller.
struct FirstErrorSlot {
    static constexpr std::size_t kSoundInputs = 2;
    std::mutex m;
    std::optional<std::string> line;
    // The "start:" value of the first input's "Duration:" line, in seconds. A live grab
    // (x11grab, pulse) stamps its frames with the wall clock, so this is the Unix time of
    // the first captured frame.
    std::optional<double> input_start;
    // The clocks of the first two inputs, when they are sound; `input_now`: the input
    // whose "Input #n" header the stream is in.
    std::array<SoundInputClock, kSoundInputs> sound;
    int input_now = -1;

    std::optional<double> get_input_start() {
        std::lock_guard lk(m);
        return input_start;
    }
    // The first sample's Unix time (s) of sound input `input`: its start moved by the
    // settled offset.
    std::optional<double> get_first_sample_time(bool* settled = nullptr, std::size_t input = 0) {
        std::lock_guard lk(m);
        if (input >= kSoundInputs) return std::nullopt;
        const auto& c = sound[input];
        if (settled) *settled = c.settled;
        if (!c.start) return std::nullopt;
        return *c.start + c.offset.value_or(0);
    }

    std::optional<std::string> get() {
        std::lock_guard lk(m);
        return line;
    }
};

// Reads one -debug_ts line of a sound input's packets after the demuxer ("demuxer+ffmpeg
// -> ist_index:<n> type:audio ... pkt_pts_time:<s> ... duration_time:<s>") into that
// input's settling clock; true when the line was one of -debug_ts's (none is logged).
bool note_debug_ts_line(std::string_view line, FirstErrorSlot& slot);

// Watches an FFmpeg error stream (thread body): logs every line, signals the first frame
// once (a trimmed line starting with "frame=" or "size=", or containing "Output #0"),
// stores the first line mentioning "error" or "failed" (any case) and the first input's
// "start:" time, and closes the channel
// when the stream ends. Lines that are not valid UTF-8 are logged with replacements and
// reading goes on, so FFmpeg never meets a closed pipe.
void watch_ffmpeg_stderr(std::shared_ptr<FirstFrameChannel> first_frame, std::string label,
                         std::shared_ptr<FirstErrorSlot> first_error, platform::UniqueFd pipe);

// Timings of `stop_child_gracefully`.
struct GracefulStop {
    std::chrono::milliseconds poll{100};
    std::chrono::milliseconds interrupt_after{3000};  // then SIGINT to the process group
    std::chrono::milliseconds kill_after{10000};      // then SIGKILL, counted from the start
};

// Stops a child in stages; the caller has already asked it to finish (written "q" to its
// standard input and closed it). Waits; after 3 s interrupts its process group (FFmpeg
// then finishes its file); after 10 s kills the group. Always ends with the child reaped
// or handed to the reaper.
void stop_child_gracefully(platform::Child& child, std::string_view label, const GracefulStop& timing = {});

// --- Probes --------------------------------------------------------------------------------------

// The durations of several audio files, one per path in order: the WAV header when it
// reads, else ffprobe, else 0.
std::vector<double> collect_audio_durations(const std::vector<std::string>& paths);

// How long a probe may run before it is killed (no probe should hang a command forever).
inline constexpr std::chrono::milliseconds kProbeTimeout{120000};

}  // namespace velkaro::media_io
