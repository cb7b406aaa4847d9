// The log of the director's beats, highlight reel and voicing (module "ai_director").
#pragma once

#include <memory>

#include "util/log.h"

namespace velkaro::director {

inline std::shared_ptr<spdlog::logger> ai_director_log() {
    static const auto logger = log_for("ai_director");
    return logger;
}

}  // namespace velkaro::director
