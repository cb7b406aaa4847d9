// Synthetic pointer and keyboard input for the interface tools: a cursor glide along a
// gentle curve with human timing, clicks, key chords ("ctrl+shift+s") and typing with
// irregular delays. The pure parts (random draws, the glide's plan, chord parsing) are
// apart from the sending, which goes through platform/synthetic_input.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velkaro::mcp {

// xorshift64 (13, 7, 17); a draw is the new state modulo 10000.
class JitterRng {
public:
    explicit JitterRng(std::uint64_t seed) : state_(seed) {}
    // Seeded from the clock (nanoseconds since 1970, plus 1).
    static JitterRng from_clock();
    std::uint32_t draw();

private:
    std::uint64_t state_;
};

struct GlidePoint {
    int x = 0, y = 0;
    int at_ms = 0;  // when it is due, counted from the start
};

// The positions of a glide from (x0, y0) to (tx, ty): none under 2 px; the duration
// min(300 + 0.35 d, 1100) / clamp(speed, 0.25, 4) ms in max(8, D / 8) steps along a cubic
// curve bent 6-12 % of the distance to one side, ending exactly on the target.
std::vector<GlidePoint> glide_plan(int x0, int y0, int tx, int ty, double speed, JitterRng& rng);

// Moves the real cursor along glide_plan, sleeping against the start time.
void glide_cursor_to(int tx, int ty, double speed);
// Button down, 70 ms, up.
void click_at_cursor(bool right);

struct KeyChord {
    std::vector<std::uint16_t> modifiers;  // virtual-key codes in written order
    std::uint16_t key = 0;
};
// "ctrl+shift+s", "Enter", "F5": errors "empty key", "unknown modifier \"{}\" (use ctrl /
// shift / alt)", "unknown key \"{}\"".
Result<KeyChord> parse_key_chord(std::string_view text);
void send_key_chord(const KeyChord& chord);
void press_key(std::uint16_t vk);
void select_all();

// Types `text` one character at a time ("\n" presses Enter), sleeping 0.6-1.4 times
// `average_ms` after each. `still_ours` is asked before every character: typing stops
// when the focus has left this program. Answers the characters sent.
std::size_t type_text(std::string_view text, double average_ms, const std::function<bool()>& still_ours);

}  // namespace velkaro::mcp
