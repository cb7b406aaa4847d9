#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "util/folder_handle.h"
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

// Names the program gives only to unfinished work, swept in a folder and one level down.
TEST(PartialFiles, ThePartialNamesOfEarlierRunsAreSweptAndNothingElse) {
    const fs::path dir = fs::temp_directory_path() / temp_file_name("partial_names");
    fs::create_directories(dir / "2026-12-19" / "deeper");
    const struct {
        const char* name;
        bool partial;
    } files[] = {
        {"velkaro_segsound_123_4_abcd.m4a", true},
        {"rec_zoom_1766100000.partial.mp4", true},
        {"2026-12-19/rec_zoom_1766100000_1.partial.mp4", true},
        {"rec_zoom_1766100000.partial_2.mp4", true},  // the name after one already taken
        {"rec_zoom_1766100000_mux.partial.mp4", true},
        {"rec_zoom_1766100000.partial_.mp4", false},
        {"rec_zoom_1766100000.partial2.mp4", false},
        {"2026-12-19/clip.mp4.velkaro_reencode_9_1_ff.partial", true},
        {"2026-12-19/deeper/velkaro_segsound_1_1_1.m4a", false},  // two levels down: not looked at
        {"rec_zoom_1766100000.mp4", false},
        {"rec_zoom_smart_16x9_1766100000.mp4", false},
        {"holiday.partial.mp4", false},
        {"velkaro_segsound_notes.txt", false},
        {"rec.mp4", false},
    };
    for (const auto& f : files) touch(dir / f.name);
    fs::create_symlink(dir / "rec.mp4", dir / "velkaro_segsound_link.m4a");
    // A project save's temporary file is a leftover once its process is gone.
    const pid_t dead = fork();
    if (dead == 0) _exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const struct {
        std::string name;
        bool partial;
    } saves[] = {
        {fmt::format(".velkaro_save_{}_1_0badf00d.tmp", dead), true},
        {fmt::format("2026-12-19/.velkaro_save_{}_2_0badf00d.tmp", dead), true},
        {fmt::format(".velkaro_save_{}_3_0badf00d.tmp", ::getpid()), false},  // a save of this run
        {".velkaro_save_1_4_0badf00d.tmp", false},                              // of a process that lives
        {fmt::format("velkaro_save_{}_5_0badf00d.tmp", dead), false},
        {fmt::format(".velkaro_save_{}_6_0badf00d.velkaro", dead), false},
    };
    for (const auto& f : saves) touch(dir / f.name);
    std::size_t partial = 0;
    for (const auto& f : files) partial += f.partial;
    for (const auto& f : saves) partial += f.partial;
    EXPECT_EQ(sweep_partial_names(dir), partial);
    for (const auto& f : files) EXPECT_EQ(fs::exists(dir / f.name), !f.partial) << f.name;
    for (const auto& f : saves) EXPECT_EQ(fs::exists(dir / f.name), !f.partial) << f.name;
    EXPECT_TRUE(fs::is_symlink(dir / "velkaro_segsound_link.m4a"));
    fs::remove_all(dir);
}

// Temporary folders of the program's runs that have ended go; a live run's stay.
TEST(PartialFiles, TemporaryFoldersOfEndedRunsAreRemoved) {
    const fs::path temp = fs::temp_directory_path() / temp_file_name("tempsweep");
    fs::create_directories(temp);
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const fs::path dead = temp / ("velkaro_thumbs_" + std::to_string(gone) + "_0_abcd");
    const fs::path live = temp / ("velkaro_thumbs_" + std::to_string(::getpid()) + "_1_abcd");
    const fs::path other = temp / ("velkaro_proxy_" + std::to_string(gone) + "_0_abcd");
    const fs::path odd = temp / "velkaro_thumbs_x_0";
    for (const auto& d : {dead, live, other, odd}) fs::create_directories(d);
    touch(dead / "t_000.jpg");
    EXPECT_EQ(sweep_dead_temp_folders(temp, "thumbs"), 1u);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(live));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::exists(odd));
    fs::remove_all(temp);
}

// The temporary files of a run that was killed (an export's caption texts and gradients
// in the temp folder) go at the next start; those of a running process, names the program
// does not give, folders and links stay.
TEST(PartialFiles, TemporaryFilesOfKilledRunsAreRemoved) {
    const fs::path temp = fs::temp_directory_path() / temp_file_name("filesweep");
    fs::create_directories(temp);
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string dead = std::to_string(gone), live = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {"velkaro_burn_" + dead + "_3_0badf00d.txt", true},
        {"velkaro_grad_" + dead + "_12_deadbeef.png", true},
        {"velkaro_autozoom_fallback_" + dead + "_0_12345678.txt", true},
        {"velkaro_burn_" + live + "_4_0badf00d.txt", false},  // this run's own
        {"velkaro_burn_" + dead + "_3_0bad.txt", false},      // not a name the program gives
        {"someone_" + dead + "_3_0badf00d.txt", false},
    };
    for (const auto& c : cases) touch(temp / c.name);
    const fs::path dir = temp / ("velkaro_grad_" + dead + "_1_aaaaaaaa.png");
    fs::create_directories(dir);
    const fs::path target = temp / "kept.txt";
    touch(target);
    fs::create_symlink(target, temp / ("velkaro_burn_" + dead + "_9_aaaaaaaa.txt"));
    EXPECT_EQ(sweep_dead_temp_files(temp), 3u);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(temp / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::exists(target));
    fs::remove_all(temp);
}

// A file listed with its family (an export's joined cut): a run killed while the passes
// worked on it leaves it and what they named after it; the next start removes those, and
// neither the other files of the folder nor a link among them.
TEST(PartialFiles, AListedFamilyGoesWithItsFile) {
    const fs::path dir = fs::temp_directory_path() / temp_file_name("family");
    fs::create_directories(dir);
    set_partial_journal(dir / "partial_outputs.txt");
    const fs::path joined = dir / "rec_stitched.mp4";
    const fs::path claimed = dir / "rec_edit.mp4";
    const std::vector<std::string> family = {"rec_stitched_insert_in.mp4", "rec_stitched_cards_sound.flac", "rec_stitched.aigc.mp4"};
    const std::vector<std::string> kept = {"rec.mp4", "rec_stitchedness.mp4", "rec_edit_1.mp4", "rec_mouse.json"};
    for (const auto& n : kept) touch(dir / n);
    fs::create_symlink(dir / "rec.mp4", dir / "rec_stitched_link.mp4");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)new PartialFile(joined.string(), PartialFile::Family::Yes);
        (void)new PartialFile(claimed.string());
        touch(joined);
        touch(claimed);
        for (const auto& n : family) touch(dir / n);
        ::_exit(0);  // killed, as far as the journal knows
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_EQ(sweep_partial_files(), 2 + family.size());
    EXPECT_FALSE(fs::exists(joined));
    EXPECT_FALSE(fs::exists(claimed));
    for (const auto& n : family) EXPECT_FALSE(fs::exists(dir / n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
    EXPECT_TRUE(fs::is_symlink(dir / "rec_stitched_link.mp4"));
    set_partial_journal({});
    fs::remove_all(dir);
}

// The working folder of an export that died (at whatever stage: files in it, folders in
// it) is listed, and the next start removes it whole; that of a process still running (a
// second instance's) stays until that process is gone; a listed name that is now a link
// is never followed.
TEST(PartialFiles, TheWorkingFolderOfADeadRunGoesWholeAndARunningOnesStays) {
    const fs::path dir = fs::temp_directory_path() / temp_file_name("workfolders");
    const fs::path beside = dir / "elsewhere";  // not a folder any sweep by name looks at
    const fs::path target = dir / "target";
    fs::create_directories(beside);
    fs::create_directories(target);
    touch(target / "keep.txt");
    set_partial_journal(dir / "partial_outputs.txt");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    auto work_in = [&](const fs::path& parent) {
        auto made = WorkFolder::create(parent, ".velkaro_exportwork_");
        if (!made) ::_exit(1);
        auto* work = new WorkFolder(std::move(*made));
        new PartialFolder(work->path());
        touch(work->file("rec.mp4_part0.mp4"));
        fs::create_directories(work->path() / "cards");
        touch(work->path() / "cards" / "card0.png");
    };
    // One "export" stays running with its folder; another, started from it, dies with its
    // folder full (and a listed folder that became a link).
    const pid_t running = ::fork();
    ASSERT_GE(running, 0);
    if (running == 0) {
        work_in(beside);
        const pid_t dies = ::fork();
        if (dies == 0) {
            work_in(beside);
            const fs::path link = beside / (".velkaro_exportwork_" + std::to_string(::getpid()) + "_link");
            fs::create_directory_symlink(target, link);
            new PartialFolder(link);
            ::_exit(0);  // no destructors: as a SIGKILL would leave it
        }
        ::waitpid(dies, nullptr, 0);
        const char c = 1;
        (void)!::write(ready[1], &c, 1);
        for (;;) ::pause();
    }
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        }
    } reaper{running};
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    auto folders = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(beside)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_EQ(folders().size(), 3u);
    const std::string running_prefix = ".velkaro_exportwork_" + std::to_string(running) + "_";

    EXPECT_EQ(sweep_partial_files(), 1u);
    auto left = folders();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [&](const std::string& n) { return n.starts_with(running_prefix); }), 1)
        << left[0] << " " << left[1];
    EXPECT_TRUE(fs::exists(target / "keep.txt"));

    // Once that process is gone too, the next start removes its folder as well.
    ::kill(running, SIGKILL);
    ASSERT_EQ(::waitpid(running, nullptr, 0), running);
    reaper.pid = 0;
    EXPECT_EQ(sweep_partial_files(), 1u);
    left = folders();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(fs::is_symlink(beside / left[0]));
    EXPECT_TRUE(fs::exists(target / "keep.txt"));
    set_partial_journal({});
    fs::remove_all(dir);
}
