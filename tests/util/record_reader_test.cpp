#include "util/record_reader.h"

#include <gtest/gtest.h>

namespace velkaro::records {
namespace {

struct Rec {
    double a = 0;
    std::string b = "dflt";
    std::optional<std::vector<double>> c;
};

const std::vector<Field<Rec>>& rec_fields() {
    static const std::vector<Field<Rec>> f = {
        field("a", Presence::Required, &Rec::a, &read_number),
        field("b", Presence::Default, &Rec::b, &read_text),
        optional_field("c", &Rec::c, &read_number_list),
    };
    return f;
}

Result<Rec> read(const Json& v, ArrayForm form) { return read_record<Rec>(v, "Rec", rec_fields(), form); }

TEST(RecordReader, FailureTextsByForm) {
    struct Case {
        Json v;
        ArrayForm form;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Json::object(), {}, "missing field `a`"},
        {Json{{"b", 1}}, {}, "invalid type: integer `1`, expected a string"},  // before the missing field
        {Json{{"a", 1}, {"b", nullptr}}, {}, "invalid type: null, expected a string"},
        {Json::array(), {.min_elements = 1}, "invalid length 0, expected struct Rec with 3 elements"},
        {Json::array({1, "x", nullptr, 4}), {}, "invalid length 4, expected fewer elements in array"},
        {Json::array({1, 2, nullptr, 4}), {}, "invalid type: integer `2`, expected a string"},
        {Json::array({1, 2, nullptr, 4}), {.convert_before_length = false},
         "invalid length 4, expected fewer elements in array"},
        {Json("s"), {}, "invalid type: string \"s\", expected struct Rec"},
        {Json{{"a", 1}, {"c", Json::array({1, "x"})}}, {}, "invalid type: string \"x\", expected f64"},
    };
    for (const auto& c : cases) {
        auto r = read(c.v, c.form);
        ASSERT_FALSE(r) << c.v.dump();
        EXPECT_EQ(r.error().message, c.message) << c.v.dump();
    }
}

TEST(RecordReader, DefaultsAndOptionalStates) {
    auto r = read(Json{{"x", Json::object()}, {"a", 2}, {"c", nullptr}}, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->a, 2.0);
    EXPECT_EQ(r->b, "dflt");
    EXPECT_FALSE(r->c);
    auto s = read(Json::array({3}), {});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->b, "dflt");
    auto t = read(Json{{"a", 2}, {"c", Json::array()}}, {});
    ASSERT_TRUE(t && t->c);
    EXPECT_TRUE(t->c->empty());
}

TEST(RecordReader, Pairs) {
    auto rd = [](const Json& v) { return read_pair<double, std::string>(v, &read_number, &read_text); };
    EXPECT_EQ(rd(Json::array({1, "a"}))->second, "a");
    EXPECT_EQ(rd(Json(1)).error().message, "invalid type: integer `1`, expected a tuple of size 2");
    EXPECT_EQ(rd(Json::array({1})).error().message, "invalid length 1, expected a tuple of size 2");
    EXPECT_EQ(rd(Json::array({1, "a", 2})).error().message, "invalid length 3, expected fewer elements in array");
}

}  // namespace
}  // namespace velkaro::records
