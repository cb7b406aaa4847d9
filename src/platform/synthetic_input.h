// Real input as a hand gives it: the system pointer moved and its buttons pressed, keys
// pressed and characters typed, through the X server's test extension (XTest), so every
// client, the recorder included, sees ordinary input. One connection of its own, used
// under a lock; every call answers false when the display or the extension is missing.
#pragma once

#include <cstdint>

namespace velkaro::platform {

bool move_pointer(int x, int y);
// The left or right button down or up where the pointer is.
bool press_pointer_button(bool right, bool down);
// A key named by its Windows-style virtual-key code (the codes of key chords: 8 Backspace,
// 13 Enter, 16 Shift, 17 Ctrl, 18 Alt, 37..40 arrows, 48..57 digits, 65..90 letters,
// 112..123 F1..F12, ...); false for a code without a key here.
bool send_virtual_key(std::uint16_t vk, bool down);
// Presses and releases the key that gives `c`, whatever the keyboard layout: a spare key
// code is given the character for the press when no key has it.
bool type_character(char32_t c);
// The process (_NET_WM_PID) of the top-level window under the screen point; 0 when there
// is none or it names no process.
std::uint32_t process_at_point(int x, int y);
// The top-level client window (the one that names its process) under the screen point, as
// an X window id; 0 when there is none.
unsigned long window_at_point(int x, int y);

}  // namespace velkaro::platform
