// Whether the user is at the machine: the locked test and the time since the last input,
// for recorders that keep running while nobody watches.
//
// On Linux both come from the X server's screen-saver extension (XScreenSaver): a running
// or active screen saver counts as locked, and its idle counter is the time since the
// last keyboard or pointer input. A missing display or extension answers "not locked"
// and no idle time.
#pragma once

#include <cstdint>
#include <optional>

namespace velkaro::platform {

struct UserPresence {
    bool locked = false;
    std::optional<std::uint64_t> idle_ms;  // nothing when the query failed
};

// One query; cheap enough for every frame tick. Thread-safe (one display connection per
// calling thread, opened on first use).
UserPresence query_user_presence();

}  // namespace velkaro::platform
