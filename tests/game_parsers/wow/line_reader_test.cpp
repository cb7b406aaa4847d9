#include "game_parsers/wow/line_reader.h"

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "game_parsers/common/log_time.h"
#include "support/files.h"

namespace velkaro::game_parsers::wow {
namespace {

constexpr std::uint64_t kDay = 1722124800000;  // 2024-07-28 00:00:00 UTC

struct StampCase {
    const char* line;
    std::optional<std::uint64_t> abs;  // none: skipped
    const char* event;
};

TEST(WowLineReader, StampsAndRests) {
    const StampCase cases[] = {
        {"7/28/2024 14:36:49.528-4  COMBAT_LOG_VERSION,21", kDay + 52609528, "COMBAT_LOG_VERSION"},
        {"7/28/2024 14:36:49.5287  SPELL_DAMAGE,a", kDay + 52609528, "SPELL_DAMAGE"},     // 4 digits
        {"7/28/2024 14:36:49.50110  SPELL_DAMAGE,a", kDay + 52609501, "SPELL_DAMAGE"},    // 5 digits
        {"7/28/2024 14:36:49  SPELL_DAMAGE,a", kDay + 52609000, "SPELL_DAMAGE"},          // no fraction
        {"7/28 14:36:49.528  UNIT_DIED,a", kDay + 52609528, "UNIT_DIED"},                 // year from the reference
        {"2024-07-28 01:02:03.004  X,y", kDay + 3723004, "X"},
        {"  \t7/28/2024 00:00:00.000  X,y \r", kDay, "X"},
        {"7/28/2024 14:36:49.528", std::nullopt, ""},       // no rest
        {"7/28/2024", std::nullopt, ""},                    // no time token
        {"garbage line", std::nullopt, ""},
        {"13/45/2024 1:2:3.000  X,y", kDay + 137 * 86400000ULL - 27 * 86400000ULL + 3723000 - 86400000ULL * 0, "X"},
        // Every ASCII blank ends a token, wherever it falls in a token's first sixteen bytes
        // or after them; the bytes just outside the blank range do not.
        {"7/28/2024\t14:36:49.528-4\v\fX,y", kDay + 52609528, "X"},
        {"7/28/2024\f14:36:49.528-4\r X,y", kDay + 52609528, "X"},
        {"7/28/2024\n14:36:49.528-4\tX,y", kDay + 52609528, "X"},
        {"7/28/2024 14:36:49.52800000000000000000000\vX,y", kDay + 52609528, "X"},
        {"7/28/2024 14:36:49.528000000000000\tX,y", kDay + 52609528, "X"},
        {"7/28/2024\x0e" "14:36:49.528-4 X,y", std::nullopt, ""},
        {"7/28/2024\x08 14:36:49.528-4 X,y", std::nullopt, ""},
        {"7/28/2024 14:36:49.528-4\x0e" "X,y", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        StampReader stamps(0, kDay + 43200000);
        StampedLine s;
        const bool ok = read_stamped_line(c.line, stamps, s);
        if (!c.abs) {
            EXPECT_FALSE(ok) << c.line;
            continue;
        }
        if (std::string_view(c.line).starts_with("13/45")) {
            // Out-of-range month and day roll over exactly as the shared log-time rules do.
            ASSERT_TRUE(ok);
            EXPECT_EQ(s.abs_ms, *parse_log_datetime("13/45/2024", "1:2:3.000", 0));
            continue;
        }
        ASSERT_TRUE(ok) << c.line;
        EXPECT_EQ(s.abs_ms, *c.abs) << c.line;
        EXPECT_EQ(s.event, c.event) << c.line;
    }
}

// Field equality compares every byte whatever the length, the middle of long GUIDs too.
TEST(WowLineReader, SameFieldComparesEveryByte) {
    const std::string guid = "Player-1305-0ABC1234";
    struct Case {
        std::string a, b;
        bool same;
    };
    const Case cases[] = {
        {"", "", true},
        {"abc", "abc", true},
        {"abc", "abd", false},
        {"abc", "abcd", false},
        {"12345678", "12345678", true},
        {"12345678", "12345679", false},
        {guid, guid, true},
        {guid, "Player-1305-0ABC1235", false},                 // the last byte
        {guid, "Player-1306-0ABC1234", false},                 // the middle
        {guid, "Qlayer-1305-0ABC1234", false},                 // the first byte
        {guid + "-0000000000000000", guid + "-0000000000000000", true},
        {guid + "-0000000000000000", guid + "-0000000010000000", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_field(c.a, c.b), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(same_field(c.b, c.a), c.same) << c.b << " / " << c.a;
    }
}

TEST(WowLineReader, FastClockAgreesWithTheSharedRule) {
    for (const char* t : {"14:36:49.528-4", "1:2:3", "01:02:03.4", "01:02:03.45", "23:59:59.999999", "99:99:99.123",
                          "1:2:3.12a", "1:2:3.1:2", "a:b:c", "1:2", "1:2:3:4", "1:2:3.", "+1:2:3.000",
                          "123:00:00.000", "1:2:3.1.2", "4:05:06.789", "14:36:49.528", "14:36:49.52817-4",
                          "14:36:49.528.1", "14:36:49.528:0", "14:3a:49.528", "4:05:06.78", "14:36:4.5280", "1:36:49.528-4",
                          "14-36:49.528"}) {
        EXPECT_EQ(read_clock_ms(t), parse_clock_ms(t)) << t;
    }
}

TEST(WowLineReader, DatesWithoutYearTakeTheYearNearestTheReference) {
    // A log of 12/31 read for a recording of early January belongs to the year before.
    StampReader stamps(0, 1704153600000);  // 2024-01-02 00:00 UTC
    EXPECT_EQ(stamps.read("12/31", "23:00:00.000"), parse_log_datetime("12/31/2023", "23:00:00.000", 0));
    EXPECT_EQ(stamps.read("1/2", "10:00:00.000"), parse_log_datetime("1/2/2024", "10:00:00.000", 0));
    // The time-zone offset is added to every line.
    StampReader shifted(-480, 1704153600000);
    EXPECT_EQ(shifted.read("1/2/2024", "10:00:00.000"), parse_log_datetime("1/2/2024", "10:00:00.000", -480));
}

TEST(WowLineReader, FieldsAreCutOutsideQuotes) {
    std::vector<std::string_view> f;
    split_fields(R"(SPELL_DAMAGE,Player-1,"Doe, the Bold",0x511,"x,y,z",,end)", f);
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[2], R"("Doe, the Bold")");
    EXPECT_EQ(unquote(f[2]), "Doe, the Bold");
    EXPECT_EQ(f[3], "0x511");
    EXPECT_EQ(f[5], "");
    EXPECT_EQ(f[6], "end");
    split_fields("ONE", f);
    ASSERT_EQ(f.size(), 1u);
    split_fields(R"(A,"unclosed,b)", f);  // an unclosed quote keeps the rest together
    EXPECT_EQ(f.size(), 2u);
    EXPECT_EQ(unquote(R"(""x"")"), "x");
}

// The plain form of the field rule, one byte at a time.
std::vector<std::string_view> reference_split(std::string_view rest) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '"') quoted = !quoted;
        else if (rest[i] == ',' && !quoted) {
            out.push_back(rest.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(rest.substr(start));
    return out;
}

TEST(WowLineReader, FieldCutAgreesWithThePlainRule) {
    std::vector<std::string_view> f;
    for (const auto& entry : std::filesystem::directory_iterator("/work/shared/testdata/wow-combat-log")) {
        const std::string text = test::slurp(entry.path());
        LineCutter cut(text);
        for (std::string_view line; cut.next(line);) {
            split_fields(line, f);
            ASSERT_EQ(f, reference_split(line)) << line;
        }
    }
    std::mt19937 rng(7);
    const std::string alphabet = ",\",\"abc\xE4\xB8\xAD";
    for (int i = 0; i < 20000; ++i) {
        // Long enough to carry a quote across the 32-byte blocks of the fast cut.
        std::string s(rng() % 100, ' ');
        for (auto& c : s) c = alphabet[rng() % alphabet.size()];
        split_fields(s, f);
        ASSERT_EQ(f, reference_split(s)) << s;
    }
}

// The head cut stops early but gives the same fields as the whole cut, on real lines and
// on random ones whose quotes cross the fast cut's blocks; a last field runs to the end.
TEST(WowLineReader, HeadCutIsTheWholeCutsFrontAndContinuesToIt) {
    std::vector<std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator("/work/shared/testdata/wow-combat-log")) {
        const std::string text = test::slurp(entry.path());
        LineCutter cut(text);
        int kept = 0;
        for (std::string_view line; cut.next(line) && kept < 400; ++kept) texts.emplace_back(line);
    }
    std::mt19937 rng(11);
    const std::string alphabet = ",\",\"abc";
    for (int i = 0; i < 5000; ++i) {
        std::string s(rng() % 120, ' ');
        for (auto& c : s) c = alphabet[rng() % alphabet.size()];
        texts.push_back(s);
    }
    std::vector<std::string_view> head;
    for (const auto& t : texts) {
        const auto whole = reference_split(t);
        for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{9}, std::size_t{40}}) {
            split_head_fields(t, n, head);
            const std::vector<std::string_view> front(whole.begin(), whole.begin() + std::min(n, whole.size()));
            ASSERT_EQ(head, front) << t << " n=" << n;
            // The cut continued after the head gives the whole cut, trailing empty field included.
            split_more_fields(t, head);
            ASSERT_EQ(head, whole) << t << " n=" << n;
        }
    }
    split_head_fields(R"(A,"b,c",d,e)", 2, head);
    EXPECT_EQ(head, (std::vector<std::string_view>{"A", R"("b,c")"}));
}

TEST(WowLineReader, LineCutterHandlesEndings) {
    const struct {
        const char* text;
        std::vector<std::string_view> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\n\nb", {"a", "", "b"}},
        {"\n", {""}},
        {"a\r\r\n", {"a\r"}},
    };
    for (const auto& c : cases) {
        LineCutter cut(c.text);
        std::vector<std::string_view> got;
        for (std::string_view l; cut.next(l);) got.push_back(l);
        EXPECT_EQ(got, c.lines) << c.text;
    }
}

}  // namespace
}  // namespace velkaro::game_parsers::wow
