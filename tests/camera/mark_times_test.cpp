#include <gtest/gtest.h>

#include "camera/agent_focus.h"

namespace velkaro {
namespace {

using Pieces = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(SubtractWindow, Table) {
    struct Case {
        const char* name;
        Pieces pieces;
        std::uint64_t lo, hi;
        Pieces want;
    };
    const Case cases[] = {
        {"window inside splits", {{10000, 40000}}, 20000, 30000, {{10000, 20000}, {30000, 40000}}},
        {"window covers", {{10000, 20000}}, 5000, 25000, {}},
        {"window ends at the start", {{10000, 20000}}, 0, 10000, {{10000, 20000}}},
        {"window starts at the end", {{10000, 20000}}, 20000, 26000, {{10000, 20000}}},
        {"across two pieces", {{10000, 20000}, {30000, 40000}}, 15000, 35000, {{10000, 15000}, {35000, 40000}}},
        {"empty piece never returns", {{15000, 15000}}, 0, 1, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(subtract_window(c.pieces, c.lo, c.hi), c.want) << c.name;
}

TEST(LabelledMarkTimes, OnlyMarksWithALabel) {
    auto ev = [](std::uint64_t t, const char* type, std::optional<std::string> label) {
        MouseEvent e;
        e.t = t;
        e.type = type;
        e.label = std::move(label);
        return e;
    };
    const std::vector<MouseEvent> events = {ev(1000, "mark", "  "), ev(2000, "mark", std::nullopt), ev(3000, "Mark", "x"),
                                            ev(4000, "mark", "done"), ev(4000, "mark", " again "), ev(500, "click", "x")};
    EXPECT_EQ(labelled_mark_times(events), (std::vector<std::uint64_t>{4000, 4000}));
    EXPECT_TRUE(labelled_mark_times({}).empty());
}

}  // namespace
}  // namespace velkaro
