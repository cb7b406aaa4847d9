// The cursor module's log, shared by its sources.
#pragma once

#include "util/log.h"

namespace velkaro::cursor {

inline auto logger() { return log_for("cmd_cursor"); }

}  // namespace velkaro::cursor
