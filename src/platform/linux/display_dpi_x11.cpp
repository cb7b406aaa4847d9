// Desktop DPI from the X server: Xft.dpi, else the XRandR physical size, else 96.
#include "platform/display_dpi.h"

// Before the X headers: their macros (None, Status, ...) clash with ordinary names.
#include "util/log.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace velkaro::platform {
namespace {

auto logger() { return log_for("platform"); }

// Xrm keeps one process-wide quark table: its users here take turns.
std::mutex& xrm_mutex() {
    static std::mutex m;
    return m;
}

bool usable(double dpi) { return std::isfinite(dpi) && dpi >= 1.0 && dpi <= 100000.0; }

std::optional<double> parse_number(const char* text) {
    if (text == nullptr) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text) return std::nullopt;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0') return std::nullopt;
    return v;
}

// DPI of a width in pixels shown over `mm` millimetres.
std::optional<double> dpi_of(unsigned long pixels, unsigned long mm) {
    if (pixels == 0 || mm == 0) return std::nullopt;
    const double dpi = static_cast<double>(pixels) * 25.4 / static_cast<double>(mm);
    return usable(dpi) ? std::optional<double>(dpi) : std::nullopt;
}

// The primary output first, then every connected output with a CRTC, the first with a
// physical width.
std::optional<double> xrandr_output_dpi(Display* dpy, Window root) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root);
    if (res == nullptr) return std::nullopt;
    std::optional<double> found;
    const RROutput primary = XRRGetOutputPrimary(dpy, root);
    auto try_output = [&](RROutput id) {
        XRROutputInfo* o = XRRGetOutputInfo(dpy, res, id);
        if (o == nullptr) return;
        if (o->connection == RR_Connected && o->crtc != 0 && o->mm_width > 0) {
            if (XRRCrtcInfo* c = XRRGetCrtcInfo(dpy, res, o->crtc)) {
                found = dpi_of(c->width, o->mm_width);
                XRRFreeCrtcInfo(c);
            }
        }
        XRRFreeOutputInfo(o);
    };
    if (primary != 0) try_output(primary);
    for (int i = 0; !found && i < res->noutput; ++i)
        if (res->outputs[i] != primary) try_output(res->outputs[i]);
    XRRFreeScreenResources(res);
    return found;
}

std::uint32_t rounded(double dpi) { return static_cast<std::uint32_t>(std::lround(dpi)); }

// A monitor's pixel density is no scaling choice: a 24-inch 1080p screen has 92 dpi and
// a 27-inch 1440p one 109, both shown at 100 %. The density is taken down to the 25 %
// scaling step below it (multiples of 24 dpi), never under 96. Sizes come in whole
// millimetres, so a density within 1.2 dpi under a step counts as that step.
std::uint32_t scaling_step(double density) {
    const auto steps = static_cast<std::uint32_t>(std::floor(density / 24.0 + 0.05));
    return std::max<std::uint32_t>(96, steps * 24);
}

}  // namespace

std::optional<double> xft_dpi_from_resources(std::string_view resources) {
    std::lock_guard lock(xrm_mutex());
    XrmInitialize();
    const std::string text(resources);
    XrmDatabase db = XrmGetStringDatabase(text.c_str());
    if (db == nullptr) return std::nullopt;
    char* type = nullptr;
    XrmValue value{};
    std::optional<double> dpi;
    if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
        // The value is the text up to the end of its line.
        const std::string v(value.addr, value.size > 0 ? value.size - 1 : 0);
        dpi = parse_number(v.c_str());
        if (dpi && !usable(*dpi)) dpi.reset();
    }
    XrmDestroyDatabase(db);
    return dpi;
}

DisplayDpi system_dpi(std::string_view display_name) {
    const std::string name(display_name);
    Display* dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (dpy == nullptr) {
        logger()->info("[Display] No X display to read the DPI from; using 96");
        return {};
    }
    DisplayDpi out;
    if (const char* rm = XResourceManagerString(dpy)) {
        if (auto dpi = xft_dpi_from_resources(rm)) {
            out = {rounded(*dpi), "Xft.dpi"};
        }
    }
    if (out.source == "default") {
        int ev = 0, err = 0;
        const int screen = DefaultScreen(dpy);
        const Window root = RootWindow(dpy, screen);
        std::optional<double> dpi;
        if (XRRQueryExtension(dpy, &ev, &err)) {
            dpi = xrandr_output_dpi(dpy, root);
            if (dpi) out = {scaling_step(*dpi), "xrandr-output"};
        }
        if (!dpi) {
            // The screen's size as XRandR last set it (the core screen record).
            dpi = dpi_of(static_cast<unsigned long>(DisplayWidth(dpy, screen)),
                         static_cast<unsigned long>(std::max(0, DisplayWidthMM(dpy, screen))));
            if (dpi) out = {scaling_step(*dpi), "xrandr-screen"};
        }
    }
    XCloseDisplay(dpy);
    logger()->info("[Display] System DPI {} ({})", out.dpi, out.source);
    return out;
}

}  // namespace velkaro::platform
