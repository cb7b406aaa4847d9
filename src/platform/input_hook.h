// The desktop-wide input source behind the low-level hooks: every pointer and key event
// of the whole desktop, delivered on one hook thread.
//
// On Linux it reads XInput2 raw events from the root window on a connection of its own;
// the pointer position comes from the core pointer. Windows' hook records are mapped to
// the same `RawInput` values here, so the hook logic above the seam is shared.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "util/result.h"

namespace velkaro::platform {

enum class RawInputKind : std::uint8_t {
    Move,
    ButtonDown,
    ButtonUp,
    Wheel,
    KeyDown,
    KeyUp,
};

enum class MouseButton : std::uint8_t { None, Left, Right, Middle, Other };

struct RawInput {
    RawInputKind kind = RawInputKind::Move;
    // Pointer position in screen pixels (the virtual desktop) when the event arrived.
    std::int32_t x = 0;
    std::int32_t y = 0;
    MouseButton button = MouseButton::None;
    // Wheel: signed delta in multiples of 120, positive away from the user.
    std::int32_t wheel_delta = 0;
    // Keys: the Windows virtual-key code the event maps to (0 when it has none).
    std::uint32_t vk = 0;
};

using RawInputHandler = std::function<void(const RawInput&)>;
// The keys held down (Windows virtual-key codes) at the moment the hook began to listen:
// with the events that follow, the keyboard's state exactly (a key released while no hook
// ran is not among them).
using KeysHeldHandler = std::function<void(const std::vector<std::uint32_t>&)>;

// Starts the hook thread, which calls `handler` for every event until `stop_input_hook`.
// Fails (and leaves nothing running) when the display cannot be opened or lacks the
// needed extension. While a hook runs a second start fails with "input hook already
// running"; there is never more than one hook thread.
// `keys_held`, when given, is called on the hook thread before the first event.
Result<void> start_input_hook(RawInputHandler handler, KeysHeldHandler keys_held = {});

// Wakes the hook thread, waits for it to end and releases its connection. Returns at
// once when no hook runs. Must not be called from the handler itself.
void stop_input_hook();

// True while the hook thread runs.
bool input_hook_running();

// The pointer position now (a round trip to the display), or nothing without a display.
std::optional<std::pair<std::int32_t, std::int32_t>> query_pointer_position();

}  // namespace velkaro::platform
