// The overlay feed's log, shared by its sources.
#pragma once

#include "util/log.h"

namespace velkaro::overlay_feed {

inline auto logger() { return log_for("overlay_feed"); }

}  // namespace velkaro::overlay_feed
