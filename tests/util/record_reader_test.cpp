#include "util/record_reader.h"

#include <functional>
#include <limits>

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

TEST(RecordReader, ValueKindsRefuseWhatTheTypeCannotHold) {
    struct Case {
        const char* json;
        std::function<std::optional<std::string>(const Json&)> read;
        const char* message;  // nullptr: reads
    };
    auto err = [](auto r) -> std::optional<std::string> {
        if (r) return std::nullopt;
        return r.error().message;
    };
    auto u8 = [&](const Json& v) { return err(read_u8(v)); };
    auto u32 = [&](const Json& v) { return err(read_u32(v)); };
    auto u64 = [&](const Json& v) { return err(read_u64(v)); };
    auto f64 = [&](const Json& v) { return err(read_number(v)); };
    const std::vector<Case> cases = {
        {"255", u8, nullptr},
        {"256", u8, "invalid value: integer `256`, expected u8"},
        {"-1", u8, "invalid value: integer `-1`, expected u8"},
        {"2.5", u8, "invalid type: floating point `2.5`, expected u8"},
        {"1e2", u32, "invalid type: floating point `100`, expected u32"},
        {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
        {"18446744073709551615", u64, nullptr},
        {"-3", u64, "invalid value: integer `-3`, expected u64"},
        // The JSON parser refuses 1e400 itself; a value built in the program can still be infinite.
        {"inf", f64, "invalid value: floating point `inf`, expected a finite f64"},
        {"-inf", f64, "invalid value: floating point `-inf`, expected a finite f64"},
        {"1e308", f64, nullptr},
        {"\"1\"", f64, "invalid type: string \"1\", expected f64"},
    };
    for (const auto& c : cases) {
        const std::string j = c.json;
        const double inf = std::numeric_limits<double>::infinity();
        auto got = c.read(j == "inf" ? Json(inf) : j == "-inf" ? Json(-inf) : Json::parse(j));
        if (!c.message) {
            EXPECT_FALSE(got) << c.json << ": " << got.value_or("");
        } else {
            EXPECT_EQ(got.value_or("reads"), c.message) << c.json;
        }
    }
}

// Fields of one record that must stand in the array form while later ones may be left
// off: the count named is the first missing field's place.
TEST(RecordReader, ArrayFormFieldsThatMustStand) {
    struct Three {
        double a = 0;
        std::optional<std::string> b;
        double c = 7;
    };
    const std::vector<Field<Three>> fields = {
        required("a", &Three::a, &read_number),
        optional("b", &Three::b, &read_text, false),
        with_default("c", &Three::c, &read_number),
    };
    auto rd = [&](const char* j) { return read_record<Three>(Json::parse(j), "Three", fields); };
    EXPECT_EQ(rd("[1]").error().message, "invalid length 1, expected struct Three with 3 elements");
    EXPECT_EQ(rd("[]").error().message, "invalid length 0, expected struct Three with 3 elements");
    EXPECT_EQ(rd("[\"x\"]").error().message, "invalid type: string \"x\", expected f64");  // converted first
    auto r = rd("[1, null]");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->b);
    EXPECT_EQ(r->c, 7);
    EXPECT_EQ(rd("{\"a\": 1, \"c\": null}").error().message, "invalid type: null, expected f64");
}

}  // namespace
}  // namespace velkaro::records
