#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "full_event.h"
#include "input/mouse_event.h"
#include "util/file_stem.h"
#include "util/temp_name.h"

namespace fs = std::filesystem;
using namespace velkaro;

namespace {

fs::path event_log_dir() {
    auto dir = fs::temp_directory_path() / temp_file_name("input_test");
    fs::create_directories(dir);
    return dir;
}

void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(MouseEventJson, ReadsOrRefusesEachFieldByItsType) {
    struct Case { const char* json; bool ok; const char* error_part; };
    const Case cases[] = {
        {R"({"t":120,"x":10,"y":20,"type":"click"})", true, ""},
        {R"({"t":1.5,"x":1,"y":1,"type":"move"})", false, "expected u64"},
        {R"({"t":-1,"x":1,"y":1,"type":"move"})", false, "expected u64"},
        {R"({"t":1,"x":2147483648,"y":1,"type":"move"})", false, "expected i32"},
        {R"({"t":1,"x":1,"y":1,"type":"keydown","key_class":256})", false, "expected u8"},
        {R"({"t":1,"x":1,"y":1,"type":"keydown","key":-3})", false, "expected u32"},
        {R"({"t":1,"x":1,"y":1,"type":"click","ub":[1,2,3]})", false, "invalid length 3"},
        {R"({"t":1,"x":1,"y":1,"type":"click","pen":null})", false, "expected a boolean"},
        {R"({"t":1,"x":1,"y":1})", false, "missing field `type`"},
        {R"({"t":1,"x":"1","y":1,"type":"move"})", false, "expected i32"},
        {R"([5,1,2,"move",null,null,null])", true, ""},
        {R"([5,1,2,"move"])", false, "invalid length 4"},
        {R"(17)", false, "expected struct MouseEvent"},
    };
    for (const auto& c : cases) {
        auto r = mouse_event_from_json(Json::parse(c.json));
        EXPECT_EQ(r.has_value(), c.ok) << c.json;
        if (!c.ok && !r) {
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
        }
    }
}

// The short form reads `t` to `fh` by the same rules and skips the other keys; its array
// form holds exactly fourteen values.
TEST(MouseEventJson, ShortFormKeepsTheFirstFourteenKeys) {
    struct Case {
        const char* json;
        bool full, short_form;
    };
    const Case cases[] = {
        {R"({"t":1,"x":1,"y":1,"type":"click","fh":4,"uia":null,"ub":[1]})", false, true},  // skipped keys
        {R"({"t":1,"x":1,"y":1,"type":"keydown","fx":1.5})", false, false},
        {R"({"t":1,"x":1,"y":1})", false, false},
        {R"([5,1,2,"move",null,null,null,null,null,null,1,2,3,4])", true, true},
        {R"([5,1,2,"move",null,null,null])", true, false},
        {R"([5,1,2,"move",null,null,null,null,null,null,1,2,3,4,"name"])", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mouse_event_from_json(Json::parse(c.json)).has_value(), c.full) << c.json;
        auto r = mouse_event_short_from_json(Json::parse(c.json));
        EXPECT_EQ(r.has_value(), c.short_form) << c.json;
    }
    auto e = mouse_event_short_from_json(Json::parse(R"({"t":7,"x":1,"y":2,"type":"keydown","fw":30,"text":"hi"})"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->fw, 30);
    EXPECT_FALSE(e->text);
}

TEST(MouseEventJson, AbsentAndNullOptionalsAndWorkFields) {
    auto e = mouse_event_from_json(Json::parse(R"({"t":120,"x":10,"y":20,"type":"click","cursor":null,"ub":null,"ct":null,"cam_x":7,"extra":{"a":1}})"));
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->cursor);
    EXPECT_FALSE(e->ub);
    EXPECT_FALSE(e->ct);
    EXPECT_DOUBLE_EQ(*e->cam_x, 7.0);
    EXPECT_FALSE(e->uia || e->pw || e->pen);
    EXPECT_EQ(e->draw_x, 0.0);
    EXPECT_EQ(e->draw_y, 0.0);
    EXPECT_EQ(e->draw_weight, 1.0);
}

TEST(MouseEventJson, WriteThenReadKeepsEveryField) {
    const MouseEvent e = input_test::full_event();
    const Json j = mouse_event_to_json(e);
    EXPECT_EQ(j.dump().find("\"cam_x\":960.0"), j.dump().find("\"cam_x\""));  // written with a fraction
    EXPECT_NE(j.dump().find("960.0"), std::string::npos);
    auto back = mouse_event_from_json(Json::parse(j.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
}

TEST(MouseLogLite, ReadsMarksAndRefusesDuplicates) {
    auto dir = event_log_dir();
    EXPECT_TRUE(read_mouse_log_lite(dir / "missing_mouse.json")->empty());
    write(dir / "a_mouse.json", R"([{"t":1500,"type":"mark","label":"x","x":0},[3000,null,null,"away",null,800]])");
    auto lite = read_mouse_log_lite(dir / "a_mouse.json");
    ASSERT_TRUE(lite) << lite.error().message;
    ASSERT_EQ(lite->size(), 2u);
    EXPECT_EQ(*(*lite)[0].t, 1500);
    EXPECT_EQ(*(*lite)[1].d, 800);
    EXPECT_FALSE((*lite)[1].session);
    write(dir / "b_mouse.json", R"([{"t":1,"t":2}])");
    EXPECT_FALSE(read_mouse_log_lite(dir / "b_mouse.json"));
    write(dir / "c_mouse.json", "[{\"t\":" + std::string(200000, '[') + std::string(200000, ']') + "}]");
    auto deep = read_mouse_log_lite(dir / "c_mouse.json");
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().message.find("input log nested deeper than 512 levels"), std::string::npos) << deep.error().message;
    fs::remove_all(dir);
}

TEST(InputLogName, StemsOfVideoNames) {
    EXPECT_EQ(video_file_stem("a/b/clip.final.mp4"), "clip.final");
    EXPECT_EQ(video_file_stem(".hidden"), ".hidden");
    EXPECT_EQ(video_file_stem("noext"), "noext");
}

// The compact fields answer as std::optional would, and a copied record owns its own
// texts.
TEST(OptionalText, BehavesLikeAnOptionalString) {
    const std::optional<std::string> values[] = {std::nullopt, std::string(), std::string("OK"),
                                                 std::string(40, 'w')};
    for (const auto& a : values) {
        const OptionalText ta(a);
        EXPECT_EQ(ta.has_value(), a.has_value());
        EXPECT_EQ(ta.value_or("-"), a.value_or("-"));
        EXPECT_EQ(std::optional<std::string>(ta), a);
        EXPECT_EQ(ta == std::nullopt, a == std::nullopt);
        EXPECT_EQ(ta == "OK", a == "OK");
        for (const auto& b : values) {
            EXPECT_EQ(ta == OptionalText(b), a == b) << a.value_or("(none)") << " vs " << b.value_or("(none)");
            OptionalText assigned("old");
            assigned = b;
            EXPECT_EQ(assigned == b, true);
        }
    }
    using Box = std::array<std::int32_t, 4>;
    const std::optional<Box> boxes[] = {std::nullopt, Box{0, 0, 0, 0}, Box{-1, 2, 3, 4}};
    for (const auto& a : boxes) {
        const BoxedOptional<Box> ba(a);
        EXPECT_EQ(std::optional<Box>(ba), a);
        EXPECT_EQ((ba == Box{-1, 2, 3, 4}), (a == Box{-1, 2, 3, 4}));
        for (const auto& b : boxes) {
            BoxedOptional<Box> assigned(Box{9, 9, 9, 9});
            assigned = b;
            EXPECT_EQ(assigned == b, true);
            EXPECT_EQ(ba == BoxedOptional<Box>(b), a == b);
        }
    }
    MouseEvent e;
    e.win = "Title";
    MouseEvent copy = e;
    copy.win.edit().append(" 2");
    EXPECT_EQ(*e.win, "Title");
    EXPECT_NE(copy, e);
    MouseEvent moved = std::move(copy);
    EXPECT_EQ(*moved.win, "Title 2");
    moved.win.reset();
    EXPECT_EQ(moved, MouseEvent{});
    EXPECT_THROW((void)moved.win.value(), std::bad_optional_access);
}

// The kind reads like a text and the camera point like an optional number, each in one
// word, so a long log's events stay small.
TEST(OptionalText, TheKindAndTheCameraPointAnswerAsTheirPlainForms) {
    const std::optional<double> numbers[] = {std::nullopt, 0.0, -525.0, 960.5};
    for (const auto& a : numbers) {
        const OptionalNumber n(a);
        EXPECT_EQ(std::optional<double>(n), a);
        EXPECT_EQ(n.has_value(), a.has_value());
        EXPECT_EQ(n.value_or(7.0), a.value_or(7.0));
        for (const auto& b : numbers) EXPECT_EQ(n == OptionalNumber(b), a == b);
    }
    OptionalNumber nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(nan.has_value());  // what a log written from it reads back as (null)
    EXPECT_THROW((void)nan.value(), std::bad_optional_access);

    MouseEvent e;
    EXPECT_TRUE(e.type.empty());
    EXPECT_EQ(e.type, "");
    e.type = "click";
    MouseEvent copy = e;
    copy.type = "rclick";
    EXPECT_EQ(e.type, "click");
    EXPECT_EQ(copy.type, std::string("rclick"));
    EXPECT_NE(copy.type, e.type);
    EXPECT_TRUE(e.type < copy.type);
    EXPECT_EQ(fmt::format("[{}]", e.type), "[click]");
    EXPECT_EQ("type " + e.type, "type click");
    const std::string& as_text = e.type;
    EXPECT_EQ(as_text.size(), 5u);
    EXPECT_LE(sizeof(MouseEvent), 208u);
}

}  // namespace
