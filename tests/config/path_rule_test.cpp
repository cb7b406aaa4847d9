#include <filesystem>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "config/path_rule.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::config;
using namespace velkaro::test;
namespace fs = std::filesystem;

namespace {

std::string outcome(const Result<fs::path>& r) { return r ? r->string() : r.error().message; }

// A data folder, a recordings folder, a chosen folder and a chosen file, and the ways out.
struct Layout {
    fs::path box = fs::canonical(fresh_dir("path_rule"));
    fs::path data = box / "data";
    fs::path recordings = box / "rec";
    fs::path chosen = box / "chosen";
    fs::path outside = box / "outside";
    Layout() {
        for (const auto& d : {data, recordings, chosen, outside, data / "sub"}) fs::create_directories(d);
        write_file(outside / "secret.txt", "s");
        write_file(outside / "picked.srt", "p");
        write_file(data / "a.srt", "a");
        fs::create_directory_symlink(outside, data / "linked");      // a folder link out
        fs::create_symlink("/etc/passwd", recordings / "passwd.srt");  // a file link to a system file
        fs::create_symlink(data / "a.srt", recordings / "inner.srt");  // a link that stays inside
        reset_path_rule();
        set_program_folders([this] { return std::vector<fs::path>{data, recordings}; });
        remember_chosen_folder(chosen);
        remember_chosen_file(outside / "picked.srt");
        remember_chosen_file(outside / "new.srt");  // a save dialog's answer, not written yet
    }
    ~Layout() {
        reset_path_rule();
        std::error_code ec;
        fs::remove_all(box, ec);
    }
};

}  // namespace

TEST(PathRule, EachCaseIsDecidedWithItsReason) {
    Layout l;
    const auto s = [](const fs::path& p) { return p.string(); };
    const struct {
        std::string path;
        PathUse use;
        std::string expect;  // the path answered, or the start of the refusal
    } cases[] = {
        {s(l.data / "a.srt"), PathUse::Read, s(l.data / "a.srt")},
        {s(l.data / "new.srt"), PathUse::Write, s(l.data / "new.srt")},
        {s(l.data / "." / "sub" / "b.srt"), PathUse::Write, s(l.data / "sub" / "b.srt")},
        {s(l.chosen / "x.velkaro"), PathUse::Write, s(l.chosen / "x.velkaro")},
        {s(l.outside / "picked.srt"), PathUse::Read, s(l.outside / "picked.srt")},
        {s(l.outside / "new.srt"), PathUse::Write, s(l.outside / "new.srt")},
        {s(l.recordings / "inner.srt"), PathUse::Read, s(l.data / "a.srt")},
        // Dot-dot, even when it would land inside again.
        {s(l.data / "sub" / ".." / "a.srt"), PathUse::Read, "Refused: " + s(l.data / "sub" / ".." / "a.srt") + " goes up a folder with \"..\""},
        {s(l.data / ".." / "outside" / "secret.txt"), PathUse::Write, "Refused: " + s(l.data / ".." / "outside" / "secret.txt") + " goes up a folder"},
        // Absolute paths elsewhere, and relative ones.
        {s(l.outside / "secret.txt"), PathUse::Read, "Refused: " + s(l.outside / "secret.txt") + " is outside the folders"},
        {"/etc/passwd", PathUse::Read, "Refused: /etc/passwd is outside the folders"},
        {"/tmp/exp.sh", PathUse::Write, "Refused: /tmp/exp.sh is outside the folders"},
        {"a.srt", PathUse::Read, "Refused: a.srt is not an absolute path"},
        {"", PathUse::Read, "Refused: no path given"},
        // A symbolic link in the folders that leads out of them.
        {s(l.data / "linked" / "secret.txt"), PathUse::Read, "Refused: " + s(l.data / "linked" / "secret.txt") + " leads outside the program's folders through a symbolic link"},
        {s(l.data / "linked" / "w.srt"), PathUse::Write, "Refused: " + s(l.data / "linked" / "w.srt") + " leads outside"},
        {s(l.recordings / "passwd.srt"), PathUse::Read, "Refused: " + s(l.recordings / "passwd.srt") + " leads outside"},
        // A write never goes through a link, nor makes folders.
        {s(l.recordings / "inner.srt"), PathUse::Write, "Refused: " + s(l.recordings / "inner.srt") + " is a symbolic link"},
        {s(l.data / "made" / "up" / "x.srt"), PathUse::Write, "Refused: " + s(l.data / "made" / "up" / "x.srt") + ": the folder " + s(l.data / "made" / "up") + " does not exist"},
        {s(l.data) + "/", PathUse::Write, "Refused: " + s(l.data) + "/ names a folder"},
    };
    for (const auto& c : cases) {
        const std::string got = outcome(check_page_path(c.path, c.use));
        EXPECT_TRUE(got.starts_with(c.expect)) << c.path << "\n  got:  " << got << "\n  want: " << c.expect;
    }
}

TEST(PathRule, TheRecordingsFolderFollowsTheProviderAndChoicesLastTheRun) {
    Layout l;
    const auto file = l.outside / "secret.txt";
    EXPECT_FALSE(check_page_path(file.string(), PathUse::Read).has_value());
    // The recordings folder moved (a changed setting): the provider is asked at each check.
    set_program_folders([&] { return std::vector<fs::path>{l.outside}; });
    EXPECT_EQ(outcome(check_page_path(file.string(), PathUse::Read)), file.string());
    EXPECT_FALSE(check_page_path((l.data / "a.srt").string(), PathUse::Read).has_value());
    EXPECT_TRUE(check_page_path((l.chosen / "y.srt").string(), PathUse::Write).has_value());
    reset_path_rule();
    EXPECT_FALSE(check_page_path((l.chosen / "y.srt").string(), PathUse::Write).has_value());
}

// A recording the editor opened outside the program's folders: it may be read, and its
// projects are written beside it; nothing else there, and nothing in the folders below.
TEST(PathRule, ARecordingOpenedInTheEditorHasItsProjectsBesideIt) {
    Layout l;
    fs::create_directories(l.outside / "deeper");
    write_file(l.outside / "take.mp4", "v");
    remember_opened_in_editor(l.outside / "take.mp4");
    struct Case {
        fs::path path;
        PathUse use;
        bool allowed;
    };
    const Case cases[] = {
        {l.outside / "take.mp4", PathUse::Read, true},
        {l.outside / "take.velkaro", PathUse::Write, true},
        {l.outside / "take_quickedit-2.velkaro", PathUse::Write, true},
        {l.outside / "secret.txt", PathUse::Read, false},
        {l.outside / "take.sh", PathUse::Write, false},
        {l.outside / "deeper" / "take.velkaro", PathUse::Write, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(check_page_path(c.path.string(), c.use).has_value(), c.allowed);
    }
    fs::create_symlink("/etc/passwd", l.outside / "passwd.velkaro");
    EXPECT_FALSE(check_page_path((l.outside / "passwd.velkaro").string(), PathUse::Read).has_value());
    EXPECT_FALSE(check_page_path((l.outside / "passwd.velkaro").string(), PathUse::Write).has_value());
}
