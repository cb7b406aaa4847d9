// The log of the director's scan code (module "ai_director", shared with the beats).
#pragma once

#include "director/beats/beats_log.h"

namespace velkaro::director {

inline std::shared_ptr<spdlog::logger> scan_log() { return ai_director_log(); }

}  // namespace velkaro::director
