#include <gtest/gtest.h>

#include <string>

#include "game_parsers/wow_coach_lua.h"

namespace velkaro::game_parsers {
namespace {

Json read_ok(std::string_view text) {
    auto r = read_lua_assignments(text);
    EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().message);
    return r ? *r : Json();
}

TEST(CoachLua, GameWrittenFileWithIndexCommentsAndTwoGlobals) {
    const auto globals = read_ok(
        "\nVelkaroPvPCoachLog = {\n"
        "\t[\"sessions\"] = {\n"
        "\t\t{\n"
        "\t\t\t[\"char\"] = \"Smith\",\n"
        "\t\t\t[\"start\"] = 1745263925,\n"
        "\t\t\t[\"zone\"] = \"纳格兰竞技场\",\n"
        "\t\t\t[\"events\"] = {\n"
        "\t\t\t\t{\n"
        "\t\t\t\t\t[\"kind\"] = \"prompt\",\n"
        "\t\t\t\t\t[\"t\"] = 12.5,\n"
        "\t\t\t\t\t[\"title\"] = \"交 \\\"肾击\\\"\\n现在\",\n"
        "\t\t\t\t}, -- [1]\n"
        "\t\t\t\t{\n"
        "\t\t\t\t\t[\"kind\"] = \"hit\",\n"
        "\t\t\t\t}, -- [2]\n"
        "\t\t\t},\n"
        "\t\t}, -- [1]\n"
        "\t},\n"
        "}\n"
        "OtherAddonDB = nil -- trailing comment without a line feed");
    ASSERT_TRUE(globals.is_object());
    EXPECT_EQ(globals.size(), 2u);
    EXPECT_TRUE(globals["OtherAddonDB"].is_null());
    const auto& s = globals["VelkaroPvPCoachLog"]["sessions"];
    ASSERT_TRUE(s.is_array());
    EXPECT_EQ(s[0]["zone"], "纳格兰竞技场");
    EXPECT_EQ(s[0]["start"].get<std::uint64_t>(), 1745263925u);
    EXPECT_EQ(s[0]["events"][0]["title"], "交 \"肾击\"\n现在");
    EXPECT_EQ(s[0]["events"][0]["t"].get<double>(), 12.5);
    EXPECT_EQ(s[0]["events"][1]["kind"], "hit");
}

TEST(CoachLua, TableShapes) {
    struct Case {
        const char* lua;
        const char* json;
    };
    const Case cases[] = {
        {"{{a=1},{b=2}}", R"([{"a":1},{"b":2}])"},
        {"{[1]='x',[3]='z'}", R"({"1":"x","3":"z"})"},
        {"{'a', k = 1, 'b'}", R"({"k":1,"1":"a","2":"b"})"},
        {"{[1]='x', 'y'}", R"({"1":"y"})"},
        {"{true, false, nil;;,}", R"([true,false,null])"},
        {"{[true]=1,[-2]=2,[1.5]=3,[nil]=4,['s']=5}", R"({"true":1,"-2":2,"1.5":3,"null":4,"s":5})"},
        {"{}", "[]"},
        {"{ x = 1, x = 2 }", R"({"x":2})"},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        auto v = parse_lua_value(c.lua, pos);
        ASSERT_TRUE(v.has_value()) << c.lua << ": " << v.error().message;
        EXPECT_EQ(v->dump(), c.json) << c.lua;
    }
}

TEST(CoachLua, StringsAndNumbers) {
    struct Case {
        std::string lua;
        Json want;
    };
    const Case cases[] = {
        {"'\\65\\066\\0067'", Json(std::string("AB\x06" "7"))},
        {"'\\999'", Json(std::string("\xEF\xBF\xBD"))},  // byte 255 is not UTF-8: replaced
        {"\"a\\\nb\\q\\\\\\'\"", Json("a\nbq\\'")},
        {"'tab\\there\\r'", Json("tab\there\r")},
        {"-0", Json(std::uint64_t{0})},
        {"1.25e2", Json(125.0)},
        {"1e999", Json(nullptr)},
        {".5", Json(0.5)},
        {"-7", Json(std::int64_t{-7})},
        {"9223372036854775807", Json(std::uint64_t{9223372036854775807ull})},
        {"9223372036854775808", Json(9223372036854775808.0)},
    };
    for (const auto& c : cases) {
        std::size_t pos = 0;
        auto v = parse_lua_value(c.lua, pos);
        ASSERT_TRUE(v.has_value()) << c.lua << ": " << v.error().message;
        EXPECT_EQ(v->dump(), c.want.dump()) << c.lua;
        EXPECT_EQ(pos, c.lua.size());
    }
    std::size_t pos = 0;
    EXPECT_TRUE(parse_lua_value("-0", pos)->is_number_unsigned());
}

TEST(CoachLua, Errors) {
    const std::pair<std::string, std::string> cases[] = {
        {"x = foo", "at 7: unknown value \"foo\""},
        {"x = +1", "at 4: unknown value \"\""},
        {"x = 0x10", "not a number: 0x10"},
        {"x = {1, 2", "a table is not closed"},
        {"x = ", "a value is missing"},
        {"x = 'abc", "a string is not closed"},
        {"x = 'abc\\", "an escape at the very end"},
        {"x 1", "at 2: '=' expected"},
        {"x = 1; y = 2", "at 5: a variable name expected"},
        {"= 1", "at 0: a variable name expected"},
        {"x = {[1 = 2}", "at 8: ']' expected"},
        {"x = {[1] 2}", "at 9: '=' expected"},
        {"x = {a b}", "at 6: unknown value \"a\""},  // a word without "=" is read again as a value
    };
    for (const auto& [text, message] : cases) {
        const auto r = read_lua_assignments(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
    EXPECT_EQ(read_ok("").dump(), "{}");
    EXPECT_EQ(read_ok("-- only a comment\n  \r\n").dump(), "{}");
}

TEST(CoachLua, DeepNestingIsAnErrorNotACrash) {
    const std::string ok = "x = " + std::string(kMaxLuaNesting, '{') + std::string(kMaxLuaNesting, '}');
    EXPECT_TRUE(read_lua_assignments(ok).has_value());
    const std::string deep = "x = " + std::string(100000, '{');
    const auto r = read_lua_assignments(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "at 204: tables nested deeper than 200 levels");
    const std::string keys = "x = " + [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "{[";
        return s;
    }();
    EXPECT_FALSE(read_lua_assignments(keys).has_value());
}

TEST(CoachLua, ListView) {
    std::size_t pos = 0;
    const auto obj = *parse_lua_value("{[3]='c', [1]='a', name='n', ['+2']='b', ['-1']='m', ['x1']='q'}", pos);
    std::string got;
    for (const auto* v : coach_value_as_list(obj)) got += v->get<std::string>();
    EXPECT_EQ(got, "mabc");
    pos = 0;
    const auto arr = *parse_lua_value("{'a','b'}", pos);
    EXPECT_EQ(coach_value_as_list(arr).size(), 2u);
    EXPECT_TRUE(coach_value_as_list(Json("text")).empty());
    EXPECT_TRUE(coach_value_as_list(Json(nullptr)).empty());
}

}  // namespace
}  // namespace velkaro::game_parsers
