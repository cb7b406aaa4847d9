// The accessibility seam on AT-SPI: the element under a point and the focused field, asked
// of the accessibility bus over a connection of this seam's own (GDBus, safe from any
// thread). The AT-SPI client library is not used: in this process the toolkit's own
// accessibility bridge drives that library's single connection from the UI thread, and
// calls made through it from other threads at the same time crash the program.
#include "platform/accessibility.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "util/log.h"

#include <gio/gio.h>
#include <glib.h>

#include <atspi/atspi-constants.h>

namespace velkaro::platform {
namespace {

auto logger() { return log_for("input"); }

constexpr std::size_t kMaxTextBytes = 4096;
constexpr int kMaxVisited = 4000;
constexpr int kCallTimeoutMs = 800;
constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kNullPath = "/org/a11y/atspi/null";

// One accessible object: the application's bus name and the object's path.
struct Obj {
    std::string bus;
    std::string path;
    explicit operator bool() const { return !bus.empty() && !path.empty() && path != kNullPath; }
    bool operator==(const Obj&) const = default;
};

// Owns one reference of a GVariant.
struct Var {
    GVariant* v = nullptr;
    explicit Var(GVariant* p = nullptr) : v(p) {}
    Var(Var&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
    Var& operator=(Var&& o) noexcept {
        std::swap(v, o.v);
        return *this;
    }
    Var(const Var&) = delete;
    ~Var() {
        if (v != nullptr) g_variant_unref(v);
    }
    explicit operator bool() const { return v != nullptr; }
};

// The bus's address: AT_SPI_BUS_ADDRESS, else as the session bus's launcher tells it.
std::optional<std::string> bus_address() {
    if (const char* a = std::getenv("AT_SPI_BUS_ADDRESS"); a != nullptr && *a != '\0') return std::string(a);
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (session == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    Var reply(g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                          G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
    g_object_unref(session);
    g_clear_error(&error);
    if (!reply) return std::nullopt;
    const gchar* address = nullptr;
    g_variant_get(reply.v, "(&s)", &address);
    return address != nullptr && *address != '\0' ? std::optional<std::string>(address) : std::nullopt;
}

// The connection to the accessibility bus, made at the first question and again after the
// bus went away; nothing while no bus answers.
std::mutex g_connection_mutex;
GDBusConnection* g_connection = nullptr;

GDBusConnection* connection() {
    std::lock_guard lock(g_connection_mutex);
    if (g_connection != nullptr && g_dbus_connection_is_closed(g_connection)) {
        g_object_unref(g_connection);
        g_connection = nullptr;
    }
    if (g_connection != nullptr) return static_cast<GDBusConnection*>(g_object_ref(g_connection));
    const auto address = bus_address();
    if (!address) return nullptr;
    GError* error = nullptr;
    g_connection = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (g_connection == nullptr) {
        logger()->info("[A11y] the accessibility bus does not answer: {}", error != nullptr ? error->message : "");
        g_clear_error(&error);
        return nullptr;
    }
    logger()->info("[A11y] AT-SPI ready");
    return static_cast<GDBusConnection*>(g_object_ref(g_connection));
}

// The connection of one question (a walk of the tree asks many over it).
class Bus {
public:
    Bus() : c_(connection()) {}
    ~Bus() {
        if (c_ != nullptr) g_object_unref(c_);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    explicit operator bool() const { return c_ != nullptr; }

    // A method of `o`'s interface `iface`; nothing on an error or time-out.
    Var call(const Obj& o, const char* iface, const char* method, GVariant* args = nullptr) const {
        if (c_ == nullptr || !o) {
            if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
            return Var();
        }
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_sync(c_, o.bus.c_str(), o.path.c_str(), iface, method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
        g_clear_error(&error);
        return Var(r);
    }
    // A property of `o`'s interface `iface`, unwrapped.
    Var property(const Obj& o, const char* iface, const char* name) const {
        Var r = call(o, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
        if (!r || !g_variant_is_of_type(r.v, G_VARIANT_TYPE("(v)"))) return Var();
        GVariant* inner = nullptr;
        g_variant_get(r.v, "(v)", &inner);
        return Var(inner);
    }

    std::string name(const Obj& o) const { return text_of(property(o, kAccessible, "Name")); }
    std::string role_name(const Obj& o) const { return text_of(call(o, kAccessible, "GetRoleName")); }
    std::string accessible_id(const Obj& o) const { return text_of(property(o, kAccessible, "AccessibleId")); }
    AtspiRole role(const Obj& o) const {
        Var r = call(o, kAccessible, "GetRole");
        if (!r || !g_variant_is_of_type(r.v, G_VARIANT_TYPE("(u)"))) return ATSPI_ROLE_INVALID;
        guint32 role = 0;
        g_variant_get(r.v, "(u)", &role);
        return static_cast<AtspiRole>(role);
    }
    bool has_state(const Obj& o, AtspiStateType state) const {
        Var r = call(o, kAccessible, "GetState");
        if (!r || !g_variant_is_of_type(r.v, G_VARIANT_TYPE("(au)"))) return false;
        GVariant* bits = g_variant_get_child_value(r.v, 0);
        gsize n = 0;
        const auto* words = static_cast<const guint32*>(g_variant_get_fixed_array(bits, &n, sizeof(guint32)));
        const auto s = static_cast<unsigned>(state);
        const bool has = s / 32 < n && ((words[s / 32] >> (s % 32)) & 1u) != 0;
        g_variant_unref(bits);
        return has;
    }
    // At most 512. One by one where the whole list is refused (too many to send at once)
    // or comes empty: the toolkit's bridge lists no child of an element that embeds
    // another process's tree (a web view's page), yet counts and gives it by its index.
    std::vector<Obj> children(const Obj& o) const {
        std::vector<Obj> out;
        Var r = call(o, kAccessible, "GetChildren");
        if (r && g_variant_is_of_type(r.v, G_VARIANT_TYPE("(a(so))"))) {
            GVariant* list = g_variant_get_child_value(r.v, 0);
            objects_in(list, out);
            g_variant_unref(list);
            if (!out.empty()) return out;
        }
        const int n = int_of(property(o, kAccessible, "ChildCount")).value_or(0);
        for (int i = 0; i < n && i < 512; ++i)
            if (Obj c = single_object(call(o, kAccessible, "GetChildAtIndex", g_variant_new("(i)", i)))) out.push_back(std::move(c));
        return out;
    }
    int pid(const Obj& o) const {
        if (c_ == nullptr || o.bus.empty()) return 0;
        GError* error = nullptr;
        Var r(g_dbus_connection_call_sync(c_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "GetConnectionUnixProcessID", g_variant_new("(s)", o.bus.c_str()),
                                          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error));
        g_clear_error(&error);
        if (!r) return 0;
        guint32 pid = 0;
        g_variant_get(r.v, "(u)", &pid);
        return static_cast<int>(pid);
    }
    // The screen box of a component: x, y, width, height.
    std::optional<std::array<int, 4>> extents(const Obj& o) const {
        return four_ints(call(o, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN)));
    }

    static Obj object_of(GVariant* so) {
        const gchar* bus = nullptr;
        const gchar* path = nullptr;
        g_variant_get(so, "(&s&o)", &bus, &path);
        return Obj{bus != nullptr ? bus : "", path != nullptr ? path : ""};
    }
    static void objects_in(GVariant* list, std::vector<Obj>& out) {
        const gsize n = g_variant_n_children(list);
        for (gsize i = 0; i < n && out.size() < 512; ++i) {
            GVariant* so = g_variant_get_child_value(list, i);
            if (Obj o = object_of(so)) out.push_back(std::move(o));
            g_variant_unref(so);
        }
    }
    // A reply of one object, "((so))".
    static Obj single_object(const Var& r) {
        if (!r || !g_variant_is_of_type(r.v, G_VARIANT_TYPE("((so))"))) return Obj{};
        GVariant* so = g_variant_get_child_value(r.v, 0);
        Obj o = object_of(so);
        g_variant_unref(so);
        return o;
    }
    static std::string text_of(const Var& r) {
        if (!r) return {};
        if (g_variant_is_of_type(r.v, G_VARIANT_TYPE_STRING)) return g_variant_get_string(r.v, nullptr);
        if (g_variant_is_of_type(r.v, G_VARIANT_TYPE("(s)"))) {
            const gchar* s = nullptr;
            g_variant_get(r.v, "(&s)", &s);
            return s != nullptr ? s : "";
        }
        return {};
    }
    static std::optional<int> int_of(const Var& r) {
        if (!r || !g_variant_is_of_type(r.v, G_VARIANT_TYPE_INT32)) return std::nullopt;
        return g_variant_get_int32(r.v);
    }
    // Four integers, as a reply "(iiii)" or "((iiii))".
    static std::optional<std::array<int, 4>> four_ints(const Var& r) {
        if (!r) return std::nullopt;
        gint32 x = 0, y = 0, w = 0, h = 0;
        if (g_variant_is_of_type(r.v, G_VARIANT_TYPE("((iiii))"))) g_variant_get(r.v, "((iiii))", &x, &y, &w, &h);
        else if (g_variant_is_of_type(r.v, G_VARIANT_TYPE("(iiii)"))) g_variant_get(r.v, "(iiii)", &x, &y, &w, &h);
        else return std::nullopt;
        return std::array<int, 4>{x, y, w, h};
    }

private:
    GDBusConnection* c_;
};

const Obj kDesktop{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};

std::optional<std::string> field_text(const Bus& bus, const Obj& o) {
    Var r = bus.call(o, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, static_cast<gint32>(kMaxTextBytes)));
    if (!r || !g_variant_is_of_type(r.v, G_VARIANT_TYPE("(s)"))) return std::nullopt;
    return Bus::text_of(r);
}

AccessibleElement describe(const Bus& bus, const Obj& a, const Obj& window, const Obj& app, bool want_text) {
    AccessibleElement e;
    e.name = bus.name(a);
    e.role = bus.role_name(a);
    e.password = bus.role(a) == ATSPI_ROLE_PASSWORD_TEXT;
    if (auto b = bus.extents(a)) e.bounds = *b;
    if (window) e.window = bus.name(window);
    if (app) e.app = bus.name(app);
    e.pid = bus.pid(a);
    if (want_text && !e.password) e.text = field_text(bus, a);
    return e;
}

// Calls fn(app, window) for every showing top-level window; stops when fn returns true.
template <typename F>
bool each_window(const Bus& bus, F&& fn) {
    for (const Obj& app : bus.children(kDesktop))
        for (const Obj& window : bus.children(app))
            if (bus.has_state(window, ATSPI_STATE_SHOWING) && fn(app, window)) return true;
    return false;
}

// The first element with the focused state below `top` (breadth first, `top` itself left
// out), or none; `visited` counts the elements looked at, up to `limit`.
Obj focused_below(const Bus& bus, const Obj& top, int& visited, int limit) {
    std::deque<Obj> queue;
    for (auto& c : bus.children(top)) queue.push_back(std::move(c));
    while (!queue.empty() && visited++ < limit) {
        Obj node = std::move(queue.front());
        queue.pop_front();
        if (bus.has_state(node, ATSPI_STATE_FOCUSED)) return node;
        for (auto& c : bus.children(node)) queue.push_back(std::move(c));
    }
    return Obj{};
}

// The last element in tree order with the focused state below `top`, asked of its
// application in one call (its collection). Nothing when the application cannot be asked
// so; an empty object when it has none.
std::optional<Obj> last_focused_in_collection(const Bus& bus, const Obj& top) {
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    const auto focused = static_cast<unsigned>(ATSPI_STATE_FOCUSED);
    for (unsigned word = 0; word < 2; ++word)
        g_variant_builder_add(&states, "i", static_cast<gint32>(focused / 32 == word ? 1u << (focused % 32) : 0u));
    GVariantBuilder roles;
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    for (int i = 0; i < 4; ++i) g_variant_builder_add(&roles, "i", 0);
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, static_cast<gint32>(ATSPI_Collection_MATCH_ALL), nullptr,
                                   static_cast<gint32>(ATSPI_Collection_MATCH_ALL), &roles,
                                   static_cast<gint32>(ATSPI_Collection_MATCH_NONE), nullptr,
                                   static_cast<gint32>(ATSPI_Collection_MATCH_NONE), FALSE);
    Var r = bus.call(top, "org.a11y.atspi.Collection", "GetMatches",
                     g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                                   static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 0, TRUE));
    if (!r || !g_variant_is_of_type(r.v, G_VARIANT_TYPE("(a(so))"))) return std::nullopt;
    GVariant* list = g_variant_get_child_value(r.v, 0);
    std::vector<Obj> found;
    Bus::objects_in(list, found);
    g_variant_unref(list);
    std::erase(found, top);
    return found.empty() ? Obj{} : found.back();
}

// The focused element of the active window, with that window and its application; none
// when nothing has the focus. The focused state runs down a chain (a web view's scroll
// pane, its document, the field in it): the deepest of them is the element, found through
// the application's collection where it has one (walking a page's whole tree would ask
// about every element), else by walking; a chain that goes on in another process (an
// embedded page) is followed by a short walk below the element found.
struct Focused {
    Obj node, window, app;
};
std::optional<Focused> find_focused(const Bus& bus) {
    std::optional<Focused> out;
    each_window(bus, [&](const Obj& app, const Obj& window) {
        if (!bus.has_state(window, ATSPI_STATE_ACTIVE)) return false;
        int visited = 0;
        Obj node = focused_below(bus, window, visited, kMaxVisited);
        if (!node) return false;
        for (int hop = 0; hop < 16; ++hop) {
            auto asked = last_focused_in_collection(bus, node);
            Obj deeper = asked && *asked ? std::move(*asked) : Obj{};
            if (!deeper) {
                int near = 0;
                deeper = focused_below(bus, node, near, asked ? 64 : kMaxVisited - visited);
                visited += near;
            }
            if (!deeper) break;
            node = std::move(deeper);
        }
        out = Focused{std::move(node), window, app};
        return true;
    });
    return out;
}

std::optional<std::array<int, 4>> character_box(const Bus& bus, const Obj& text, int offset) {
    auto box = Bus::four_ints(bus.call(text, "org.a11y.atspi.Text", "GetCharacterExtents",
                                       g_variant_new("(iu)", offset, ATSPI_COORD_TYPE_SCREEN)));
    if (!box || (*box)[3] <= 0) return std::nullopt;
    return box;
}

}  // namespace

bool accessibility_available() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return (bus != nullptr && *bus != '\0') || std::getenv("AT_SPI_BUS_ADDRESS") != nullptr;
}

std::optional<AccessibleElement> accessible_element_at(int x, int y) {
    if (!accessibility_available()) return std::nullopt;
    Bus bus;
    if (!bus) return std::nullopt;
    std::optional<AccessibleElement> found;
    each_window(bus, [&](const Obj& app, const Obj& window) {
        Var inside = bus.call(window, "org.a11y.atspi.Component", "Contains", g_variant_new("(iiu)", x, y, ATSPI_COORD_TYPE_SCREEN));
        gboolean in = FALSE;
        if (inside && g_variant_is_of_type(inside.v, G_VARIANT_TYPE("(b)"))) g_variant_get(inside.v, "(b)", &in);
        if (!in) return false;
        Obj current = window;
        for (int depth = 0; depth < 64; ++depth) {
            Obj child = Bus::single_object(bus.call(current, "org.a11y.atspi.Component", "GetAccessibleAtPoint",
                                                    g_variant_new("(iiu)", x, y, ATSPI_COORD_TYPE_SCREEN)));
            if (!child || child == current) break;
            current = std::move(child);
        }
        found = describe(bus, current, window, app, true);
        return true;
    });
    return found;
}

std::optional<AccessibleElement> focused_accessible_element(bool want_text) {
    if (!accessibility_available()) return std::nullopt;
    Bus bus;
    if (!bus) return std::nullopt;
    auto f = find_focused(bus);
    if (!f) return std::nullopt;
    return describe(bus, f->node, f->window, f->app, want_text);
}

std::optional<FocusedField> focused_field() {
    if (!accessibility_available()) return std::nullopt;
    Bus bus;
    if (!bus) return std::nullopt;
    auto f = find_focused(bus);
    if (!f) return std::nullopt;
    FocusedField out;
    out.password = bus.role(f->node) == ATSPI_ROLE_PASSWORD_TEXT;
    const auto offset = Bus::int_of(bus.property(f->node, "org.a11y.atspi.Text", "CaretOffset"));
    const auto count = Bus::int_of(bus.property(f->node, "org.a11y.atspi.Text", "CharacterCount"));
    if (!offset || !count || *offset < 0) return out;
    // The caret stands at the left edge of the character after it; at the end of the
    // text, at the right edge of the last one.
    std::optional<std::array<int, 4>> caret;
    if (*offset < *count) {
        if (auto c = character_box(bus, f->node, *offset)) caret = std::array<int, 4>{(*c)[0], (*c)[1], 1, (*c)[3]};
    }
    if (!caret && *offset > 0) {
        if (auto c = character_box(bus, f->node, *offset - 1))
            caret = std::array<int, 4>{(*c)[0] + std::max((*c)[2], 0), (*c)[1], 1, (*c)[3]};
    }
    if (caret) out.caret = TextCaret{*caret, bus.extents(f->node).value_or(*caret)};
    return out;
}

namespace {

// What an AccessibleNode holds: the object, and the connection it was read over.
struct Held {
    std::shared_ptr<Bus> bus;
    Obj obj;
};
const Held& held(const std::shared_ptr<void>& p) { return *static_cast<const Held*>(p.get()); }
std::shared_ptr<void> hold(std::shared_ptr<Bus> bus, Obj obj) { return std::make_shared<Held>(Held{std::move(bus), std::move(obj)}); }

}  // namespace

AccessibleNode::Kind AccessibleNode::kind() const {
    const Held& h = held(element_);
    switch (h.bus->role(h.obj)) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
            return Kind::Entry;
        case ATSPI_ROLE_TEXT:  // a text field of toolkits that give fields this role
            return h.bus->has_state(h.obj, ATSPI_STATE_EDITABLE) ? Kind::Entry : Kind::Other;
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
    const Held& h = held(element_);
    if (h.bus->role(h.obj) == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
    return field_text(*h.bus, h.obj);
}

std::string AccessibleNode::id() const { return held(element_).bus->accessible_id(held(element_).obj); }

std::string AccessibleNode::name() const { return held(element_).bus->name(held(element_).obj); }

std::vector<AccessibleNode> AccessibleNode::children() const {
    const Held& h = held(element_);
    std::vector<AccessibleNode> out;
    for (auto& c : h.bus->children(h.obj)) out.emplace_back(hold(h.bus, std::move(c)));
    return out;
}

bool visit_window_tree(int pid, std::string_view window, const std::function<void(const AccessibleNode&)>& fn) {
    if (pid <= 0 || !accessibility_available()) return false;
    auto bus = std::make_shared<Bus>();
    if (!*bus) return false;
    std::optional<Obj> named, active;
    each_window(*bus, [&](const Obj&, const Obj& w) {
        if (bus->pid(w) != pid) return false;
        if (bus->name(w) == window) {
            named = w;
            return true;
        }
        if (!active && bus->has_state(w, ATSPI_STATE_ACTIVE)) active = w;
        return false;
    });
    const std::optional<Obj>& root = named ? named : active;
    if (!root) return false;
    fn(AccessibleNode(hold(bus, *root)));
    return true;
}

}  // namespace velkaro::platform
