// Makes the recordings listed as in progress look as an earlier run of the program left
// them, so that this process's recovery takes them on as the next start would.
#pragma once

#include <gtest/gtest.h>

#include "recording/recording_recovery.h"
#include "util/atomic_json.h"

namespace velkaro::test {

inline void list_as_left_by_an_earlier_run() {
    Json list = Json::array();
    for (auto s : recording::sessions_in_progress()) {
        s.run = "an earlier run";
        list.push_back(recording::session_to_json(s));
    }
    ASSERT_TRUE(write_json_atomic(recording::sessions_in_progress_path(), Json{{"version", 1}, {"sessions", list}}));
}

}  // namespace velkaro::test
