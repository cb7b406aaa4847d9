// The strict reader of outside JSON: its limits, its error texts, and the serialiser's
// matching bound.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "util/json.h"

namespace fs = std::filesystem;
using namespace velkaro;

namespace {

std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

std::string deep_object(std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(depth, '}');
    return s;
}

TEST(StrictJson, LimitsAndErrors) {
    struct Case {
        std::string name;
        std::string text;
        JsonLimits limits;
        std::string error;  // empty: reads
    };
    const JsonLimits named{.what = "request line", .max_bytes = 64};
    const Case cases[] = {
        {"512 arrays", nested(512), {}, ""},
        {"513 arrays", nested(513), {}, "JSON text nested deeper than 512 levels"},
        {"512 objects", deep_object(512), {}, ""},
        {"513 objects", deep_object(513), {}, "JSON text nested deeper than 512 levels"},
        {"200000 deep", nested(200000), named, "request line is 400000 bytes, over the limit of 64 bytes"},
        {"200000 deep, no size limit", nested(200000), {.what = "request line", .max_bytes = SIZE_MAX},
         "request line nested deeper than 512 levels"},
        {"200000 open", std::string(200000, '['), {}, "JSON text nested deeper than 512 levels"},
        {"own depth", nested(3), {.what = "side file", .max_depth = 2}, "side file nested deeper than 2 levels"},
        {"at the size limit", std::string(62, ' ') + "{}", named, ""},
        {"over the size limit", std::string(63, ' ') + "{}", named, "request line is 65 bytes, over the limit of 64 bytes"},
        {"syntax", "{\n  \"a\": 1,", {}, "invalid JSON: syntax error while parsing object key - unexpected end of input; expected string literal at line 2 column 10"},
        {"NUL ends nothing", std::string("[1]\0[", 5), {}, "invalid JSON: NUL byte at line 1 column 4"},
        {"duplicate allowed", R"({"k":1,"k":2})", {}, ""},
        {"duplicate refused", R"({"k":1,"o":{"k":1},"k":2})", {.refuse_duplicate_keys = true}, "duplicate field `k`"},
    };
    for (const auto& c : cases) {
        auto r = parse_json(c.text, c.limits);
        if (c.error.empty()) {
            EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
        } else {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().message, c.error) << c.name;
        }
    }
    EXPECT_EQ(parse_json(R"({"k":1,"k":2})").value()["k"], 2);  // the last one wins when allowed
}

TEST(StrictJson, DumpRefusesWhatNoReaderTakesBack) {
    auto deep = parse_json(nested(512)).value();
    EXPECT_EQ(json_depth(deep), 512u);
    EXPECT_TRUE(dump_json(deep).has_value());
    Json deeper = Json::array({deep});
    EXPECT_EQ(json_depth(deeper), 513u);
    EXPECT_EQ(dump_json(deeper).error().message, "JSON value nested deeper than 512 levels");
    EXPECT_EQ(json_depth(Json(3)), 0u);
    EXPECT_EQ(json_depth(Json::object()), 1u);
    EXPECT_TRUE(json_has_non_finite(Json{{"a", Json::array({1, Json::array({NAN})})}}));
}

TEST(StrictJson, FilesOverTheirLimitAreNotRead) {
    const fs::path dir = fs::temp_directory_path() / ("velkaro_json_limits_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto big = dir / "big.json";
    std::ofstream(big) << "[" << std::string(100, ' ') << "]";
    auto refused = read_json_file(big.string(), {.what = "side file", .max_bytes = 50});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, big.string() + ": side file is 102 bytes, over the limit of 50 bytes");
    EXPECT_TRUE(read_json_file(big.string(), {.what = "side file", .max_bytes = 102}).has_value());
    const auto deep = dir / "deep.json";
    std::ofstream(deep) << nested(100000);
    EXPECT_EQ(read_json_file(deep.string()).error().message, deep.string() + ": JSON file nested deeper than 512 levels");
    fs::remove_all(dir);
}

}  // namespace
