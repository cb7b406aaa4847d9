// Finding FFmpeg and ffprobe, running them as children with time-outs and staged stops,
// watching their error stream, and the small ffprobe questions.
#include "media_io/ffmpeg_child.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <csignal>
#include <stop_token>
#include <thread>
#include <cstdlib>

#include <sys/stat.h>

#include "media_io/ffmpeg_args.h"
#include "media_io/media_facts.h"
#include "media_io/wav_header.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::media_io {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Command;
using platform::Stdio;

namespace {

thread_local bool t_probe_timed_out = false;

bool regular_file_at(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
    return fmt::format("{}ms", d.count());
}

// The first line of a "-version" output, or "unknown".
std::string version_text(const std::string& out) {
    if (out.empty()) return "unknown";
    std::string_view first(out);
    first = first.substr(0, first.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    return lossy_text(first);
}

std::optional<CommandOutput> probe_version(const std::string& program, std::chrono::milliseconds timeout,
                                           std::string_view label) {
    Command cmd(program, {"-version"});
    cmd.stdout_mode = Stdio::Pipe;
    cmd.stderr_mode = Stdio::Null;
    return run_command_timed(std::move(cmd), timeout, label);
}

bool is_progress_line(std::string_view trimmed) {
    return trimmed.starts_with("frame=") || trimmed.starts_with("size=");
}

bool mentions_error(std::string_view line) {
    std::string lower(line);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("error") != std::string::npos || lower.find("failed") != std::string::npos;
}

}  // namespace

// --- CommandOutput ----------------------------------------------------------------------------

std::shared_ptr<spdlog::logger> recorder_log() { return log_for("ffmpeg_recorder"); }

std::string lossy_text(std::string_view bytes) {
    return is_valid_utf8(bytes) ? std::string(bytes) : decode_utf8_lossy(bytes);
}

std::string path_text(const fs::path& p) { return lossy_text(p.native()); }

std::string CommandOutput::stdout_text() const { return lossy_text(stdout_bytes); }
std::string CommandOutput::stderr_text() const { return lossy_text(stderr_bytes); }

// --- Finding FFmpeg ---------------------------------------------------------------------------

FfmpegSearch default_ffmpeg_search() {
    FfmpegSearch s;
    if (auto exe = platform::current_executable(); exe && exe->has_parent_path())
        s.sidecar = exe->parent_path() / "binaries" / "ffmpeg";
    if (const char* path = std::getenv("PATH")) s.path_list = path;
    s.fixed = {"/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"};
    return s;
}

std::optional<std::string> FfmpegPathCache::get() const {
    std::lock_guard lk(m_);
    return value_;
}

std::string FfmpegPathCache::store(std::string path) {
    std::lock_guard lk(m_);
    if (!value_) value_ = std::move(path);
    return *value_;
}

std::optional<std::string> find_ffmpeg_with(const FfmpegSearch& search, FfmpegPathCache& cache) {
    if (auto cached = cache.get()) return cached;
    clear_probe_timed_out();

    std::optional<std::string> found;
    if (search.sidecar && regular_file_at(*search.sidecar)) {
        const std::string sidecar = search.sidecar->string();
        auto out = probe_version(sidecar, search.probe_timeout, "sidecar -version");
        if (out && out->exit_code == 0) {
            recorder_log()->info("[FFmpeg] Bundled sidecar: '{}' → {}", sidecar, version_text(out->stdout_bytes));
            found = sidecar;
        } else if (!out && probe_timed_out()) {
            recorder_log()->warn("[FFmpeg] Bundled sidecar probe timed out (antivirus scan?) — using it uncached");
            return sidecar;
        }
    }

    if (!found) {
        std::vector<std::string> candidates;
        if (auto on_path = platform::find_program_on_path("ffmpeg", search.path_list))
            candidates.push_back(on_path->string());
        for (const auto& f : search.fixed) {
            if (!regular_file_at(f)) continue;
            std::error_code ec;
            bool dup = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const std::string& c) { return fs::equivalent(c, f, ec); });
            if (!dup) candidates.push_back(f.string());
        }
        for (const auto& c : candidates) {
            auto out = probe_version(c, search.probe_timeout, "-version");
            if (out && out->exit_code == 0) {
                recorder_log()->info("[FFmpeg] Found: '{}' → {}", c, version_text(out->stdout_bytes));
                found = c;
                break;
            }
        }
    }

    if (!found) {
        recorder_log()->warn("[FFmpeg] Not found in any location");
        return std::nullopt;
    }
    if (probe_timed_out()) return found;  // some probe hung: search again next time
    return cache.store(*found);
}

std::optional<std::string> find_ffmpeg() {
    static FfmpegPathCache* cache = new FfmpegPathCache;  // FFMPEG_PATH_CACHE
    // FFmpeg and its prober run with at most two malloc arenas: each of a decoder's threads
    // grew one of its own (a 1080p decoder held 210 MB instead of 90), for no speed.
    static const bool two_arenas = [] {
        for (const char* program : {"ffmpeg", "ffprobe"}) platform::set_child_env_default(program, "MALLOC_ARENA_MAX", "2");
        return true;
    }();
    (void)two_arenas;
    if (auto cached = cache->get()) return cached;
    return find_ffmpeg_with(default_ffmpeg_search(), *cache);
}

std::string ffprobe_path_for(std::string_view ffmpeg) {
    fs::path p{std::string(ffmpeg)};
    if (!p.has_parent_path()) return "ffprobe";
    std::string name = p.filename().string();
    std::string renamed;
    for (std::size_t i = 0; i < name.size();) {
        if (name.compare(i, 6, "ffmpeg") == 0) {
            renamed += "ffprobe";
            i += 6;
        } else {
            renamed += name[i++];
        }
    }
    if (renamed == name) return "ffprobe";  // never run FFmpeg itself as the prober
    fs::path candidate = p.parent_path() / renamed;
    if (regular_file_at(candidate)) return candidate.string();
    return "ffprobe";
}

std::vector<std::string> bundled_media_programs() { return {"binaries/ffmpeg", "binaries/ffprobe"}; }

// --- Running children ---------------------------------------------------------------------------

bool probe_timed_out() { return t_probe_timed_out; }
void clear_probe_timed_out() { t_probe_timed_out = false; }

namespace {
// Waits for a started child to its end, killing its group at the time-out or once
// `cancelled` answers true (asked every 50 ms).
Result<platform::ProcessOutput> wait_cancellable(platform::Child& child, std::chrono::milliseconds timeout,
                                                 const std::function<bool()>& cancelled) {
    platform::WaitOptions o;
    o.timeout = timeout;
    std::stop_source stop;
    o.stop = stop.get_token();
    std::optional<std::jthread> watcher;
    if (cancelled)
        watcher.emplace([&cancelled, &stop](std::stop_token done) {
            // Woken at once when the child has ended, so the wait ends with it.
            std::mutex m;
            std::condition_variable_any woken;
            std::unique_lock lock(m);
            while (!done.stop_requested()) {
                if (cancelled()) {
                    stop.request_stop();
                    return;
                }
                woken.wait_for(lock, done, std::chrono::milliseconds(50), [] { return false; });
            }
        });
    auto out = child.wait_with_output(o);
    if (watcher) {
        watcher->request_stop();
        watcher->join();
    }
    return out;
}
}  // namespace

Result<platform::ProcessOutput> run_ffmpeg_cancellable(const std::string& ffmpeg, std::vector<std::string> args,
                                                       std::chrono::milliseconds timeout,
                                                       const std::function<bool()>& cancelled) {
    platform::Command cmd(ffmpeg, std::move(args));
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto child = platform::spawn(cmd);
    if (!child) return std::unexpected(child.error());
    return wait_cancellable(*child, timeout, cancelled);
}

// --- HeldFfmpeg -------------------------------------------------------------------------------

Result<HeldFfmpeg> HeldFfmpeg::start(const std::string& ffmpeg, const std::vector<std::string>& args) {
    // The held input: raw bytes need no probing, so FFmpeg only reads them, and finds none.
    std::vector<std::string> all = {"-y", "-f", "u8", "-ar", "8000", "-ac", "1", "-i", "pipe:0"};
    all.insert(all.end(), args.begin(), args.end());
    platform::Command cmd(ffmpeg, all);
    cmd.stdin_mode = platform::Stdio::Pipe;
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto child = platform::spawn(cmd);
    if (!child) return std::unexpected(child.error());
    return HeldFfmpeg(std::move(*child), std::move(all));
}

HeldFfmpeg& HeldFfmpeg::operator=(HeldFfmpeg&& other) noexcept {
    if (this != &other) {
        stop();
        child_ = std::move(other.child_);
        args_ = std::move(other.args_);
    }
    return *this;
}

void HeldFfmpeg::stop() {
    if (child_.valid() && !child_.status()) child_.kill_group();
}

Result<platform::ProcessOutput> HeldFfmpeg::release(std::chrono::milliseconds timeout, const std::function<bool()>& cancelled) {
    if (!child_.valid() || child_.status()) return fail_text("the held FFmpeg run was already released");
    child_.close_stdin();
    return wait_cancellable(child_, timeout, cancelled);
}

std::optional<CommandOutput> run_command_timed(Command command, std::chrono::milliseconds timeout,
                                               std::string_view label) {
    command.stdin_mode = Stdio::Null;
    auto child = platform::spawn(command);
    if (!child) {
        recorder_log()->warn("[FFmpeg] {} spawn failed: {}", label, child.error().message);
        return std::nullopt;
    }
    platform::WaitOptions opt;
    opt.timeout = timeout;
    auto out = child->wait_with_output(opt);
    if (!out) {
        recorder_log()->warn("[FFmpeg] {} wait failed: {}", label, out.error().message);
        return std::nullopt;
    }
    if (out->timed_out) {
        recorder_log()->warn("[FFmpeg] {} still running after {} — killing", label, duration_text(timeout));
        t_probe_timed_out = true;
        if (!child->status()) recorder_log()->warn("[FFmpeg] {} did not exit after kill — abandoning it", label);
        return std::nullopt;
    }
    return CommandOutput{std::move(out->stdout_bytes), std::move(out->stderr_bytes), out->status.exit_code()};
}

std::optional<CommandOutput> run_captured(const std::string& program, std::vector<std::string> args,
                                          std::chrono::milliseconds timeout, std::string_view label) {
    Command cmd(program, std::move(args));
    cmd.stdout_mode = Stdio::Pipe;
    cmd.stderr_mode = Stdio::Pipe;
    return run_command_timed(std::move(cmd), timeout, label);
}

std::string read_pipe_to_end(platform::UniqueFd pipe) { return platform::read_to_end(std::move(pipe)); }

void log_ffmpeg_stderr(std::string label, platform::UniqueFd pipe) {
    if (!pipe) return;
    auto log = recorder_log();
    platform::for_each_line(pipe.get(), [&](std::string_view raw) {
        std::string line = lossy_text(raw);
        if (is_progress_line(trim_ascii(line)))
            log->debug("[FFmpeg-{}] {}", label, line);
        else
            log->info("[FFmpeg-{}] {}", label, line);
        return true;
    });
}

void FirstFrameChannel::send() {
    std::lock_guard lk(m_);
    signalled_ = true;
    cv_.notify_all();
}

void FirstFrameChannel::close() {
    std::lock_guard lk(m_);
    closed_ = true;
    cv_.notify_all();
}

FirstFrameChannel::Wait FirstFrameChannel::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lk(m_);
    cv_.wait_for(lk, timeout, [&] { return signalled_ || closed_; });
    if (signalled_) return Wait::Signalled;
    if (closed_) return Wait::Closed;
    return Wait::TimedOut;
}

void FirstFrameChannel::wait_closed() {
    std::unique_lock lk(m_);
    cv_.wait(lk, [&] { return closed_; });
}

bool note_debug_ts_line(std::string_view line, FirstErrorSlot& slot) {
    constexpr std::string_view kMarks[] = {"demuxer -> ", "demuxer+ffmpeg -> ", "decoder -> ", "filter -> ",
                                           "encoder <- ", "encoder -> ", "muxer <- "};
    bool debug = false;
    for (auto m : kMarks)
        if (line.find(m) != std::string_view::npos && line.find("type:") != std::string_view::npos) debug = true;
    if (!debug) return false;
    constexpr std::string_view kPacket = "demuxer+ffmpeg -> ist_index:";
    auto at = line.find(kPacket);
    if (at == std::string_view::npos) return true;
    at += kPacket.size();
    std::size_t input = 0, digits = 0;
    for (; at + digits < line.size() && line[at + digits] >= '0' && line[at + digits] <= '9' && digits < 4; ++digits)
        input = input * 10 + static_cast<std::size_t>(line[at + digits] - '0');
    if (digits == 0 || input >= FirstErrorSlot::kSoundInputs || line.substr(at + digits, 12) != " type:audio ") return true;
    auto number_after = [&](std::string_view key) -> std::optional<double> {
        const auto k = line.find(key, at);
        if (k == std::string_view::npos) return std::nullopt;
        std::string num(line.substr(k + key.size(), 32));
        char* end = nullptr;
        const double v = std::strtod(num.c_str(), &end);
        if (end == num.c_str() || !std::isfinite(v)) return std::nullopt;
        return v;
    };
    const auto pts = number_after(" pkt_pts_time:"), duration = number_after(" duration_time:");
    if (!pts || !duration) return true;
    // The stamps settle within a second or so; the offset is the median over the next
    // packets up to 4 s of sound, then kept.
    constexpr double kSettleFrom = 1.0, kSettledAt = 4.0;
    std::lock_guard lk(slot.m);
    auto& c = slot.sound[input];
    if (c.settled) return true;
    const double value = *pts - c.sample_s;
    c.sample_s += *duration;
    if (c.sample_s - *duration < kSettleFrom) return true;
    c.samples.push_back(value);
    auto sorted = c.samples;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    c.offset = sorted[sorted.size() / 2];
    if (c.sample_s >= kSettledAt) {
        c.settled = true;
        c.samples.clear();
    }
    return true;
}

void watch_ffmpeg_stderr(std::shared_ptr<FirstFrameChannel> first_frame, std::string label,
                         std::shared_ptr<FirstErrorSlot> first_error, platform::UniqueFd pipe) {
    auto log = recorder_log();
    bool seen = false;
    if (pipe) {
        platform::for_each_line(pipe.get(), [&](std::string_view raw) {
            std::string line = lossy_text(raw);
            // -debug_ts lines (many a second) feed the sound clock and are not logged.
            const bool debug_ts = first_error && note_debug_ts_line(line, *first_error);
            std::string_view trimmed = trim_ascii(line);
            bool progress = is_progress_line(trimmed);
            if (!seen && (progress || trimmed.find("Output #0") != std::string_view::npos)) {
                seen = true;
                if (first_frame) first_frame->send();
                log->info("[FFmpeg-{}] ★ First frame detected: {}", label, trimmed);
            }
            if (first_error && mentions_error(line)) {
                std::lock_guard lk(first_error->m);
                if (!first_error->line) first_error->line = std::string(trimmed);
            }
            if (first_error && trimmed.starts_with("Input #")) {
                std::lock_guard lk(first_error->m);
                first_error->input_now = std::atoi(std::string(trimmed.substr(7, 4)).c_str());
            }
            if (first_error && trimmed.starts_with("Duration:")) {
                if (auto at = trimmed.find("start: "); at != std::string_view::npos) {
                    std::string num(trimmed.substr(at + 7));
                    char* end = nullptr;
                    double v = std::strtod(num.c_str(), &end);
                    std::lock_guard lk(first_error->m);
                    if (end != num.c_str() && std::isfinite(v)) {
                        if (!first_error->input_start) first_error->input_start = v;
                        const int n = first_error->input_now < 0 ? 0 : first_error->input_now;
                        if (n < static_cast<int>(FirstErrorSlot::kSoundInputs) && !first_error->sound[n].start)
                            first_error->sound[n].start = v;
                    }
                }
            }
            // Progress lines arrive twice a second for as long as FFmpeg runs.
            if (debug_ts) return true;
            if (progress)
                log->debug("[FFmpeg-{}] {}", label, line);
            else
                log->info("[FFmpeg-{}] {}", label, line);
            return true;
        });
    }
    pipe.reset();
    if (first_frame) first_frame->close();
}

void stop_child_gracefully(platform::Child& child, std::string_view label, const GracefulStop& timing) {
    auto log = recorder_log();
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::steady_clock::now() - start; };
    bool interrupted = false;
    while (true) {
        auto st = child.wait_for(timing.poll);
        if (!st) {
            log->error("[FFmpeg-{}] Wait error: {}", label, st.error().message);
            child.kill_group();
            return;
        }
        if (*st) {
            log->info("[FFmpeg-{}] {}: Some({})", label, interrupted ? "Exited after interrupt" : "Exited naturally",
                      (*st)->code);
            return;
        }
        if (!interrupted && elapsed() > timing.interrupt_after) {
            // FFmpeg finishes its output on SIGINT, as on a console break.
            child.signal_group(SIGINT);
            interrupted = true;
            log->info("[FFmpeg-{}] Sent SIGINT to process group {}", label, child.pid());
        } else if (interrupted && elapsed() > timing.kill_after) {
            log->warn("[FFmpeg-{}] Timeout, force killing", label);
            child.kill_group();
            child.close_stdin();
            return;
        }
    }
}

// --- Probes -------------------------------------------------------------------------------------

std::vector<double> collect_audio_durations(const std::vector<std::string>& paths) {
    const std::string ffmpeg = find_ffmpeg().value_or("ffmpeg");
    std::vector<double> out;
    out.reserve(paths.size());
    for (const auto& p : paths) {
        std::optional<double> d;
        if (auto file = checked_media_path(p)) {
            d = wav_header_duration(*file);
            if (!d) d = duration_seconds(media_facts(ffmpeg, p));
        }
        out.push_back(d.value_or(0.0));
    }
    return out;
}

}  // namespace velkaro::media_io
