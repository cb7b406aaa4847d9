// Running FFmpeg under supervision: its progress read line by line, its error stream
// drained, and the watchdog that kills a stalled or cancelled run.
#include "media/ffmpeg_progress.h"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "util/text.h"

namespace velkaro::media {

ProgressOutcome run_with_progress(ProgressRun run) {
    ProgressOutcome out;
    run.command.stdout_mode = platform::Stdio::Pipe;
    run.command.stderr_mode = platform::Stdio::Pipe;
    run.command.stdin_mode = platform::Stdio::Null;
    auto child = platform::spawn(run.command);
    if (!child) {
        out.spawn_error = child.error().message;
        return out;
    }
    auto signaller = child->signaller();
    std::string err_bytes;
    std::thread err_reader([&err_bytes, fd = child->take_stderr()]() mutable {
        err_bytes = media_io::read_pipe_to_end(std::move(fd));
    });

    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    std::mutex m;
    std::condition_variable cv;
    auto last_progress = started;
    bool finished = false;
    std::atomic<bool> stalled{false}, cancelled{false}, timed_out{false};
    std::thread watchdog([&] {
        std::unique_lock lk(m);
        while (true) {
            cv.wait_for(lk, run.tick, [&] { return finished; });
            if (finished) return;
            const auto now = clock::now();
            if (run.cancelled && run.cancelled()) cancelled = true;
            else if (now - last_progress > run.stall_limit) stalled = true;
            else if (run.time_limit && now - started > *run.time_limit) timed_out = true;
            else continue;
            break;
        }
        lk.unlock();
        signaller.signal_group(SIGKILL);
    });

    platform::UniqueFd fd = child->take_stdout();
    std::string buf;
    char chunk[8192];
    while (true) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.append(chunk, static_cast<std::size_t>(n));
        std::size_t pos;
        while ((pos = buf.find('\n')) != std::string::npos) {
            std::string line = buf.substr(0, pos);
            buf.erase(0, pos + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            {
                std::lock_guard lk(m);
                last_progress = clock::now();
            }
            if (run.on_line) run.on_line(line);
        }
    }
    fd.reset();
    auto status = child->wait_for(std::chrono::hours(24));
    {
        std::lock_guard lk(m);
        finished = true;
    }
    cv.notify_all();
    watchdog.join();
    err_reader.join();
    out.stderr_bytes = std::move(err_bytes);
    if (status && *status) out.status = **status;
    else out.status = platform::ExitStatus{-1, 0};
    out.stalled = stalled;
    out.cancelled = cancelled;
    out.timed_out = timed_out;
    return out;
}

std::string error_tail(std::string_view stderr_bytes) {
    return media_io::ffmpeg_failure_cause(decode_utf8_lossy(stderr_bytes), 3);
}

std::optional<double> progress_seconds(std::string_view line) {
    if (line.size() < 12 || !(line.starts_with("out_time_us=") || line.starts_with("out_time_ms="))) return std::nullopt;
    std::string_view v = trim_ascii(line.substr(12));
    double d = 0;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
    if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
    return d / 1e6;
}

}  // namespace velkaro::media
