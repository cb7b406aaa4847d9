// Global shortcuts on X11: chords parsed into key codes and masks, grabbed on a thread of
// their own, and delivered when pressed.
#include "platform/global_shortcuts.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <xcb/xcb.h>

#include "platform/linux/local_socket.h"
#include "util/log.h"
#include "util/task_runtime.h"

// Last: Xlib defines macros (None, Status, Bool) that clash with ordinary names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace velkaro::platform {
namespace {

auto logger() { return log_for("global_shortcuts"); }

constexpr std::uint8_t kBadAccess = 10;

// The keysym of a name, lower-cased so that "D" and "d" are one key.
xcb_keysym_t keysym_of(const std::string& name) {
    if (name.empty()) return 0;
    KeySym sym = XStringToKeysym(name.c_str());
    if (sym == NoSymbol) return 0;
    KeySym lower = sym, upper = sym;
    XConvertCase(sym, &lower, &upper);
    return static_cast<xcb_keysym_t>(lower);
}

struct WordName {
    const char* word;
    const char* keysym;
};

constexpr WordName kWords[] = {
    {"`", "grave"},          {"backquote", "grave"},  {"-", "minus"},
    {"=", "equal"},          {"[", "bracketleft"},     {"]", "bracketright"},
    {"\\", "backslash"},     {";", "semicolon"},       {"'", "apostrophe"},
    {",", "comma"},          {".", "period"},          {"/", "slash"},
    {"space", "space"},      {"enter", "Return"},      {"return", "Return"},
    {"tab", "Tab"},          {"esc", "Escape"},        {"escape", "Escape"},
    {"backspace", "BackSpace"}, {"delete", "Delete"},  {"del", "Delete"},
    {"insert", "Insert"},    {"ins", "Insert"},        {"home", "Home"},
    {"end", "End"},          {"pageup", "Prior"},      {"pgup", "Prior"},
    {"pagedown", "Next"},    {"pgdn", "Next"},         {"up", "Up"},
    {"down", "Down"},        {"left", "Left"},         {"right", "Right"},
    {"arrowup", "Up"},       {"arrowdown", "Down"},    {"arrowleft", "Left"},
    {"arrowright", "Right"}, {"printscreen", "Print"}, {"print", "Print"},
    {"pause", "Pause"},      {"scrolllock", "Scroll_Lock"}, {"capslock", "Caps_Lock"},
    {"numlock", "Num_Lock"}, {"plus", "plus"},         {"numadd", "KP_Add"},
    {"numsubtract", "KP_Subtract"}, {"nummultiply", "KP_Multiply"}, {"numdivide", "KP_Divide"},
    {"numdecimal", "KP_Decimal"}, {"numenter", "KP_Enter"},
};

}  // namespace

std::optional<std::string> keysym_name_for_word(std::string_view word) {
    if (word.empty()) return std::nullopt;
    if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0]))) {
        return std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(word[0]))));
    }
    for (const auto& w : kWords) {
        if (word == w.word) return std::string(w.keysym);
    }
    if ((word[0] == 'f' || word[0] == 'F') && word.size() <= 3 &&
        std::all_of(word.begin() + 1, word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
        word.size() > 1) {
        int n = std::stoi(std::string(word.substr(1)));
        if (n >= 1 && n <= 35) return "F" + std::to_string(n);
        return std::nullopt;
    }
    if (word.size() == 4 && word.starts_with("num") && std::isdigit(static_cast<unsigned char>(word[3]))) {
        return "KP_" + std::string(1, word[3]);
    }
    std::string name(word);
    if (XStringToKeysym(name.c_str()) != NoSymbol) return name;
    return std::nullopt;
}

std::uint32_t chord_id(const KeyChord& chord) {
    xcb_keysym_t sym = keysym_of(chord.key);
    if (sym == 0) return 0;
    // FNV-1a over the modifier bits and the keysym.
    std::uint32_t h = 2166136261u;
    auto mix = [&](std::uint8_t b) {
        h ^= b;
        h *= 16777619u;
    };
    mix(static_cast<std::uint8_t>(chord.modifiers & 0xf));
    for (int i = 0; i < 4; ++i) mix(static_cast<std::uint8_t>((sym >> (8 * i)) & 0xff));
    return h == 0 ? 1 : h;
}

std::string chord_text(const KeyChord& chord) {
    std::string out;
    if (chord.modifiers & kModCtrl) out += "Ctrl+";
    if (chord.modifiers & kModShift) out += "Shift+";
    if (chord.modifiers & kModAlt) out += "Alt+";
    if (chord.modifiers & kModSuper) out += "Super+";
    return out + chord.key;
}

struct GlobalShortcuts::Impl {
    xcb_connection_t* conn = nullptr;
    xcb_window_t root = 0;
    ShortcutHandler handler;

    // Keyboard layout, read once at start.
    xcb_keycode_t min_keycode = 0;
    int keysyms_per_keycode = 0;
    std::vector<xcb_keysym_t> keymap;
    std::uint16_t mask_alt = XCB_MOD_MASK_1;
    std::uint16_t mask_super = XCB_MOD_MASK_4;
    std::vector<std::uint16_t> lock_variants;  // Caps/Num/Scroll Lock combinations

    mutable std::mutex mu;
    std::map<std::pair<xcb_keycode_t, std::uint16_t>, KeyChord> grabs;

    detail::Waker waker;
    std::mutex ops_mu;
    std::deque<std::function<void()>> ops;
    std::atomic<bool> stopping{false};
    std::atomic<bool> dead{false};
    std::thread thread;
    std::atomic<std::thread::id> thread_id{};

    ~Impl() {
        if (conn != nullptr) xcb_disconnect(conn);
    }

    Result<void> load_layout() {
        const xcb_setup_t* setup = xcb_get_setup(conn);
        min_keycode = setup->min_keycode;
        int count = setup->max_keycode - setup->min_keycode + 1;
        auto* km = xcb_get_keyboard_mapping_reply(conn, xcb_get_keyboard_mapping(conn, min_keycode, count), nullptr);
        if (km == nullptr) return fail_text("cannot read the keyboard mapping");
        keysyms_per_keycode = km->keysyms_per_keycode;
        xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(km);
        keymap.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(km));
        std::free(km);

        auto* mm = xcb_get_modifier_mapping_reply(conn, xcb_get_modifier_mapping(conn), nullptr);
        std::uint16_t mask_num = 0, mask_scroll = 0;
        if (mm != nullptr) {
            xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mm);
            int per = mm->keycodes_per_modifier;
            auto mod_of = [&](std::initializer_list<xcb_keysym_t> wanted) -> std::uint16_t {
                for (int mod = 3; mod < 8; ++mod) {  // Mod1..Mod5
                    for (int k = 0; k < per; ++k) {
                        xcb_keycode_t code = codes[mod * per + k];
                        if (code == 0) continue;
                        for (xcb_keysym_t w : wanted) {
                            if (keysym_on(code, w)) return static_cast<std::uint16_t>(1u << mod);
                        }
                    }
                }
                return 0;
            };
            if (auto m = mod_of({XK_Alt_L, XK_Alt_R, XK_Meta_L}); m != 0) mask_alt = m;
            if (auto m = mod_of({XK_Super_L, XK_Super_R}); m != 0) mask_super = m;
            mask_num = mod_of({XK_Num_Lock});
            mask_scroll = mod_of({XK_Scroll_Lock});
            std::free(mm);
        }
        std::vector<std::uint16_t> parts{XCB_MOD_MASK_LOCK};
        if (mask_num != 0) parts.push_back(mask_num);
        if (mask_scroll != 0 && mask_scroll != mask_num) parts.push_back(mask_scroll);
        lock_variants.clear();
        for (unsigned combo = 0; combo < (1u << parts.size()); ++combo) {
            std::uint16_t m = 0;
            for (std::size_t i = 0; i < parts.size(); ++i) {
                if (combo & (1u << i)) m |= parts[i];
            }
            lock_variants.push_back(m);
        }
        return {};
    }

    bool keysym_on(xcb_keycode_t code, xcb_keysym_t sym) const {
        if (code < min_keycode || keysyms_per_keycode == 0) return false;
        std::size_t base = static_cast<std::size_t>(code - min_keycode) * keysyms_per_keycode;
        for (int c = 0; c < keysyms_per_keycode && base + c < keymap.size(); ++c) {
            if (keymap[base + c] == sym) return true;
        }
        return false;
    }

    xcb_keycode_t keycode_of(xcb_keysym_t sym) const {
        if (keysyms_per_keycode == 0) return 0;
        std::size_t codes = keymap.size() / keysyms_per_keycode;
        // Prefer the key where the symbol is on the first two levels.
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < codes; ++i) {
                int from = pass == 0 ? 0 : 2;
                int to = pass == 0 ? std::min(2, keysyms_per_keycode) : keysyms_per_keycode;
                for (int c = from; c < to; ++c) {
                    xcb_keysym_t k = keymap[i * keysyms_per_keycode + c];
                    KeySym lower = k, upper = k;
                    XConvertCase(k, &lower, &upper);
                    if (static_cast<xcb_keysym_t>(lower) == sym) return static_cast<xcb_keycode_t>(min_keycode + i);
                }
            }
        }
        return 0;
    }

    std::uint16_t mask_of(unsigned mods) const {
        std::uint16_t m = 0;
        if (mods & kModCtrl) m |= XCB_MOD_MASK_CONTROL;
        if (mods & kModShift) m |= XCB_MOD_MASK_SHIFT;
        if (mods & kModAlt) m |= mask_alt;
        if (mods & kModSuper) m |= mask_super;
        return m;
    }

    // Runs `fn` on the shortcut thread and waits for it.
    template <typename T>
    Result<T> on_thread(std::function<Result<T>()> fn) {
        if (std::this_thread::get_id() == thread_id.load()) return fn();
        if (dead.load()) return fail_text("the connection to the X display is lost");
        auto task = std::make_shared<std::packaged_task<Result<T>()>>(std::move(fn));
        auto future = task->get_future();
        {
            std::lock_guard lock(ops_mu);
            ops.push_back([task] { (*task)(); });
        }
        waker.wake();
        if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            return fail_text("the shortcut thread did not answer");
        }
        try {
            return future.get();
        } catch (const std::future_error&) {
            return fail_text("the shortcut thread has stopped");
        }
    }

    Result<void> grab(const KeyChord& chord) {
        xcb_keysym_t sym = keysym_of(chord.key);
        if (sym == 0) return fail("unknown key \"{}\"", chord.key);
        xcb_keycode_t code = keycode_of(sym);
        if (code == 0) return fail("key \"{}\" is not on the keyboard", chord.key);
        std::uint16_t mods = mask_of(chord.modifiers);
        {
            std::lock_guard lock(mu);
            if (grabs.contains({code, mods})) return fail("{} is already registered", chord_text(chord));
        }
        std::vector<xcb_void_cookie_t> cookies;
        for (auto v : lock_variants) {
            cookies.push_back(xcb_grab_key_checked(conn, 1, root, mods | v, code, XCB_GRAB_MODE_ASYNC,
                                                   XCB_GRAB_MODE_ASYNC));
        }
        std::uint8_t error = 0;
        for (auto& c : cookies) {
            if (xcb_generic_error_t* e = xcb_request_check(conn, c)) {
                if (error == 0) error = e->error_code;
                std::free(e);
            }
        }
        if (error != 0) {
            for (auto v : lock_variants) xcb_ungrab_key(conn, code, root, mods | v);
            xcb_flush(conn);
            if (error == kBadAccess) return fail("{} is held by another program", chord_text(chord));
            return fail("cannot grab {}: X error {}", chord_text(chord), error);
        }
        std::lock_guard lock(mu);
        grabs[{code, mods}] = chord;
        return {};
    }

    Result<void> ungrab(const KeyChord& chord) {
        xcb_keysym_t sym = keysym_of(chord.key);
        xcb_keycode_t code = sym == 0 ? 0 : keycode_of(sym);
        std::uint16_t mods = mask_of(chord.modifiers);
        {
            std::lock_guard lock(mu);
            if (code == 0 || !grabs.contains({code, mods})) return fail("{} is not registered", chord_text(chord));
            grabs.erase({code, mods});
        }
        for (auto v : lock_variants) xcb_ungrab_key(conn, code, root, mods | v);
        // A round trip: once this returns the server has released the keys, so another
        // program (or another of our clients) can take the chord at once.
        std::free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
        return {};
    }

    // After a keyboard or modifier mapping change the keys may sit on other key codes.
    // X servers also send the change whenever input starts coming from another keyboard
    // device, mostly with the same layout: then the grabs stand as they are. Otherwise each
    // chord is grabbed at its new place before its old place is released, so a chord
    // pressed meanwhile is never without a grab.
    void regrab_after_mapping_change() {
        const auto old_keymap = keymap;
        const auto old_min = min_keycode;
        const auto old_per = keysyms_per_keycode;
        const auto old_alt = mask_alt, old_super = mask_super;
        const auto old_locks = lock_variants;
        if (auto ok = load_layout(); !ok) {
            logger()->warn("[Shortcut] {}", ok.error().message);
            return;
        }
        if (keymap == old_keymap && min_keycode == old_min && keysyms_per_keycode == old_per &&
            mask_alt == old_alt && mask_super == old_super && lock_variants == old_locks) {
            logger()->debug("[Shortcut] keyboard mapping notice with an unchanged layout");
            return;
        }
        std::map<std::pair<xcb_keycode_t, std::uint16_t>, KeyChord> old;
        {
            std::lock_guard lock(mu);
            old.swap(grabs);
        }
        for (const auto& [key, chord] : old) {
            if (auto ok = grab(chord); !ok) {
                logger()->warn("[Shortcut] {} lost after a keyboard change: {}", chord_text(chord), ok.error().message);
            }
        }
        std::lock_guard lock(mu);
        for (const auto& [key, chord] : old) {
            const bool kept = grabs.contains(key);
            for (auto v : old_locks) {
                if (kept && std::find(lock_variants.begin(), lock_variants.end(), v) != lock_variants.end()) continue;
                xcb_ungrab_key(conn, key.first, root, key.second | v);
            }
        }
        xcb_flush(conn);
    }

    bool mapping_changed = false;

    void handle(xcb_generic_event_t* ev) {
        std::uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_MAPPING_NOTIFY) {
            auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(ev);
            if (m->request == XCB_MAPPING_KEYBOARD || m->request == XCB_MAPPING_MODIFIER) mapping_changed = true;
            return;
        }
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
        std::uint16_t relevant = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | mask_alt | mask_super;
        ShortcutPress press;
        {
            std::lock_guard lock(mu);
            auto it = grabs.find({key->detail, static_cast<std::uint16_t>(key->state & relevant)});
            if (it == grabs.end()) {
                logger()->debug("[Shortcut] key {} with state {:#x} is not a registered chord", key->detail, key->state);
                return;
            }
            press.chord = it->second;
        }
        press.id = chord_id(press.chord);
        press.pressed = type == XCB_KEY_PRESS;
        if (!handler) return;
        try {
            handler(press);
        } catch (...) {
            logger()->error("[Shortcut] handler failed: {}", describe_exception(std::current_exception()));
        }
    }

    void run() {
        thread_id.store(std::this_thread::get_id());
        int xfd = xcb_get_file_descriptor(conn);
        while (!stopping.load()) {
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(ops_mu);
                batch.swap(ops);
            }
            for (auto& op : batch) op();
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn)) {
                handle(ev);
                std::free(ev);
            }
            if (mapping_changed) {
                mapping_changed = false;
                regrab_after_mapping_change();
                continue;  // the grabs' replies may have queued further events
            }
            if (xcb_connection_has_error(conn)) {
                logger()->error("[Shortcut] the connection to the X display is lost; shortcuts stop");
                break;
            }
            pollfd fds[2] = {{waker.fd(), POLLIN, 0}, {xfd, POLLIN, 0}};
            int rc = ::poll(fds, 2, -1);
            if (rc < 0 && errno != EINTR) break;
            if (fds[0].revents != 0) waker.drain();
        }
        dead.store(true);
        std::deque<std::function<void()>> left;
        {
            std::lock_guard lock(ops_mu);
            left.swap(ops);
        }
        for (auto& op : left) op();  // answers waiting callers
    }
};

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<GlobalShortcuts>> GlobalShortcuts::open(ShortcutHandler handler, const std::string& display) {
    auto impl = std::make_unique<Impl>();
    int screen_num = 0;
    // An X server that is resetting (its last client just left) refuses connections
    // for a moment: try a few times.
    for (int attempt = 0;; ++attempt) {
        impl->conn = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_num);
        int err = impl->conn == nullptr ? -1 : xcb_connection_has_error(impl->conn);
        if (err == 0 || err != XCB_CONN_ERROR || attempt == 4) break;  // only a refused socket is retried
        if (impl->conn != nullptr) xcb_disconnect(impl->conn);
        impl->conn = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (int err = impl->conn == nullptr ? -1 : xcb_connection_has_error(impl->conn); err != 0) {
        return fail("cannot connect to the X display {} (xcb error {})", display.empty() ? "($DISPLAY)" : display, err);
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(impl->conn));
    for (int i = 0; i < screen_num && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) return fail_text("the X display has no screen");
    impl->root = it.data->root;
    if (auto ok = impl->load_layout(); !ok) return std::unexpected(ok.error());
    impl->handler = std::move(handler);
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(impl)));
}

GlobalShortcuts::~GlobalShortcuts() {
    unregister_all();
    impl_->stopping.store(true);
    impl_->waker.wake();
    if (impl_->thread.joinable()) impl_->thread.join();
}

Result<void> GlobalShortcuts::register_chord(const KeyChord& chord) {
    Impl* impl = impl_.get();
    return impl->on_thread<void>([impl, chord] { return impl->grab(chord); });
}

Result<void> GlobalShortcuts::unregister_chord(const KeyChord& chord) {
    Impl* impl = impl_.get();
    return impl->on_thread<void>([impl, chord] { return impl->ungrab(chord); });
}

void GlobalShortcuts::unregister_all() {
    std::vector<KeyChord> all;
    {
        std::lock_guard lock(impl_->mu);
        for (auto& [key, chord] : impl_->grabs) all.push_back(chord);
    }
    for (auto& c : all) (void)unregister_chord(c);
}

bool GlobalShortcuts::is_registered(const KeyChord& chord) const {
    xcb_keysym_t sym = keysym_of(chord.key);
    xcb_keycode_t code = sym == 0 ? 0 : impl_->keycode_of(sym);
    std::lock_guard lock(impl_->mu);
    return code != 0 && impl_->grabs.contains({code, impl_->mask_of(chord.modifiers)});
}

}  // namespace velkaro::platform
