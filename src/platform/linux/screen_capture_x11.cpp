// Screen pictures through MIT-SHM (XGetImage without it), the pointer through XFixes,
// outputs through XRandR and window facts through the EWMH properties. A grab that leaves
// windows out paints their places itself: XComposite's automatic redirection keeps every
// top-level window's pixels (the screen looks as before), XRender draws the other windows
// bottom to top into a picture of each such place.
#include "platform/screen_capture.h"
#include "platform/linux/bare_desktop_x11.h"
#include "platform/linux/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <tuple>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Xlib's per-connection error hook (declared in its internal header, which is not for
// programs to include): called first for every error of that connection; False passes
// the error over instead of handing it to the process-wide handler.
extern "C" Bool (*XESetWireToError(Display*, int, Bool (*)(Display*, XErrorEvent*, xError*)))(Display*, XErrorEvent*, xError*);


namespace velkaro::platform {

namespace {

// X errors must never end the program: a window that vanishes between two requests is
// an ordinary event for a capture. The handler notes the last error code per thread.
thread_local int t_last_x_error = 0;

int note_x_error(Display*, XErrorEvent* e) {
    t_last_x_error = e->error_code;
    return 0;
}

// The capture's own connections note their errors themselves, before any process-wide
// handler: in the graphical program GDK's handler is the one in place, and it passes over
// errors of connections it did not open without a word.
Bool note_wire_error(Display*, XErrorEvent* e, xError*) {
    t_last_x_error = e->error_code;
    return False;  // noted here; no handler is told
}

void note_errors_of(Display* dpy) {
    if (dpy == nullptr) return;
    for (int code = 1; code < 256; ++code) XESetWireToError(dpy, code, &note_wire_error);
}

}  // namespace

void install_x_error_guard() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(note_x_error);
    });
}

// A display connection for short queries, shared under a lock.
detail::LazyDisplay& query_display() {
    static detail::LazyDisplay q;
    return q;
}

template <typename F>
auto with_display(F&& fn) -> decltype(fn(static_cast<Display*>(nullptr))) {
    install_x_error_guard();
    auto& q = query_display();
    std::lock_guard lk(q.m);
    if (q.open_once()) note_errors_of(q.dpy);
    return fn(q.dpy);
}

namespace {

ScreenRect clip_to_screen(Display* dpy, ScreenRect r) {
    int sw = DisplayWidth(dpy, DefaultScreen(dpy));
    int sh = DisplayHeight(dpy, DefaultScreen(dpy));
    long x0 = std::max<long>(0, r.x), y0 = std::max<long>(0, r.y);
    long x1 = std::min<long>(sw, static_cast<long>(r.x) + r.width);
    long y1 = std::min<long>(sh, static_cast<long>(r.y) + r.height);
    if (x1 <= x0 || y1 <= y0) return ScreenRect{static_cast<int>(x0), static_cast<int>(y0), 0, 0};
    return ScreenRect{static_cast<int>(x0), static_cast<int>(y0), static_cast<std::uint32_t>(x1 - x0),
                      static_cast<std::uint32_t>(y1 - y0)};
}

}  // namespace

struct ScreenGrabber::Impl {
    Display* dpy = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    ScreenRect area;
    bool shm = false;
    XImage* image = nullptr;
    XShmSegmentInfo seg{};
    std::vector<Window> excluded;
    std::vector<LeftOutPart> excluded_parts;
    bool redirected = false;
    BgraFrame own;  // grab_in_place's picture when the image cannot be handed out
    // The area as a grab with nothing left out over it saw it (server side): the desktop
    // behind the windows where a desktop set no picture of its own. Refreshed now and then
    // while nothing is left out there.
    Pixmap desktop = 0;
    ScreenRect desktop_area;
    int desktop_age = 0;
    bool leaves_out = false;  // set_excluded_windows was asked (a recording's grabber)
    // Following the screen's changes: the damage object (reporting when it turns non-empty),
    // its event base, the region its changes are taken into, whether the changes since the
    // previous call are known (not after set_area) and the calls since the last whole one.
    Damage damage = 0;
    int damage_event = 0;
    XserverRegion parts = 0;
    bool changes_known = false;
    int change_calls = 0;
    // The image holds the screen as the grabs of grab_rows_in_place left it (rows not taken
    // again are still right): not before the first, nor after another kind of grab; and
    // whether it was composed, leaving out which top-level windows (sorted).
    bool picture_whole = false;
    bool picture_composed = false;
    std::vector<Window> picture_skip;
    std::vector<LeftOutPart> picture_cuts;
    std::function<void()> before_read;
    void about_to_read() {
        if (before_read) before_read();
    }

    // The top-level window (a child of the root) that holds `w`, or 0.
    Window top_level_of(Window w) {
        for (int depth = 0; w != 0 && depth < 64; ++depth) {
            Window root_return = 0, parent = 0, *kids = nullptr;
            unsigned n = 0;
            if (!XQueryTree(dpy, w, &root_return, &parent, &kids, &n)) return 0;
            if (kids) XFree(kids);
            if (parent == root) return w;
            w = parent;
        }
        return 0;
    }

    // The desktop background behind the windows: the root's picture pixmap when a desktop
    // set one (_XROOTPMAP_ID), else black.
    void fill_background(Picture dst, const ScreenRect& r) {
        Atom prop = XInternAtom(dpy, "_XROOTPMAP_ID", True);
        if (prop != None) {
            Atom type = None;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, root, prop, 0, 1, False, XA_PIXMAP, &type, &format, &n, &after, &data) == Success && data &&
                type == XA_PIXMAP && n == 1) {
                Pixmap bg = *reinterpret_cast<Pixmap*>(data);
                XFree(data);
                if (XRenderPictFormat* f = XRenderFindVisualFormat(dpy, visual)) {
                    t_last_x_error = 0;
                    Picture src = XRenderCreatePicture(dpy, bg, f, 0, nullptr);
                    XRenderComposite(dpy, PictOpSrc, src, None, dst, r.x, r.y, 0, 0, 0, 0, r.width, r.height);
                    XRenderFreePicture(dpy, src);
                    XSync(dpy, False);
                    if (t_last_x_error == 0) return;
                }
            } else if (data) {
                XFree(data);
            }
        }
        // No picture of the desktop's own: the screen as it was before anything was left
        // out there (a plain root colour, a desktop drawn straight onto the root).
        if (desktop != 0 && r.x >= desktop_area.x && r.y >= desktop_area.y &&
            r.x + static_cast<long>(r.width) <= desktop_area.x + static_cast<long>(desktop_area.width) &&
            r.y + static_cast<long>(r.height) <= desktop_area.y + static_cast<long>(desktop_area.height)) {
            if (XRenderPictFormat* f = XRenderFindVisualFormat(dpy, visual)) {
                Picture src = XRenderCreatePicture(dpy, desktop, f, 0, nullptr);
                XRenderComposite(dpy, PictOpSrc, src, None, dst, r.x - desktop_area.x, r.y - desktop_area.y, 0, 0, 0, 0,
                                 r.width, r.height);
                XRenderFreePicture(dpy, src);
                return;
            }
        }
        XRenderColor black{0, 0, 0, 0xffff};
        XRenderFillRectangle(dpy, PictOpSrc, dst, &black, 0, 0, r.width, r.height);
    }

    // Keeps the screen's pixels of the area as the desktop behind the windows (a copy on
    // the server, about a millisecond at 1080p): at once, and then every second or so of
    // grabs, but for the places of the windows left out (`holes`, screen coordinates),
    // which keep what they showed before those windows came.
    void keep_desktop(const std::vector<ScreenRect>& holes = {}) {
        if (desktop != 0 && desktop_area == area && ++desktop_age < 30) return;
        // With windows left out, a copy of this same area has their places of before; with
        // no copy yet (they showed from the first frame), those places are painted with the
        // root window's own background. A copy of another area (a followed window that
        // moved) stays until nothing is left out.
        const bool first = desktop == 0;
        if (!holes.empty() && !first && !(desktop_area == area)) return;
        if (desktop != 0 && !(desktop_area.width == area.width && desktop_area.height == area.height)) {
            XFreePixmap(dpy, desktop);
            desktop = 0;
        }
        if (desktop == 0) desktop = XCreatePixmap(dpy, root, area.width, area.height, static_cast<unsigned>(depth));
        XGCValues v{};
        v.subwindow_mode = IncludeInferiors;
        GC gc = XCreateGC(dpy, desktop, GCSubwindowMode, &v);
        Region keep = nullptr;
        if (!holes.empty()) {
            keep = XCreateRegion();
            XRectangle all{0, 0, static_cast<unsigned short>(area.width), static_cast<unsigned short>(area.height)};
            XUnionRectWithRegion(&all, keep, keep);
            Region hole = XCreateRegion();
            for (const ScreenRect& h : holes) {
                XRectangle r{static_cast<short>(h.x - area.x), static_cast<short>(h.y - area.y), static_cast<unsigned short>(h.width),
                             static_cast<unsigned short>(h.height)};
                XUnionRectWithRegion(&r, hole, hole);
            }
            XSubtractRegion(keep, hole, keep);
            XDestroyRegion(hole);
            XSetRegion(dpy, gc, keep);
        }
        XCopyArea(dpy, root, desktop, gc, area.x, area.y, area.width, area.height, 0, 0);
        XFreeGC(dpy, gc);
        if (keep) XDestroyRegion(keep);
        if (first && !holes.empty()) {
            if (detail::compositor_draws(dpy)) paint_bare_desktop(holes);
            else paint_root_background(holes);
        }
        desktop_area = area;
        desktop_age = 0;
    }

    // With a compositing manager the root's pixels are its picture of the whole screen (the
    // windows left out in it too), and what it paints behind the windows is its own: the
    // places of `holes` take the colour it shows where no window does.
    void paint_bare_desktop(const std::vector<ScreenRect>& holes) {
        const auto pixel = detail::bare_desktop_pixel(dpy, root, area, top_levels());
        GC gc = XCreateGC(dpy, desktop, 0, nullptr);
        XSetForeground(dpy, gc, pixel.value_or(BlackPixel(dpy, DefaultScreen(dpy))));
        for (const ScreenRect& h : holes) XFillRectangle(dpy, desktop, gc, h.x - area.x, h.y - area.y, h.width, h.height);
        XFreeGC(dpy, gc);
    }

    // Paints the root window's background (its colour or tile, which no request reads
    // back) into the kept desktop at `holes` (screen coordinates, inside the area): a
    // window of the root's own background (ParentRelative) is mapped below every other
    // one for a moment, click-through, and its kept pixels are copied. Below the rest it
    // shows on the screen exactly what the root shows there.
    void paint_root_background(const std::vector<ScreenRect>& holes) {
        long x0 = area.x + static_cast<long>(area.width), y0 = area.y + static_cast<long>(area.height), x1 = area.x, y1 = area.y;
        for (const ScreenRect& h : holes) {
            x0 = std::min<long>(x0, h.x);
            y0 = std::min<long>(y0, h.y);
            x1 = std::max<long>(x1, h.x + static_cast<long>(h.width));
            y1 = std::max<long>(y1, h.y + static_cast<long>(h.height));
        }
        if (x1 <= x0 || y1 <= y0) return;
        t_last_x_error = 0;
        XSetWindowAttributes at{};
        at.override_redirect = True;
        at.background_pixmap = ParentRelative;
        Window w = XCreateWindow(dpy, root, static_cast<int>(x0), static_cast<int>(y0), static_cast<unsigned>(x1 - x0),
                                 static_cast<unsigned>(y1 - y0), 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixmap, &at);
        XShapeCombineRectangles(dpy, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XLowerWindow(dpy, w);
        XMapWindow(dpy, w);
        XSync(dpy, False);
        Pixmap pix = t_last_x_error == 0 ? XCompositeNameWindowPixmap(dpy, w) : None;
        XSync(dpy, False);
        if (pix != None && t_last_x_error == 0) {
            GC gc = XCreateGC(dpy, desktop, 0, nullptr);
            for (const ScreenRect& h : holes)
                XCopyArea(dpy, pix, desktop, gc, static_cast<int>(h.x - x0), static_cast<int>(h.y - y0), h.width, h.height,
                          h.x - area.x, h.y - area.y);
            XFreeGC(dpy, gc);
            XFreePixmap(dpy, pix);
        }
        XDestroyWindow(dpy, w);
        XSync(dpy, False);
    }

    using TopLevel = detail::TopLevelWindow;

    // The viewable top-level windows of the screen, bottom to top.
    std::vector<TopLevel> top_levels() {
        std::vector<TopLevel> out;
        Window root_return = 0, parent = 0, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(dpy, root, &root_return, &parent, &kids, &n)) return out;
        out.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            t_last_x_error = 0;
            if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput) continue;
            out.push_back(TopLevel{kids[i], a.x, a.y, a.width + 2L * a.border_width, a.height + 2L * a.border_width, a.visual});
        }
        if (kids) XFree(kids);
        return out;
    }

    // `r` (screen coordinates) composed from the windows of `tops` other than those in
    // `skip`, without their `cuts` (top-level windows' parts), drawn bottom to top over the
    // desktop background, into a pixmap the caller reads and frees.
    Result<Pixmap> compose(const ScreenRect& r, const std::vector<TopLevel>& tops, const std::vector<Window>& skip,
                           const std::vector<LeftOutPart>& cuts) {
        XRenderPictFormat* dst_format = XRenderFindVisualFormat(dpy, visual);
        if (!dst_format) return fail("no picture format for the screen's visual");
        Pixmap canvas = XCreatePixmap(dpy, root, r.width, r.height, static_cast<unsigned>(depth));
        Picture dst = XRenderCreatePicture(dpy, canvas, dst_format, 0, nullptr);
        fill_background(dst, r);
        // Every window's pixmap is named first (one round trip for all), so that their
        // pixels are all taken together once the picture's moment is told.
        struct Source {
            const TopLevel* t;
            XRenderPictFormat* f;
            Pixmap pix;
        };
        std::vector<Source> sources;
        for (const TopLevel& t : tops) {
            if (std::find(skip.begin(), skip.end(), t.win) != skip.end()) continue;
            if (t.x >= r.x + static_cast<long>(r.width) || t.y >= r.y + static_cast<long>(r.height) || t.x + t.w <= r.x ||
                t.y + t.h <= r.y)
                continue;
            XRenderPictFormat* f = XRenderFindVisualFormat(dpy, t.visual);
            if (!f) continue;
            sources.push_back({&t, f, XCompositeNameWindowPixmap(dpy, t.win)});
        }
        t_last_x_error = 0;
        XSync(dpy, False);
        if (t_last_x_error != 0) {
            // A window went away since the query: each is named again alone, and the gone
            // ones are passed over.
            for (Source& s : sources) {
                if (s.pix != None) XFreePixmap(dpy, s.pix);
                t_last_x_error = 0;
                s.pix = XCompositeNameWindowPixmap(dpy, s.t->win);
                XSync(dpy, False);
                if (t_last_x_error != 0) s.pix = None;
            }
            t_last_x_error = 0;
        }
        about_to_read();
        for (const Source& s : sources) {
            if (s.pix == None) continue;
            const TopLevel& t = *s.t;
            XRenderPictFormat* f = s.f;
            Pixmap pix = s.pix;
            XRenderPictureAttributes pa{};
            pa.subwindow_mode = IncludeInferiors;
            Picture src = XRenderCreatePicture(dpy, pix, f, CPSubwindowMode, &pa);
            const bool alpha = f->type == PictTypeDirect && f->direct.alphaMask != 0;
            // Only the window's shape shows (a shaped overlay's pixels outside it are none
            // of the picture's).
            XserverRegion shape = XFixesCreateRegionFromWindow(dpy, t.win, WindowRegionBounding);
            XFixesTranslateRegion(dpy, shape, static_cast<int>(t.x - r.x), static_cast<int>(t.y - r.y));
            std::vector<XRectangle> cut;
            for (const LeftOutPart& c : cuts)
                if (c.window == t.win)
                    cut.push_back({static_cast<short>(c.rect.x - r.x), static_cast<short>(c.rect.y - r.y),
                                   static_cast<unsigned short>(c.rect.width), static_cast<unsigned short>(c.rect.height)});
            if (!cut.empty()) {
                XserverRegion parts = XFixesCreateRegion(dpy, cut.data(), static_cast<int>(cut.size()));
                XFixesSubtractRegion(dpy, shape, shape, parts);
                XFixesDestroyRegion(dpy, parts);
            }
            XFixesSetPictureClipRegion(dpy, dst, 0, 0, shape);
            XRenderComposite(dpy, alpha ? PictOpOver : PictOpSrc, src, None, dst, 0, 0, 0, 0, static_cast<int>(t.x - r.x),
                             static_cast<int>(t.y - r.y), static_cast<unsigned>(t.w), static_cast<unsigned>(t.h));
            XFixesSetPictureClipRegion(dpy, dst, 0, 0, None);
            XFixesDestroyRegion(dpy, shape);
            XRenderFreePicture(dpy, src);
            XFreePixmap(dpy, pix);
        }
        XRenderFreePicture(dpy, dst);
        return canvas;
    }

    // Where the excluded windows and parts lie over the area (clipped to it), with the
    // top-level windows to compose those places from, the ones to leave out and the parts
    // to cut out of the others (by their top-level windows, sorted).
    struct Patches {
        std::vector<ScreenRect> rects;
        std::vector<TopLevel> tops;
        std::vector<Window> skip;
        std::vector<LeftOutPart> cuts;
    };
    Patches patches() {
        Patches p;
        for (Window w : excluded)
            if (Window top = top_level_of(w)) p.skip.push_back(top);
        if (p.skip.empty() && excluded_parts.empty()) return p;
        p.tops = top_levels();
        // What a left-out window opens over itself (a tooltip, a menu: top-level windows
        // that name it as the window they belong to) is left out with it.
        for (const TopLevel& t : p.tops) {
            if (std::find(p.skip.begin(), p.skip.end(), t.win) != p.skip.end()) continue;
            Window owner = 0;
            t_last_x_error = 0;
            if (!XGetTransientForHint(dpy, t.win, &owner) || owner == 0 || t_last_x_error != 0) continue;
            const Window owner_top = top_level_of(owner);
            if (std::find(p.skip.begin(), p.skip.end(), owner) != p.skip.end() ||
                std::find(p.skip.begin(), p.skip.end(), owner_top) != p.skip.end())
                p.skip.push_back(t.win);
        }
        for (const TopLevel& t : p.tops) {
            if (std::find(p.skip.begin(), p.skip.end(), t.win) == p.skip.end()) continue;
            const long x0 = std::max<long>(t.x, area.x), y0 = std::max<long>(t.y, area.y);
            const long x1 = std::min<long>(t.x + t.w, area.x + static_cast<long>(area.width));
            const long y1 = std::min<long>(t.y + t.h, area.y + static_cast<long>(area.height));
            if (x1 > x0 && y1 > y0)
                p.rects.push_back(ScreenRect{static_cast<int>(x0), static_cast<int>(y0), static_cast<std::uint32_t>(x1 - x0),
                                             static_cast<std::uint32_t>(y1 - y0)});
        }
        for (const LeftOutPart& part : excluded_parts) {
            const Window top = top_level_of(part.window);
            const auto t = std::find_if(p.tops.begin(), p.tops.end(), [&](const TopLevel& v) { return v.win == top; });
            if (t == p.tops.end() || std::find(p.skip.begin(), p.skip.end(), top) != p.skip.end()) continue;
            const ScreenRect& c = part.rect;
            const long x0 = std::max<long>({c.x, t->x, area.x}), y0 = std::max<long>({c.y, t->y, area.y});
            const long x1 = std::min<long>({c.x + static_cast<long>(c.width), t->x + t->w, area.x + static_cast<long>(area.width)});
            const long y1 = std::min<long>({c.y + static_cast<long>(c.height), t->y + t->h, area.y + static_cast<long>(area.height)});
            if (x1 <= x0 || y1 <= y0) continue;
            const ScreenRect r{static_cast<int>(x0), static_cast<int>(y0), static_cast<std::uint32_t>(x1 - x0),
                               static_cast<std::uint32_t>(y1 - y0)};
            p.rects.push_back(r);
            p.cuts.push_back({top, r});
        }
        const auto key = [](const LeftOutPart& v) { return std::tie(v.window, v.rect.x, v.rect.y, v.rect.width, v.rect.height); };
        std::sort(p.cuts.begin(), p.cuts.end(), [&](const LeftOutPart& a, const LeftOutPart& b) { return key(a) < key(b); });
        return p;
    }

    Result<void> redirect() {
        if (redirected) return {};
        int ev = 0, err = 0, major = 0, minor = 2;
        if (!XCompositeQueryExtension(dpy, &ev, &err) || !XCompositeQueryVersion(dpy, &major, &minor) || (major == 0 && minor < 2))
            return fail("the X server has no Composite extension (0.2 or later): windows cannot be left out of the picture");
        if (!XRenderQueryExtension(dpy, &ev, &err))
            return fail("the X server has no Render extension: windows cannot be left out of the picture");
        // Automatic: the server still draws the screen as before; each window's pixels are
        // kept in its own pixmap. Ends with this connection.
        XCompositeRedirectSubwindows(dpy, root, CompositeRedirectAutomatic);
        XSync(dpy, False);
        redirected = true;
        return {};
    }

    void free_image() {
        picture_whole = false;
        if (!image) return;
        if (platform::display_lost()) {
            // The server is gone: a request on its connection would wait for ever. Only
            // this side's memory is let go.
            if (shm) shmdt(seg.shmaddr);
            seg = {};
            image->data = nullptr;
            image = nullptr;
            return;
        }
        if (shm) {
            XShmDetach(dpy, &seg);
            XSync(dpy, False);
            XDestroyImage(image);
            shmdt(seg.shmaddr);
            seg = {};
        } else {
            XDestroyImage(image);
        }
        image = nullptr;
    }

    bool make_shm_image() {
        image = XShmCreateImage(dpy, visual, depth, ZPixmap, nullptr, &seg, area.width, area.height);
        if (!image) return false;
        seg.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        if (seg.shmid < 0) {
            XDestroyImage(image);
            image = nullptr;
            return false;
        }
        seg.shmaddr = image->data = static_cast<char*>(shmat(seg.shmid, nullptr, 0));
        // Marked for removal at once: the segment goes away with its last user, even
        // when this program is killed.
        shmctl(seg.shmid, IPC_RMID, nullptr);
        if (seg.shmaddr == reinterpret_cast<char*>(-1)) {
            image->data = nullptr;
            XDestroyImage(image);
            image = nullptr;
            return false;
        }
        seg.readOnly = False;
        t_last_x_error = 0;
        if (!XShmAttach(dpy, &seg)) {
            shmdt(seg.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            image = nullptr;
            return false;
        }
        XSync(dpy, False);
        if (t_last_x_error != 0) {  // a remote server cannot attach local memory
            shmdt(seg.shmaddr);
            image->data = nullptr;
            XDestroyImage(image);
            image = nullptr;
            return false;
        }
        return true;
    }

    ~Impl() {
        if (desktop != 0 && dpy && !platform::display_lost()) XFreePixmap(dpy, desktop);
        if (damage != 0 && dpy && !platform::display_lost()) {
            XDamageDestroy(dpy, damage);
            XFixesDestroyRegion(dpy, parts);
        }
        free_image();
        if (dpy) platform::close_display(dpy);
    }
};

ScreenGrabber::ScreenGrabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenGrabber::~ScreenGrabber() = default;

Result<std::unique_ptr<ScreenGrabber>> ScreenGrabber::open(std::optional<ScreenRect> area) {
    install_x_error_guard();
    auto impl = std::make_unique<Impl>();
    impl->dpy = detail::open_surviving_display();
    note_errors_of(impl->dpy);
    if (!impl->dpy) return fail("cannot open the X display {}", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(DISPLAY unset)");
    int screen = DefaultScreen(impl->dpy);
    impl->root = RootWindow(impl->dpy, screen);
    impl->visual = DefaultVisual(impl->dpy, screen);
    impl->depth = DefaultDepth(impl->dpy, screen);
    if (impl->depth != 24 && impl->depth != 32) return fail("unsupported screen depth {}", impl->depth);
    ScreenRect full{0, 0, static_cast<std::uint32_t>(DisplayWidth(impl->dpy, screen)),
                    static_cast<std::uint32_t>(DisplayHeight(impl->dpy, screen))};
    ScreenRect want = (area && area->width > 0 && area->height > 0) ? *area : full;
    std::unique_ptr<ScreenGrabber> g(new ScreenGrabber(std::move(impl)));
    if (auto r = g->set_area(want); !r) return std::unexpected(r.error());
    return g;
}

ScreenRect ScreenGrabber::area() const { return impl_->area; }
bool ScreenGrabber::uses_shared_memory() const { return impl_->shm; }

Result<void> ScreenGrabber::set_area(ScreenRect area) {
    auto& d = *impl_;
    ScreenRect clipped = clip_to_screen(d.dpy, area);
    if (clipped.width == 0 || clipped.height == 0)
        return fail("the area {}x{} at ({},{}) lies outside the screen", area.width, area.height, area.x, area.y);
    if (d.image && clipped.width == d.area.width && clipped.height == d.area.height) {
        d.area = clipped;
        return {};
    }
    d.free_image();
    d.area = clipped;
    d.changes_known = false;
    d.shm = XShmQueryExtension(d.dpy) && d.make_shm_image();
    return {};
}

bool ScreenGrabber::follow_changes() {
    auto& d = *impl_;
    if (d.damage != 0) return true;
    int ev = 0, err = 0, major = 1, minor = 1, fixes_major = 2, fixes_minor = 0;
    if (!XDamageQueryExtension(d.dpy, &ev, &err) || !XDamageQueryVersion(d.dpy, &major, &minor)) return false;
    if (!XFixesQueryVersion(d.dpy, &fixes_major, &fixes_minor) || fixes_major < 2) return false;
    t_last_x_error = 0;
    d.damage = XDamageCreate(d.dpy, d.root, XDamageReportNonEmpty);
    d.parts = XFixesCreateRegion(d.dpy, nullptr, 0);
    XSync(d.dpy, False);
    if (t_last_x_error != 0) {
        XDamageDestroy(d.dpy, d.damage);
        XFixesDestroyRegion(d.dpy, d.parts);
        XSync(d.dpy, False);
        d.damage = 0;
        d.parts = 0;
        return false;
    }
    d.damage_event = ev;
    d.changes_known = false;
    return true;
}

std::vector<RowBand> ScreenGrabber::take_changed_rows() {
    auto& d = *impl_;
    const std::vector<RowBand> all{{0, d.area.height}};
    if (d.damage == 0 || platform::display_lost()) return all;
    // The server reports once when the damage turns non-empty; taking it (the subtract)
    // empties it, so the next drawing reports again. Nothing reported: nothing drawn.
    bool reported = false;
    while (XPending(d.dpy) > 0) {
        XEvent ev;
        XNextEvent(d.dpy, &ev);
        if (ev.type == d.damage_event + XDamageNotify) reported = true;
    }
    const bool whole = !d.changes_known || ++d.change_calls >= 30;
    std::vector<RowBand> rows;
    if (whole) {
        // Emptied unasked as well: a report missed once would otherwise never come again.
        XDamageSubtract(d.dpy, d.damage, None, None);
        d.change_calls = 0;
        d.changes_known = true;
        return all;
    }
    if (!reported) return rows;
    XDamageSubtract(d.dpy, d.damage, None, d.parts);
    int n = 0;
    XRectangle* rects = XFixesFetchRegion(d.dpy, d.parts, &n);
    const long ax0 = d.area.x, ay0 = d.area.y, ax1 = ax0 + d.area.width, ay1 = ay0 + d.area.height;
    for (int i = 0; rects && i < n; ++i) {
        const long x0 = std::max<long>(rects[i].x, ax0), x1 = std::min<long>(rects[i].x + rects[i].width, ax1);
        const long y0 = std::max<long>(rects[i].y, ay0), y1 = std::min<long>(rects[i].y + rects[i].height, ay1);
        if (x1 > x0 && y1 > y0) rows.push_back({static_cast<std::uint32_t>(y0 - ay0), static_cast<std::uint32_t>(y1 - ay0)});
    }
    if (rects) XFree(rects);
    return merge_row_bands(std::move(rows), d.area.height);
}

void ScreenGrabber::set_before_read(std::function<void()> before_read) { impl_->before_read = std::move(before_read); }

Result<void> ScreenGrabber::set_excluded_windows(std::vector<NativeWindow> windows, std::vector<LeftOutPart> parts) {
    auto& d = *impl_;
    if (!windows.empty() || !parts.empty())
        if (auto r = d.redirect(); !r) return r;
    d.excluded.assign(windows.begin(), windows.end());
    d.excluded_parts = std::move(parts);
    d.leaves_out = true;
    return {};
}

Result<std::unique_ptr<WindowContentsHold>> WindowContentsHold::take() {
    install_x_error_guard();
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return fail("cannot open the X display {}", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "(DISPLAY unset)");
    platform::survive_display_loss(dpy);
    note_errors_of(dpy);
    int ev = 0, err = 0, major = 0, minor = 2;
    if (!XCompositeQueryExtension(dpy, &ev, &err) || !XCompositeQueryVersion(dpy, &major, &minor) || (major == 0 && minor < 2)) {
        platform::close_display(dpy);
        return fail("the X server has no Composite extension (0.2 or later)");
    }
    XCompositeRedirectSubwindows(dpy, DefaultRootWindow(dpy), CompositeRedirectAutomatic);
    XSync(dpy, False);
    std::unique_ptr<WindowContentsHold> hold(new WindowContentsHold());
    hold->display_ = dpy;
    return hold;
}

WindowContentsHold::~WindowContentsHold() {
    if (display_) platform::close_display(static_cast<Display*>(display_));
}

namespace {

// Copies an image of the screen's format into `out` with its top-left at (dx, dy); the
// image lies inside the picture.
void copy_image(XImage* img, const BgraView& out, std::uint32_t dx, std::uint32_t dy) {
    const auto w = static_cast<std::uint32_t>(img->width), h = static_cast<std::uint32_t>(img->height);
    const size_t out_row = out.stride, row = static_cast<size_t>(w) * 4;
    std::uint8_t* base = out.pixels + dy * out_row + static_cast<size_t>(dx) * 4;
    if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst) {
        if (static_cast<size_t>(img->bytes_per_line) == row && row == out_row) {
            std::memcpy(base, img->data, row * h);
        } else {
            for (std::uint32_t y = 0; y < h; ++y)
                std::memcpy(base + y * out_row, img->data + static_cast<size_t>(y) * img->bytes_per_line, row);
        }
        return;
    }
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            unsigned long p = XGetPixel(img, static_cast<int>(x), static_cast<int>(y));
            auto* o = base + y * out_row + x * 4;
            o[0] = static_cast<std::uint8_t>(p & 0xff);
            o[1] = static_cast<std::uint8_t>((p >> 8) & 0xff);
            o[2] = static_cast<std::uint8_t>((p >> 16) & 0xff);
            o[3] = 255;
        }
}

BgraView view_of(BgraFrame& f) { return BgraView{f.pixels.data(), f.width, f.height, static_cast<size_t>(f.width) * 4}; }

// Where a left-out window lies over the area, the whole picture is composed from the
// other windows' own pixels over the desktop. (A patch composed after a grab of the screen
// would be of a later moment, and the screen itself follows the windows' pixels only when
// the server gets round to it: a change under the window would show there a frame early,
// in its shape.) The server is not held meanwhile: Xlib's connection set-up keeps its
// process-wide lock until the server answers, which a held server never does, while every
// render request of the composition needs that lock too; a connection opened by any thread
// during a held composition froze the whole display. Nothing left out there: the screen as
// it is, `*composed` false.
Result<void> grab_area(ScreenGrabber::Impl& d, bool& composed) {
    composed = false;
    ScreenGrabber::Impl::Patches patches;
    if (!d.excluded.empty() || !d.excluded_parts.empty()) patches = d.patches();
    t_last_x_error = 0;
    if (patches.rects.empty()) {
        if (d.leaves_out) d.keep_desktop();
        d.about_to_read();
        return {};
    }
    // What the screen shows elsewhere stays the desktop of now (a window closed meanwhile
    // leaves the desktop behind, not its old picture).
    if (d.leaves_out) d.keep_desktop(patches.rects);
    auto canvas = d.compose(d.area, patches.tops, patches.skip, patches.cuts);
    if (!canvas) {
        XFlush(d.dpy);
        return std::unexpected(canvas.error());
    }
    Result<void> read;
    if (d.shm) {
        if (!XShmGetImage(d.dpy, *canvas, d.image, 0, 0, AllPlanes) || t_last_x_error)
            read = fail("XShmGetImage of the composed picture failed (error {})", t_last_x_error);
    } else {
        XImage* img = XGetImage(d.dpy, *canvas, 0, 0, d.area.width, d.area.height, AllPlanes, ZPixmap);
        if (!img) {
            read = fail("XGetImage of the composed picture failed (error {})", t_last_x_error);
        } else {
            d.own.width = d.area.width;
            d.own.height = d.area.height;
            d.own.pixels.resize(static_cast<size_t>(d.area.width) * d.area.height * 4);
            copy_image(img, view_of(d.own), 0, 0);
            XDestroyImage(img);
        }
    }
    XFreePixmap(d.dpy, *canvas);
    XFlush(d.dpy);
    if (!read) return read;
    composed = true;
    return {};
}

}  // namespace

Result<void> ScreenGrabber::grab(BgraFrame& out) {
    auto& d = *impl_;
    d.picture_whole = false;
    const auto w = d.area.width, h = d.area.height;
    bool composed = false;
    if (auto r = grab_area(d, composed); !r) return r;
    if (composed) {
        out.width = w;
        out.height = h;
        out.pixels.resize(static_cast<size_t>(w) * h * 4);
        if (d.shm) {
            copy_image(d.image, view_of(out), 0, 0);
        } else {
            out.pixels = d.own.pixels;
        }
        return {};
    }
    XImage* img = nullptr;
    t_last_x_error = 0;
    if (d.shm) {
        if (!XShmGetImage(d.dpy, d.root, d.image, d.area.x, d.area.y, AllPlanes) || t_last_x_error)
            return fail("XShmGetImage failed (error {})", t_last_x_error);
        img = d.image;
    } else {
        img = XGetImage(d.dpy, d.root, d.area.x, d.area.y, w, h, AllPlanes, ZPixmap);
        if (!img) return fail("XGetImage failed (error {})", t_last_x_error);
    }
    out.width = w;
    out.height = h;
    out.pixels.resize(static_cast<size_t>(w) * h * 4);
    copy_image(img, view_of(out), 0, 0);
    if (!d.shm) XDestroyImage(img);
    return {};
}

Result<BgraView> ScreenGrabber::grab_in_place() {
    auto& d = *impl_;
    d.picture_whole = false;
    if (!d.shm || d.image->bits_per_pixel != 32 || d.image->byte_order != LSBFirst) {
        if (auto r = grab(d.own); !r) return std::unexpected(r.error());
        return view_of(d.own);
    }
    if (d.own.pixels.capacity() != 0) d.own = {};
    bool composed = false;
    if (auto r = grab_area(d, composed); !r) return std::unexpected(r.error());
    t_last_x_error = 0;
    if (!composed && (!XShmGetImage(d.dpy, d.root, d.image, d.area.x, d.area.y, AllPlanes) || t_last_x_error))
        return fail("XShmGetImage failed (error {})", t_last_x_error);
    return BgraView{reinterpret_cast<std::uint8_t*>(d.image->data), d.area.width, d.area.height,
                    static_cast<size_t>(d.image->bytes_per_line)};
}

Result<BgraView> ScreenGrabber::grab_rows_in_place(std::vector<RowBand>& rows) {
    auto& d = *impl_;
    const std::vector<RowBand> all{{0, d.area.height}};
    if (!d.shm || d.image->bits_per_pixel != 32 || d.image->byte_order != LSBFirst) {
        rows = all;
        return grab_in_place();
    }
    if (d.own.pixels.capacity() != 0) d.own = {};
    const BgraView view{reinterpret_cast<std::uint8_t*>(d.image->data), d.area.width, d.area.height,
                        static_cast<size_t>(d.image->bytes_per_line)};
    rows = merge_row_bands(std::move(rows), d.area.height);
    // Nothing changed on the screen: the picture stands and the server is asked nothing,
    // not even where the windows left out lie (showing, moving or hiding one changes
    // the screen too).
    if (d.picture_whole && rows.empty()) return view;
    ScreenGrabber::Impl::Patches patches;
    if (!d.excluded.empty() || !d.excluded_parts.empty()) patches = d.patches();
    const bool composed = !patches.rects.empty();
    std::vector<Window> skip = composed ? patches.skip : std::vector<Window>{};
    std::sort(skip.begin(), skip.end());
    // A picture of another kind (composed or not, other windows or parts left out) is
    // taken whole.
    if (!d.picture_whole || composed != d.picture_composed || skip != d.picture_skip || patches.cuts != d.picture_cuts)
        rows = all;
    d.picture_whole = false;
    if (d.leaves_out) d.keep_desktop(patches.rects);
    if (!composed) d.about_to_read();
    // A band is the image's own rows: the same segment at the band's offset, the same
    // row length (the server pads a row of this width as the image does). Where windows
    // are left out, each band is composed as the whole picture would be (grab_area).
    t_last_x_error = 0;
    for (const RowBand& b : rows) {
        XImage band = *d.image;
        band.height = static_cast<int>(b.bottom - b.top);
        band.data = d.image->data + static_cast<size_t>(b.top) * d.image->bytes_per_line;
        const int top = d.area.y + static_cast<int>(b.top);
        if (!composed) {
            if (!XShmGetImage(d.dpy, d.root, &band, d.area.x, top, AllPlanes) || t_last_x_error)
                return fail("XShmGetImage failed (error {})", t_last_x_error);
            continue;
        }
        auto canvas =
            d.compose(ScreenRect{d.area.x, top, d.area.width, b.bottom - b.top}, patches.tops, patches.skip, patches.cuts);
        if (!canvas) {
            XFlush(d.dpy);
            return std::unexpected(canvas.error());
        }
        const bool read = XShmGetImage(d.dpy, *canvas, &band, 0, 0, AllPlanes) && t_last_x_error == 0;
        XFreePixmap(d.dpy, *canvas);
        if (!read) {
            XFlush(d.dpy);
            return fail("XShmGetImage of the composed picture failed (error {})", t_last_x_error);
        }
    }
    if (composed) XFlush(d.dpy);
    d.picture_whole = true;
    d.picture_composed = composed;
    d.picture_skip = std::move(skip);
    d.picture_cuts = std::move(patches.cuts);
    return view;
}

std::vector<RowBand> merge_row_bands(std::vector<RowBand> bands, std::uint32_t height, std::uint32_t gap, std::size_t most) {
    std::erase_if(bands, [&](RowBand& b) {
        b.bottom = std::min(b.bottom, height);
        return b.top >= b.bottom;
    });
    std::sort(bands.begin(), bands.end(), [](const RowBand& a, const RowBand& b) { return a.top < b.top; });
    std::vector<RowBand> out;
    for (const RowBand& b : bands) {
        if (!out.empty() && static_cast<std::uint64_t>(b.top) <= static_cast<std::uint64_t>(out.back().bottom) + gap)
            out.back().bottom = std::max(out.back().bottom, b.bottom);
        else
            out.push_back(b);
    }
    if (out.size() > most) out = {RowBand{out.front().top, out.back().bottom}};
    return out;
}

bool row_bands_meet(const std::vector<RowBand>& bands, RowBand band) {
    return std::any_of(bands.begin(), bands.end(), [&](const RowBand& b) { return b.top < band.bottom && band.top < b.bottom; });
}

namespace {
std::mutex g_kept_out_mutex;
std::vector<NativeWindow> g_kept_out;
}  // namespace

void keep_out_of_recordings(NativeWindow window, bool out) {
    if (window == 0) return;
    std::lock_guard lk(g_kept_out_mutex);
    auto it = std::find(g_kept_out.begin(), g_kept_out.end(), window);
    if (out && it == g_kept_out.end()) g_kept_out.push_back(window);
    else if (!out && it != g_kept_out.end()) g_kept_out.erase(it);
}

std::vector<NativeWindow> windows_kept_out_of_recordings() {
    std::lock_guard lk(g_kept_out_mutex);
    return g_kept_out;
}

Result<ScreenRect> screen_rect() {
    return with_display([](Display* dpy) -> Result<ScreenRect> {
        if (!dpy) return fail("cannot open the X display");
        int s = DefaultScreen(dpy);
        return ScreenRect{0, 0, static_cast<std::uint32_t>(DisplayWidth(dpy, s)),
                          static_cast<std::uint32_t>(DisplayHeight(dpy, s))};
    });
}

std::vector<ScreenRect> output_rects() {
    return with_display([](Display* dpy) {
        std::vector<ScreenRect> out;
        if (!dpy) return out;
        int s = DefaultScreen(dpy);
        int ev = 0, err = 0;
        if (XRRQueryExtension(dpy, &ev, &err)) {
            int n = 0;
            XRRMonitorInfo* mons = XRRGetMonitors(dpy, RootWindow(dpy, s), True, &n);
            if (mons) {
                for (int i = 0; i < n; ++i) {
                    ScreenRect r{mons[i].x, mons[i].y, static_cast<std::uint32_t>(mons[i].width),
                                 static_cast<std::uint32_t>(mons[i].height)};
                    if (mons[i].primary) out.insert(out.begin(), r);
                    else out.push_back(r);
                }
                XRRFreeMonitors(mons);
            }
        }
        if (out.empty())
            out.push_back(ScreenRect{0, 0, static_cast<std::uint32_t>(DisplayWidth(dpy, s)),
                                     static_cast<std::uint32_t>(DisplayHeight(dpy, s))});
        return out;
    });
}

ScreenRect primary_output_rect() {
    auto outs = output_rects();
    if (outs.empty()) return {};
    for (const auto& r : outs)
        if (r.x <= 0 && r.y <= 0 && r.x + static_cast<long>(r.width) > 0 && r.y + static_cast<long>(r.height) > 0)
            return r;
    return outs.front();
}

std::optional<std::pair<int, int>> pointer_position() {
    return with_display([](Display* dpy) -> std::optional<std::pair<int, int>> {
        if (!dpy) return std::nullopt;
        Window root_ret = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask))
            return std::nullopt;
        return std::make_pair(rx, ry);
    });
}

bool left_button_down() {
    return with_display([](Display* dpy) -> bool {
        if (!dpy) return false;
        Window root_ret = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child, &rx, &ry, &wx, &wy, &mask)) return false;
        return (mask & Button1Mask) != 0;
    });
}

std::optional<PointerImage> pointer_image() {
    return with_display([](Display* dpy) -> std::optional<PointerImage> {
        if (!dpy) return std::nullopt;
        int ev = 0, err = 0;
        if (!XFixesQueryExtension(dpy, &ev, &err)) return std::nullopt;
        XFixesCursorImage* ci = XFixesGetCursorImage(dpy);
        if (!ci) return std::nullopt;
        PointerImage p;
        p.x = ci->x;
        p.y = ci->y;
        p.hot_x = ci->xhot;
        p.hot_y = ci->yhot;
        p.width = ci->width;
        p.height = ci->height;
        p.serial = ci->cursor_serial;
        if (ci->name) p.name = ci->name;
        p.bgra_premultiplied.resize(static_cast<size_t>(p.width) * p.height * 4);
        for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) {
            // XFixes hands out one "unsigned long" per pixel holding 32-bit ARGB.
            auto v = static_cast<std::uint32_t>(ci->pixels[i]);
            p.bgra_premultiplied[i * 4 + 0] = static_cast<std::uint8_t>(v & 0xff);
            p.bgra_premultiplied[i * 4 + 1] = static_cast<std::uint8_t>((v >> 8) & 0xff);
            p.bgra_premultiplied[i * 4 + 2] = static_cast<std::uint8_t>((v >> 16) & 0xff);
            p.bgra_premultiplied[i * 4 + 3] = static_cast<std::uint8_t>((v >> 24) & 0xff);
        }
        XFree(ci);
        return p;
    });
}

namespace {

std::optional<unsigned long> read_cardinal(Display* dpy, Window w, const char* prop, Atom type) {
    Atom a = XInternAtom(dpy, prop, True);
    if (a == None) return std::nullopt;
    Atom actual = 0;
    int fmt = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    t_last_x_error = 0;
    if (XGetWindowProperty(dpy, w, a, 0, 1, False, type, &actual, &fmt, &n, &after, &data) != Success ||
        t_last_x_error || !data) {
        if (data) XFree(data);
        return std::nullopt;
    }
    std::optional<unsigned long> v;
    if (n >= 1 && fmt == 32) v = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return v;
}

}  // namespace

std::optional<ScreenRect> window_frame(NativeWindow window) {
    if (window == 0) return std::nullopt;
    return with_display([window](Display* dpy) -> std::optional<ScreenRect> {
        if (!dpy) return std::nullopt;
        t_last_x_error = 0;
        XWindowAttributes at{};
        if (!XGetWindowAttributes(dpy, window, &at) || t_last_x_error) return std::nullopt;
        int rx = 0, ry = 0;
        Window child = 0;
        if (!XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child) || t_last_x_error)
            return std::nullopt;
        return ScreenRect{rx - at.border_width, ry - at.border_width,
                          static_cast<std::uint32_t>(at.width + 2 * at.border_width),
                          static_cast<std::uint32_t>(at.height + 2 * at.border_width)};
    });
}

std::uint32_t window_process(NativeWindow window) {
    if (window == 0) return 0;
    return with_display([window](Display* dpy) -> std::uint32_t {
        if (!dpy) return 0;
        auto v = read_cardinal(dpy, window, "_NET_WM_PID", XA_CARDINAL);
        return v ? static_cast<std::uint32_t>(*v) : 0;
    });
}

NativeWindow foreground_window() {
    return with_display([](Display* dpy) -> NativeWindow {
        if (!dpy) return 0;
        auto v = read_cardinal(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return v ? static_cast<NativeWindow>(*v) : 0;
    });
}

std::string window_title(NativeWindow window) {
    if (window == 0) return {};
    return with_display([window](Display* dpy) -> std::string {
        if (!dpy) return {};
        t_last_x_error = 0;
        std::string out;
        const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
        Atom actual = 0;
        int fmt = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 4096, False, utf8, &actual,
                               &fmt, &n, &after, &data) == Success &&
            data && fmt == 8 && !t_last_x_error)
            out.assign(reinterpret_cast<const char*>(data), n);
        if (data) XFree(data);
        if (out.empty()) {
            // Many programs set only WM_NAME, in Latin-1 or the compound-text encoding.
            XTextProperty prop{};
            if (XGetWMName(dpy, window, &prop) && prop.value && !t_last_x_error) {
                char** list = nullptr;
                int count = 0;
                if (Xutf8TextPropertyToTextList(dpy, &prop, &list, &count) >= Success && list) {
                    if (count > 0 && list[0]) out = list[0];
                    XFreeStringList(list);
                }
                XFree(prop.value);
            }
        }
        return out;
    });
}

std::optional<int> configured_pointer_size() {
    if (const char* env = std::getenv("XCURSOR_SIZE"); env && *env) {
        int v = std::atoi(env);
        if (v > 0) return v;
    }
    return with_display([](Display* dpy) -> std::optional<int> {
        if (!dpy) return std::nullopt;
        const char* v = XGetDefault(dpy, "Xcursor", "size");
        if (v && std::atoi(v) > 0) return std::atoi(v);
        return std::nullopt;
    });
}

}  // namespace velkaro::platform
