#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/folder_handle.h"
#include "util/partial_files.h"
#include "util/temp_name.h"

using namespace velkaro;
namespace fs = std::filesystem;

namespace {

fs::path fresh(const std::string& name) {
    auto dir = fs::canonical(fs::temp_directory_path()) / temp_file_name(name);
    fs::create_directories(dir);
    return dir;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

// A folder with a link anywhere on its way is refused; the real folder opens.
TEST(FolderHandle, ALinkOnTheWayIsRefused) {
    const auto dir = fresh("fh_way");
    fs::create_directories(dir / "real" / "inner");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    EXPECT_TRUE(FolderHandle::open(dir / "real" / "inner").has_value());
    for (const auto& p : {dir / "linked", dir / "linked" / "inner"}) {
        auto r = FolderHandle::open(p);
        ASSERT_FALSE(r.has_value()) << p;
        EXPECT_NE(r.error().message.find("symbolic link"), std::string::npos) << r.error().message;
    }
    // Resolved first, the same path is the real folder's.
    auto resolved = FolderHandle::open_resolved(dir / "linked" / "inner");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->path(), dir / "real" / "inner");
    fs::remove_all(dir);
}

// The working folder: private, its files gone with it (a link inside removed as a link,
// its target kept), a kept file moved out under a free name (a link at the name stays),
// and the folder of a run that died swept at the next start.
TEST(FolderHandle, AWorkFolderIsPrivateAndLeavesNothingButWhatIsKept) {
    const auto dir = fresh("fh_work");
    std::ofstream(dir / "victim.txt") << "precious";
    fs::create_symlink(dir / "victim.txt", dir / "cut.mp4");
    std::string kept;
    fs::path inside;
    {
        auto work = WorkFolder::create(dir, ".velkaro_exportwork_");
        ASSERT_TRUE(work.has_value()) << work.error().message;
        inside = work->path();
        EXPECT_EQ(inside.parent_path(), dir);
        EXPECT_TRUE(inside.filename().string().starts_with(".velkaro_exportwork_" + std::to_string(::getpid()) + "_"));
        struct stat st {};
        ASSERT_EQ(::stat(inside.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::ofstream(work->file("cut.mp4")) << "joined";
        std::ofstream(work->file("other.flac")) << "x";
        fs::create_symlink(dir / "victim.txt", work->file("link.png"));
        auto out = work->move_out(work->file("cut.mp4"));
        ASSERT_TRUE(out.has_value());
        kept = *out;
        EXPECT_FALSE(work->move_out(work->file("missing.mp4")).has_value());
        EXPECT_FALSE(work->move_out((dir / "victim.txt").string()).has_value());
    }
    EXPECT_EQ(kept, (dir / "cut_1.mp4").string());
    EXPECT_EQ(slurp(kept), "joined");
    EXPECT_TRUE(fs::is_symlink(dir / "cut.mp4"));
    EXPECT_EQ(slurp(dir / "victim.txt"), "precious");
    EXPECT_FALSE(fs::exists(fs::symlink_status(inside)));

    // A hidden working folder of a process that is gone goes at the next start.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const auto dead = dir / (".velkaro_exportwork_" + std::to_string(gone) + "_abcdefghij");
    const auto live = dir / (".velkaro_exportwork_" + std::to_string(::getpid()) + "_abcdefghij");
    for (const auto& d : {dead, live}) fs::create_directories(d);
    std::ofstream(dead / "rec_stitched.mp4") << "half";
    EXPECT_EQ(sweep_dead_temp_folders(dir, "exportwork"), 1u);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    fs::remove_all(dir);
}
