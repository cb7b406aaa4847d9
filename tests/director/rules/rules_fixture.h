// Small helpers of the director rule tests: JSON from text, a command's reply as one
// string, narration segments and a table row of payload and answer.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/building_blocks.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::test {

// The JSON value of `text`; a text that does not parse fails the test and gives null.
inline Json J(std::string_view text) {
    auto j = parse_json(text);
    EXPECT_TRUE(j.has_value()) << text;
    return j ? *j : Json();
}

// A command's answer as one string: the reply's JSON text, or the error's message.
inline std::string reply(const Result<Json>& r) { return r ? r->dump() : r.error().message; }

inline director::DirSeg seg(double t_start, double t_end, std::string narration = "line", bool keep = true) {
    director::DirSeg d = director::new_dir_seg(t_start, t_end, std::move(narration));
    d.keep = keep;
    return d;
}

// After a rule ran: with `out`, the segment stays and says `out`; without (nullptr), it is
// dropped and still says `in`.
inline void expect_rewritten_or_dropped(const director::DirSeg& s, const char* in, const char* out) {
    if (out) {
        EXPECT_TRUE(s.keep);
        EXPECT_EQ(s.narration, out);
    } else {
        EXPECT_FALSE(s.keep);
        EXPECT_EQ(s.narration, in);
    }
}

// The segments' narrations, in order.
inline std::vector<std::string> narrations(const std::vector<director::DirSeg>& segs) {
    std::vector<std::string> out;
    for (const auto& s : segs) out.push_back(s.narration);
    return out;
}

// One segment a narration, `step` seconds apart from 0, each `length` seconds long.
inline std::vector<director::DirSeg> spaced_segs(const std::vector<std::string>& narrations, double step, double length) {
    std::vector<director::DirSeg> out;
    for (std::size_t i = 0; i < narrations.size(); ++i) {
        const double t = step * static_cast<double>(i);
        out.push_back(director::new_dir_seg(t, t + length, narrations[i]));
    }
    return out;
}

// A command payload and what it must answer (the reply, or the error's text).
struct PayloadCase {
    const char* payload;
    const char* expected;
};

}  // namespace velkaro::test
