#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/obf.h"
#include "util/protected.h"
#include "util/task_runtime.h"

using namespace velkaro;

namespace {

std::string reversed(std::string s) {
    std::reverse(s.begin(), s.end());
    return s;
}

// A record whose bytes are enciphered from raw bytes that need not be UTF-8, as a broken
// build would leave it.
#define RAW_RECORD(name, raw_bytes, seed_value)                                                   \
    static constexpr auto name##_sealed = ::velkaro::obf_detail::seal_bytes(raw_bytes, seed_value); \
    static constexpr ::velkaro::ProtectedLiteral name{                                  \
        name##_sealed.seed, name##_sealed.bytes.size(), name##_sealed.bytes.data(), {"raw_record.cpp", 7, 3}}

TEST(ObfKeystream, MatchesIndependentReference) {
    // Reference values computed outside this code base with the (13, 7, 17) xorshift.
    EXPECT_EQ(obf_step(1), 0x40822041u);
    std::uint64_t x = 0x0123456789ABCDEFull;
    const std::uint64_t states[] = {0x3F2800D6569E01B4ull, 0x606F949A3CEBD0B7ull, 0xC69BBA40DDDCCAD6ull};
    for (std::uint64_t want : states) EXPECT_EQ(x = obf_step(x), want);

    // "Velkaro 中文 😀", U+001F, "!" enciphered with seed 0x0123456789ABCDEF, byte 5 of
    // each state after one step.
    static const unsigned char bytes[] = {0x56, 0xF1, 0xD6, 0x09, 0x9F, 0xC8, 0xDF, 0xF1, 0x75, 0xD4, 0x0E,
                                          0x3C, 0x1B, 0xDD, 0x6E, 0xFC, 0xE0, 0xC2, 0x00, 0xB2, 0x69};
    const ProtectedLiteral lit{0x0123456789ABCDEFull, sizeof bytes, bytes, {"ref", 1, 1}};
    const std::string text = obf_decode(lit);
    EXPECT_EQ(text, "Velkaro \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\x1F!");
    EXPECT_EQ(text.size(), sizeof bytes);
    EXPECT_EQ(expect_obf_text(text, lit.place), text);
}

TEST(ObfInPlace, RoundTripsUnicodeText) {
    struct Case { std::string got, want; };
    const std::vector<Case> cases = {
        {VK_TEXT(""), ""},
        {VK_TEXT("a"), "a"},
        {VK_TEXT("导演提示：请简洁地描述这一段"), "导演提示：请简洁地描述这一段"},
        {VK_TEXT("emoji 😀🎮 and ZWJ 👩‍💻"), "emoji 😀🎮 and ZWJ 👩‍💻"},
        {VK_TEXT("one\x1Ftwo\x1F\x1Fthree\x1F"), "one\x1Ftwo\x1F\x1Fthree\x1F"},
        {VK_TEXT("tab\tnewline\n\"quote\" back\\slash $1 {}"), "tab\tnewline\n\"quote\" back\\slash $1 {}"},
        {VK_TEXT("ＦＵＬＬ１２３　ｗｉｄｔｈ"), "ＦＵＬＬ１２３　ｗｉｄｔｈ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
        EXPECT_EQ(c.got.size(), c.want.size());
    }
}

TEST(ObfInPlace, EachRunDeciphersAgainAndOwnsItsText) {
    auto piece = [] { return VK_TEXT("a piece long enough to live on the heap"); };
    const auto before = obf_decodes_on_this_thread();
    const std::string a = piece();
    const std::string b = piece();
    EXPECT_EQ(a, b);
    EXPECT_NE(a.data(), b.data());
    EXPECT_EQ(obf_decodes_on_this_thread() - before, 2u);

    // Once per pass of a loop; never in a branch that does not run.
    const auto start = obf_decodes_on_this_thread();
    std::string joined;
    for (int i = 0; i < 5; ++i) {
        joined += VK_TEXT("x");
        if (i > 100) joined += VK_TEXT("never");
    }
    EXPECT_EQ(joined, "xxxxx");
    EXPECT_EQ(obf_decodes_on_this_thread() - start, 5u);
}

TEST(ObfInPlace, FormatsPiecesWithRunTimeValues) {
    const int score = 42;
    const std::string who = "玩家";
    EXPECT_EQ(VK_FORMAT("{} scored {} points{}", who, score, VK_TEXT("！")), "玩家 scored 42 points！");
    EXPECT_EQ(VK_FORMAT("no placeholders"), "no placeholders");
}

TEST(ObfCheck, InvalidUtf8StopsWithMessageAndPlace) {
    RAW_RECORD(overlong, "ok \xC0\xAF", 0x1111);
    RAW_RECORD(surrogate, "\xED\xA0\x80", 0x2222);
    RAW_RECORD(too_big, "\xF4\x90\x80\x80", 0x3333);
    RAW_RECORD(truncated, "end \xE4\xB8", 0x4444);
    RAW_RECORD(lone, "\x80", 0x5555);
    for (const ProtectedLiteral* lit : {&overlong, &surrogate, &too_big, &truncated, &lone}) {
        std::string bytes = obf_decode(*lit);
        try {
            expect_obf_text(std::move(bytes), lit->place);
            ADD_FAILURE() << "no stop for literal of " << lit->length << " bytes";
        } catch (const InternalStop& stop) {
            const std::string what = stop.what();
            EXPECT_EQ(what.rfind("velkaro-obf: keystream mismatch: ", 0), 0u) << what;
            EXPECT_NE(what.find("raw_record.cpp:7:3"), std::string::npos) << what;
        }
    }
    RAW_RECORD(fine, "\xE4\xB8\xAD", 0x6666);
    EXPECT_EQ(expect_obf_text(obf_decode(fine), fine.place), "\xE4\xB8\xAD");
}

TEST(ObfCheck, WrongSeedIsCaught) {
    // Bytes and seed that do not belong together: the fault the check exists for.
    static constexpr auto sealed = obf_detail::seal("a perfectly good literal text", SourcePlace{"x", 1, 1});
    const ProtectedLiteral broken{sealed.seed ^ 1, sealed.bytes.size(), sealed.bytes.data(), {"x", 1, 1}};
    EXPECT_THROW(expect_obf_text(obf_decode(broken), broken.place), InternalStop);
}

std::string use_broken_literal() {
    RAW_RECORD(bad, "\xFF\xFE", 0x7777);
    return expect_obf_text(obf_decode(bad), bad.place);
}

TEST(ObfCheck, StopEndsOnlyItsTaskAndTheCallerGetsTheText) {
    TaskRuntime runtime(2, 1);
    std::promise<Result<std::string>> first;
    runtime.spawn([&] {
        first.set_value(run_guarded([]() -> Result<std::string> { return use_broken_literal(); }));
    });
    const auto got = first.get_future().get();
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().message.find("velkaro-obf: keystream mismatch"), std::string::npos) << got.error().message;

    // A task that lets the stop escape ends there; the workers go on.
    runtime.spawn([] { use_broken_literal(); });
    std::promise<std::string> next;
    runtime.spawn([&] { next.set_value(VK_TEXT("next command")); });
    EXPECT_EQ(next.get_future().get(), "next command");
}

// Cells whose texts must not appear in the binary.
VK_PROTECTED_TEXT(kHiddenText, "vk-hidden-cell-text-51c2");
VK_PROTECTED_WORDS(kHiddenWords, "vk-hidden-word-one-51c2", "隐藏的词语标记");
VK_PROTECTED_PATTERN(kHiddenPattern, "vk-hidden-pattern-51c2");
VK_PATTERN_LIST(kHiddenList, "vk-hidden-list-a-51c2", "vk-hidden-list-b-51c2");

TEST(ObfBuild, PlainTextDoesNotSurviveInTheBinary) {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    ASSERT_TRUE(in.good());
    const std::string image{std::istreambuf_iterator<char>(in), {}};
    // The search itself works: a plain literal of this file is found.
    ASSERT_NE(image.find(std::string("raw_record") + ".cpp"), std::string::npos);

    EXPECT_EQ(kHiddenText.get(), reversed("2c15-txet-llec-neddih-kv"));
    EXPECT_TRUE(kHiddenPattern.get().is_match(reversed("2c15-nrettap-neddih-kv")));
    EXPECT_TRUE(kHiddenList.get()[1].is_match(reversed("2c15-b-tsil-neddih-kv")));
    const std::vector<std::string> deciphered = {
        VK_TEXT("vk-hidden-inplace-51c2"),
        VK_TEXT("隐藏的中文标记"),
        VK_FORMAT("vk-hidden-format-{}", 7),
        std::string(kHiddenText.get()),
        std::string(kHiddenWords.get()[0]),
        std::string(kHiddenWords.get()[1]),
        reversed("2c15-nrettap-neddih-kv"),
        reversed("2c15-a-tsil-neddih-kv"),
        reversed("2c15-b-tsil-neddih-kv"),
    };
    for (const auto& text : deciphered) {
        ASSERT_GT(text.size(), 8u);
        EXPECT_EQ(image.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(deciphered[2], reversed("7-tamrof-neddih-kv"));
}

}  // namespace
