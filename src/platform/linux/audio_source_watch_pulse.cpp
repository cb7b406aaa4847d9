// One PulseAudio source watched through a context on a threaded main loop: the server's
// source events, and the source looked up by name once subscribed (so a removal between
// the two is never missed).
#include "platform/audio_source_watch.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace velkaro::platform {

struct AudioSourceWatch::Impl {
    std::string source;
    std::function<void()> removed;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // The source's index once looked up (PA_INVALID_INDEX before).
    std::uint32_t index = PA_INVALID_INDEX;
    std::atomic<bool> told{false};
    bool settled = false;  // the connection is ready or failed (under the loop's lock)

    void tell() {
        if (told.exchange(true)) return;
        // Never on the loop's thread: the caller may take locks its owner holds.
        std::thread(removed).detach();
    }

    static void on_state(pa_context* c, void* self) {
        auto* impl = static_cast<Impl*>(self);
        switch (pa_context_get_state(c)) {
            case PA_CONTEXT_READY:
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                impl->settled = true;
                pa_threaded_mainloop_signal(impl->loop, 0);
                break;
            default: break;
        }
    }

    static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t idx, void* self) {
        auto* impl = static_cast<Impl*>(self);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE) return;
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE) return;
        if (impl->index != PA_INVALID_INDEX && idx == impl->index) impl->tell();
    }

    static void on_info(pa_context*, const pa_source_info* info, int eol, void* self) {
        auto* impl = static_cast<Impl*>(self);
        if (info) {
            impl->index = info->index;
            return;
        }
        // The end of the list with nothing in it: no source of that name (now).
        if (eol != 0 && impl->index == PA_INVALID_INDEX) impl->tell();
    }

    ~Impl() {
        if (loop) pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_threaded_mainloop_free(loop);
    }
};

AudioSourceWatch::AudioSourceWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioSourceWatch::~AudioSourceWatch() = default;

Result<std::unique_ptr<AudioSourceWatch>> AudioSourceWatch::start(std::string source, std::function<void()> removed) {
    auto impl = std::make_unique<Impl>();
    impl->source = std::move(source);
    impl->removed = std::move(removed);
    impl->loop = pa_threaded_mainloop_new();
    if (!impl->loop) return fail_text("the sound server's event loop could not be made");
    impl->context = pa_context_new(pa_threaded_mainloop_get_api(impl->loop), "Velkaro device watch");
    if (!impl->context) return fail_text("the sound server's context could not be made");
    pa_context_set_state_callback(impl->context, &Impl::on_state, impl.get());
    if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return fail_text(pa_strerror(pa_context_errno(impl->context)));
    if (pa_threaded_mainloop_start(impl->loop) < 0) return fail_text("the sound server's event loop did not start");
    pa_threaded_mainloop_lock(impl->loop);
    while (!impl->settled) pa_threaded_mainloop_wait(impl->loop);
    if (pa_context_get_state(impl->context) != PA_CONTEXT_READY) {
        std::string why = pa_strerror(pa_context_errno(impl->context));
        pa_threaded_mainloop_unlock(impl->loop);
        return fail_text(std::move(why));
    }
    pa_context_set_subscribe_callback(impl->context, &Impl::on_event, impl.get());
    if (pa_operation* op = pa_context_subscribe(impl->context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr))
        pa_operation_unref(op);
    if (pa_operation* op =
            pa_context_get_source_info_by_name(impl->context, impl->source.c_str(), &Impl::on_info, impl.get()))
        pa_operation_unref(op);
    pa_threaded_mainloop_unlock(impl->loop);
    return std::unique_ptr<AudioSourceWatch>(new AudioSourceWatch(std::move(impl)));
}

}  // namespace velkaro::platform
