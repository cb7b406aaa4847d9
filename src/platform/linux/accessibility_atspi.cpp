// The accessibility seam on AT-SPI: the element under a point and the focused field, asked
// from one thread at a time.
#include "platform/accessibility.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "util/log.h"

#include <atspi/atspi.h>

namespace velkaro::platform {
namespace {

auto logger() { return log_for("input"); }

constexpr std::size_t kMaxTextBytes = 4096;
constexpr int kMaxVisited = 4000;

// Owns one reference.
struct Ref {
    AtspiAccessible* p = nullptr;
    explicit Ref(AtspiAccessible* a = nullptr) : p(a) {}
    Ref(Ref&& o) noexcept : p(o.p) { o.p = nullptr; }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            reset();
            p = o.p;
            o.p = nullptr;
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    ~Ref() { reset(); }
    void reset() {
        if (p != nullptr) g_object_unref(p);
        p = nullptr;
    }
    explicit operator bool() const { return p != nullptr; }
};

std::string take_string(gchar* s) {
    std::string out = s != nullptr ? s : "";
    g_free(s);
    return out;
}

// The library's object cache is not made for use from several threads at once; the
// click-target worker and the broadcast feed both ask.
std::mutex g_atspi_mutex;

bool init_once() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        if (!accessibility_available()) return;
        const int rc = atspi_init();
        ready = rc == 0 || rc == 1;
        if (ready) atspi_set_timeout(800, 2000);
        logger()->info("[A11y] AT-SPI {}", ready ? "ready" : "could not start");
    });
    return ready;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(a);
    if (set == nullptr) return false;
    const bool has = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return has;
}

std::optional<std::array<int, 4>> extents(AtspiAccessible* a) {
    AtspiComponent* c = atspi_accessible_get_component_iface(a);
    if (c == nullptr) return std::nullopt;
    GError* error = nullptr;
    AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(c);
    g_clear_error(&error);
    if (r == nullptr) return std::nullopt;
    std::array<int, 4> out{r->x, r->y, r->width, r->height};
    g_free(r);
    return out;
}

AccessibleElement describe(AtspiAccessible* a, AtspiAccessible* window, AtspiAccessible* app, bool want_text) {
    AccessibleElement e;
    GError* error = nullptr;
    e.name = take_string(atspi_accessible_get_name(a, &error));
    g_clear_error(&error);
    e.role = take_string(atspi_accessible_get_role_name(a, &error));
    g_clear_error(&error);
    const AtspiRole role = atspi_accessible_get_role(a, &error);
    g_clear_error(&error);
    e.password = role == ATSPI_ROLE_PASSWORD_TEXT;
    if (auto b = extents(a)) e.bounds = *b;
    if (window != nullptr) {
        e.window = take_string(atspi_accessible_get_name(window, &error));
        g_clear_error(&error);
    }
    if (app != nullptr) {
        e.app = take_string(atspi_accessible_get_name(app, &error));
        g_clear_error(&error);
    }
    e.pid = static_cast<int>(atspi_accessible_get_process_id(a, &error));
    g_clear_error(&error);
    if (want_text && !e.password) {
        if (AtspiText* text = atspi_accessible_get_text_iface(a)) {
            gchar* s = atspi_text_get_text(text, 0, static_cast<gint>(kMaxTextBytes), &error);
            g_clear_error(&error);
            g_object_unref(text);
            if (s != nullptr) e.text = take_string(s);
        }
    }
    return e;
}

// Calls fn(app, window) for every showing top-level window; stops when fn returns true.
template <typename F>
bool each_window(F&& fn) {
    Ref desktop(atspi_get_desktop(0));
    if (!desktop) return false;
    GError* error = nullptr;
    const gint apps = atspi_accessible_get_child_count(desktop.p, &error);
    g_clear_error(&error);
    for (gint i = 0; i < apps; ++i) {
        Ref app(atspi_accessible_get_child_at_index(desktop.p, i, &error));
        g_clear_error(&error);
        if (!app) continue;
        const gint windows = atspi_accessible_get_child_count(app.p, &error);
        g_clear_error(&error);
        for (gint j = 0; j < windows; ++j) {
            Ref window(atspi_accessible_get_child_at_index(app.p, j, &error));
            g_clear_error(&error);
            if (!window || !has_state(window.p, ATSPI_STATE_SHOWING)) continue;
            if (fn(app.p, window.p)) return true;
        }
    }
    return false;
}

}  // namespace

bool accessibility_available() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return (bus != nullptr && *bus != '\0') || std::getenv("AT_SPI_BUS_ADDRESS") != nullptr;
}

std::optional<AccessibleElement> accessible_element_at(int x, int y) {
    if (!init_once()) return std::nullopt;
    std::lock_guard lock(g_atspi_mutex);
    std::optional<AccessibleElement> found;
    each_window([&](AtspiAccessible* app, AtspiAccessible* window) {
        AtspiComponent* c = atspi_accessible_get_component_iface(window);
        if (c == nullptr) return false;
        GError* error = nullptr;
        const bool inside = atspi_component_contains(c, x, y, ATSPI_COORD_TYPE_SCREEN, &error);
        g_clear_error(&error);
        g_object_unref(c);
        if (!inside) return false;
        Ref current(ATSPI_ACCESSIBLE(g_object_ref(window)));
        for (int depth = 0; depth < 64; ++depth) {
            AtspiComponent* comp = atspi_accessible_get_component_iface(current.p);
            if (comp == nullptr) break;
            Ref child(atspi_component_get_accessible_at_point(comp, x, y, ATSPI_COORD_TYPE_SCREEN, &error));
            g_clear_error(&error);
            g_object_unref(comp);
            if (!child || child.p == current.p) break;
            current = std::move(child);
        }
        found = describe(current.p, window, app, true);
        return true;
    });
    return found;
}

namespace {

// Calls fn(node, window, app) for the focused element of the active window, under the
// library lock; false when there is none.
template <typename F>
bool with_focused(F&& fn) {
    std::lock_guard lock(g_atspi_mutex);
    return each_window([&](AtspiAccessible* app, AtspiAccessible* window) {
        if (!has_state(window, ATSPI_STATE_ACTIVE)) return false;
        std::deque<Ref> queue;
        queue.emplace_back(ATSPI_ACCESSIBLE(g_object_ref(window)));
        int visited = 0;
        GError* error = nullptr;
        while (!queue.empty() && visited++ < kMaxVisited) {
            Ref node = std::move(queue.front());
            queue.pop_front();
            if (has_state(node.p, ATSPI_STATE_FOCUSED)) {
                fn(node.p, window, app);
                return true;
            }
            const gint n = atspi_accessible_get_child_count(node.p, &error);
            g_clear_error(&error);
            for (gint i = 0; i < n && i < 512; ++i) {
                Ref child(atspi_accessible_get_child_at_index(node.p, i, &error));
                g_clear_error(&error);
                if (child) queue.push_back(std::move(child));
            }
        }
        return false;
    });
}

std::optional<std::array<int, 4>> character_box(AtspiText* text, gint offset) {
    GError* error = nullptr;
    AtspiRect* r = atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, &error);
    g_clear_error(&error);
    if (r == nullptr) return std::nullopt;
    std::array<int, 4> out{r->x, r->y, r->width, r->height};
    g_free(r);
    if (out[3] <= 0) return std::nullopt;
    return out;
}

}  // namespace

std::optional<AccessibleElement> focused_accessible_element(bool want_text) {
    if (!init_once()) return std::nullopt;
    std::optional<AccessibleElement> found;
    with_focused([&](AtspiAccessible* node, AtspiAccessible* window, AtspiAccessible* app) {
        found = describe(node, window, app, want_text);
    });
    return found;
}

std::optional<TextCaret> focused_text_caret() {
    if (!init_once()) return std::nullopt;
    std::optional<TextCaret> found;
    with_focused([&](AtspiAccessible* node, AtspiAccessible*, AtspiAccessible*) {
        AtspiText* text = atspi_accessible_get_text_iface(node);
        if (text == nullptr) return;
        GError* error = nullptr;
        const gint offset = atspi_text_get_caret_offset(text, &error);
        g_clear_error(&error);
        const gint count = atspi_text_get_character_count(text, &error);
        g_clear_error(&error);
        std::optional<std::array<int, 4>> caret;
        if (offset >= 0) {
            // The caret stands at the left edge of the character after it; at the end of
            // the text, at the right edge of the last one.
            if (offset < count) {
                if (auto c = character_box(text, offset)) caret = std::array<int, 4>{(*c)[0], (*c)[1], 1, (*c)[3]};
            }
            if (!caret && offset > 0) {
                if (auto c = character_box(text, offset - 1))
                    caret = std::array<int, 4>{(*c)[0] + std::max((*c)[2], 0), (*c)[1], 1, (*c)[3]};
            }
        }
        g_object_unref(text);
        if (!caret) return;
        TextCaret t;
        t.caret = *caret;
        t.field = extents(node).value_or(*caret);
        found = t;
    });
    return found;
}

namespace {

AtspiAccessible* raw(const std::shared_ptr<void>& p) { return static_cast<AtspiAccessible*>(p.get()); }

std::shared_ptr<void> share(AtspiAccessible* a) {
    return std::shared_ptr<void>(a, [](void* p) {
        if (p != nullptr) g_object_unref(p);
    });
}

}  // namespace

AccessibleNode::Kind AccessibleNode::kind() const {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(raw(element_), &error);
    g_clear_error(&error);
    switch (role) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
            return Kind::Entry;
        case ATSPI_ROLE_TEXT:  // a text field of toolkits that give fields this role
            return has_state(raw(element_), ATSPI_STATE_EDITABLE) ? Kind::Entry : Kind::Other;
        case ATSPI_ROLE_DOCUMENT_FRAME:
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_DOCUMENT_EMAIL:
        case ATSPI_ROLE_DOCUMENT_PRESENTATION:
        case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
            return Kind::Document;
        default:
            return Kind::Other;
    }
}

std::optional<std::string> AccessibleNode::text() const {
    AtspiAccessible* a = raw(element_);
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(a, &error);
    g_clear_error(&error);
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
    AtspiText* text = atspi_accessible_get_text_iface(a);
    if (text == nullptr) return std::nullopt;
    gchar* s = atspi_text_get_text(text, 0, static_cast<gint>(kMaxTextBytes), &error);
    g_clear_error(&error);
    g_object_unref(text);
    if (s == nullptr) return std::nullopt;
    return take_string(s);
}

std::string AccessibleNode::id() const {
    GError* error = nullptr;
    std::string out = take_string(atspi_accessible_get_accessible_id(raw(element_), &error));
    g_clear_error(&error);
    return out;
}

std::string AccessibleNode::name() const {
    GError* error = nullptr;
    std::string out = take_string(atspi_accessible_get_name(raw(element_), &error));
    g_clear_error(&error);
    return out;
}

std::vector<AccessibleNode> AccessibleNode::children() const {
    std::vector<AccessibleNode> out;
    GError* error = nullptr;
    const gint n = atspi_accessible_get_child_count(raw(element_), &error);
    g_clear_error(&error);
    for (gint i = 0; i < n && i < 512; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(raw(element_), i, &error);
        g_clear_error(&error);
        if (child != nullptr) out.emplace_back(share(child));
    }
    return out;
}

bool visit_window_tree(int pid, std::string_view window, const std::function<void(const AccessibleNode&)>& fn) {
    if (pid <= 0 || !init_once()) return false;
    std::lock_guard lock(g_atspi_mutex);
    std::shared_ptr<void> named, active;
    each_window([&](AtspiAccessible*, AtspiAccessible* w) {
        GError* error = nullptr;
        const auto owner = static_cast<int>(atspi_accessible_get_process_id(w, &error));
        g_clear_error(&error);
        if (owner != pid) return false;
        const std::string name = take_string(atspi_accessible_get_name(w, &error));
        g_clear_error(&error);
        if (name == window) {
            named = share(ATSPI_ACCESSIBLE(g_object_ref(w)));
            return true;
        }
        if (!active && has_state(w, ATSPI_STATE_ACTIVE)) active = share(ATSPI_ACCESSIBLE(g_object_ref(w)));
        return false;
    });
    std::shared_ptr<void> root = named ? named : active;
    if (!root) return false;
    fn(AccessibleNode(std::move(root)));
    return true;
}

}  // namespace velkaro::platform
