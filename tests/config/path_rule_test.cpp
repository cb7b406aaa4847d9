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
        remember_chosen_folder(chosen);
        remember_chosen_file(outside / "picked.srt");
        remember_chosen_file(outside / "new.srt");  // a save dialog's answer, not written yet
        // A folder of the program's (a recordings folder set before) that a file replaced.
        write_file(box / "gone-rec", "a file now");
        write_file(data / "notdir", "a file now");
        set_program_folders([this] { return std::vector<fs::path>{data, recordings, box / "gone-rec"}; });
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
        // A folder a file has taken the place of: the program's own, one inside it, one above
        // the path; never said to be a link.
        {s(l.box / "gone-rec" / "take.mp4"), PathUse::Write, "Refused: " + s(l.box / "gone-rec" / "take.mp4") + ": " + s(l.box / "gone-rec") + " is a file, not a folder"},
        {s(l.data / "notdir" / "x.srt"), PathUse::Read, "Refused: " + s(l.data / "notdir" / "x.srt") + ": " + s(l.data / "notdir") + " is a file, not a folder"},
        {s(l.data / "notdir" / "deeper" / "x.srt"), PathUse::Write, "Refused: " + s(l.data / "notdir" / "deeper" / "x.srt") + ": " + s(l.data / "notdir") + " is a file, not a folder"},
        {s(l.outside / "secret.txt" / "x.srt"), PathUse::Read, "Refused: " + s(l.outside / "secret.txt" / "x.srt") + " is outside the folders"},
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

// System folders are never folders pages may use, whatever chose them; what lies inside
// the shared ones (the homes, the temp folder) may be.
TEST(PathRule, SystemFoldersAreNeverProgramFolders) {
    const struct {
        const char* folder;
        bool system;
    } cases[] = {
        {"/", true},         {"/etc", true},          {"/etc/ssl", true},     {"/proc/self", true},
        {"/sys", true},      {"/dev/shm", true},      {"/usr/share", true},   {"/bin", true},
        {"/lib64", true},    {"/boot", true},         {"/run/user/1000", true}, {"/var", true},
        {"/var/lib/x", true}, {"/var/tmp", true},     {"/tmp", true},         {"/home", true},
        {"/root", false},    {"/home/ana", false},    {"/tmp/velkaro_x", false}, {"/var/tmp/x", false},
        {"/media/usb", false}, {"/lib32", true}, {"/libraryless", false}, {"/mnt", true},
        // Homes under /var (where /home links there) and drives mounted for a person under
        // /run/media are the person's; the folders holding them, and the rest, are not.
        {"/var/home", true},  {"/var/home/", true},   {"/var/home/ana", false}, {"/var/home/ana/Videos", false},
        {"/var/homes/ana", true}, {"/var/lib/home/ana", true}, {"/run", true}, {"/run/media", true},
        {"/run/media/", true}, {"/run/media/ana", false}, {"/run/media/ana/USB/take.mp4", false},
        {"/run/mediax/ana", true}, {"/run/lock/media/x", true}, {"/media", true}, {"/media/ana", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_system_folder(c.folder), c.system) << c.folder;
    Layout l;
    reset_path_rule();
    set_program_folders([] { return std::vector<fs::path>{"/", "/etc"}; });
    remember_chosen_folder("/usr");
    for (const char* p : {"/etc/passwd", "/usr/bin/env", "/etc/shadow"})
        EXPECT_TRUE(outcome(check_page_path(p, PathUse::Read)).starts_with(std::string("Refused: ") + p + " is outside")) << p;
    EXPECT_TRUE(outcome(check_page_folder("/", PathUse::Read)).starts_with("Refused: / is a system folder"));
    EXPECT_FALSE(is_trusted_folder("/etc"));
    EXPECT_FALSE(is_trusted_folder("/"));
}

// A file the person chose is theirs wherever it lies, also among a call's arguments;
// neither its folder nor a chosen name that is a system folder comes with it.
TEST(PathRule, AChosenFileInASystemFolderIsThePersonsToUse) {
    Layout l;
    remember_chosen_file("/etc/passwd");
    remember_chosen_file("/etc");  // a command-line argument naming a folder
    fs::create_directory_symlink("/etc", l.box / "etc_link");
    const std::string through_link = (l.box / "etc_link" / "passwd").string();
    const struct {
        std::string path;
        std::string expect;  // the path answered, or the start of the refusal
    } cases[] = {
        {"/etc/passwd", "/etc/passwd"},
        {through_link, "/etc/passwd"},
        {"/etc/shadow", "Refused: /etc/shadow is outside"},
        {"/etc", "Refused: /etc is a system folder"},
        {"/etc/", "Refused: /etc/ is a system folder"},
    };
    for (const auto& c : cases) {
        const std::string got = outcome(check_page_folder(c.path, PathUse::Read));
        EXPECT_TRUE(got.starts_with(c.expect)) << c.path << "\n  got:  " << got << "\n  want: " << c.expect;
        const auto call = check_path_arguments({{"path", c.path}});
        EXPECT_EQ(call.has_value(), !c.expect.starts_with("Refused: ")) << c.path;
    }
}

TEST(PathRule, FoldersAndTrustedFolders) {
    Layout l;
    const auto s = [](const fs::path& p) { return p.string(); };
    EXPECT_EQ(outcome(check_page_folder(s(l.recordings) + "/", PathUse::Read)), s(l.recordings));
    EXPECT_EQ(outcome(check_page_folder(s(l.chosen / "sub"), PathUse::Write)), s(l.chosen / "sub"));
    EXPECT_TRUE(outcome(check_page_folder(s(l.outside), PathUse::Read)).starts_with("Refused: " + s(l.outside) + " is outside"));
    EXPECT_TRUE(outcome(check_page_folder(s(l.data / "linked"), PathUse::Read)).starts_with("Refused: "));
    // A program folder not made yet may be named (its first recording makes it).
    set_program_folders([&] { return std::vector<fs::path>{l.box / "later"}; });
    EXPECT_EQ(outcome(check_page_folder(s(l.box / "later"), PathUse::Write)), s(l.box / "later"));
    EXPECT_TRUE(outcome(check_page_path(s(l.box / "later" / "x.mp4"), PathUse::Write)).starts_with("Refused: "));
    set_program_folders([&] { return std::vector<fs::path>{l.data, l.recordings}; });
    // What the recordings folder may be moved to: what the rule already trusts.
    EXPECT_TRUE(is_trusted_folder(l.chosen));
    EXPECT_TRUE(is_trusted_folder(l.data / "sub"));
    EXPECT_FALSE(is_trusted_folder(l.outside));
    EXPECT_FALSE(is_trusted_folder(l.data / "linked"));  // a link out of the data folder
    EXPECT_FALSE(is_trusted_folder(l.data / "missing"));
    EXPECT_FALSE(is_trusted_folder("relative"));
}

// The check every call passes: the paths among its arguments, found by their names, at
// the top and one record or list down; other texts are left alone.
TEST(PathRule, TheArgumentsOfACallAreCheckedByTheirNames) {
    Layout l;
    const std::string in = (l.data / "a.srt").string();
    const std::string out = (l.outside / "secret.txt").string();
    const struct {
        Json args;
        std::string refusal;  // empty: passes
    } cases[] = {
        {{{"path", in}, {"videoPath", in}, {"saveDir", l.recordings.string()}}, ""},
        {{{"path", out}}, "Refused: " + out + " is outside"},
        {{{"videoPath", "/etc/shadow"}}, "Refused: /etc/shadow is outside"},
        {{{"saveDir", "/etc"}}, "Refused: /etc is outside"},
        {{{"dir", "/"}}, "Refused: / is a system folder"},
        {{{"paths", {in, "/etc/passwd"}}}, "Refused: /etc/passwd is outside"},
        {{{"options", {{"output_path", out}}}}, "Refused: " + out + " is outside"},
        {{{"payload", {{"mouseLogPath", "  " + out + " "}}}}, "Refused: " + out + " is outside"},
        {{{"ops", {{{"op", "add_insert"}, {"path", (l.recordings / "passwd.srt").string()}}}}}, "Refused: " + (l.recordings / "passwd.srt").string() + " leads outside"},
        {{{"file", (l.data / "sub" / ".." / "a.srt").string()}}, "Refused: " + (l.data / "sub" / ".." / "a.srt").string() + " goes up a folder"},
        {{{"folder", "../../etc"}}, "Refused: ../../etc is not an absolute path"},
        {{{"image", "~/.ssh/id_rsa"}}, "Refused: ~/.ssh/id_rsa is not an absolute path"},
        {{{"videoPath", "file:///etc/shadow"}}, "Refused: file:///etc/shadow is not an absolute path"},
        {{{"fileName", "../passwd"}}, "Refused: ../passwd is a file name, not a path"},
        // Not paths: bare names, data and web addresses, unrelated keys, stored documents,
        // a dialog's starting place, anything deeper than one record down.
        {{{"fileName", "take 1"}, {"source", "latest"}, {"image", "data:image/png;base64,AAAA"}}, ""},
        {{{"videoPath", "https://example.com/a/b.mp4"}, {"text", "/etc/shadow"}, {"defaultPath", "/etc"}}, ""},
        {{{"data", {{"sourcePath", "/etc/shadow"}}}, {"options", {{"deep", {{"path", "/etc/shadow"}}}}}}, ""},
    };
    for (const auto& c : cases) {
        const auto r = check_path_arguments(c.args);
        const std::string got = r ? std::string() : r.error().message;
        if (c.refusal.empty()) EXPECT_EQ(got, "") << c.args.dump();
        else EXPECT_TRUE(got.starts_with(c.refusal)) << c.args.dump() << "\n  got:  " << got << "\n  want: " << c.refusal;
    }
}

// A project the person chose opens with its recording beside it; nothing else comes with it.
TEST(PathRule, AChosenProjectBringsItsRecordingBesideIt) {
    Layout l;
    fs::create_directories(l.outside / "deeper");
    for (const char* f : {"take.mp4", "take.txt", "deeper/take.mp4", "other.mkv"}) write_file(l.outside / f, "v");
    const auto project = l.outside / "take.velkaro";
    const auto readable = [](const fs::path& p) { return check_page_path(p.string(), PathUse::Read).has_value(); };
    remember_project_recording(project, (l.outside / "other.mkv").string());  // not chosen: nothing
    EXPECT_FALSE(readable(l.outside / "other.mkv"));
    remember_chosen_file(project);
    remember_project_recording(project, (l.outside / "take.txt").string());
    remember_project_recording(project, (l.outside / "deeper" / "take.mp4").string());
    remember_project_recording(project, "/etc/passwd");
    EXPECT_FALSE(readable(l.outside / "take.txt"));
    EXPECT_FALSE(readable(l.outside / "deeper" / "take.mp4"));
    EXPECT_FALSE(readable("/etc/passwd"));
    remember_project_recording(project, (l.outside / "take.mp4").string());
    EXPECT_TRUE(readable(l.outside / "take.mp4"));
    EXPECT_FALSE(readable(l.outside / "secret.txt"));
}

// A restart forgets what was chosen; a project saved with a chosen file gets that file
// back when it is read again, and only what the person chose is ever given back.
TEST(PathRule, FilesChosenForAProjectOutliveTheRun) {
    Layout l;
    const auto store = l.data / "chosen-files";
    set_project_grant_store(store);
    const auto music = l.outside / "music.wav";
    const auto picture = l.outside / "card.png";
    write_file(music, "m");
    write_file(picture, "p");
    const auto project = l.recordings / "take.velkaro";
    const auto text = [&](std::initializer_list<fs::path> named) {
        Json doc = {{"sourcePath", (l.recordings / "take.mp4").string()}, {"audio", Json::array()}};
        for (const auto& p : named) doc["audio"].push_back(Json{{"path", p.string()}, {"nested", {{"also", p.string()}}}});
        return doc.dump();
    };
    const auto readable = [](const fs::path& p) { return check_page_path(p.string(), PathUse::Read).has_value(); };
    const auto restart = [&] {
        reset_path_rule();
        set_program_folders([&] { return std::vector<fs::path>{l.data, l.recordings}; });
        set_project_grant_store(store);
    };

    remember_chosen_file(music);  // the Sound panel's open dialog
    write_file(project, text({music, l.outside / "secret.txt"}));
    note_project_written(project, slurp(project));
    restart();
    EXPECT_FALSE(readable(music));
    EXPECT_EQ(regrant_project_files(project, slurp(project)), std::vector<fs::path>{music});
    EXPECT_TRUE(readable(music));
    EXPECT_FALSE(readable(l.outside / "secret.txt"));  // named by the page, never chosen

    // A page rewrites the project after the restart to name other files: the record holds
    // what the person chose, not what the text says.
    restart();
    write_file(project, text({picture, l.outside / "secret.txt", music}));
    note_project_written(project, slurp(project));
    EXPECT_EQ(regrant_project_files(project, slurp(project)), std::vector<fs::path>{});
    EXPECT_FALSE(readable(picture));
    EXPECT_FALSE(readable(music));

    // The same text in another project gets nothing; a project that no longer names the
    // file does not bring it back.
    restart();
    remember_chosen_file(music);
    remember_chosen_file(picture);
    write_file(project, text({music, picture}));
    note_project_written(project, slurp(project));
    restart();
    const auto other = l.recordings / "other.velkaro";
    write_file(other, text({music, picture}));
    EXPECT_TRUE(regrant_project_files(other, slurp(other)).empty());
    EXPECT_EQ(regrant_project_files(project, text({picture})), std::vector<fs::path>{picture});
    EXPECT_FALSE(readable(music));

    // The record itself is no page's: not to read, not to write, by no path to it.
    fs::create_directory_symlink(store, l.recordings / "grants-link");
    ASSERT_TRUE(fs::exists(store / "project_files.json"));
    for (const auto& p : {store / "project_files.json", store / "forged.json", l.recordings / "grants-link" / "project_files.json"}) {
        SCOPED_TRACE(p.string());
        EXPECT_FALSE(check_page_path(p.string(), PathUse::Read).has_value());
        EXPECT_FALSE(check_page_path(p.string(), PathUse::Write).has_value());
        EXPECT_FALSE(check_path_arguments(Json{{"path", p.string()}}).has_value());
    }
    EXPECT_FALSE(check_page_folder(store.string(), PathUse::Write).has_value());
    EXPECT_FALSE(is_trusted_folder(store));
}
