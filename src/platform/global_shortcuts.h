// System-wide keyboard shortcuts: key grabs on the X root window. Chords are a modifier
// set plus one key named by its X keysym name ("F9", "d", "grave"); the chord text
// grammar belongs to the application, which can use keysym_name_for_word for keys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velkaro::platform {

enum ShortcutModifier : unsigned {
    kModCtrl = 1u << 0,
    kModShift = 1u << 1,
    kModAlt = 1u << 2,
    kModSuper = 1u << 3,  // the Windows / logo key
};

struct KeyChord {
    unsigned modifiers = 0;  // ShortcutModifier bits
    std::string key;         // X keysym name
    bool operator==(const KeyChord&) const = default;
};

// The keysym name for a lower-case key word of a chord text: letters and digits as
// they are, "f1".."f24" -> "F1".., "`" -> "grave", "-" -> "minus", "space", "enter",
// "esc", "pageup", "up", "num0".. and the like; any other word that is itself a keysym
// name is taken as it is. nullopt for an unknown word.
std::optional<std::string> keysym_name_for_word(std::string_view word);

// A stable 32-bit identifier: equal chords (the key compared without case) have
// equal identifiers. 0 for a key that is not a keysym name.
std::uint32_t chord_id(const KeyChord& chord);

// "Ctrl+Alt+F9" style text of a chord, for log lines.
std::string chord_text(const KeyChord& chord);

struct ShortcutPress {
    KeyChord chord;  // as registered
    std::uint32_t id = 0;
    bool pressed = true;  // false: released
};

// Called on the shortcut thread for every press and release of a registered chord.
using ShortcutHandler = std::function<void(const ShortcutPress&)>;

class GlobalShortcuts {
public:
    // Connects to the X display (`display` empty: $DISPLAY) and starts the thread that
    // reads key events.
    static Result<std::unique_ptr<GlobalShortcuts>> open(ShortcutHandler handler, const std::string& display = {});
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Grabs the chord (with every Caps/Num/Scroll Lock state). Fails for an unknown
    // key, a key not on the keyboard, a chord already registered here, or a chord that
    // another program holds.
    Result<void> register_chord(const KeyChord& chord);
    Result<void> unregister_chord(const KeyChord& chord);
    void unregister_all();
    bool is_registered(const KeyChord& chord) const;

    struct Impl;

private:
    explicit GlobalShortcuts(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkaro::platform
