// The audio trigger: the played sound read by FFmpeg, its loudness per 100 ms, and the
// loud moments and combat ends found in it.
#include "input/audio_trigger.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <mutex>

#include "input/input_module_log.h"
#include "platform/fd_io.h"
#include "platform/process.h"
#include "util/log.h"
#include "util/steady_unix.h"

namespace velkaro::input {

struct AudioTriggerState {
    std::mutex mutex;
    std::optional<platform::Signaller> child;
    std::vector<LoudnessSample> samples;
    std::atomic<bool> stop{false};
};

namespace {

constexpr std::size_t kChunkSamples = 4800;  // 100 ms at 48 kHz mono
constexpr std::size_t kChunkBytes = kChunkSamples * 2;

void monitor(std::string ffmpeg, std::string device, std::shared_ptr<AudioTriggerState> st,
             std::chrono::steady_clock::time_point start) {
    platform::Command cmd;
    cmd.program = ffmpeg;
    cmd.args = {"-nostdin", "-loglevel", "error", "-f", "pulse", "-fragment_size", "1920", "-i", device,
                "-ac", "1", "-ar", "48000", "-f", "s16le", "-acodec", "pcm_s16le", "pipe:1"};
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Null;
    auto child = platform::spawn(cmd);
    if (!child) {
        logger()->error("[AudioTrigger] Failed to spawn FFmpeg: {}", child.error().message);
        return;
    }
    platform::UniqueFd out = child->take_stdout();
    if (!out) {
        logger()->error("[AudioTrigger] No stdout pipe from FFmpeg");
        child->kill_group();
        return;
    }
    {
        std::lock_guard lock(st->mutex);
        st->child = child->signaller();
    }
    if (st->stop.load()) child->signal_group(SIGKILL);
    logger()->info("[AudioTrigger] Audio monitor started (48000Hz mono, {:.0f}ms chunks)", 100.0);
    std::vector<unsigned char> buf(kChunkBytes);
    while (!st->stop.load()) {
        if (!platform::read_exact(out.get(), buf.data(), buf.size())) {
            if (!st->stop.load()) logger()->warn("[AudioTrigger] FFmpeg pipe closed unexpectedly");
            break;
        }
        const float rms = chunk_rms(buf.data(), kChunkSamples);
        const auto t = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        std::lock_guard lock(st->mutex);
        st->samples.push_back({t, rms});
    }
    logger()->info("[AudioTrigger] Monitor thread exiting");
    out.reset();
    child->kill_group();
    std::lock_guard lock(st->mutex);
    st->child.reset();
}

}  // namespace

AudioTrigger::~AudioTrigger() {
    if (!thread.joinable()) return;
    state->stop.store(true);
    {
        std::lock_guard lock(state->mutex);
        if (state->child) state->child->signal_group(SIGKILL);
    }
    thread.join();
}

float chunk_rms(const unsigned char* bytes, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        const double v = s / 32768.0;
        sum += v * v;
    }
    return n ? static_cast<float>(std::sqrt(sum / static_cast<double>(n))) : 0.0f;
}

std::optional<std::string> pick_loopback_source() {
    auto pactl = platform::find_program_on_path("pactl");
    if (!pactl) return std::nullopt;
    platform::Command cmd;
    cmd.program = pactl->string();
    cmd.args = {"get-default-sink"};
    platform::WaitOptions wait;
    wait.timeout = std::chrono::seconds(8);
    auto out = platform::run_to_completion(cmd, wait);
    if (!out || !out->status.success()) return std::nullopt;
    std::string sink = out->stdout_text();
    while (!sink.empty() && (sink.back() == '\n' || sink.back() == '\r' || sink.back() == ' ')) sink.pop_back();
    if (sink.empty()) return std::nullopt;
    logger()->info("[AudioTrigger] Available audio devices: [\"{}.monitor\"]", sink);
    return sink + ".monitor";
}

std::optional<AudioTrigger> start_audio_trigger(const std::string& ffmpeg, std::optional<std::string> device) {
    if (!device) device = pick_loopback_source();
    if (!device) return std::nullopt;
    logger()->info("[AudioTrigger] Using audio device: {}", *device);
    AudioTrigger trig;
    trig.state = std::make_shared<AudioTriggerState>();
    trig.state->samples.reserve(6000);
    trig.start = std::chrono::steady_clock::now();
    // On the recording clock, as the input log's base it is placed against.
    trig.start_unix_ms = steady_unix_ms_whole();
    trig.thread = std::thread(monitor, ffmpeg, *device, trig.state, trig.start);
    return trig;
}

std::vector<LoudnessSample> stop_audio_trigger(AudioTrigger trig) {
    trig.state->stop.store(true);
    {
        std::lock_guard lock(trig.state->mutex);
        if (trig.state->child) trig.state->child->signal_group(SIGKILL);
    }
    if (trig.thread.joinable()) trig.thread.join();
    std::lock_guard lock(trig.state->mutex);
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - trig.start).count();
    logger()->info("[AudioTrigger] Stopped. Collected {} RMS samples over {:.1f}s", trig.state->samples.size(), secs);
    return trig.state->samples;
}

std::vector<Highlight> detect_audio_highlights(const std::vector<LoudnessSample>& samples,
                                               const std::vector<std::pair<std::uint64_t, std::string>>& events) {
    if (samples.empty()) return {};
    const std::size_t S = samples.back().t / 1000;
    const std::size_t n = S + 1;
    std::vector<double> apm(n, 0), level(n, 0), baseline(n, 0);
    std::vector<std::size_t> count(n, 0);
    for (const auto& [t, type] : events) {
        const std::size_t s = t / 1000;
        if (s > S) continue;
        if (type == "click" || type == "rclick" || type == "keydown" || type == "mousedown") apm[s] += 60;
    }
    double avg_apm = 0;
    for (double a : apm) avg_apm += a;
    avg_apm /= static_cast<double>(n);
    for (const auto& smp : samples) {
        const std::size_t s = smp.t / 1000;
        if (s > S) continue;
        level[s] += smp.rms;
        ++count[s];
    }
    for (std::size_t s = 0; s < n; ++s) level[s] = count[s] ? level[s] / static_cast<double>(count[s]) : 0.0;
    double window = 0;
    for (std::size_t b = 0; b < n; ++b) {
        window += level[b];
        if (b >= 30) window -= level[b - 30];
        baseline[b] = window / static_cast<double>(std::min<std::size_t>(b + 1, 30));
    }

    std::vector<Highlight> out;
    std::size_t bursts = 0, ends = 0;
    std::int64_t last_burst = -100;
    int run = 0;
    for (std::size_t b = 0; b < n; ++b) {
        const bool q = avg_apm > 10 && baseline[b] > 0.001 && level[b] > 1.8 * baseline[b] && apm[b] > 1.5 * avg_apm;
        if (!q) {
            run = 0;
            continue;
        }
        ++run;
        if (run == 2 && static_cast<std::int64_t>(b) - last_burst > 8) {
            out.push_back({(b - 1) * 1000, 10});
            last_burst = static_cast<std::int64_t>(b);
            ++bursts;
            logger()->info("[AudioTrigger] BURST detected at {}s (rms={:.4f}, baseline={:.4f}, apm={:.0f}, avg={:.0f})",
                           b - 1, level[b], baseline[b], apm[b], avg_apm);
        }
    }

    std::vector<double> loud_levels;
    for (double l : level)
        if (l > 0.0001) loud_levels.push_back(l);
    std::sort(loud_levels.begin(), loud_levels.end());
    const double median = loud_levels.empty() ? 0.0 : loud_levels[loud_levels.size() / 2];
    const double threshold = loud_levels.size() < 3 ? 0.005 : 0.4 * median;
    logger()->info("[AudioTrigger] Combat end detector: quiet_threshold={:.5f}, median_rms={:.5f}", threshold, median);
    std::size_t loud = 0, quiet = 0, quiet_start = 0;
    std::int64_t last_end = -100;
    for (std::size_t b = 0; b < n; ++b) {
        if (level[b] > threshold) {
            ++loud;
            quiet = 0;
            continue;
        }
        if (quiet == 0) quiet_start = b;
        ++quiet;
        if (quiet >= 5 && loud >= 5 && static_cast<std::int64_t>(b) - last_end > 20) {
            const std::size_t at = quiet_start >= 3 ? quiet_start - 3 : 0;
            out.push_back({at * 1000, 11});
            logger()->info("[AudioTrigger] COMBAT END at {}s → highlight at {}s (loud {}s then quiet {}s, threshold={:.5f})",
                           quiet_start, at, loud, quiet, threshold);
            loud = 0;
            last_end = static_cast<std::int64_t>(b);
            ++ends;
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const Highlight& a, const Highlight& b) { return a.t < b.t; });
    logger()->info("[AudioTrigger] Total highlights: {} ({} burst, {} combat_end)", out.size(), bursts, ends);
    return out;
}

}  // namespace velkaro::input
