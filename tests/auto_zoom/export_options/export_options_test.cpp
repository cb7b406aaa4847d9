// Reading rules of the export option records.
#include <gtest/gtest.h>

#include "auto_zoom/export_options/export_options.h"

namespace velkaro::export_options {
namespace {

Json J(const char* text) { return Json::parse(text); }

TEST(ExportOptionRecords, ChapterSpanForms) {
    struct Case { const char* json; const char* error; } cases[] = {
        {R"([1.5, 3, "Intro"])", nullptr},
        {R"({"start":1.5,"end":3,"label":"Intro","color":"#fff"})", nullptr},
        {R"([1.5, 3])", "invalid length 2, expected struct ChapterSpan with 3 elements"},
        {R"([1.5, 3, "a", 4])", "invalid length 4, expected fewer elements in array"},
        {R"({"end":3})", "missing field `start`"},
        {R"("x")", "invalid type: string \"x\", expected struct ChapterSpan"},
        {R"({"start":"1","end":3,"label":"a"})", "invalid type: string \"1\", expected f64"},
    };
    for (auto& c : cases) {
        auto r = read_chapter_span(J(c.json));
        if (!c.error) {
            ASSERT_TRUE(r) << c.json << ": " << r.error().message;
            EXPECT_DOUBLE_EQ(r->start, 1.5);
            EXPECT_EQ(r->label, "Intro");
        } else {
            ASSERT_FALSE(r) << c.json;
            EXPECT_EQ(r.error().message, c.error);
        }
    }
}

TEST(ExportOptionRecords, InkForms) {
    auto pen = read_ink_cfg(J(R"(["pen", 2])"));
    ASSERT_TRUE(pen);
    EXPECT_EQ(pen->kind, "pen");
    EXPECT_FALSE(pen->pts);
    auto short_arr = read_ink_cfg(J(R"(["pen"])"));
    ASSERT_FALSE(short_arr);
    EXPECT_EQ(short_arr.error().message, "invalid length 1, expected struct InkCfg with 14 elements");
    auto bad_pt = read_ink_cfg(J(R"({"kind":"pen","w":1,"pts":[[1,2]]})"));
    ASSERT_FALSE(bad_pt);
    EXPECT_EQ(bad_pt.error().message, "invalid length 2, expected an array of length 3");
    auto long_pt = read_ink_cfg(J(R"({"kind":"pen","w":1,"pts":[[1,2,3,4]]})"));
    ASSERT_FALSE(long_pt);
    EXPECT_EQ(long_pt.error().message, "invalid length 4, expected fewer elements in array");
    auto mask = read_ink_cfg(J(R"({"kind":"pen","w":1,"mask":[[0,0,1,2,null]],"num":5})"));
    ASSERT_TRUE(mask) << mask.error().message;
    EXPECT_FALSE((*mask->mask)[0].t_off);
    EXPECT_EQ(mask->num, 5u);
    auto neg = read_ink_cfg(J(R"({"kind":"badge","w":1,"num":-1})"));
    ASSERT_FALSE(neg);
    EXPECT_EQ(neg.error().message, "invalid value: integer `-1`, expected u32");
}

TEST(ExportOptionRecords, StickerForms) {
    auto obj = read_sticker_export_config(J(R"({"sticker_type":"box","tracking":"fixed","pos_x":0.5,"pos_y":0.5,
        "scale":0.2,"color":"#ff0000","start":1,"end":3,"anim_style":"draw","badge_num":2,"hide_frame":null,
        "ink":{"kind":"line","w":2,"from":[0,0],"to":[1,1]},"unknown":{"x":1}})"));
    ASSERT_TRUE(obj) << obj.error().message;
    EXPECT_EQ(obj->badge_num, 2u);
    EXPECT_DOUBLE_EQ(obj->angle, 0);
    EXPECT_FALSE(obj->hide_frame);
    ASSERT_TRUE(obj->ink);
    EXPECT_EQ(obj->ink->kind, "line");

    auto arr = read_sticker_export_config(J(R"(["ar1","scene",0.1,0.2,0.3,null,null,15,"#fff",0,2,"fade"])"));
    ASSERT_TRUE(arr) << arr.error().message;
    EXPECT_DOUBLE_EQ(arr->angle, 15);
    auto short_arr = read_sticker_export_config(J(R"(["ar1","scene",0.1,0.2,0.3,null,null,15,"#fff",0,2])"));
    ASSERT_FALSE(short_arr);
    EXPECT_EQ(short_arr.error().message, "invalid length 11, expected struct StickerExportConfig with 42 elements");
    auto angle_null = read_sticker_export_config(J(R"(["ar1","scene",0.1,0.2,0.3,null,null,null,"#fff",0,2,"fade"])"));
    ASSERT_FALSE(angle_null);
    EXPECT_EQ(angle_null.error().message, "invalid type: null, expected f64");
    auto missing = read_sticker_export_config(J(R"({"tracking":"fixed"})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `sticker_type`");
}

TEST(ExportOptionRecords, ListArguments) {
    Json args = J(R"({"chapterBar":[], "bad":{"a":1}, "nil":null})");
    auto empty = read_list_argument<ChapterSpan>(args, "chapterBar", &read_chapter_span);
    ASSERT_TRUE(empty && *empty);
    EXPECT_TRUE((*empty)->empty());
    auto none = read_list_argument<ChapterSpan>(args, "nil", &read_chapter_span);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto bad = read_list_argument<ChapterSpan>(args, "bad", &read_chapter_span);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "invalid type: map, expected a sequence");
    EXPECT_EQ(read_i32(J("3000000000")).error().message, "invalid value: integer `3000000000`, expected i32");
    EXPECT_EQ(read_i32(J("45.5")).error().message, "invalid type: floating point `45.5`, expected i32");
}

}  // namespace
}  // namespace velkaro::export_options
