#include "director/scan/ocr.h"

#include <future>

#include <gtest/gtest.h>

#include "director/rules/text_forms.h"
#include "platform/ocr.h"
#include "scan_media.h"

namespace velkaro::director {
namespace {

TEST(CleanOcrText, SpacesAndLength) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"你 好 , world", "你好 , world"},             // only the space between two ideographs goes
        {"等级 ： 60", "等级： 60"},                   // the full-width colon is wide, 6 is not
        {"  a \t\n b  ", "a b"},                          // runs of white space become one space
        {"设\u3000置", "设置"},                            // the ideographic space is white space
        {"ＡＢ Ｃ", "ＡＢＣ"},                             // full-width forms are wide
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_ocr_text(c.in), c.want) << c.in;
    std::string long_line;
    for (int i = 0; i < 2000; ++i) long_line += "字";
    EXPECT_EQ(char_count(clean_ocr_text(long_line)), 1500u);
}

TEST(HasWordContent, IdeographsOrLetters) {
    struct Case {
        const char* text;
        bool want;
    };
    const Case cases[] = {{"OK", false}, {"Map", true}, {"任务", true}, {"12:30", false}, {"任", false},
                          {"été", true}, {"かなカ", true}, {"a1b2", false}};
    for (const auto& c : cases) EXPECT_EQ(has_word_content(c.text), c.want) << c.text;
}

TEST(LineCentres, CentreOfEachBox) {
    auto c = line_centres({{"a", 10, 20, 30, 40}, {"b", 0, 0, 100, 10}});
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].text, "a");
    EXPECT_DOUBLE_EQ(c[0].cx, 20);
    EXPECT_DOUBLE_EQ(c[0].cy, 30);
    EXPECT_DOUBLE_EQ(c[1].cx, 50);
}

class OcrFiles : public test::SuiteMedia<OcrFiles> {
protected:
    static void SetUpTestSuite() {
        dir_ = new std::filesystem::path(test::fresh_dir("ocr_test"));
        ok_ = test::make_text_image(*dir_ / "screen.png", 1280, 720,
                                    {{0, 0, 80, 80, 44, "打开文件设置"},
                                     {0, 0, 760, 300, 36, "Save Report Now"},
                                     {0, 0, 80, 560, 32, "任务完成 Quest Complete"}});
        ok_ = ok_ && test::make_text_image(*dir_ / "blank.png", 640, 360, {});
    }
};

TEST_F(OcrFiles, ReadsChineseAndEnglishLinesWithBoxes) {
    ASSERT_TRUE(ok_);
    auto lines = ocr_recognize(*dir_ / "screen.png");
    ASSERT_TRUE(lines) << lines.error().message;
    std::string all;
    for (const auto& l : *lines) all += l.text + "|";
    auto find = [&](std::string_view needle) -> const OcrLineBox* {
        for (const auto& l : *lines)
            if (l.text.find(needle) != std::string::npos) return &l;
        return nullptr;
    };
    const auto* zh = find("打开文件设置");
    const auto* en = find("Save Report Now");
    const auto* mixed = find("Quest Complete");
    ASSERT_TRUE(zh) << all;
    ASSERT_TRUE(en) << all;
    ASSERT_TRUE(mixed) << all;
    EXPECT_NE(all.find("任务"), std::string::npos) << all;  // the engine may split a mixed line in two
    // boxes lie where the text was drawn
    EXPECT_NEAR(zh->x0, 80, 12);
    EXPECT_NEAR(zh->y0, 85, 15);
    EXPECT_GT(zh->x1, zh->x0 + 200);
    EXPECT_NEAR(en->x0, 760, 12);
    EXPECT_GT(en->y0, 290);
    EXPECT_LT(en->y1, 360);

    auto texts = ocr_image_text(*dir_ / "screen.png");
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->size(), lines->size());
}

TEST_F(OcrFiles, ImageWithoutTextGivesNoLines) {
    ASSERT_TRUE(ok_);
    auto lines = ocr_recognize(*dir_ / "blank.png");
    ASSERT_TRUE(lines) << lines.error().message;
    EXPECT_TRUE(lines->empty());
    auto texts = ocr_image_text(*dir_ / "blank.png");
    ASSERT_TRUE(texts);
    EXPECT_TRUE(texts->empty());
}

TEST_F(OcrFiles, ErrorTexts) {
    test::write(*dir_ / "not_image.png", "this is plain text, not a picture\n");
    struct Case {
        std::filesystem::path path;
        const char* prefix;
    };
    const Case cases[] = {{*dir_ / "missing.png", "ocr open: "}, {*dir_, "ocr open: "},
                          {*dir_ / "not_image.png", "ocr decode: "}};
    for (const auto& c : cases) {
        auto r = ocr_recognize(c.path);
        ASSERT_FALSE(r) << c.path;
        EXPECT_TRUE(r.error().message.starts_with(c.prefix)) << r.error().message;
        auto t = ocr_image_text(c.path);
        ASSERT_FALSE(t);
        EXPECT_TRUE(t.error().message.starts_with(c.prefix)) << t.error().message;
    }
}

TEST_F(OcrFiles, MissingLanguageDataIsAnEngineError) {
    ASSERT_TRUE(ok_);
    platform::set_ocr_languages("xx_none");
    auto r = ocr_recognize(*dir_ / "screen.png");
    platform::set_ocr_languages("");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("ocr engine: ")) << r.error().message;
    EXPECT_EQ(platform::ocr_languages(), platform::kDefaultOcrLanguages);
    EXPECT_TRUE(ocr_recognize(*dir_ / "screen.png"));
}

TEST_F(OcrFiles, TwoThreadsReadDifferentImagesAtOnce) {
    ASSERT_TRUE(ok_);
    auto read = [](std::filesystem::path p) {
        std::string all;
        for (int i = 0; i < 2; ++i) {
            auto lines = ocr_image_text(p);
            if (!lines) return std::string("error");
            all.clear();
            for (const auto& l : *lines) all += l + "\n";
        }
        return all;
    };
    auto a = std::async(std::launch::async, read, *dir_ / "screen.png");
    auto b = std::async(std::launch::async, read, *dir_ / "blank.png");
    const auto ta = a.get(), tb = b.get();
    EXPECT_NE(ta.find("Save Report Now"), std::string::npos) << ta;
    EXPECT_EQ(tb, "");
}

}  // namespace
}  // namespace velkaro::director
