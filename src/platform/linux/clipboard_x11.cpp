// The CLIPBOARD selection owner: a thread with its own display connection and an
// unmapped window that answers the selection requests of other programs.
#include "platform/clipboard.h"
#include "platform/display_loss.h"
#include "platform/screen_capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "util/text.h"

namespace velkaro::platform {

namespace {


class ClipboardOwner {
public:
    Result<void> offer(std::string png, std::string bmp) {
        std::unique_lock lk(m_);
        if (auto r = ensure_started(lk); !r) return r;
        std::size_t limit = max_bytes_;
        if (png.size() > limit || bmp.size() > limit)
            return fail("the picture is too large for the clipboard ({} bytes, at most {})",
                        std::max(png.size(), bmp.size()), limit);
        png_ = std::move(png);
        bmp_ = std::move(bmp);
        pending_ = true;
        answer_.reset();
        wake();
        cv_.wait_for(lk, std::chrono::seconds(5), [&] { return answer_.has_value(); });
        if (!answer_) return fail("the clipboard thread did not answer");
        auto a = *answer_;
        answer_.reset();
        if (!a.empty()) return fail("{}", a);
        return {};
    }

    void release() {
        std::lock_guard lk(m_);
        if (!running_) return;
        release_ = true;
        wake();
    }

private:
    Result<void> ensure_started(std::unique_lock<std::mutex>&) {
        if (running_) return {};
        XInitThreads();
        Display* dpy = XOpenDisplay(nullptr);
        platform::survive_display_loss(dpy);  // calls fail after a loss, the thread goes on
        if (!dpy) return fail("no X display for the clipboard");
        install_x_error_guard();
        long ext = XExtendedMaxRequestSize(dpy);
        long max_req = ext > 0 ? ext : XMaxRequestSize(dpy);
        max_bytes_ = static_cast<std::size_t>(max_req) * 4 - 4096;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            platform::close_display(dpy);
            return fail("pipe failed");
        }
        wake_r_ = fds[0];
        wake_w_ = fds[1];
        dpy_ = dpy;
        running_ = true;
        std::thread([this] { loop(); }).detach();
        return {};
    }

    void wake() {
        char c = 1;
        [[maybe_unused]] auto n = write(wake_w_, &c, 1);
    }

    void loop() {
        Display* dpy = dpy_;
        Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
        Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
        Atom targets = XInternAtom(dpy, "TARGETS", False);
        Atom png_atom = XInternAtom(dpy, "image/png", False);
        Atom bmp_atom = XInternAtom(dpy, "image/bmp", False);
        Atom timestamp = XInternAtom(dpy, "TIMESTAMP", False);
        XFlush(dpy);
        for (;;) {
            pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake_r_, POLLIN, 0}};
            if (!XPending(dpy)) poll(p, 2, 1000);
            char buf[64];
            while (read(wake_r_, buf, sizeof buf) > 0) {
            }
            {
                std::lock_guard lk(m_);
                if (pending_) {
                    pending_ = false;
                    XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
                    XSync(dpy, False);
                    owner_ = XGetSelectionOwner(dpy, clipboard) == win;
                    answer_ = owner_ ? std::string() : std::string("another program keeps the clipboard");
                    cv_.notify_all();
                }
                if (release_) {
                    release_ = false;
                    if (owner_) XSetSelectionOwner(dpy, clipboard, None, CurrentTime);
                    owner_ = false;
                    png_.clear();
                    bmp_.clear();
                    XFlush(dpy);
                }
            }
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                if (ev.type == SelectionClear) {
                    std::lock_guard lk(m_);
                    owner_ = false;
                    png_.clear();
                    bmp_.clear();
                    continue;
                }
                if (ev.type != SelectionRequest) continue;
                const XSelectionRequestEvent& rq = ev.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.display = rq.display;
                reply.requestor = rq.requestor;
                reply.selection = rq.selection;
                reply.target = rq.target;
                reply.time = rq.time;
                reply.property = None;
                Atom prop = rq.property == None ? rq.target : rq.property;
                {
                    std::lock_guard lk(m_);
                    if (owner_ && rq.selection == clipboard) {
                        if (rq.target == targets) {
                            Atom list[4] = {targets, timestamp, png_atom, bmp_atom};
                            int n = bmp_.empty() ? 3 : 4;
                            XChangeProperty(dpy, rq.requestor, prop, XA_ATOM, 32, PropModeReplace,
                                            reinterpret_cast<unsigned char*>(list), n);
                            reply.property = prop;
                        } else if (rq.target == png_atom || (rq.target == bmp_atom && !bmp_.empty())) {
                            const std::string& data = rq.target == png_atom ? png_ : bmp_;
                            XChangeProperty(dpy, rq.requestor, prop, rq.target, 8, PropModeReplace,
                                            reinterpret_cast<const unsigned char*>(data.data()),
                                            static_cast<int>(data.size()));
                            reply.property = prop;
                        }
                    }
                }
                XSendEvent(dpy, rq.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(dpy);
            }
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool running_ = false;
    bool pending_ = false;
    bool release_ = false;
    bool owner_ = false;
    std::optional<std::string> answer_;
    std::string png_, bmp_;
    std::size_t max_bytes_ = 0;
    Display* dpy_ = nullptr;
    int wake_r_ = -1, wake_w_ = -1;
};

ClipboardOwner& owner() {
    static auto* o = new ClipboardOwner();  // lives as long as the process; its thread too
    return *o;
}

}  // namespace

Result<void> set_clipboard_image(std::string png, std::string bmp) {
    if (png.empty()) return fail("no picture for the clipboard");
    return owner().offer(std::move(png), std::move(bmp));
}

void release_clipboard() { owner().release(); }

// ---- Watching ---------------------------------------------------------------------------------

namespace {

class X11ClipboardWatch final : public ClipboardWatch {
public:
    X11ClipboardWatch(Display* dpy, int fixes_event) : dpy_(dpy), fixes_event_(fixes_event) {
        win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
        targets_ = XInternAtom(dpy_, "TARGETS", False);
        utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
        plain_utf8_ = XInternAtom(dpy_, "text/plain;charset=utf-8", False);
        hint_ = XInternAtom(dpy_, "x-kde-passwordManagerHint", False);
        incr_ = XInternAtom(dpy_, "INCR", False);
        prop_ = XInternAtom(dpy_, "VELKARO_CLIP_WATCH", False);
        XFixesSelectSelectionInput(dpy_, win_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
        XFlush(dpy_);
    }
    ~X11ClipboardWatch() override {
        XDestroyWindow(dpy_, win_);
        platform::close_display(dpy_);
    }

    std::uint32_t sequence() override {
        drain();
        return seq_;
    }

    std::optional<ClipboardContent> read(std::chrono::milliseconds limit) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        if (XGetSelectionOwner(dpy_, clipboard_) == None) return std::nullopt;
        auto list = convert(targets_, deadline);
        if (!list || list->type != XA_ATOM || list->format != 32) return std::nullopt;
        std::vector<Atom> offered(reinterpret_cast<const Atom*>(list->data.data()),
                                  reinterpret_cast<const Atom*>(list->data.data()) + list->items);
        auto has = [&](Atom a) { return std::find(offered.begin(), offered.end(), a) != offered.end(); };
        ClipboardContent c;
        if (has(hint_)) {
            c.excluded = true;
            return c;
        }
        Atom text_target = has(utf8_) ? utf8_ : has(plain_utf8_) ? plain_utf8_ : has(XA_STRING) ? XA_STRING : None;
        if (text_target == None) {
            c.nontext = true;
            return c;
        }
        auto data = convert(text_target, deadline);
        if (!data || data->format != 8) return std::nullopt;
        c.text = decode_utf8_lossy(std::string_view(data->data.data(), data->data.size()));
        return c;
    }

private:
    struct Property {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        std::string data;
    };

    void drain() {
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            if (ev.type == fixes_event_ + XFixesSelectionNotify) ++seq_;
        }
    }

    std::optional<Property> convert(Atom target, std::chrono::steady_clock::time_point deadline) {
        XDeleteProperty(dpy_, win_, prop_);
        XConvertSelection(dpy_, clipboard_, target, prop_, win_, CurrentTime);
        XFlush(dpy_);
        for (;;) {
            XEvent ev;
            while (XPending(dpy_)) {
                XNextEvent(dpy_, &ev);
                if (ev.type == fixes_event_ + XFixesSelectionNotify) {
                    ++seq_;
                    continue;
                }
                if (ev.type != SelectionNotify || ev.xselection.selection != clipboard_ ||
                    ev.xselection.target != target)
                    continue;
                if (ev.xselection.property == None) return std::nullopt;
                return take_property();
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
    }

    std::optional<Property> take_property() {
        Property out;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // At most 4 MB (1,048,576 32-bit units) in one go.
        if (XGetWindowProperty(dpy_, win_, prop_, 0, 1L << 20, True, AnyPropertyType, &out.type, &out.format,
                               &out.items, &after, &data) != Success)
            return std::nullopt;
        if (out.type == incr_) {
            if (data) XFree(data);
            return std::nullopt;  // an incremental transfer is not followed
        }
        std::size_t unit = out.format == 32 ? sizeof(long) : out.format == 16 ? sizeof(short) : 1;
        if (data) {
            if (out.format == 32 && out.type == XA_ATOM) {
                // Atoms arrive as longs; keep them as Atom values.
                std::vector<Atom> atoms(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + out.items);
                out.data.assign(reinterpret_cast<const char*>(atoms.data()), atoms.size() * sizeof(Atom));
            } else {
                out.data.assign(reinterpret_cast<const char*>(data), out.items * unit);
            }
            XFree(data);
        }
        return out;
    }

    Display* dpy_;
    int fixes_event_;
    Window win_ = 0;
    Atom clipboard_ = 0, targets_ = 0, utf8_ = 0, plain_utf8_ = 0, hint_ = 0, incr_ = 0, prop_ = 0;
    std::uint32_t seq_ = 1;
};

}  // namespace

std::unique_ptr<ClipboardWatch> open_clipboard_watch() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return nullptr;
    install_x_error_guard();
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(dpy, &event_base, &error_base)) {
        platform::close_display(dpy);
        return nullptr;
    }
    return std::make_unique<X11ClipboardWatch>(dpy, event_base);
}

}  // namespace velkaro::platform
