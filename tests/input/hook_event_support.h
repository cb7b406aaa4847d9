// A hook event as the input hooks deliver it, for the collector tests.
#pragma once

#include <cstdint>

#include "input/mouse_hook.h"

namespace velkaro::test {

inline input::HookEvent hev(std::uint64_t t, std::uint8_t kind, int x = 0, int y = 0, std::uint32_t key = 0,
                            std::uint8_t cls = 0, std::uint8_t mods = 0, bool repeat = false) {
    input::HookEvent e;
    e.t = t;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.key = key;
    e.key_class = cls;
    e.mods = mods;
    e.repeat = repeat;
    return e;
}

}  // namespace velkaro::test
