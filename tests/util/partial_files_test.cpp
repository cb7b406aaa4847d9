#include <filesystem>
#include <fstream>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "util/partial_files.h"
#include "util/temp_name.h"

using namespace velkaro;
namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) { std::ofstream(p) << "half"; }

}  // namespace

// A run killed while it writes leaves its partial files listed; the next start removes
// exactly those (and nothing it did not list, nor through a link).
TEST(PartialFiles, TheNextStartRemovesWhatAKilledRunLeftHalfWritten) {
    const fs::path dir = fs::temp_directory_path() / temp_file_name("partial");
    fs::create_directories(dir);
    set_partial_journal(dir / "partial_outputs.txt");
    const fs::path video = dir / "rec_zoom_1.partial.mp4";
    const fs::path sound = dir / "velkaro_segsound_1.m4a";
    const fs::path finished = dir / "rec_zoom_2.mp4";
    const fs::path foreign = dir / "someone_elses.mp4";
    const fs::path target = dir / "target.mp4";
    touch(foreign);
    touch(target);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The "export": two partial files open, one finished; then the process dies.
        auto* a = new PartialFile(video.string());
        auto* b = new PartialFile(sound.string());
        touch(video);
        touch(sound);
        { PartialFile done(finished.string()); touch(finished); }
        // A listed name that is now a link is never followed.
        auto* c = new PartialFile((dir / "link.mp4").string());
        fs::create_symlink(target, dir / "link.mp4");
        (void)a, (void)b, (void)c;
        ::_exit(0);  // no destructors: as a SIGKILL would leave it
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    EXPECT_EQ(sweep_partial_files(), 2u);
    EXPECT_FALSE(fs::exists(video));
    EXPECT_FALSE(fs::exists(sound));
    EXPECT_TRUE(fs::exists(finished));
    EXPECT_TRUE(fs::exists(foreign));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(dir / "link.mp4"));
    EXPECT_EQ(sweep_partial_files(), 0u) << "the journal is emptied";

    // This run's own partial files are not swept from under it.
    {
        PartialFile live((dir / "live.mp4").string());
        touch(dir / "live.mp4");
        EXPECT_EQ(sweep_partial_files(), 0u);
        EXPECT_TRUE(fs::exists(dir / "live.mp4"));
    }
    set_partial_journal({});
    fs::remove_all(dir);
}
