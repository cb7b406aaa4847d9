// Reading a text file whole (in parts, by several readers) and line by line in pieces.
#include "analysis/file_times.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

TEST(ForEachTextLine, LinesPiecesAndLimits) {
    const auto dir = test::fresh_dir("textlines");
    const std::string mb(1u << 20, 'x');  // as long as one piece of the reader
    const struct {
        std::string body;
        std::size_t max_line;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb\r\n\nc", 100, {"a", "b", "", "c"}},
        {"a\n", 100, {"a"}},
        {"", 100, {}},
        {"\r\n", 100, {""}},
        // A line across the end of the first piece.
        {std::string((1u << 20) - 3, 'y') + "\nlong\ntail", 2u << 20, {std::string((1u << 20) - 3, 'y'), "long", "tail"}},
        // Lines over the limit are left out whole, wherever they end.
        {"short\n" + mb + mb + "\nafter\n" + mb + "z", 1000, {"short", "after"}},
        {"ab\n" + std::string(5, 'q') + "\ncd", 4, {"ab", "cd"}},
    };
    for (const auto& c : cases) {
        test::write(dir / "f.txt", c.body);
        std::vector<std::string> got;
        auto r = for_each_text_line(dir / "f.txt", c.max_line, [&](std::string_view l) {
            got.emplace_back(l);
            return true;
        });
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(got, c.lines) << c.body.substr(0, 40);
    }
    // The callback stops the reading.
    test::write(dir / "f.txt", "1\n2\n3\n");
    std::vector<std::string> got;
    ASSERT_TRUE(for_each_text_line(dir / "f.txt", 100, [&](std::string_view l) {
        got.emplace_back(l);
        return got.size() < 2;
    }));
    EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));

    // Errors: invalid UTF-8 stops at its line; files that are not regular are not read.
    test::write(dir / "bad.txt", "ok\ncaf\xe9\nnever\n");
    got.clear();
    auto bad = for_each_text_line(dir / "bad.txt", 100, [&](std::string_view l) {
        got.emplace_back(l);
        return true;
    });
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "stream did not contain valid UTF-8");
    EXPECT_EQ(got, (std::vector<std::string>{"ok"}));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::pair<fs::path, const char*> refused[] = {{dir / "fifo", "not a regular file"},
                                                        {dir, "Is a directory (os error 21)"},
                                                        {dir / "none", "No such file or directory (os error 2)"}};
    for (const auto& [path, text] : refused) {
        auto r = for_each_text_line(path, 100, [](std::string_view) { return true; });
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().message, text);
    }
    fs::remove_all(dir);
}

// Read in parts, a text is answered exactly as in one pass: the same bytes, and refused
// as UTF-8 exactly when the whole is not, wherever a fault lies against the parts' borders
// and the readers' blocks (tiny parts and blocks of one byte or more).
TEST(ReadTextFileStrict, PartsAnswerAsOnePass) {
    const auto dir = test::fresh_dir("strictparts");
    const auto file = dir / "f.txt";
    const std::string chars = "a\xc3\xa9 \xe4\xb8\xad\n\xf0\x9f\x98\x80z\xd0\x96\xe2\x82\xac!";  // 1- to 4-byte characters
    const std::string body = chars + chars + chars;
    // Faults: a stray continuation byte, a lead byte cut short, a byte never in UTF-8, a
    // byte taken out (cutting a character when it sat inside one).
    const auto faults = [](std::string t, std::size_t i) {
        std::vector<std::string> out;
        for (const char c : {'\x80', '\xc3', '\xff'}) {
            std::string s = t;
            s[i] = c;
            out.push_back(s);
        }
        out.push_back(t.erase(i, 1));
        return out;
    };
    std::size_t refused = 0;
    for (std::size_t shift = 0; shift < 4; ++shift) {
        const std::string text = std::string(shift, '.') + body;
        std::vector<std::string> variants{text};
        for (std::size_t i = 0; i < text.size(); ++i)
            for (auto& v : faults(text, i)) variants.push_back(std::move(v));
        for (const std::size_t part : {1u, 16u}) {
            for (const auto& v : variants) {
                test::write(file, v);
                auto r = read_text_file_strict_in_parts(file, part);
                if (is_valid_utf8(v)) {
                    ASSERT_TRUE(r) << "part " << part << ": " << r.error().message;
                    EXPECT_EQ(*r, v);
                } else {
                    ASSERT_FALSE(r) << "part " << part << ", shift " << shift;
                    EXPECT_EQ(r.error().message, "stream did not contain valid UTF-8");
                    ++refused;
                }
            }
        }
    }
    EXPECT_GT(refused, 0u);
    // A file below two parts and an empty one take the single pass.
    test::write(file, "");
    EXPECT_EQ(read_text_file_strict_in_parts(file, 8).value(), "");
    EXPECT_EQ(read_text_file_strict_in_parts(dir / "none", 8).error().message, "No such file or directory (os error 2)");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::analysis
