// The CLIPBOARD selection owner: a thread with its own display connection and an
// unmapped window that answers the selection requests of other programs.
#include "platform/clipboard.h"
#include "platform/screen_capture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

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
        if (!dpy) return fail("no X display for the clipboard");
        install_x_error_guard();
        long ext = XExtendedMaxRequestSize(dpy);
        long max_req = ext > 0 ? ext : XMaxRequestSize(dpy);
        max_bytes_ = static_cast<std::size_t>(max_req) * 4 - 4096;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            XCloseDisplay(dpy);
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

}  // namespace velkaro::platform
