// System-sound loopback: the monitor's sound read, downmixed to stereo float and fed to
// the audio FFmpeg through a private pipe.
#include "capture/wasapi_loopback.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

#include "platform/audio_loopback.h"
#include "platform/fd_io.h"
#include "platform/paths.h"
#include "util/log.h"

namespace velkaro::capture {

namespace fs = std::filesystem;

namespace {

auto wasapi_loopback_log() { return log_for("wasapi_loopback"); }
std::atomic<std::uint64_t> g_counter{0};
constexpr std::uint32_t kRate = 48000;

using Clock = std::chrono::steady_clock;

void run_loopback_capture(std::string fifo, fs::path dir, std::unique_ptr<platform::SystemAudioSource> device,
                          std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> connected,
                          std::shared_ptr<std::atomic<bool>> finished) {
    pthread_setname_np(pthread_self(), "wasapi-loopback");
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    auto cleanup = [&] {
        std::error_code ec;
        fs::remove(fifo, ec);
        fs::remove(dir, ec);
        finished->store(true);
    };
    // Blocks until the reader opens the FIFO (or the stop opens it itself).
    // Polled without blocking (ENXIO while nobody reads), so a stop that comes before or
    // during the wait always ends it.
    int fd = -1;
    while (!stop->load()) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) break;
        if (errno != ENXIO && errno != EINTR) {
            wasapi_loopback_log()->warn("[Loopback] ConnectNamedPipe:{}", std::strerror(errno));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    connected->store(true);
    if (stop->load() || fd < 0) {
        if (fd >= 0) ::close(fd);
        cleanup();
        return;
    }
    const std::uint32_t rate = device->rate();
    std::vector<float> buf;
    buf.reserve(static_cast<std::size_t>(rate) * 2);
    (void)device->drain(buf);  // sound from before the reader connected is never sent
    buf.clear();
    const auto t0 = Clock::now();
    std::uint64_t written = 0;
    double silence = 0;
    std::optional<Clock::time_point> closed_since;
    while (!stop->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        buf.clear();
        if (!device) {
            if (Clock::now() - *closed_since > std::chrono::milliseconds(500)) {
                closed_since = Clock::now();
                auto d = platform::SystemAudioSource::open_default_monitor(rate);
                if (d && (*d)->rate() == rate) {
                    wasapi_loopback_log()->info("[Loopback] The default output device is open again");
                    device = std::move(*d);
                } else if (d) {
                    wasapi_loopback_log()->warn(
                        "[Loopback] The new device's sample rate {} ≠ {}: this track is filled with silence",
                        (*d)->rate(), rate);
                }
            }
        } else {
            auto n = device->drain(buf);
            if (!n) {
                wasapi_loopback_log()->warn(
                    "[Loopback] The device was lost ({}): silence fills in while the default device is opened again",
                    n.error().message);
                buf.clear();
                device.reset();
                closed_since = Clock::now();
            } else {
                written += *n;
            }
        }
        double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        std::uint64_t fill = silence_fill_frames(elapsed, written, rate);
        if (fill > 0) {
            buf.insert(buf.end(), fill * 2, 0.0f);
            written += fill;
            silence += static_cast<double>(fill) / rate;
        }
        if (!buf.empty() && !platform::write_all(fd, buf.data(), buf.size() * sizeof(float))) break;
    }
    device.reset();
    wasapi_loopback_log()->info("[Loopback] Capture ended: {:.1f} s, of which {:.2f} s silence filled in",
                                static_cast<double>(written) / rate, silence);
    ::close(fd);
    cleanup();
}

}  // namespace

std::uint64_t silence_fill_frames(double elapsed, std::uint64_t written, std::uint32_t rate) {
    double expected = elapsed * rate;
    if (expected - static_cast<double>(written) <= 0.2 * rate) return 0;
    double n = std::trunc(std::max(0.0, expected - 0.02 * rate - static_cast<double>(written)));
    return static_cast<std::uint64_t>(n);
}

std::pair<float, float> downmix_to_stereo(const float* s, int channels, std::uint32_t mask) {
    if (channels <= 0) return {0, 0};
    if (channels == 1) return {s[0], s[0]};
    float l = s[0], r = s[1];
    if (channels == 2) return {l, r};
    if (mask == 0) mask = channels >= 32 ? 0xffffffffu : ((1u << channels) - 1);
    int ch = 0;
    for (int bit = 0; bit < 32 && ch < channels; ++bit) {
        if (!(mask & (1u << bit))) continue;
        float v = s[ch++];
        switch (bit) {
            case 2: l += 0.707f * v; r += 0.707f * v; break;
            case 4: case 6: case 9: case 12: case 15: l += 0.707f * v; break;
            case 5: case 7: case 10: case 14: case 17: r += 0.707f * v; break;
            // Centre positions other than front centre go to both sides like it.
            case 8: case 11: case 13: case 16: l += 0.707f * v; r += 0.707f * v; break;
            default: break;  // front left/right (already in), LFE, others
        }
    }
    return {std::clamp(l, -1.0f, 1.0f), std::clamp(r, -1.0f, 1.0f)};
}

Result<std::unique_ptr<LoopbackCapture>> start_loopback_capture() {
    auto cap = std::make_unique<LoopbackCapture>();
    std::uint64_t n = g_counter.fetch_add(1);
    fs::path base = platform::runtime_dir();
    std::error_code ec;
    fs::create_directories(base, ec);
    std::string tmpl = (base / fmt::format("velkaro-sysaudio-{}-{}-XXXXXX", ::getpid(), n)).string();
    if (!::mkdtemp(tmpl.data())) return fail("The system sound's pipe cannot be made: {}", std::strerror(errno));
    cap->private_dir = tmpl;
    ::chmod(tmpl.c_str(), 0700);
    cap->pipe_name = (cap->private_dir / "sysaudio.f32").string();
    if (::mkfifo(cap->pipe_name.c_str(), 0600) != 0) {
        int e = errno;
        fs::remove(cap->private_dir, ec);
        return fail("The system sound's pipe cannot be made: {}", std::strerror(e));
    }
    // The device is opened here, with the 3 s limit of the start.
    auto fut = std::async(std::launch::async, [] { return platform::SystemAudioSource::open_default_monitor(kRate); });
    if (fut.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        fs::remove(cap->pipe_name, ec);
        fs::remove(cap->private_dir, ec);
        std::thread([f = std::move(fut)]() mutable { f.wait(); }).detach();
        return fail("The system sound device did not open within 3 s");
    }
    auto dev = fut.get();
    if (!dev) {
        fs::remove(cap->pipe_name, ec);
        fs::remove(cap->private_dir, ec);
        return fail("The system sound device cannot be opened: {}", dev.error().message);
    }
    cap->sample_rate = (*dev)->rate();
    try {
        cap->thread.emplace(run_loopback_capture, cap->pipe_name, cap->private_dir, std::move(*dev), cap->stop,
                            cap->connected, cap->finished);
    } catch (const std::exception& e) {
        fs::remove(cap->pipe_name, ec);
        fs::remove(cap->private_dir, ec);
        return fail("spawn: {}", e.what());
    }
    wasapi_loopback_log()->info("[Loopback] The default output device's loopback is ready: {} Hz → {}",
                                cap->sample_rate, cap->pipe_name);
    return cap;
}

void stop_loopback_capture(LoopbackCapture& c) {
    c.stop->store(true);
    if (!c.connected->load() && !c.pipe_name.empty()) {
        // Ends the thread's wait for a reader.
        int fd = ::open(c.pipe_name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    if (!c.thread) return;
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!c.finished->load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (c.finished->load()) {
        c.thread->join();
    } else {
        wasapi_loopback_log()->warn("[Loopback] The capture thread did not end within 2 s; it is left to end alone");
        c.thread->detach();
    }
    c.thread.reset();
}

LoopbackCapture::~LoopbackCapture() { stop_loopback_capture(*this); }

std::vector<std::string> loopback_input_args(const LoopbackCapture& c) {
    return {"-f", "f32le", "-ar", std::to_string(c.sample_rate), "-ac", "2", "-thread_queue_size", "1024",
            "-i", "file:" + c.pipe_name};
}

}  // namespace velkaro::capture
