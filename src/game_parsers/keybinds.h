// Key-binding inference: pairs the key presses and clicks of a recording's input log with
// the player's spell casts of its game log, names the key of each spell in the cast
// descriptions and states the bindings as one fact.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game_parsers/common/game_event.h"

namespace velkaro::game_parsers {

// A keyboard key (PC set-1 scan code with the modifier bits: 0 Ctrl, 1 Shift, 2 Alt,
// 3 Windows key) or a left click's 48-pixel screen cell. Ordered keyboard before mouse,
// then by the fields in declaration order.
struct InputKey {
    bool mouse = false;
    std::uint32_t code = 0;
    std::uint8_t mods = 0;
    std::int32_t cell_x = 0;
    std::int32_t cell_y = 0;

    static InputKey keyboard(std::uint32_t code, std::uint8_t mods) { return {false, code, mods, 0, 0}; }
    static InputKey click(std::int32_t cell_x, std::int32_t cell_y) { return {true, 0, 0, cell_x, cell_y}; }
    bool operator==(const InputKey&) const = default;
    std::strong_ordering operator<=>(const InputKey&) const = default;
};

struct KeyPress {
    std::uint64_t t = 0;  // ms on the recording's time axis
    InputKey key;
};

struct SpellCast {
    std::size_t event_index = 0;
    std::uint64_t t_ms = 0;
    std::string spell;
};

// "鼠标点" for a click; the scan code's name with "Ctrl+", "Alt+", "Shift+" in that order
// for a keyboard key; nothing for codes without a name (modifier keys, Caps Lock, ...).
std::optional<std::string> key_display_name(const InputKey& key);

// The player's own cast named by a "spell_cast" event ("施放: X", "开启大招: X", "... ] 施放: X"),
// or nothing.
std::optional<SpellCast> spell_cast_from_event(std::size_t index, const GameHighlightEvent& event);

// "键位(按键与施法配对推断):1=A、Q=宏:B / C、鼠标点=D" with "(按 Q)" / "(鼠标点)" appended to
// the matching cast descriptions, or nothing (every description unchanged) when no
// spell can be bound.
std::optional<std::string> infer_keybinds(std::vector<GameHighlightEvent>& events,
                                          const std::vector<KeyPress>& presses);

}  // namespace velkaro::game_parsers
