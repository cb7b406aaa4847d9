// A director_postprocess payload of narration lines 3 s apart, for the counter tests.
#pragma once

#include <string>

#include "util/json.h"

namespace velkaro::director::test {

inline Json counter_payload(const Json& narrations, const std::string& lang, const std::string& title) {
    Json segs = Json::array();
    double t = 0;
    for (const auto& n : narrations) {
        segs.push_back({{"tStart", t}, {"tEnd", t + 2}, {"narration", n}});
        t += 3;
    }
    return {{"segments", segs}, {"minSlot", 1}, {"style", "tutorial"}, {"lang", lang}, {"title", title}};
}

}  // namespace velkaro::director::test
