#include "director_rules/text_stages.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

struct NameCase {
    std::string lang;
    std::string in;
    std::string out;
    std::size_t count;
};

TEST(ChineseNameForms, Table) {
    const std::vector<NameCase> cases = {
        {"zh-Hant", "吉安娜和萨尔、薩爾", "珍娜和索爾、索爾", 3},
        {"ZH-HANT", "普罗德摩尔", "普勞德摩爾", 1},
        {"zh-hant", "普劳德摩尔与普羅德摩爾", "普勞德摩爾与普勞德摩爾", 2},
        {"zh", "珍娜看见索爾", "吉安娜看见萨尔", 2},
        {"zh-CN", "卡爾洛斯", "加尔鲁什", 1},
        {"zh-TW", "索爾索爾薩爾", "萨尔萨尔萨尔", 3},
        {"zh-Hant-TW", "珍娜", "吉安娜", 1},
        {" zh-hant", "珍娜", "珍娜", 0},  // not Chinese after all: lower-cased it begins with a space
        {"en", "珍娜", "珍娜", 0},
        {"", "萨尔", "萨尔", 0},
        {"zh", "吉安娜和萨尔", "吉安娜和萨尔", 0},
    };
    for (const auto& c : cases) {
        DirSeg s = new_dir_seg(0, 1, c.in);
        s.keep = false;  // muted segments are unified like any other
        std::vector<DirSeg> segs = {s};
        std::vector<std::string> log;
        unify_chinese_name_spellings(c.lang, segs, log);
        EXPECT_EQ(segs[0].narration, c.out) << c.lang << " " << c.in;
        ASSERT_EQ(log.size(), c.count ? 1u : 0u) << c.lang << " " << c.in;
        if (c.count) {
            EXPECT_NE(log[0].find(std::to_string(c.count)), std::string::npos) << log[0];
        }
    }
    EXPECT_NE(ChineseNameForms("zh").log_line(2), ChineseNameForms("zh-hant").log_line(2));
}

TEST(ListedPhraseNotice, ReportsUnpinnedVoicedLines) {
    std::vector<DirSeg> segs;
    for (int i = 0; i < 7; ++i) segs.push_back(new_dir_seg(i, i + 1, "  就在这时，他冲了上去 "));
    segs.push_back(new_dir_seg(8, 9, "就在这时"));
    segs.back().at = 12.0;  // pinned
    segs.push_back(new_dir_seg(9, 10, "就在这时"));
    segs.back().keep = false;
    segs.push_back(new_dir_seg(10, 11, "普通的一句"));
    std::vector<std::string> log;
    notice_listed_phrases(segs, log);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("7"), std::string::npos);
    EXPECT_TRUE(log[0].ends_with("#0「就在这时」、#1「就在这时」、#2「就在这时」、#3「就在这时」、#4「就在这时」")) << log[0];

    std::vector<std::string> none;
    notice_listed_phrases({new_dir_seg(0, 1, "普通的一句")}, none);
    EXPECT_TRUE(none.empty());
}

TEST(ListedPhraseNotice, FirstPhraseOfTheListWins) {
    std::vector<std::string> log;
    notice_listed_phrases({new_dir_seg(0, 1, "这一刻，就在这时")}, log);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].ends_with("#0「就在这时」")) << log[0];
}

}  // namespace
}  // namespace velkaro::director
