#include "util/zh_t2s.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace velkaro {
namespace {

struct SimplifyCase {
    const char* in;
    const char* out;
};

class ToSimplified : public ::testing::TestWithParam<SimplifyCase> {};

TEST_P(ToSimplified, Converts) {
    EXPECT_EQ(to_simplified_chinese(GetParam().in), GetParam().out) << GetParam().in;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ToSimplified,
    ::testing::Values(
        SimplifyCase{"", ""},
        SimplifyCase{"Hello, world! 123", "Hello, world! 123"},
        SimplifyCase{"今天天气很好，我们去公园。", "今天天气很好，我们去公园。"},
        // A phrase in otherwise Simplified text still converts.
        SimplifyCase{"他沈默了", "他沉默了"},
        SimplifyCase{"頭髮", "头发"},
        SimplifyCase{"「引號」", "“引号”"},
        SimplifyCase{"『書』｢名｣", "‘书’“名”"},
        // No character of it has a row: the phrase test alone starts the conversion.
        SimplifyCase{"反反覆覆", "反反复复"},
        SimplifyCase{"反覆", "反复"},
        SimplifyCase{"乾坤", "乾坤"},
        SimplifyCase{"乾隆皇帝", "乾隆皇帝"},
        SimplifyCase{"乾杯", "干杯"},
        SimplifyCase{"乾乾淨淨", "干干净净"},
        SimplifyCase{"穿著者", "穿着者"},
        SimplifyCase{"著名", "著名"},
        SimplifyCase{"瀋陽", "沈阳"},
        SimplifyCase{"墨瀋", "墨渖"},
        SimplifyCase{"沈默", "沉默"},
        SimplifyCase{"於是", "于是"},
        SimplifyCase{"於之瑩", "於之莹"},
        SimplifyCase{"幹於後髮發麼臺餘瞭纔裏裡鍊煉託徵雲兒", "干于后发发么台余了才里里炼炼托征云儿"},
        // Characters without a row stay.
        SimplifyCase{"著覆藉么台沈薰隆", "著覆藉么台沈薰隆"},
        // Outside the Basic Multilingual Plane like any other character.
        SimplifyCase{"\U00030EDE麵", "\U00030EDD面"},
        // The longest phrase at a position wins; a consumed character is not looked at again.
        SimplifyCase{"乾一壇酒", "乾一坛酒"},
        SimplifyCase{"么二三", "幺二三"},
        // Bytes that are not UTF-8 pass through; the rest converts.
        SimplifyCase{"\xff" "頭\xc3" "髮", "\xff" "头\xc3" "发"}));

TEST(ToSimplifiedTable, OneLookupIsFinal) {
    int rows = 0;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        const char32_t s = simplified_char(c);
        if (s == c) continue;
        ++rows;
        EXPECT_EQ(simplified_char(s), s) << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_GT(rows, 4000);
}

TEST(ToSimplifiedTable, RepeatsOnManyThreads) {
    const std::string text = "乾隆皇帝說：「頭髮反反覆覆」，於是沈默。";
    const std::string expected = to_simplified_chinese(text);
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (to_simplified_chinese(text) != expected) ++mismatches;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(expected, "乾隆皇帝说：“头发反反复复”，于是沉默。");
}

// The committed table is what the generator makes from the installed OpenCC data.
TEST(ToSimplifiedTable, MatchesGenerator) {
    if (std::system("command -v opencc_dict >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "opencc_dict not installed";
    }
    const std::string cmd = std::string(VELKARO_SOURCE_DIR) + "/scripts/gen-zh-t2s --check";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace velkaro
