#include <atomic>
#include <barrier>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/protected.h"

using namespace velkaro;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> entries_of(std::span<const std::string_view> list) {
    return {list.begin(), list.end()};
}

// Runs `fn` on `n` threads released together; returns what each got and how many
// records all of them deciphered.
template <typename F>
auto first_use_race(int n, F fn) {
    using T = decltype(fn());
    std::vector<T> got(n);
    std::atomic<std::uint64_t> decodes{0};
    std::barrier start(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            const auto before = obf_decodes_on_this_thread();
            got[i] = fn();
            decodes += obf_decodes_on_this_thread() - before;
        });
    for (auto& t : threads) t.join();
    return std::pair{got, decodes.load()};
}

// A record that does not decipher to UTF-8, as a broken build would leave it.
#define BAD_RECORD(name)                                                                     \
    static constexpr auto name##_sealed = ::velkaro::obf_detail::seal_bytes("ok\xC0\xAF", 99); \
    static constexpr ::velkaro::ProtectedLiteral name{                                       \
        name##_sealed.seed, name##_sealed.bytes.size(), name##_sealed.bytes.data(), {"bad_cell.cpp", 11, 5}}

template <typename F>
std::string stop_text(F&& fn) {
    try {
        fn();
    } catch (const InternalStop& stop) {
        return stop.what();
    }
    return "(no stop)";
}

bool is_mismatch(const std::string& what) { return what.rfind("velkaro-obf: keystream mismatch: ", 0) == 0; }

// ---- word lists ----

VK_PROTECTED_WORDS(kOne, "just one entry");
VK_PROTECTED_WORDS(kGap, "a", "", "b");
VK_PROTECTED_WORDS(kTrailing, "a", "");
VK_PROTECTED_WORDS(kLeading, "", "a");
VK_PROTECTED_WORDS(kJoinedInSource, "x\x1Fy\x1F\x1Fz");
VK_PROTECTED_WORDS(kMany, "一", "二", "三", "四", "五", "😀", "seven", "八", "nine");

TEST(ProtectedWordList, SplitsAtUnitSeparatorKeepingEmptyEntries) {
    struct Case { const ProtectedWordList* list; std::vector<std::string> want; };
    const std::vector<Case> cases = {
        {&kOne, {"just one entry"}},
        {&kGap, {"a", "", "b"}},
        {&kTrailing, {"a", ""}},
        {&kLeading, {"", "a"}},
        {&kJoinedInSource, {"x", "y", "", "z"}},
        {&kMany, {"一", "二", "三", "四", "五", "😀", "seven", "八", "nine"}},
    };
    for (const auto& c : cases) {
        const auto list = c.list->get();
        EXPECT_EQ(entries_of(list), c.want);
        // The entries are stretches of one deciphered text: nothing was copied.
        for (std::size_t i = 1; i < list.size(); ++i)
            EXPECT_EQ(list[i].data(), list[i - 1].data() + list[i - 1].size() + 1);
    }
}

// ---- texts and views ----

VK_PROTECTED_TEXT(kGreeting, "你好，导演");
VK_PROTECTED_WORDS(kColours, "red", "绿", "blue");
VK_WORD_LIST_VIEW(kColoursView, kColours);
VK_WORD_LIST_VIEW(kColoursView2, kColours);
VK_PROTECTED_WORDS(kShapes, "circle", "square");
VK_WORD_LIST_VIEW(kShapesView, kShapes);

TEST(ProtectedText, DeciphersOnceAndReturnsTheSameStorage) {
    const auto before = obf_decodes_on_this_thread();
    const std::string_view first = kGreeting.get();
    const std::string_view again = kGreeting.get();
    EXPECT_EQ(first, "你好，导演");
    EXPECT_EQ(first.data(), again.data());
    EXPECT_EQ(obf_decodes_on_this_thread() - before, 1u);
}

TEST(WordListView, FirstUseFillsTheListAndLaterUsesDecipherNothing) {
    auto before = obf_decodes_on_this_thread();
    const auto view = kColoursView.get();
    EXPECT_EQ(obf_decodes_on_this_thread() - before, 1u);
    EXPECT_EQ(entries_of(view), (std::vector<std::string>{"red", "绿", "blue"}));

    before = obf_decodes_on_this_thread();
    const auto list = kColours.get();
    const auto second_view = kColoursView2.get();
    EXPECT_EQ(obf_decodes_on_this_thread() - before, 0u);
    EXPECT_EQ(list.data(), view.data());
    EXPECT_EQ(second_view.data(), view.data());
    EXPECT_EQ(second_view.size(), 3u);
    EXPECT_EQ(kColoursView.get()[1].data(), list[1].data());

    // A list that a direct user filled first: its view deciphers nothing.
    EXPECT_EQ(kShapes.get().size(), 2u);
    before = obf_decodes_on_this_thread();
    EXPECT_EQ(entries_of(kShapesView.get()), (std::vector<std::string>{"circle", "square"}));
    EXPECT_EQ(obf_decodes_on_this_thread() - before, 0u);
}

// ---- concurrent first use ----

VK_PROTECTED_TEXT(kRaceText, "a text that many threads want at the same moment");
VK_PROTECTED_WORDS(kRaceWords, "alpha", "beta", "gamma");
VK_WORD_LIST_VIEW(kRaceView, kRaceWords);
VK_PROTECTED_PATTERN(kRacePattern, R"((\d+)\s*分)");

TEST(ProtectedCells, ConcurrentFirstUseDeciphersOnceAndSharesOneValue) {
    constexpr int kThreads = 32;
    {
        const auto [got, decodes] = first_use_race(kThreads, [] { return kRaceText.get().data(); });
        EXPECT_EQ(decodes, 1u);
        for (const char* p : got) EXPECT_EQ(p, got[0]);
        EXPECT_EQ(kRaceText.get(), "a text that many threads want at the same moment");
    }
    {
        const auto [got, decodes] = first_use_race(kThreads, [] { return kRaceView.get().data(); });
        EXPECT_EQ(decodes, 1u);
        for (const auto* p : got) EXPECT_EQ(p, got[0]);
    }
    {
        const auto [got, decodes] = first_use_race(kThreads, [] { return &kRacePattern.get(); });
        EXPECT_EQ(decodes, 1u);
        for (const Regex* p : got) EXPECT_EQ(p, got[0]);
        EXPECT_EQ(got[0]->find("得了 ９０ 分")->group(1), "９０");
    }
}

// ---- failures ----

BAD_RECORD(kBadTextRecord);
constinit ProtectedText kBadText{&kBadTextRecord};
BAD_RECORD(kBadListRecord);
constinit ProtectedWordList kBadList{&kBadListRecord};
constinit WordListView kBadListView{&kBadList, {"bad_view.cpp", 3, 1}};
BAD_RECORD(kBadViewListRecord);
constinit ProtectedWordList kBadViewList{&kBadViewListRecord};
constinit WordListView kBadViewFirst{&kBadViewList, {"bad_view.cpp", 4, 1}};
BAD_RECORD(kBadPatternRecord);
constinit ProtectedPattern kBadPattern{PatternMember{&kBadPatternRecord, nullptr, 0}, {"bad_pattern.cpp", 2, 1}};
VK_PROTECTED_PATTERN(kUnbalanced, "(unbalanced");
VK_PROTECTED_TEXT(kStillFine, "still fine");

TEST(ProtectedCells, FailedTextCellStaysFailedWithoutDecipheringAgain) {
    const std::string first = stop_text([] { kBadText.get(); });
    EXPECT_TRUE(is_mismatch(first)) << first;
    EXPECT_NE(first.find("bad_cell.cpp:11:5"), std::string::npos) << first;

    for (int i = 0; i < 3; ++i) {
        const auto before = obf_decodes_on_this_thread();
        const std::string again = stop_text([] { kBadText.get(); });
        EXPECT_TRUE(is_mismatch(again)) << again;
        EXPECT_NE(again.find("failed before"), std::string::npos) << again;
        EXPECT_EQ(obf_decodes_on_this_thread() - before, 0u);
    }
    // Other cells keep working, on this and other threads.
    EXPECT_EQ(kStillFine.get(), "still fine");
    std::string from_thread;
    std::thread([&] { from_thread = stop_text([] { kBadText.get(); }); }).join();
    EXPECT_NE(from_thread.find("failed before"), std::string::npos);
}

TEST(ProtectedCells, ViewOfAFailedListFailsToo) {
    // The list fails through a direct user first; the view then fails without a retry.
    EXPECT_TRUE(is_mismatch(stop_text([] { kBadList.get(); })));
    const auto before = obf_decodes_on_this_thread();
    EXPECT_NE(stop_text([] { kBadListView.get(); }).find("failed before"), std::string::npos);
    EXPECT_NE(stop_text([] { kBadListView.get(); }).find("failed before"), std::string::npos);
    EXPECT_EQ(obf_decodes_on_this_thread() - before, 0u);

    // The view is the first user: both cells end failed.
    EXPECT_TRUE(is_mismatch(stop_text([] { kBadViewFirst.get(); })));
    EXPECT_NE(stop_text([] { kBadViewList.get(); }).find("failed before"), std::string::npos);
    EXPECT_NE(stop_text([] { kBadViewFirst.get(); }).find("failed before"), std::string::npos);
}

TEST(ProtectedCells, FailedPatternCellIsBuiltAgainAtEachGet) {
    for (int i = 0; i < 2; ++i) {
        const auto before = obf_decodes_on_this_thread();
        const std::string what = stop_text([] { kBadPattern.get(); });
        EXPECT_TRUE(is_mismatch(what)) << what;
        EXPECT_EQ(obf_decodes_on_this_thread() - before, 1u);  // ran again
    }
    for (int i = 0; i < 2; ++i) {
        const std::string what = stop_text([] { kUnbalanced.get(); });
        EXPECT_EQ(what.rfind("velkaro-regex: ", 0), 0u) << what;
        EXPECT_NE(what.find("protected_test.cpp"), std::string::npos) << what;
    }
}

TEST(CellGuard, SleepersWakeWhenTheInitialiserFails) {
    // A slow initialiser holds the cell while the others go to sleep on it, then fails.
    static std::atomic<std::uint32_t> guard{cell_detail::kIncomplete};
    static std::atomic<int> runs{0};
    const SourcePlace place{"guard_test.cpp", 1, 1};
    auto slow_failure = [](const void*) {
        ++runs;
        while (!(guard.load() & cell_detail::kWaiters)) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);  // let the rest of the threads arrive
        throw InternalStop("velkaro-obf: keystream mismatch: test initialiser");
    };
    constexpr int kThreads = 8;
    std::vector<std::string> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            got[i] = stop_text([&] {
                cell_detail::claim_and_wait(guard, slow_failure, nullptr, cell_detail::AfterFailure::StayFailed, place);
            });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    int original = 0;
    for (const auto& g : got) {
        EXPECT_TRUE(is_mismatch(g)) << g;
        original += g.find("test initialiser") != std::string::npos;
    }
    EXPECT_EQ(original, 1);
    EXPECT_EQ(guard.load(), cell_detail::kFailed);
}

TEST(CellGuard, SleepersSeeTheValueOfASlowInitialiser) {
    static std::atomic<std::uint32_t> guard{cell_detail::kIncomplete};
    static std::atomic<int> runs{0};
    static int value = 0;
    auto slow = [](const void*) {
        ++runs;
        while (!(guard.load() & cell_detail::kWaiters)) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        value = 42;
    };
    std::vector<int> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            cell_detail::claim_and_wait(guard, slow, nullptr, cell_detail::AfterFailure::StayFailed, {});
            seen[i] = value;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(runs.load(), 1);
    for (int v : seen) EXPECT_EQ(v, 42);
    EXPECT_EQ(guard.load(), cell_detail::kComplete);  // the waiters flag is gone too
}

// ---- patterns ----

VK_PATTERN_RECORD(kScoreParts, R"(^(\p{Han}+)\s)", ::velkaro::vk_plain(R"((\d+)%)"), R"((?i)grade\s*([a-f]))");
VK_PATTERN_LIST(kSteps, "first", "second", "third", "fourth", "fifth", "sixth", "seventh");
VK_PROTECTED_TEXT(kPatternText, R"(关卡\s*(\d+))");
VK_PATTERN_OVER_TEXT(kLevel, kPatternText);
VK_PLAIN_PATTERN(kComma, R"(\s*[,，]\s*)");
VK_PROTECTED_PATTERN(kBracketed, R"(\[(?P<inner>[^\]]*)\])");
VK_PROTECTED_TEXT(kBracketReplacement, "«$1»");
VK_PROTECTED_TEXT(kNamedReplacement, "<${inner}> costs $$");
VK_PROTECTED_TEXT(kFixedReplacement, "(gone)");

TEST(ProtectedPattern, RecordCompilesEveryMemberAtFirstGet) {
    auto before = obf_decodes_on_this_thread();
    const auto parts = kScoreParts.get();
    EXPECT_EQ(obf_decodes_on_this_thread() - before, 2u);  // the plain member is not deciphered
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].find("玩家　得分")->group(1), "玩家");  // ideographic space is \s
    EXPECT_EQ(parts[1].find("进度 ７５%")->group(1), "７５");
    EXPECT_EQ(parts[2].find("GRADE b")->group(1), "b");

    before = obf_decodes_on_this_thread();
    EXPECT_EQ(kScoreParts.get().data(), parts.data());
    EXPECT_EQ(obf_decodes_on_this_thread() - before, 0u);

    const auto steps = kSteps.get();
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_TRUE(steps[6].is_match("the seventh step"));
    EXPECT_FALSE(steps[0].is_match("the seventh step"));
}

TEST(ProtectedPattern, PatternOverATextCellReusesTheText) {
    const std::string_view text = kPatternText.get();
    const auto before = obf_decodes_on_this_thread();
    EXPECT_EQ(kLevel.get().find("进入关卡 １２")->group(1), "１２");
    EXPECT_EQ(obf_decodes_on_this_thread() - before, 0u);
    EXPECT_EQ(kPatternText.get().data(), text.data());  // the text cell keeps its text
    EXPECT_EQ(kComma.get().replace_all("a , b，c", "|"), "a|b|c");
}

TEST(ProtectedPattern, ReplaceAllWithProtectedReplacementTexts) {
    const Regex& re = kBracketed.get();
    EXPECT_EQ(re.replace_all("see [note] and [别处]", kBracketReplacement.get()), "see «note» and «别处»");
    EXPECT_EQ(re.replace_all("x [a] y", kNamedReplacement.get()), "x <a> costs $ y");
    EXPECT_EQ(re.replace_all("x [a] y", kFixedReplacement.get()), "x (gone) y");
    EXPECT_EQ(re.replace_all("nothing here", kBracketReplacement.get()), "nothing here");
}

}  // namespace
