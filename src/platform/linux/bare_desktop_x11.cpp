#include "platform/linux/bare_desktop_x11.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <map>

namespace velkaro::platform::detail {

bool compositor_draws(Display* dpy) {
    char name[32];
    std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(dpy));
    return XGetSelectionOwner(dpy, XInternAtom(dpy, name, False)) != None;
}

namespace {

// What a window shows at a point of its own: asked of the server once per window, and
// only of the windows over a point that nothing opaque covers.
struct Cover {
    const TopLevelWindow* t = nullptr;
    bool known = false;
    std::vector<XRectangle> shape;  // its bounding shape in its own coordinates; empty: unshaped
    bool shaped = false;
    XRenderPictFormat* format = nullptr;  // with alpha: a see-through window
    Pixmap pixels = None;

    void learn(Display* dpy) {
        known = true;
        int bounding = 0, clip = 0;
        int bx = 0, by = 0, cx = 0, cy = 0;
        unsigned bw = 0, bh = 0, cw = 0, ch = 0;
        if (XShapeQueryExtents(dpy, t->win, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch) && bounding) {
            int n = 0, ordering = 0;
            if (XRectangle* r = XShapeGetRectangles(dpy, t->win, ShapeBounding, &n, &ordering)) {
                shape.assign(r, r + n);
                XFree(r);
            }
            shaped = true;
        }
        XRenderPictFormat* f = t->visual ? XRenderFindVisualFormat(dpy, t->visual) : nullptr;
        if (f && f->type == PictTypeDirect && f->direct.alphaMask != 0) {
            format = f;
            pixels = XCompositeNameWindowPixmap(dpy, t->win);
        }
    }

    // Whether the window leaves the point (its own coordinates) to what lies under it.
    bool clear_at(Display* dpy, int x, int y) {
        if (!known) learn(dpy);
        if (shaped) {
            bool inside = false;
            for (const XRectangle& r : shape)
                inside = inside || (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height);
            if (!inside) return true;
        }
        if (!format || pixels == None) return false;
        XImage* img = XGetImage(dpy, pixels, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return false;
        const unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return ((p >> format->direct.alpha) & static_cast<unsigned long>(format->direct.alphaMask)) == 0;
    }
};

}  // namespace

std::optional<unsigned long> bare_desktop_pixel(Display* dpy, Window root, const ScreenRect& area,
                                                const std::vector<TopLevelWindow>& tops) {
    std::vector<Cover> covers(tops.size());
    for (std::size_t i = 0; i < tops.size(); ++i) covers[i].t = &tops[i];
    // A grid over the area, a few bare points of it enough: the compositor paints the
    // desktop of one colour where it has no picture of it (a picture is the root's
    // _XROOTPMAP_ID, which the grabs take first).
    constexpr int kCols = 16, kRows = 12, kEnough = 7;
    std::map<unsigned long, int> seen;
    int found = 0;
    for (int j = 0; j < kRows && found < kEnough; ++j)
        for (int i = 0; i < kCols && found < kEnough; ++i) {
            const long x = area.x + (2L * i + 1) * area.width / (2 * kCols);
            const long y = area.y + (2L * j + 1) * area.height / (2 * kRows);
            bool bare = true;
            for (auto it = covers.rbegin(); it != covers.rend() && bare; ++it) {
                const TopLevelWindow& t = *it->t;
                if (x < t.x || y < t.y || x >= t.x + t.w || y >= t.y + t.h) continue;
                bare = it->clear_at(dpy, static_cast<int>(x - t.x), static_cast<int>(y - t.y));
            }
            if (!bare) continue;
            if (XImage* img = XGetImage(dpy, root, static_cast<int>(x), static_cast<int>(y), 1, 1, AllPlanes, ZPixmap)) {
                ++seen[XGetPixel(img, 0, 0)];
                ++found;
                XDestroyImage(img);
            }
        }
    for (const Cover& c : covers)
        if (c.pixels != None) XFreePixmap(dpy, c.pixels);
    if (seen.empty()) return std::nullopt;
    auto most = seen.begin();
    for (auto it = seen.begin(); it != seen.end(); ++it)
        if (it->second > most->second) most = it;
    return most->first;
}

}  // namespace velkaro::platform::detail
