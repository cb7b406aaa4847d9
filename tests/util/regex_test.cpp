#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/regex.h"

using namespace velkaro;

namespace {

Regex must_compile(std::string_view pattern) {
    auto re = Regex::compile(pattern);
    if (!re) ADD_FAILURE() << pattern << ": " << re.error().message;
    return std::move(*re);
}

TEST(RegexDialect, ShorthandClassesAreUnicodeAware) {
    struct Case { const char* pattern; const char* text; bool match; };
    const std::vector<Case> cases = {
        // \d: every decimal digit, nothing else numeric.
        {R"(^\d+$)", "0123456789", true},
        {R"(^\d+$)", "１２３", true},               // full-width digits
        {R"(^\d$)", "٣", true},                     // Arabic-Indic three
        {R"(^\d$)", "७", true},                     // Devanagari seven
        {R"(^\d$)", "Ⅷ", false},                    // letter number, not a decimal digit
        {R"(^\d$)", "½", false},
        {R"(^\d$)", "三", false},
        {R"(^\D$)", "１", false},
        {R"(^\D$)", "a", true},
        // \s: the White_Space set.
        {R"(^\s$)", "\t", true},
        {R"(^\s$)", "\u3000", true},                // ideographic space
        {R"(^\s$)", "\u00A0", true},                // no-break space
        {R"(^\s$)", "\u0085", true},
        {R"(^\s$)", "\u2028", true},
        {R"(^\s$)", "\u202F", true},
        {R"(^\s$)", "\u200B", false},               // zero-width space is not white space
        {R"(^\S$)", "\u3000", false},
        {R"(^\S$)", "中", true},
        // \w: letters, marks, digits, connector punctuation.
        {R"(^\w+$)", "中文éß_", true},
        {R"(^\w+$)", "e\u0301", true},              // combining acute accent
        {R"(^\w+$)", "a\u203Fb", true},             // undertie (Pc)
        {R"(^\w+$)", "２０２４", true},
        {R"(^\w$)", "-", false},
        {R"(^\w$)", "。", false},
        {R"(^\W$)", "。", true},
        {R"(^\W$)", "字", false},
        // Inside bracketed classes, plain and negated.
        {R"(^[\d,]+$)", "１,２", true},
        {R"(^[^\d]+$)", "abc", true},
        {R"(^[^\d]+$)", "ab５", false},
        {R"(^[\s,]+$)", "\u3000,\u00A0", true},
        {R"(^[\S]+$)", "a中", true},
        {R"(^[\S]+$)", "a\u3000", false},
        {R"(^[^\s]$)", "\u3000", false},
        {R"(^[\w-]+$)", "中-文", true},
        {R"(^[^\w]$)", "字", false},
        {R"(^[\D]$)", "５", false},
        // What stays as written.
        {R"(^\\d$)", "\\d", true},                  // an escaped backslash, then "d"
        {R"(^\Q\d\E$)", "\\d", true},               // quoted text
        {R"(^[]\d]+$)", "]5", true},                // a leading "]" is a member
        {R"(^[[:digit:]]$)", "５", false},          // POSIX classes stay ASCII
        {R"(^[[:digit:]\d]$)", "５", true},
        {R"(^\p{Han}+$)", "汉字", true},
    };
    for (const auto& c : cases) {
        const Regex re = must_compile(c.pattern);
        EXPECT_EQ(re.is_match(c.text), c.match) << c.pattern << " on " << c.text;
    }
}

TEST(RegexDialect, RefusesWhatTheDialectLacks) {
    for (const char* pattern : {R"(\bword\b)", R"(a\B)", R"([\W])", R"([^\Wx])", "(?=a)b", "(?<!a)b",
                                R"((a)\1)", "(unclosed", "a{2,1}"}) {
        const auto re = Regex::compile(pattern);
        EXPECT_FALSE(re.has_value()) << pattern;
        if (!re) {
            EXPECT_FALSE(re.error().message.empty());
        }
    }
}

TEST(RegexDialect, LeftmostFirstAndInlineFlags) {
    EXPECT_EQ(must_compile("a|ab").find("ab")->text(), "a");
    EXPECT_EQ(must_compile("ab|a").find("ab")->text(), "ab");
    EXPECT_EQ(must_compile("a+?").find("aaa")->text(), "a");
    EXPECT_FALSE(must_compile("hello").is_match("HELLO"));
    EXPECT_TRUE(must_compile("(?i)hello").is_match("HeLLo"));
    EXPECT_TRUE(must_compile("(?i)ÉTÉ").is_match("été"));
    EXPECT_TRUE(must_compile("(?:ab){2}").is_match("xabab"));
}

TEST(RegexFind, AllMatchesWithGroups) {
    const Regex re = must_compile(R"((\d+)(?P<unit>[a-z]+)?)");
    const std::string text = "12kg ３５ 7m";
    const auto all = re.find_all(text);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].text(), "12kg");
    EXPECT_EQ(all[0].group(1), "12");
    EXPECT_EQ(all[0].group(2), "kg");
    EXPECT_EQ(all[1].text(), "３５");
    EXPECT_EQ(all[1].group(2), std::nullopt);  // did not take part
    EXPECT_EQ(text.substr(all[1].start, all[1].end - all[1].start), "３５");
    EXPECT_EQ(all[2].group(1), "7");
    EXPECT_EQ(re.group_count(), 2);
    EXPECT_EQ(re.group_index("unit"), 2);
    EXPECT_EQ(re.group_index("none"), std::nullopt);
    EXPECT_EQ(re.find(text, all[0].end)->text(), "３５");
    EXPECT_EQ(re.find(text, text.size() + 1), std::nullopt);
    // Anchors see the whole text, also when the search starts later.
    EXPECT_EQ(must_compile("^a").find("aa", 1), std::nullopt);
}

TEST(RegexFind, EmptyMatchesStepByWholeCharacters) {
    struct Case { const char* pattern; std::string text; std::vector<std::pair<std::size_t, std::size_t>> spans; };
    const std::vector<Case> cases = {
        {"a*", "baaa", {{0, 0}, {1, 4}}},
        {"x*", "中文", {{0, 0}, {3, 3}, {6, 6}}},
        {"", "", {{0, 0}}},
        {"a*", "\xFF" "a", {{0, 0}, {1, 2}}},  // a broken byte counts as one character
        {"z", "abc", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::size_t, std::size_t>> got;
        for (const auto& m : must_compile(c.pattern).find_all(c.text)) got.emplace_back(m.start, m.end);
        EXPECT_EQ(got, c.spans) << c.pattern << " on " << c.text;
    }
}

TEST(RegexReplace, ExpansionTable) {
    const Regex re = must_compile(R"((?P<word>[a-z]+)(\d)?)");
    struct Case { const char* text; const char* replacement; const char* want; };
    const std::vector<Case> cases = {
        {"ab1 cd", "<$1>", "<ab> <cd>"},
        {"ab1 cd", "<${1}>", "<ab> <cd>"},
        {"ab1 cd", "<$word>", "<ab> <cd>"},
        {"ab1 cd", "<${word}>", "<ab> <cd>"},
        {"ab1", "$0|$2", "ab1|1"},
        {"ab1", "$1a", "aba"},             // digits end the number: group 1, then "a"
        {"ab1", "${1}2", "ab2"},
        {"ab1", "$12", ""},                // group 12 does not exist
        {"cd", "[$2]", "[]"},              // group 2 did not take part
        {"ab", "$$1 costs $$", "$1 costs $"},
        {"ab", "50$", "50$"},              // a "$" at the end stays
        {"ab", "$-${", "$-${"},            // not references
        {"ab", "${nope}", ""},             // an unknown name inserts nothing
        {"ab", "plain", "plain"},
        {"12 34", "x", "12 34"},           // no match: unchanged
        {"中ab文", "「$word」", "中「ab」文"},
    };
    for (const auto& c : cases) EXPECT_EQ(re.replace_all(c.text, c.replacement), c.want) << c.replacement;
    EXPECT_EQ(must_compile("a*").replace_all("baaa", "-"), "-b-");
    EXPECT_EQ(must_compile(R"(\s+)").replace_all("a\u3000\u00A0b  c", " "), "a b c");
}

TEST(RegexReplace, IntoCountsTheMatchesAndLeavesTheOutputAloneWithoutOne) {
    const struct {
        const char* pattern;
        const char* text;
        std::size_t matches;
        const char* want;  // the output after the call, which held "old" before it
    } cases[] = {
        {R"(\d+)", "a1b22c", 2, "a#b#c"},
        {R"(\d+)", "abc", 0, "old"},
        {R"(\d+)", "", 0, "old"},
        {"x*", "ab", 3, "#a#b#"},       // empty matches count, and a rewrite may equal nothing
        {"ab", "ab", 1, "#"},
        {"a|ab", "ab", 1, "#b"},
    };
    for (const auto& c : cases) {
        const Regex re = must_compile(c.pattern);
        std::string out = "old";
        EXPECT_EQ(re.replace_all_into(c.text, "#", out), c.matches) << c.pattern << " " << c.text;
        EXPECT_EQ(out, c.want) << c.pattern << " " << c.text;
        EXPECT_EQ(re.replace_all(c.text, "#"), c.matches ? std::string(c.want) : std::string(c.text));
    }
}

TEST(RegexThreads, OneCompiledPatternServesManyThreads) {
    const Regex re = must_compile(R"((\p{Han}+)(\d+))");
    std::string text;
    for (int i = 0; i < 200; ++i) text += "第" + std::to_string(i) + "章 ";
    const auto want = re.find_all(text).size();
    ASSERT_EQ(want, 200u);
    std::vector<std::thread> threads;
    std::vector<std::size_t> got(8);
    for (std::size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) got[t] = re.replace_all(text, "$2").size() + re.find_all(text).size();
        });
    for (auto& th : threads) th.join();
    for (auto g : got) EXPECT_EQ(g, got[0]);
}

}  // namespace
