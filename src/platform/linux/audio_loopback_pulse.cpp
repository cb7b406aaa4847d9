// The default sink's monitor read through PulseAudio's simple API on a reader thread.
#include "platform/audio_loopback.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace velkaro::platform {

struct SystemAudioSource::Impl {
    pa_simple* stream = nullptr;
    std::uint32_t rate = 48000;
    std::mutex m;
    std::vector<float> queue;
    std::string error;
    std::atomic<bool> stop{false};
    std::thread reader;

    // At most 5 s of sound wait in the queue; an owner that stopped draining loses the
    // oldest samples rather than the program's memory.
    std::size_t max_samples() const { return static_cast<std::size_t>(rate) * 2 * 5; }

    std::atomic<bool> done{false};

    // The reader owns the stream and frees it when it ends: a read can block while the
    // server sends nothing, and the owner must never wait on that.
    void run() {
        const std::size_t frames = rate / 100;  // 10 ms
        std::vector<float> chunk(frames * 2);
        while (!stop.load()) {
            int err = 0;
            if (pa_simple_read(stream, chunk.data(), chunk.size() * sizeof(float), &err) < 0) {
                std::lock_guard lk(m);
                error = pa_strerror(err);
                break;
            }
            std::lock_guard lk(m);
            queue.insert(queue.end(), chunk.begin(), chunk.end());
            if (queue.size() > max_samples())
                queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - max_samples()));
        }
        pa_simple_free(stream);
        stream = nullptr;
        done.store(true);
    }
};

namespace {
// Stops a reader: waits up to 300 ms, then lets it end on its own (it holds the state).
void stop_reader(const std::shared_ptr<SystemAudioSource::Impl>& impl) {
    impl->stop.store(true);
    for (int i = 0; i < 30 && !impl->done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (impl->done.load()) impl->reader.join();
    else impl->reader.detach();
}
}  // namespace

SystemAudioSource::SystemAudioSource(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
SystemAudioSource::~SystemAudioSource() { stop_reader(impl_); }

Result<std::unique_ptr<SystemAudioSource>> SystemAudioSource::open_default_monitor(std::uint32_t rate) {
    auto impl = std::make_shared<Impl>();
    impl->rate = rate == 0 ? 48000 : rate;
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = impl->rate;
    spec.channels = 2;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = impl->rate / 100 * 2 * sizeof(float);  // 10 ms fragments
    int err = 0;
    impl->stream = pa_simple_new(nullptr, "Velkaro", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "system sound",
                                 &spec, nullptr, &attr, &err);
    if (!impl->stream) return fail("{}", pa_strerror(err));
    impl->reader = std::thread([keep = impl] { keep->run(); });
    return std::unique_ptr<SystemAudioSource>(new SystemAudioSource(std::move(impl)));
}

std::uint32_t SystemAudioSource::rate() const { return impl_->rate; }

Result<std::size_t> SystemAudioSource::drain(std::vector<float>& out) {
    std::lock_guard lk(impl_->m);
    std::size_t frames = impl_->queue.size() / 2;
    out.insert(out.end(), impl_->queue.begin(), impl_->queue.begin() + static_cast<std::ptrdiff_t>(frames * 2));
    impl_->queue.erase(impl_->queue.begin(), impl_->queue.begin() + static_cast<std::ptrdiff_t>(frames * 2));
    if (!impl_->error.empty() && frames == 0) return fail("{}", impl_->error);
    return frames;
}

}  // namespace velkaro::platform
