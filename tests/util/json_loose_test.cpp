#include "util/json_loose.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../fuzz/json_loose_reference.h"
#include "util/json_loose_command.h"

namespace velkaro {
namespace {

namespace fs = std::filesystem;

const fs::path kBrokenJson = fs::path(VELKARO_SOURCE_DIR) / ".." / "shared" / "testdata" / "json-broken";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string show(const std::optional<Json>& v) { return v ? v->dump() : "nothing"; }

// A result is nothing or a value that serialises and reads back unchanged.
void expect_sound(const std::optional<Json>& v, const std::string& where) {
    if (!v) return;
    const std::string text = v->dump();
    const Json again = Json::parse(text, nullptr, false);
    EXPECT_FALSE(again.is_discarded()) << where;
    EXPECT_EQ(again, *v) << where;
}

struct LooseCase {
    const char* name;
    std::string text;
    const char* expected;  // compact JSON, or nullptr for nothing
};

TEST(ParseJsonLoose, BrokenModelReplies) {
    const std::vector<LooseCase> cases = {
        {"empty", "", nullptr},
        {"white space only", " \n\t\u3000", nullptr},
        {"bare number", "42", nullptr},
        {"bare string", "\"text\"", nullptr},
        {"prose around", "Sure! Here it is: {\"a\": 1} Let me know.", R"({"a":1})"},
        {"code fence", "Here you go:\n```json\n{\"a\": 1, \"b\": [1, 2]}\n```\nAnything else?", R"({"a":1,"b":[1,2]})"},
        {"nested fences", "```markdown\nnotes\n```json\n{\"lines\": [\"use ```sh``` here\"]}\n```\n```",
         R"({"lines":["use ```sh``` here"]})"},
        {"two objects: the first", "{\"a\": 1} {\"b\": 2}", R"({"a":1})"},
        {"object then prose with a brace", "{\"a\": 1}\nThe } ends it.", R"({"a":1})"},
        {"array first", "[{\"t\": 1}, {\"t\": 2}] and more", R"([{"t":1},{"t":2}])"},
        {"Step [1]: the bracketed number wins", "Step [1]: {\"steps\": [\"go\"]}", "[1]"},
        {"Step [one]: nothing", "Step [one]: {\"steps\": [\"go\"]}", nullptr},
        {"trailing comma inside: nothing", "{\"a\": [1, 2,], \"b\": 3}", nullptr},
        {"trailing comma after inner object: cut before it", "{\"a\": 1, \"b\": {\"c\": 2},}", R"({"a":1,"b":{"c":2}})"},
        {"cut after a comma", "[1, 2,", "[1,2]"},
        {"cut after a digit", "{\"a\": 12", R"({"a":12})"},
        {"cut after a colon: last closed cut", "{\"a\": [1], \"b\":", R"({"a":[1]})"},
        {"cut after a colon, nothing closed", "{\"b\":", nullptr},
        {"open string, flat object", "{\"title\": \"The fight beg", R"({"title":"The fight beg"})"},
        {"open string, array of strings", "{\"lines\": [\"one\", \"two\", \"thr", R"({"lines":["one","two","thr"]})"},
        {"open string in the last object: dropped", "[{\"t\": 1, \"x\": \"a\"}, {\"t\": 2, \"x\": \"b",
         R"([{"t":1,"x":"a"}])"},
        {"half member after an object member: dropped", "{\"a\": {\"b\": 1}, \"c\": \"unfinish",
         R"({"a":{"b":1}})"},
        {"unescaped quotes", "{\"say\": \"he said \"hi\" to me\", \"n\": 1}", R"({"say":"he said \"hi\" to me","n":1})"},
        {"raw line break", "{\"text\": \"line one\nline two\"}", R"({"text":"line one\nline two"})"},
        {"carriage return dropped", "{\"text\": \"a\r\nb\"}", R"({"text":"a\nb"})"},
        {"backslash and quote kept", "{\"p\": \"C:\\\\x \\\"q\\\"\"}", R"({"p":"C:\\x \"q\""})"},
        {"raw tab: the earlier cut", "{\"a\": [1], \"t\": \"x\ty\"}", R"({"a":[1]})"},
        {"raw tab, no earlier cut", "{\"t\": \"x\ty\"}", nullptr},
        {"lone brace", "{", "{}"},
        {"lone bracket", "[", "[]"},
        {"array closed by a brace", "{\"a\": [1, 2}", R"({"a":[1,2]})"},
        {"stray closing bracket dropped", "{\"a\": 1]}", R"({"a":1})"},
        {"brackets inside a string", "{\"a\": \"x]}y\"", R"({"a":"x]}y"})"},
        {"backslash at the cut", "{\"a\": \"x\\", nullptr},
        {"unclosed nesting", "{\"a\": {\"b\": [1, {\"c\": true", R"({"a":{"b":[1,{"c":true}]}})"},
        {"Unicode white space trimmed before repair", "\u3000{\"a\": \"b\u3000", R"({"a":"b"})"},
        {"non-ASCII text kept", "结果：{\"标题\": \"第一章\", \"字\": \"“引号”\"}", R"({"标题":"第一章","字":"“引号”"})"},
        {"members keep their order", "{\"z\": 1, \"a\": 2, \"m\": 3}", R"({"z":1,"a":2,"m":3})"},
        {"big and fractional numbers", "[9223372036854775807, -9223372036854775808, 1.5e3]",
         "[9223372036854775807,-9223372036854775808,1500.0]"},
        {"number overflow does not parse", "[1e400]", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = parse_json_loose(c.text);
        const std::string want = c.expected ? Json::parse(c.expected).dump() : "nothing";
        EXPECT_EQ(show(got), want) << c.name;
        EXPECT_EQ(show(got), show(reference::parse_loose(c.text))) << c.name;
    }
}

TEST(ParseJsonLoose, DeepNestingDoesNotParse) {
    const std::string ok = std::string(kLooseJsonMaxDepth, '[') + std::string(kLooseJsonMaxDepth, ']');
    EXPECT_TRUE(parse_json_loose(ok).has_value());
    const std::string deep = std::string(kLooseJsonMaxDepth + 1, '[') + std::string(kLooseJsonMaxDepth + 1, ']');
    EXPECT_FALSE(parse_json_loose(deep).has_value());
    // Only the first 120 cuts are tried, none of them shallow enough.
    EXPECT_FALSE(parse_json_loose(std::string(200000, '[')).has_value());
}

struct RepairCase {
    const char* name;
    std::string input;
    std::string text;
    bool closed_open_string;
};

TEST(RepairJsonText, OnePass) {
    const std::vector<RepairCase> cases = {
        {"open string closed", "{\"a\": \"b", "{\"a\": \"b\"}", true},
        {"inner array closed by brace", "{\"a\": [1, 2}", "{\"a\": [1, 2]}", false},
        {"dangling comma and white space", "[1, 2, ", "[1, 2]", false},
        {"separators cut one after another", "[1 , , ", "[1 ]", false},
        {"ideographic space after a comma", "[1,\u3000", "[1]", false},
        {"dangling colon", "{\"a\":", "{\"a\"}", false},
        {"text after the value discarded", "{\"a\":1} trailing {", "{\"a\":1}", false},
        {"line feed escaped, carriage return dropped", "{\"t\": \"x\ny\r\"}", "{\"t\": \"x\\ny\"}", false},
        {"stray quotes escaped", "{\"q\": \"say \"hi\" now\"}", "{\"q\": \"say \\\"hi\\\" now\"}", false},
        {"quote before white space and a comma ends the string", "[\"a\"  , \"b\"]", "[\"a\"  , \"b\"]", false},
        {"backslash at the end escapes the added quote", "{\"a\": \"x\\", "{\"a\": \"x\\\"}", true},
        {"closing bracket that matches nothing", "{\"a\": 1]}", "{\"a\": 1}", false},
        {"tab kept as it is", "[\"a\tb\"]", "[\"a\tb\"]", false},
        {"single quotes untouched", "{'a': 1}", "{'a': 1}", false},
    };
    for (const auto& c : cases) {
        const RepairedJson r = repair_json_text(c.input);
        EXPECT_EQ(r.text, c.text) << c.name;
        EXPECT_EQ(r.closed_open_string, c.closed_open_string) << c.name;
    }
}

struct FindCase {
    const char* name;
    std::string text;
    const char* key;
    const char* expected;
};

TEST(FindJsonWithKey, PicksTheObjectHoldingTheKey) {
    const std::vector<FindCase> cases = {
        {"last of several objects", "{\"lines\": [1]} then {\"lines\": [2]}", "lines", R"({"lines":[2]})"},
        {"nested object, not its parent", "{\"a\": {\"lines\": [1]}, \"b\": {\"lines\": [2]}}", "lines",
         R"({"lines":[2]})"},
        {"object member before the key: the whole text", "{\"meta\": {\"x\": 1}, \"lines\": [3]}", "lines",
         R"({"meta":{"x":1},"lines":[3]})"},
        {"key only as a value", "{\"name\": \"lines\"}", "lines", nullptr},
        {"array of objects: one of them", "[{\"lines\": 1}, {\"lines\": 2}]", "lines", R"({"lines":2})"},
        {"after Step [1]:", "Step [1]: {\"steps\": [\"go\"]}", "steps", R"({"steps":["go"]})"},
        {"after Step [one]:", "Step [one]: {\"steps\": [\"go\"]}", "steps", R"({"steps":["go"]})"},
        {"escaped key found through the whole text", "{\"li\\u006ees\": 1}", "lines", R"({"lines":1})"},
        {"in a fence with prose", "Plan:\n```json\n{\"issues\": [{\"t\": 1}], \"score\": 8}\n```", "issues",
         R"({"issues":[{"t":1}],"score":8})"},
        {"cut-off reply", "{\"issues\": [{\"t\": 1}, {\"t\": 2, \"text\": \"half", "issues", R"({"issues":[{"t":1}]})"},
        {"needle without a brace before it", "\"lines\": [1]", "lines", nullptr},
        {"not there", "{\"a\": 1}", "lines", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = find_json_with_key(c.text, c.key);
        const std::string want = c.expected ? Json::parse(c.expected).dump() : "nothing";
        EXPECT_EQ(show(got), want) << c.name;
        EXPECT_EQ(show(got), show(reference::find_with_key(c.text, c.key))) << c.name;
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string repeat(const std::string& unit, int times) {
    std::string s;
    s.reserve(unit.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) s += unit;
    return s;
}

TEST(FindJsonWithKey, ManyFailingOccurrencesFinishFast) {
    // Prose that names the key again and again, objects that hold it only as a value,
    // member names that swallow the rest of the text as one string, then the answer at
    // the start.
    std::string mixed = "{\"lines\": [\"the real one\"]}\n";
    for (int i = 0; i < 4000; ++i) mixed += "{\"kind\": \"lines\", \"n\": " + std::to_string(i) + "} ";
    mixed += repeat("{\"lines\" {\"lines\" ]] ", 4000);
    mixed += "\"x\": \"" + std::string(100000, 'y') + " \"lines\" \"lines\" \"lines\"";

    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"mixed", mixed, R"({"lines":["the real one"]})"},
        {"member names without a value", repeat("{\"lines\" ", 40000), nullptr},
        {"an array of objects naming the key", "[" + repeat("{\"x\":\"lines\"},", 20000), nullptr},
        {"objects with raw tabs", repeat("{\"lines\":\"a\tb\"},", 20000), nullptr},
        {"nesting that never closes", repeat("{\"a\":{\"lines\":1,", 20000), R"({"lines":1})"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const auto got = find_json_with_key(c.text, "lines");
        const double seconds = seconds_since(start);
        EXPECT_EQ(show(got), c.expected ? Json::parse(c.expected).dump() : "nothing") << c.name;
        EXPECT_LT(seconds, 2.0) << c.name;
    }
}

TEST(ParseJsonLoose, LongReplyFullOfBracketsFinishesFast) {
    // Every cut fails (raw tab early on); each of the 120 shorter cuts is a long prefix.
    const std::string text = "{\"t\": \"a\tb\", \"rows\": [" + repeat("[1], ", 100000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(parse_json_loose(text).has_value());
    EXPECT_LT(seconds_since(start), 2.0);
}

// Random splices of reply-like fragments: the reader must agree with the plain model of its
// rules, which repairs and parses every cut on its own.
TEST(JsonLoose, AgreesWithThePlainModel) {
    const std::vector<std::string> fragments = {
        "{", "}", "[", "]", "\"", "\\", ",", ":", " ", "\n", "\r", "\t", "\u3000", "\u00a0", "\"lines\"", "\"a\"",
        "1", "-2.5", "true", "null", "x", "```json\n", "Step [1]: ", "“", "字", "\xff", ",]", ", }", "\"\": "};
    std::mt19937 rng(20240617);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int n = 1 + static_cast<int>(rng() % 24);
        for (int k = 0; k < n; ++k) text += fragments[rng() % fragments.size()];
        ASSERT_EQ(show(parse_json_loose(text)), show(reference::parse_loose(text))) << text;
        const auto r = repair_json_text(text);
        const auto m = reference::repair(text);
        ASSERT_EQ(r.text, m.text) << text;
        ASSERT_EQ(r.closed_open_string, m.closed_open_string) << text;
        for (const char* key : {"lines", "a", ""})
            ASSERT_EQ(show(find_json_with_key(text, key)), show(reference::find_with_key(text, key))) << text;
    }
}

// Real broken and edge-case JSON from other projects' suites: never a crash, a result is
// sound JSON, find_json_with_key answers only objects with the key, and valid documents
// that begin with a bracket (the suite's y_ files, accepted i_ files, the identity
// repairs) read exactly as the strict parse reads them.
TEST(JsonLoose, SharedBrokenJsonFiles) {
    if (!fs::exists(kBrokenJson)) GTEST_SKIP() << "no " << kBrokenJson;
    std::vector<std::pair<std::string, std::string>> inputs;  // name, text
    for (const char* folder : {"JSONTestSuite-test_parsing", "JSONTestSuite-test_transform"}) {
        for (const auto& entry : fs::directory_iterator(kBrokenJson / folder))
            inputs.emplace_back(entry.path().filename().string(), read_file(entry.path()));
    }
    inputs.emplace_back("jsonrepair-invalid.json", read_file(kBrokenJson / "jsonrepair-invalid.json"));
    const Json cases = Json::parse(read_file(kBrokenJson / "jsonrepair-cases.json"));
    ASSERT_TRUE(cases.is_array());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        for (const char* field : {"input", "expected"}) {
            if (cases[i].contains(field) && cases[i][field].is_string()) {
                inputs.emplace_back("jsonrepair case " + std::to_string(i) + " " + field,
                                    cases[i][field].get<std::string>());
            }
        }
    }
    ASSERT_GT(inputs.size(), 700u);

    for (const auto& [name, text] : inputs) {
        const auto loose = parse_json_loose(text);
        expect_sound(loose, name);
        for (const char* key : {"a", "lines", ""}) {
            const auto found = find_json_with_key(text, key);
            expect_sound(found, name);
            if (found) {
                EXPECT_TRUE(found->is_object() && found->contains(key)) << name;
            }
        }
        if (text.size() <= 4096) {
            EXPECT_EQ(show(loose), show(reference::parse_loose(text))) << name;
            EXPECT_EQ(show(find_json_with_key(text, "a")), show(reference::find_with_key(text, "a"))) << name;
        }
        const std::size_t first = text.find_first_not_of(" \t\r\n");
        const Json strict = Json::parse(text, nullptr, false);
        if (!strict.is_discarded() && first != std::string::npos && (text[first] == '[' || text[first] == '{')) {
            EXPECT_EQ(show(loose), show(strict)) << name;
        }
    }
}

TEST(DirectorParseJson, RepliesWithTheValue) {
    struct Case {
        const char* name;
        Json payload;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"raw", Json{{"raw", "ok: {\"a\": [1, 2"}}, R"({"a":[1,2]})"},
        {"wrapped twice", Json{{"payload", {{"raw", "[true]"}}}}, "[true]"},
        {"members in order", Json{{"raw", "{\"z\": 1, \"a\": 2}"}}, R"({"z":1,"a":2})"},
    };
    for (const auto& c : cases) {
        const auto r = director_parse_json(c.payload);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
        EXPECT_EQ(r->dump(), c.expected) << c.name;
    }
}

// A reply the reader could only mend by closing a text it broke off in is refused: its
// last words are half a sentence. One cut after whole values keeps those values.
TEST(DirectorParseJson, AReplyCutOffInsideATextIsRefused) {
    struct Case {
        const char* name;
        std::string raw;
        const char* value;  // null: refused as cut off
    };
    const std::vector<Case> cases = {
        {"inside the only line", R"([{"tStart": 1, "narration": "The report for Mon)", nullptr},
        {"inside a plan's title", R"({"chosen": {"throughline": "a calm ter)", nullptr},
        {"inside the next line: the whole ones kept", R"([{"t": 1, "narration": "Whole."}, {"t": 2, "narration": "Half)",
         R"([{"t":1,"narration":"Whole."}])"},
        {"after a whole text, the brackets missing", R"({"lines": ["one", "two")", R"({"lines":["one","two"]})"},
        {"whole, with a stray quote inside a text", "{\"line\": \"a 5\" screen\"}", R"({"line":"a 5\" screen"})"},
    };
    for (const auto& c : cases) {
        const auto r = director_parse_json(Json{{"raw", c.raw}});
        if (c.value) {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
            EXPECT_EQ(r->dump(), c.value) << c.name;
        } else {
            ASSERT_FALSE(r.has_value()) << c.name << ": " << r->dump();
            EXPECT_TRUE(r.error().text().starts_with("the answer stops in the middle of a text (len=")) << c.name << ": " << r.error().text();
            EXPECT_TRUE(r.error().text().ends_with(c.raw.substr(c.raw.size() - 6))) << c.name << ": " << r.error().text();
        }
    }
}

TEST(DirectorParseJson, ErrorText) {
    std::string chinese;
    for (int i = 0; i < 200; ++i) chinese += "字";
    std::string first120;
    for (int i = 0; i < 120; ++i) first120 += "字";
    struct Case {
        const char* name;
        Json payload;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"200 Chinese characters", Json{{"raw", chinese}}, "not JSON that can be mended (len=600): " + first120},
        {"short text", Json{{"raw", "no json here"}}, "not JSON that can be mended (len=12): no json here"},
        {"raw missing", Json::object(), "not JSON that can be mended (len=0): "},
        {"raw not a string", Json{{"raw", 5}}, "not JSON that can be mended (len=0): "},
        {"payload not an object", Json("text {"), "not JSON that can be mended (len=0): "},
        {"wrapped twice, empty", Json{{"payload", {{"raw", ""}}}}, "not JSON that can be mended (len=0): "},
        {"invalid UTF-8 in the excerpt", Json{{"raw", std::string("ab\xff")}}, "not JSON that can be mended (len=3): ab\uFFFD"},
    };
    for (const auto& c : cases) {
        const auto r = director_parse_json(c.payload);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().text(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velkaro
