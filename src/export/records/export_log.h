// The export module's log, shared by its sources.
#pragma once

#include "util/log.h"

namespace velkaro::exporting {

inline auto logger() { return log_for("auto_zoom::export"); }

}  // namespace velkaro::exporting
