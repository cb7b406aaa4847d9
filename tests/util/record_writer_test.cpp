#include "util/record_writer.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkaro::records {
namespace {

struct Rec {
    std::string zeta = "z";
    double alpha = 0;
    std::optional<int> maybe;
    bool flag = false;
    std::vector<int> list;
};

TEST(RecordWriter, MembersGoOutInTheOrderListed) {
    Rec r;
    r.alpha = 1.5;
    r.list = {1, 2};
    // Listed out of alphabetical order: the object keeps the listed order.
    EXPECT_EQ(write_fields(r, "zeta", &Rec::zeta, "alpha", &Rec::alpha, "list", &Rec::list).dump(),
              R"({"zeta":"z","alpha":1.5,"list":[1,2]})");

    // A key already in the object is replaced where it stands.
    Json o = Json{{"alpha", "old"}, {"other", 1}};
    put_fields(o, r, "alpha", &Rec::alpha, "zeta", &Rec::zeta);
    EXPECT_EQ(o.dump(), R"({"alpha":1.5,"other":1,"zeta":"z"})");
}

TEST(RecordWriter, OptionalsFlagsAndNonFiniteNumbers) {
    struct Case {
        std::optional<int> maybe;
        bool flag;
        double alpha;
        std::string fields;  // write_fields of maybe and flag
        std::string given;   // put_given_fields of maybe and flag
        std::string finite;  // put_finite_fields of alpha
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {std::nullopt, false, 2, R"({"maybe":null,"flag":false})", "{}", R"({"alpha":2.0})"},
        {0, true, -inf, R"({"maybe":0,"flag":true})", R"({"maybe":0,"flag":true})", R"({"alpha":null})"},
        {7, false, std::numeric_limits<double>::quiet_NaN(), R"({"maybe":7,"flag":false})", R"({"maybe":7})",
         R"({"alpha":null})"},
    };
    for (const auto& c : cases) {
        Rec r;
        r.maybe = c.maybe;
        r.flag = c.flag;
        r.alpha = c.alpha;
        EXPECT_EQ(write_fields(r, "maybe", &Rec::maybe, "flag", &Rec::flag).dump(), c.fields);
        Json given = Json::object();
        put_given_fields(given, r, "maybe", &Rec::maybe, "flag", &Rec::flag);
        EXPECT_EQ(given.dump(), c.given);
        Json finite = Json::object();
        put_finite_fields(finite, r, "alpha", &Rec::alpha);
        EXPECT_EQ(finite.dump(), c.finite);
    }
}

}  // namespace
}  // namespace velkaro::records
