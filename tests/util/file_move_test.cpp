// Moving a finished file into place: a rename on one disk, a whole copy across two (here
// the test folder and a tmpfs), and a full target disk that keeps the source untouched.
#include <sys/stat.h>
#include <sys/vfs.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/small_disk.h"
#include "util/file_move.h"
#include "util/temp_name.h"

using namespace velkaro;
namespace fs = std::filesystem;

namespace {

std::string content(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

fs::path folder(const fs::path& base, const char* name) {
    const fs::path d = base / temp_file_name(name);
    fs::create_directories(d);
    return d;
}

bool other_disk(const fs::path& a, const fs::path& b) {
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev != y.st_dev;
}

std::size_t entries(const fs::path& d) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
}

}  // namespace

TEST(FileMove, OnOneDiskAndAcrossDisksTheFileArrivesWholeAndTheSourceGoes) {
    const fs::path home = folder(fs::temp_directory_path(), "move_src");
    std::error_code ec;
    const fs::path shm = fs::is_directory("/dev/shm", ec) ? folder("/dev/shm", "move_dst") : fs::path();
    struct Case {
        const char* label;
        fs::path to_folder;
    };
    const Case cases[] = {{"one disk", folder(home, "same")}, {"another disk", shm}};
    const std::string film(3 << 20, 'f');
    for (const auto& c : cases) {
        if (c.to_folder.empty()) continue;
        if (std::string(c.label) == "another disk" && !other_disk(home, c.to_folder)) continue;
        const fs::path from = home / "film_stitched.mp4";
        std::ofstream(from, std::ios::binary) << film;
        const fs::path to = c.to_folder / "film.mp4";
        std::ofstream(to) << "";  // the name claimed empty beforehand is replaced
        auto r = move_file(from, to);
        ASSERT_TRUE(r) << c.label << ": " << r.error().message;
        EXPECT_FALSE(fs::exists(from)) << c.label;
        EXPECT_EQ(content(to), film) << c.label;
        EXPECT_EQ(entries(c.to_folder), 1u) << c.label << ": a working copy was left";
    }
    fs::remove_all(home);
    if (!shm.empty()) fs::remove_all(shm);
}

// A target disk without the room: the move is refused before anything is copied, the
// error says the disk is full, and the source stays as it was.
TEST(FileMove, AFullTargetDiskKeepsTheSourceAndSaysWhy) {
    const fs::path home = folder(fs::temp_directory_path(), "move_full");
    {
        test::SmallDisk disk(home / "stick", "2m");
        if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why;
        const fs::path from = home / "film.mp4";
        const std::string film(3 << 20, 'f');
        std::ofstream(from, std::ios::binary) << film;
        auto r = move_file(from, disk.dir / "film.mp4");
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().message.find("is full"), std::string::npos) << r.error().message;
        EXPECT_EQ(content(from), film);
        EXPECT_EQ(entries(disk.dir), 0u);
        // A missing source is an error naming it, not a crash.
        auto gone = move_file(home / "none.mp4", disk.dir / "none.mp4");
        ASSERT_FALSE(gone);
        EXPECT_NE(gone.error().message.find("none.mp4"), std::string::npos);
    }
    fs::remove_all(home);
}
