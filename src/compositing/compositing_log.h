// The compositing module's log, shared by its sources.
#pragma once

#include "util/log.h"

namespace velkaro::compositing {

inline auto logger() { return log_for("auto_zoom"); }

}  // namespace velkaro::compositing
