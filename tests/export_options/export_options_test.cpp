// Reading rules of the export option records.
#include <gtest/gtest.h>

#include "export_options/export_options.h"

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
    // The leader line's box is four numbers, no fewer and no more.
    struct Case {
        const char* box;
        const char* error;
    } boxes[] = {{"[0.1,0.2,0.3]", "invalid length 3, expected a tuple of size 4"},
                 {"[0.1,0.2,0.3,0.4,0.5]", "invalid length 5, expected fewer elements in array"},
                 {"[0.1,0.2,0.3,0.4]", nullptr}};
    for (const auto& c : boxes) {
        auto r = read_sticker_export_config(Json::parse(std::string(R"({"sticker_type":"ar1","tracking":"fixed","pos_x":0.5,"pos_y":0.5,"scale":0.2,"color":"#fff","start":0,"end":1,"anim_style":"fade","lead_box":)") + c.box + "}"));
        if (!c.error) EXPECT_TRUE(r) << c.box << ": " << (r ? "" : r.error().message);
        else {
            ASSERT_FALSE(r) << c.box;
            EXPECT_EQ(r.error().message, c.error) << c.box;
        }
    }
}

// Each record read from JSON: nullptr = reads; else the reader's exact text.
template <typename T>
void expect_reads(Result<T> (*reader)(const Json&), const char* json, const char* error) {
    auto r = reader(J(json));
    if (!error) {
        EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error().message);
    } else {
        ASSERT_FALSE(r) << json;
        EXPECT_EQ(r.error().message, error) << json;
    }
}

TEST(ExportOptionRecords, TransitionAndCoverRecords) {
    struct Case { const char* json; const char* error; } transitions[] = {
        {R"({"time":12.5,"style":"dissolve","duration":0.8})", nullptr},
        {R"([12.5,"dissolve",0.8])", nullptr},
        {R"([12.5,"dissolve"])", "invalid length 2, expected struct TransitionExportConfig with 3 elements"},
        {R"([12.5,"dissolve",0.8,1])", "invalid length 4, expected fewer elements in array"},
        {R"({"time":1,"style":"white"})", "missing field `duration`"},
        {R"({"duration":1})", "missing field `time`"},
        {R"({"time":null,"style":"white","duration":1})", "invalid type: null, expected f64"},
        {R"(7)", "invalid type: integer `7`, expected struct TransitionExportConfig"},
    };
    for (auto& c : transitions) expect_reads(&read_transition_export_config, c.json, c.error);
    auto a = read_transition_export_config(J(R"({"time":12.5,"style":"dissolve","duration":0.8})"));
    auto b = read_transition_export_config(J(R"([12.5,"dissolve",0.8])"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->style, b->style);
    EXPECT_DOUBLE_EQ(a->time, b->time);
    EXPECT_DOUBLE_EQ(a->duration, b->duration);
    Case covers[] = {
        {R"({"style":"white","duration":5})", nullptr},
        {R"(["dissolve"])", "invalid length 1, expected struct CoverTransitionConfig with 2 elements"},
    };
    for (auto& c : covers) expect_reads(&read_cover_transition_config, c.json, c.error);
}

TEST(ExportOptionRecords, InsertCardsAndBadges) {
    auto minimal = read_insert_export_config(J(R"({"image_path":"a.png","time":3,"duration":2})"));
    auto as_array = read_insert_export_config(J(R"(["a.png",3,2])"));
    ASSERT_TRUE(minimal && as_array);
    for (const auto* r : {&*minimal, &*as_array}) {
        EXPECT_DOUBLE_EQ(r->time, 3.0);
        EXPECT_DOUBLE_EQ(r->volume, 1.0);
        EXPECT_DOUBLE_EQ(r->in_offset, 0.0);
        EXPECT_DOUBLE_EQ(r->fade, 0.35);
        EXPECT_EQ(r->fit, "cover");
        EXPECT_DOUBLE_EQ(r->zoom, 1.0);
        EXPECT_DOUBLE_EQ(r->ofs_x, 0.5);
        EXPECT_DOUBLE_EQ(r->ofs_y, 0.5);
        EXPECT_TRUE(r->texts.empty());
        EXPECT_FALSE(r->at_end);
        EXPECT_FALSE(r->guide_panel);
        EXPECT_TRUE(r->badges.empty());
    }
    struct Case { const char* json; const char* error; } cases[] = {
        {R"(["a.png",3,2,1,0,0.35,"cover",1,0.5,0.5,[],false,null,[],9])", "invalid length 15, expected fewer elements in array"},
        {R"(["a.png",3])", "invalid length 2, expected struct InsertExportConfig with 14 elements"},
        {R"({"time":3,"duration":2})", "missing field `image_path`"},
        {R"({"image_path":"a","time":3,"duration":2,"fit":null})", "invalid type: null, expected a string"},
        {R"({"image_path":"a","time":3,"duration":2,"guide_panel":null,"badges":[[0.5,0.5,0,"#fff"]]})", nullptr},
        {R"({"image_path":"a","time":3,"duration":2,"badges":[[0.5,0.5,1.5,"#fff"]]})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"image_path":"a","time":3,"duration":2,"badges":[[0.5,0.5,-1,"#fff"]]})", "invalid value: integer `-1`, expected u32"},
        {R"({"image_path":"a","time":3,"duration":2,"badges":[[0.5,0.5,1]]})", "invalid length 3, expected struct CardBadge with 5 elements"},
        {R"({"image_path":"a","time":3,"duration":2,"texts":{}})", "invalid type: map, expected a sequence"},
    };
    for (auto& c : cases) expect_reads(&read_insert_export_config, c.json, c.error);
    auto badge = read_card_badge(J(R"({"x":0.1,"y":0.2,"num":0,"color":"#ff0000","stroke":null})"));
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->num, 0u);
    EXPECT_FALSE(badge->stroke);
}

TEST(ExportOptionRecords, ClipsCuesAndTakes) {
    struct Case { const char* json; const char* error; } avatars[] = {
        {R"(["a.mp4",1,2,0.1,0.1,0.3])", nullptr},
        {R"(["a.mp4",1,2,0.1,0.1,0.3,0,0.06,0,1,0.5,0.5,0,"","",0,1])", "invalid length 17, expected fewer elements in array"},
        {R"({"path":"a.mp4","tStart":1,"dur":2,"x":0.1,"y":0.1})", "missing field `size`"},
        {R"({"path":"a.mp4","tStart":1,"dur":2,"x":0.1,"y":0.1,"size":0.3,"radius":null})", "invalid type: null, expected f64"},
    };
    for (auto& c : avatars) expect_reads(&read_avatar_clip, c.json, c.error);
    Case pips[] = {
        {R"(["p.mp4",1,2,0.5,0.5,0.3,0.2])", nullptr},
        {R"(["p.mp4",1,2,0.5,0.5,0.3,0.2,0,true,0,1])", "invalid length 11, expected fewer elements in array"},
    };
    for (auto& c : pips) expect_reads(&read_pip_video_clip, c.json, c.error);
    Case cues[] = {
        {R"({"kind":"whoosh","variant":1,"film":2.5,"gain":1})", nullptr},
        {R"(["whoosh",1,2.5,null,null,null,null,null,1])", nullptr},
        {R"(["whoosh",1,2.5,null,null,0,false,0])", "invalid length 8, expected struct SfxCueCfg with 9 elements"},
        {R"(["whoosh",1,2.5,null,null])", "invalid length 8, expected struct SfxCueCfg with 9 elements"},
        {R"(["whoosh",1,2.5,null])", "invalid length 4, expected struct SfxCueCfg with 9 elements"},
        {R"(["whoosh",1,2.5,null,null,null,null,null,1,0])", "invalid length 10, expected fewer elements in array"},
        {R"({"kind":"whoosh","variant":256,"film":2.5,"gain":1})", "invalid value: integer `256`, expected u8"},
        {R"({"kind":"whoosh","variant":1,"film":2.5})", "missing field `gain`"},
    };
    for (auto& c : cues) expect_reads(&read_sfx_cue_cfg, c.json, c.error);
    Case takes[] = {
        {R"(["t.wav",12.5,0,0,1])", nullptr},
        {R"(["t.wav",12.5,0,0])", "invalid length 4, expected a tuple of size 5"},
        {R"([1,12.5,0,0,1])", "invalid type: integer `1`, expected a string"},
    };
    for (auto& c : takes) expect_reads(&read_voiceover_take, c.json, c.error);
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
    EXPECT_EQ(records::read_i32(J("3000000000")).error().message, "invalid value: integer `3000000000`, expected i32");
    EXPECT_EQ(records::read_i32(J("45.5")).error().message, "invalid type: floating point `45.5`, expected i32");
}

}  // namespace
}  // namespace velkaro::export_options
