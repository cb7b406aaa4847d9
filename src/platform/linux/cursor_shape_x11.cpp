// The current cursor's name from XFixes, mapped to the program's cursor kinds.
#include "platform/cursor_shape.h"
#include "platform/display_loss.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <array>
#include <mutex>
#include <utility>

namespace velkaro::platform {

const char* cursor_kind_from_x_name(std::string_view name) {
    // X cursor-font names, freedesktop cursor-spec names and CSS names.
    static constexpr std::array<std::pair<std::string_view, const char*>, 48> table{{
        {"hand", "link"}, {"hand1", "link"}, {"hand2", "link"}, {"pointer", "link"},
        {"pointing_hand", "link"}, {"link", "link"},
        {"xterm", "text"}, {"text", "text"}, {"ibeam", "text"}, {"vertical-text", "text"},
        {"watch", "busy"}, {"wait", "busy"}, {"progress", "busy"}, {"left_ptr_watch", "busy"},
        {"half-busy", "busy"},
        {"sb_h_double_arrow", "size_we"}, {"ew-resize", "size_we"}, {"col-resize", "size_we"},
        {"h_double_arrow", "size_we"}, {"size_hor", "size_we"},
        {"sb_v_double_arrow", "size_ns"}, {"ns-resize", "size_ns"}, {"row-resize", "size_ns"},
        {"v_double_arrow", "size_ns"}, {"size_ver", "size_ns"},
        {"nwse-resize", "size_nwse"}, {"bd_double_arrow", "size_nwse"}, {"size_fdiag", "size_nwse"},
        {"top_left_corner", "size_nwse"}, {"bottom_right_corner", "size_nwse"},
        {"nesw-resize", "size_nesw"}, {"fd_double_arrow", "size_nesw"}, {"size_bdiag", "size_nesw"},
        {"top_right_corner", "size_nesw"}, {"bottom_left_corner", "size_nesw"},
        {"fleur", "move"}, {"move", "move"}, {"all-scroll", "move"}, {"size_all", "move"},
        {"crosshair", "cross"}, {"cross", "cross"}, {"tcross", "cross"},
        {"question_arrow", "help"}, {"help", "help"}, {"whats_this", "help"},
        {"not-allowed", "no"}, {"no-drop", "no"}, {"forbidden", "no"},
    }};
    for (const auto& [x, kind] : table)
        if (x == name) return kind;
    return "default";
}

namespace {

std::mutex& display_mutex() {
    static std::mutex m;
    return m;
}

Display* cursor_display() {
    static Display* dpy = nullptr;
    static bool tried = false;
    if (!dpy && !tried) {
        tried = true;
        dpy = XOpenDisplay(nullptr);
        platform::survive_display_loss(dpy);  // calls fail after a loss, the thread goes on
        int ev = 0, err = 0;
        if (dpy && !XFixesQueryExtension(dpy, &ev, &err)) {
            platform::close_display(dpy);
            dpy = nullptr;
        }
    }
    return dpy;
}

}  // namespace

std::optional<std::string> current_cursor_x_name() {
    std::lock_guard lock(display_mutex());
    Display* dpy = cursor_display();
    if (!dpy) return std::nullopt;
    XFixesCursorImage* image = XFixesGetCursorImage(dpy);
    if (!image) return std::nullopt;
    std::string name = image->name ? image->name : "";
    XFree(image);
    return name;
}

const char* current_cursor_kind_name() {
    auto name = current_cursor_x_name();
    return name ? cursor_kind_from_x_name(*name) : "default";
}

}  // namespace velkaro::platform
