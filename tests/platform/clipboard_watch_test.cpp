// The clipboard watch against a real X server and xclip as the copying program.
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "private_x.h"

namespace velkaro::platform {
namespace {

using test_support::PrivateX;

TEST(ClipboardWatch, CountsCopiesAndReadsTheirForms) {
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is not installed";
    PrivateX x;
    ASSERT_TRUE(x.start("320x240x24"));
    const std::string old = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", x.display.c_str(), 1);
    {
        auto watch = open_clipboard_watch();
        ASSERT_TRUE(watch);
        std::uint32_t seq = watch->sequence();
        EXPECT_NE(seq, 0u);
        EXPECT_FALSE(watch->read(std::chrono::milliseconds(200))) << "nobody owns the clipboard yet";
        // Copy with xclip (it keeps serving in the background), then wait for the change.
        auto copy = [&](const std::string& shell) -> std::optional<ClipboardContent> {
            if (std::system(shell.c_str()) != 0) return std::nullopt;
            for (int i = 0; i < 100 && watch->sequence() == seq; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (watch->sequence() == seq) return std::nullopt;
            seq = watch->sequence();
            return watch->read(std::chrono::seconds(2));
        };
        struct Case {
            const char* what;
            std::string shell;
            bool excluded, nontext;
            std::string text;
        };
        const std::vector<Case> cases = {
            {"text", "printf 'abc 汉字' | xclip -selection clipboard", false, false, "abc 汉字"},
            {"the same text again is a change of its own", "printf 'abc 汉字' | xclip -selection clipboard", false, false,
             "abc 汉字"},
            {"a picture", "printf '\\x89PNG' | xclip -selection clipboard -t image/png", false, true, ""},
            {"a password manager's copy", "printf secret | xclip -selection clipboard -t x-kde-passwordManagerHint", true,
             false, ""},
        };
        for (const auto& c : cases) {
            auto got = copy(c.shell);
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(got->excluded, c.excluded) << c.what;
            EXPECT_EQ(got->nontext, c.nontext) << c.what;
            EXPECT_EQ(got->text, c.text) << c.what;
        }
    }
    if (!old.empty()) setenv("DISPLAY", old.c_str(), 1);
}

}  // namespace
}  // namespace velkaro::platform
