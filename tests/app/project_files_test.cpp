#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/file_commands.h"
#include "app/project_files.h"
#include "kernel/commands.h"
#include "settings/auto_project.h"
#include "settings/page_media.h"
#include "settings/project_text.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace velkaro::test;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProject[] = {"velkaro"};

constexpr auto dispatch_project_command = &test::dispatch_registered<register_project_files_commands>;

// Points the system temporary folder at a folder of the test for its lifetime.
struct TempDirOverride {
    std::optional<std::string> old;
    explicit TempDirOverride(const fs::path& dir) {
        if (const char* t = std::getenv("TMPDIR")) old = t;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TempDirOverride() {
        if (old) ::setenv("TMPDIR", old->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
};

}  // namespace

TEST(ProjectFiles, ExtensionRule) {
    const struct {
        const char* path;
        std::optional<std::string> ext;
    } cases[] = {
        {"/w/Demo.VELKARO", "velkaro"},  {"/w/a.velkaro.bak", "bak"},  {"/w/.velkaro", std::nullopt},
        {"/w/a.", std::nullopt},         {"/w/..", std::nullopt},      {"/w/noext", std::nullopt},
        {"/w.d/noext", std::nullopt},    {"a.b.Mp4", "mp4"},           {"/w/a.\xff\xfe", std::nullopt},
        {"/w/dir/", std::nullopt},       {"x..velkaro", "velkaro"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
}

TEST(ProjectFiles, WriteGuardCases) {
    const auto dir = fs::canonical(fresh_dir("guard"));
    const auto away = fs::canonical(fresh_dir("guard_away"));
    ChosenFolder chosen(dir);
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    fs::create_directory_symlink(away, dir / "out");
    spit(dir / "elsewhere.velkaro", "keep");
    fs::create_symlink(dir / "elsewhere.velkaro", dir / "real" / "link.velkaro");

    const struct {
        std::string path;
        std::string expect;  // the written path, or the start of the error text
    } cases[] = {
        {(dir / "Demo.VELKARO").string(), (dir / "Demo.VELKARO").string()},
        // A linked folder that stays inside is resolved to its real place.
        {(dir / "linked" / "c.velkaro").string(), (dir / "real" / "c.velkaro").string()},
        // No folders are made on the way, no ".." is taken, no link leads out.
        {(dir / "New" / "Sub" / "a.velkaro").string(), "Refused: " + (dir / "New" / "Sub" / "a.velkaro").string() + ": the folder "},
        {(dir / "real" / ".." / "b.velkaro").string(), "Refused: " + (dir / "real" / ".." / "b.velkaro").string() + " goes up a folder"},
        {(dir / "out" / "d.velkaro").string(), "Refused: " + (dir / "out" / "d.velkaro").string() + " leads outside"},
        {(away / "e.velkaro").string(), "Refused: " + (away / "e.velkaro").string() + " is outside the folders"},
        {"a.velkaro", "Refused: a.velkaro is not an absolute path"},
        {(dir / ".velkaro").string(), "Security Error: File extension is not allowed"},
        {(dir / "a.velkaro.bak").string(), "Security Error: File extension is not allowed"},
        {(dir / "a.").string(), "Security Error: File extension is not allowed"},
        {(dir / "noext").string(), "Security Error: File extension is not allowed"},
        // A link at the final name would write through to its target.
        {(dir / "real" / "link.velkaro").string(), "Refused: " + (dir / "real" / "link.velkaro").string() + " is a symbolic link"},
    };
    for (const auto& c : cases) {
        auto r = resolve_write_path(c.path, kProject);
        const std::string got = r ? r->string() : r.error().message;
        EXPECT_TRUE(got.starts_with(c.expect)) << c.path << " -> " << got;
    }
    EXPECT_FALSE(fs::exists(dir / "New"));
    EXPECT_EQ(slurp(dir / "elsewhere.velkaro"), "keep");
    EXPECT_TRUE(fs::is_empty(away));
}

// Each rule case through the commands a page calls: refused with the reason, nothing
// read, written or deleted.
TEST(ProjectFiles, CommandsKeepThePathRule) {
    const PathRuleFolders f("rulecmd", "victim.velkaro", "{}");
    const struct {
        std::string command;
        std::string path;
        std::string reason;
    } cases[] = {
        {"load_velkaro_project", f.up, "goes up a folder"},
        {"load_velkaro_project", f.outside, "is outside the folders"},
        {"load_velkaro_project", f.through_link, "leads outside the program's folders through a symbolic link"},
        {"load_velkaro_project", f.system_link, "leads outside the program's folders through a symbolic link"},
        {"open_project_file", f.system_link, "leads outside the program's folders through a symbolic link"},
        {"save_velkaro_project", f.up, "goes up a folder"},
        {"save_velkaro_project", f.outside, "is outside the folders"},
        {"save_velkaro_project", f.through_link, "leads outside the program's folders through a symbolic link"},
        {"save_velkaro_project", f.system_link, "is a symbolic link"},
    };
    for (const auto& c : cases) {
        auto r = dispatch_project_command(c.command, {{"path", c.path}, {"data", "[\"x\"]"}});
        const std::string got = error_of(r);
        EXPECT_TRUE(got.starts_with("Refused: " + c.path + " " + c.reason)) << c.command << " " << c.path << " -> " << got;
        // The first character of a system file never shows in an answer.
        EXPECT_EQ(got.find("unexpected"), std::string::npos) << got;
    }
    EXPECT_EQ(slurp(f.away / "victim.velkaro"), "{}");
}

TEST(ProjectFiles, SaveIsByteExactAndLoadReturnsTheText) {
    const auto dir = fresh_dir("save");
    ChosenFolder chosen(dir);
    fs::create_directories(dir / "p");
    const std::string text = "{\"a\": \"\xe4\xb8\xad\xe6\x96\x87\",\r\n \"b\":[1,2]}  ";
    const auto path = (dir / "p" / "Clip.VELKARO").string();
    ASSERT_TRUE(dispatch_project_command("save_velkaro_project", {{"path", path}, {"data", text}}).has_value());
    EXPECT_EQ(slurp(path), text);
    auto loaded = dispatch_project_command("load_velkaro_project", {{"path", path}});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(*loaded, Json(text));
    // Saving again replaces the whole content and leaves no temporary file behind.
    ASSERT_TRUE(dispatch_project_command("save_velkaro_project", {{"path", path}, {"data", "{}"}}).has_value());
    EXPECT_EQ(slurp(path), "{}");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "p"), fs::directory_iterator()), 1);
}

// Music chosen in a dialog for a project, the project saved, the program started again:
// opening the project makes the music the export's to read again; a file the page named
// that nobody chose stays refused.
TEST(ProjectFiles, AProjectOpenedAfterARestartExportsWithTheMusicChosenForIt) {
    const auto dir = fs::canonical(fresh_dir("grants"));
    const auto music_dir = fs::canonical(fresh_dir("grants_music"));
    const auto music = music_dir / "music.wav";
    const auto unchosen = music_dir / "other.wav";
    spit(music, "RIFF");
    spit(unchosen, "RIFF");
    const auto start = [&] {  // what a new run knows: its folders, the record, no choices
        config::reset_path_rule();
        config::set_program_folders([&] { return std::vector<fs::path>{dir}; });
        config::set_project_grant_store(dir / "chosen-files");
    };
    const auto export_reads = [](const fs::path& file) {
        return error_of(config::check_path_arguments(Json{{"options", {{"bgmPath", file.string()}}}}));
    };
    start();
    config::remember_chosen_file(music);  // the Sound panel's open dialog
    const auto project = (dir / "take.velkaro").string();
    const Json doc = {{"sourcePath", (dir / "take.mp4").string()},
                      {"audioTrack", {{"path", music.string()}}},
                      {"inserts", Json::array({Json{{"path", unchosen.string()}}})}};
    ASSERT_EQ(error_of(dispatch_project_command("save_velkaro_project", {{"path", project}, {"data", doc.dump()}})), "<ok>");
    EXPECT_EQ(export_reads(music), "<ok>");

    start();
    EXPECT_TRUE(export_reads(music).starts_with("Refused: " + music.string() + " is outside the folders"));
    ASSERT_EQ(error_of(dispatch_project_command("load_velkaro_project", {{"path", project}})), "<ok>");
    EXPECT_EQ(export_reads(music), "<ok>");
    EXPECT_TRUE(export_reads(unchosen).starts_with("Refused: "));
    // The back end's record is no page's to read or forge.
    EXPECT_TRUE(error_of(dispatch_project_command("load_velkaro_project", {{"path", (dir / "chosen-files" / "x.velkaro").string()}}))
                    .starts_with("Refused: "));
    config::reset_path_rule();
}

TEST(ProjectFiles, FailedSaveKeepsTheOldProject) {
    const auto dir = fresh_dir("failsave");
    ChosenFolder chosen(dir);
    const auto path = dir / "work.velkaro";
    const std::string old(600, 'o');
    spit(path, old);
    ::chmod(path.c_str(), 0640);

    // The file-size limit makes the write itself fail half-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = save_velkaro_project(path.string(), std::string(5000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("Failed to save project: ")) << r.error().message;
    EXPECT_EQ(slurp(path), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "temporary file left behind";

    // A later good save works and keeps the file's permission bits.
    ASSERT_TRUE(save_velkaro_project(path.string(), "{\"v\":2}").has_value());
    EXPECT_EQ(slurp(path), "{\"v\":2}");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Saves in a loop while another thread keeps swapping the project's folder for a link to
// an outside folder (the folder checked, then swapped before the write): no byte lands
// outside, the file there keeps its content and time, and no temporary file stays in
// either folder. Each save either lands whole in the real folder or is refused.
TEST(ProjectFiles, SavesWhileTheFolderIsSwappedForALinkNeverWriteOutside) {
    const auto dir = fs::canonical(fresh_dir("swapsave"));
    const auto outside = fs::canonical(fresh_dir("swapsave_out"));
    ChosenFolder chosen(dir);
    fs::create_directories(dir / "proj");
    spit(outside / "work.velkaro", "precious");
    const auto mtime = fs::last_write_time(outside / "work.velkaro");
    const auto path = (dir / "proj" / "work.velkaro").string();
    const std::string data(256 * 1024, 'p');

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        std::error_code ec;
        while (!stop.load()) {
            fs::rename(dir / "proj", dir / "proj.real", ec);
            fs::create_directory_symlink(outside, dir / "proj", ec);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            fs::remove(dir / "proj", ec);
            fs::rename(dir / "proj.real", dir / "proj", ec);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    int saved = 0, refused = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
        if (save_velkaro_project(path, data)) ++saved;
        else ++refused;
    }
    stop = true;
    swapper.join();

    EXPECT_GT(saved, 0);
    EXPECT_TRUE(slurp(outside / "work.velkaro") == "precious") << "the outside file was written";
    EXPECT_TRUE(fs::last_write_time(outside / "work.velkaro") == mtime) << "the outside file was changed";
    std::vector<std::string> out_names, in_names;
    for (const auto& e : fs::directory_iterator(outside)) out_names.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(dir / "proj")) in_names.push_back(e.path().filename().string());
    EXPECT_EQ(out_names, std::vector<std::string>{"work.velkaro"}) << saved << " saved, " << refused << " refused";
    EXPECT_EQ(in_names, std::vector<std::string>{"work.velkaro"}) << saved << " saved, " << refused << " refused";
    EXPECT_TRUE(slurp(dir / "proj" / "work.velkaro") == data) << "the project is not whole";
}

TEST(ProjectFiles, ReadGuardCases) {
    const auto dir = fresh_dir("read");
    ChosenFolder chosen(dir);
    spit(dir / "bad.velkaro", "{\"a\":\"\xc3\x28\"}");
    spit(dir / "good.velkaro", "{}");
    spit(dir / "deep.velkaro", "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}");
    spit(dir / "nul.velkaro", std::string("{}\0garbage", 10));
    spit(dir / "p.json", "{}");
    fs::create_directory(dir / "folder.velkaro");
    ASSERT_EQ(::mkfifo((dir / "fifo.velkaro").c_str(), 0600), 0);
    const struct {
        fs::path path;
        std::string expect;
    } cases[] = {
        {dir / "missing.velkaro", "Failed to load project: " + (dir / "missing.velkaro").string() + ": No such file or directory"},
        {dir / "bad.velkaro", "Failed to load project: "},
        {dir / "deep.velkaro", "Failed to load project: project file nested deeper than 512 levels"},
        {dir / "nul.velkaro", "Failed to load project: invalid JSON: NUL byte at line 1 column 3"},
        {dir / "folder.velkaro", "Failed to load project: " + (dir / "folder.velkaro").string() + ": is a folder"},
        {dir / "fifo.velkaro", "Failed to load project: " + (dir / "fifo.velkaro").string() + ": is a FIFO"},
        {dir / "p.json", "Security Error: File extension is not allowed"},
        {dir / "good.velkaro", "<ok>"},
    };
    for (const auto& c : cases) {
        auto r = read_project_file(c.path.string());
        EXPECT_TRUE(error_of(r).starts_with(c.expect)) << c.path << " -> " << error_of(r);
    }
}

TEST(ProjectFiles, DeleteGuardCases) {
    const auto box = fresh_dir("delete");
    const auto data = box / "data";
    const auto temp = box / "tmp";
    const auto desktop = box / "desktop";
    for (const auto& d : {data, temp, desktop, temp / "nested"}) fs::create_directories(d);
    TempDirOverride temp_override(temp);
    ChosenFolder chosen(data);
    spit(desktop / "velkaro_graphic_1.png", "x");
    spit(temp / "velkaro_graphic_1.png", "x");
    spit(temp / "someone_else.png", "x");
    spit(temp / "a.txt", "x");
    spit(data / "clip.MP4", "x");
    fs::create_symlink(desktop / "velkaro_graphic_1.png", temp / "velkaro_link.png");
    spit(box / "data-other.png", "x");  // shares the root's name as a text prefix

    const struct {
        fs::path path;
        std::string expect;
    } cases[] = {
        {temp / "velkaro_graphic_1.png", "<ok>"},
        {data / "clip.MP4", "<ok>"},
        {temp / "a.txt", "Security Error: File extension is not allowed"},
        {data / "gone.png", "Failed to delete "},
        {temp / "someone_else.png", "Refused: "},
        {temp / "nested" / ".." / ".." / "desktop" / "velkaro_graphic_1.png", "Refused: "},
        {desktop / "velkaro_graphic_1.png", "Refused: "},
        {temp / "velkaro_link.png", "Refused: "},
        {box / "data-other.png", "Refused: "},
    };
    for (const auto& c : cases) {
        auto r = test::dispatch_registered<register_file_commands>("delete_file", {{"path", c.path.string()}});
        EXPECT_TRUE(error_of(r).starts_with(c.expect)) << c.path << " -> " << error_of(r);
    }
    EXPECT_FALSE(fs::exists(temp / "velkaro_graphic_1.png"));
    EXPECT_FALSE(fs::exists(data / "clip.MP4"));
    EXPECT_TRUE(fs::exists(desktop / "velkaro_graphic_1.png"));
    EXPECT_TRUE(fs::exists(temp / "someone_else.png"));
    EXPECT_TRUE(fs::is_symlink(temp / "velkaro_link.png"));
}

// A pasted picture the program wrote to the temporary folder, through the check every page
// call passes (as the composition root installs it): the page shows it and deletes it by
// the path it was given. Another picture of the same kind there stays the page's to leave.
TEST(ProjectFiles, APastedPictureIsThePagesToShowAndDelete) {
    const auto temp = fs::canonical(fresh_dir("pasted"));
    TempDirOverride temp_override(temp);
    config::reset_path_rule();
    struct CheckedCalls {
        CheckedCalls() {
            set_argument_check([](std::string_view, const Json& args) { return config::check_path_arguments(args); });
        }
        ~CheckedCalls() {
            set_argument_check(nullptr);
            config::reset_path_rule();
        }
    } checked;
    const auto files = &test::dispatch_registered<register_file_commands>;
    const auto probes = &test::dispatch_registered<settings::register_media_probe_commands>;
    spit(temp / "velkaro_graphic_1.png", "\x89PNG\r\n\x1a\n");  // not written for this page

    auto written = files("save_graphic_temp", {{"b64Data", "data:image/png;base64,iVBORw0KGgo="}});
    ASSERT_TRUE(written.has_value()) << written.error().message;
    const std::string path = written->get<std::string>();
    const std::string other = (temp / "velkaro_graphic_1.png").string();
    EXPECT_EQ(error_of(probes("read_image_data_url", {{"path", path}})), "<ok>");
    EXPECT_TRUE(error_of(probes("read_image_data_url", {{"path", other}})).starts_with("Refused: " + other + " is outside"));
    EXPECT_TRUE(error_of(files("delete_file", {{"path", other}})).starts_with("Refused: " + other + " is outside"));
    EXPECT_EQ(error_of(files("delete_file", {{"path", path}})), "<ok>");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(other));
}

TEST(ProjectFiles, OpenProjectFileSaysWhyAProjectCannotOpen) {
    const auto dir = fresh_dir("open");
    ChosenFolder chosen(dir);
    spit(dir / "garbage.velkaro", "not json");
    ASSERT_EQ(::mkfifo((dir / "fifo.velkaro").c_str(), 0600), 0);
    EXPECT_EQ(error_of(dispatch_project_command("open_project_file", {{"path", "/p/x.json"}})), "not a .velkaro project");
    EXPECT_TRUE(error_of(dispatch_project_command("open_project_file", {{"path", (dir / "garbage.velkaro").string()}})).starts_with("Failed to load project: invalid JSON"));
    EXPECT_TRUE(error_of(dispatch_project_command("open_project_file", {{"path", (dir / "fifo.velkaro").string()}})).ends_with(": is a FIFO"));
    EXPECT_TRUE(error_of(dispatch_project_command("open_project_file", {{"path", (dir / "none.velkaro").string()}})).ends_with("No such file or directory"));
}

TEST(ProjectFiles, AutoSaveRepliesThePathTheWriterWrote) {
    const auto dir = fresh_dir("auto");
    ChosenFolder chosen(dir);
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    std::string seen_tag, seen_request;
    set_auto_project_writer([&](const fs::path& requested, std::string_view text, std::string_view tag,
                                const std::optional<std::string>& protected_path) -> Result<std::string> {
        seen_tag = std::string(tag);
        seen_request = requested.string();
        EXPECT_FALSE(protected_path.has_value());
        if (text == "[]") return fail_text("project data is not a JSON object");
        return requested.string();
    });
    auto r = dispatch_project_command("save_velkaro_project_auto", {{"path", (dir / "linked" / "q.velkaro").string()}, {"data", "{}"}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, Json((fs::canonical(dir) / "real" / "q.velkaro").string()));
    EXPECT_EQ(seen_tag, "quickedit");
    EXPECT_EQ(error_of(dispatch_project_command("save_velkaro_project_auto", {{"path", (dir / "q.velkaro").string()}, {"data", "[]"}})),
              "project data is not a JSON object");
    EXPECT_EQ(error_of(dispatch_project_command("save_velkaro_project_auto", {{"path", (dir / "q.json").string()}, {"data", "{}"}})),
              "Security Error: File extension is not allowed");
    EXPECT_TRUE(error_of(dispatch_project_command("save_velkaro_project_auto", {{"path", "/tmp/q.velkaro"}, {"data", "{}"}})).starts_with("Refused: "));
    set_auto_project_writer(nullptr);
}

// Unsaved work goes to a recovery file and never into the project: a recovery asked for at
// the project's own path (or any name but a recovery file's) is refused; the note names the
// last recovery file for the next start until it is removed or the project is saved after
// it; a file a person saved is never removed as a recovery file.
TEST(ProjectFiles, RecoveryFilesKeepUnsavedWorkBesideTheProject) {
    const auto dir = fresh_dir("recovery");
    ChosenFolder chosen(dir);
    const auto data_dir = dir / "data";
    set_auto_project_writer(settings::save_auto_project);
    const auto real = fs::canonical(dir);
    const auto video = real / "talk.mp4";
    std::ofstream(video) << "";
    const auto project = real / "talk.velkaro";
    const std::string saved = "{\n  \"sourcePath\": " + Json(video.string()).dump() + ",\n  \"kept\": null\n}";
    std::ofstream(project) << saved;
    const std::string work = Json{{"sourcePath", video.string()}, {"kept", Json::array({Json::array({0, 2})})}}.dump();

    auto kept = save_project_recovery(data_dir, (dir / "talk_recovery.velkaro").string(), work, project.string());
    ASSERT_TRUE(kept.has_value()) << kept.error().message;
    EXPECT_EQ(*kept, (real / "talk_recovery.velkaro").string());
    EXPECT_TRUE(error_of(save_project_recovery(data_dir, project.string(), work, project.string())).starts_with("Refused: "));
    EXPECT_TRUE(error_of(save_project_recovery(data_dir, (dir / "talk_quickedit.velkaro").string(), work, std::nullopt)).starts_with("Refused: "));
    EXPECT_EQ(slurp(project), saved) << "the project was written";
    EXPECT_FALSE(fs::exists(real / "talk_quickedit.velkaro"));
    // Where a person saved a file of the recovery's name, the writer numbers it.
    fs::copy_file(project, real / "mine_recovery.velkaro");
    auto over = save_project_recovery(data_dir, (dir / "mine_recovery.velkaro").string(), work, project.string());
    ASSERT_TRUE(over.has_value()) << over.error().message;
    EXPECT_EQ(*over, (real / "mine_recovery-2.velkaro").string());
    EXPECT_EQ(slurp(real / "mine_recovery.velkaro"), saved);
    ASSERT_TRUE(parse_json(slurp(*kept)).has_value());
    EXPECT_EQ(parse_json(slurp(*kept))->at("autoSavedBy"), "quickedit");

    // The next start finds the last one written, with its project and recording.
    fs::last_write_time(project, fs::last_write_time(*over) - std::chrono::seconds(10));
    auto left = unsaved_editor_work(data_dir);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->recovery, *over);
    EXPECT_EQ(left->project, project.string());
    EXPECT_EQ(left->video, video.string());
    EXPECT_NE(unsaved_work_url(*left).find("project="), std::string::npos);
    EXPECT_NE(unsaved_work_url(*left).find("&recovery="), std::string::npos);

    // Removing: the person's files are refused, the recovery file goes with its note.
    EXPECT_TRUE(error_of(discard_project_recovery(data_dir, project.string())).starts_with("Refused: "));
    EXPECT_TRUE(error_of(discard_project_recovery(data_dir, (real / "mine_recovery.velkaro").string())).starts_with("Refused: "));
    EXPECT_EQ(slurp(project), saved);
    EXPECT_EQ(slurp(real / "mine_recovery.velkaro"), saved);
    ASSERT_TRUE(discard_project_recovery(data_dir, *over).has_value());
    EXPECT_FALSE(fs::exists(*over));
    EXPECT_FALSE(unsaved_editor_work(data_dir).has_value());

    // A project saved after its recovery file: the file is no longer offered.
    ASSERT_TRUE(save_project_recovery(data_dir, *kept, work, project.string()).has_value());
    ASSERT_TRUE(unsaved_editor_work(data_dir).has_value());
    fs::last_write_time(project, fs::last_write_time(*kept) + std::chrono::seconds(10));
    EXPECT_FALSE(unsaved_editor_work(data_dir).has_value());
    EXPECT_FALSE(fs::exists(data_dir / "editor_recovery.json"));
    set_auto_project_writer(nullptr);
}

// A project larger than any edit is refused at once, with the limit it passed (the editor's
// page then says so instead of opening it at many gigabytes); one at the limits opens.
TEST(ProjectFiles, AProjectOverALimitIsRefusedAtOnce) {
    const auto dir = fresh_dir("limits");
    ChosenFolder chosen(dir);
    auto list = [](std::size_t n, const std::string& item) {
        std::string s = "[";
        for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + item;
        return s + "]";
    };
    const std::string sub = R"({"start":1,"end":2,"text":"hi"})";
    const struct {
        const char* name;
        std::string text;
        std::string expect;  // the error's start, "<ok>" for a project that opens
    } cases[] = {
        {"subs_ok", R"({"sourcePath":"/v.mp4","subtitles":)" + list(20000, sub) + "}", "<ok>"},
        {"subs", R"({"sourcePath":"/v.mp4","subtitles":)" + list(20001, sub) + "}",
         "TOO_LARGE: the project holds 20001 subtitles, over the limit of 20000"},
        {"splits", R"({"sourcePath":"/v.mp4","splits":)" + list(10001, "1.5") + "}",
         "TOO_LARGE: the project holds 10001 splits, over the limit of 10000"},
        {"blocks", R"({"sourcePath":"/v.mp4","camera":{"mode":"manual","segments":)" + list(10001, R"({"start":0,"end":1})") + "}}",
         "TOO_LARGE: the project holds 10001 zoom blocks, over the limit of 10000"},
        {"nested", R"({"sourcePath":"/v.mp4","x":[{"y":)" + list(100001, "0") + "}]}",
         "TOO_LARGE: the project holds 100001 items, over the limit of 100000"},
        {"other_list", R"({"sourcePath":"/v.mp4","marks":)" + list(100000, "{}") + "}", "<ok>"},
    };
    for (const auto& c : cases) {
        const auto path = dir / (std::string(c.name) + ".velkaro");
        spit(path, c.text);
        auto r = dispatch_project_command("load_velkaro_project", {{"path", path.string()}});
        EXPECT_TRUE(error_of(r).starts_with(c.expect)) << c.name << " -> " << error_of(r).substr(0, 200);
    }

    // Over the size limit: refused before it is read (a sparse file costs no disk).
    const auto huge = dir / "huge.velkaro";
    spit(huge, "{");
    fs::resize_file(huge, 97u << 20);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = dispatch_project_command("load_velkaro_project", {{"path", huge.string()}});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(error_of(r), "TOO_LARGE: project file is 101711872 bytes, over the limit of 67108864 bytes");
    EXPECT_EQ(error_of(dispatch_project_command("open_project_file", {{"path", huge.string()}})), error_of(r));
}

// The editor's page refuses the same projects: its limits are the back end's.
TEST(ProjectFiles, ThePageHoldsTheSameProjectLimits) {
    const std::string js = slurp(fs::path(VELKARO_SOURCE_DIR) / "web/src/lib/edit-model/limits.js");
    auto value = [&](const std::string& key) -> long long {
        const auto at = js.find("  " + key + ": ");
        if (at == std::string::npos) return -1;
        const auto end = js.find(',', at);
        long long v = 1;
        std::string expr = js.substr(at + key.size() + 4, end - at - key.size() - 4);
        // "64 * 1024 * 1024" or "20000"
        for (std::size_t from = 0; from <= expr.size();) {
            const auto star = expr.find('*', from);
            v *= std::stoll(expr.substr(from, star == std::string::npos ? std::string::npos : star - from));
            if (star == std::string::npos) break;
            from = star + 1;
        }
        return v;
    };
    EXPECT_EQ(value("bytes"), static_cast<long long>(settings::kProjectJsonLimits.max_bytes));
    EXPECT_EQ(value("subtitles"), static_cast<long long>(settings::kProjectMaxSubtitles));
    EXPECT_EQ(value("splits"), static_cast<long long>(settings::kProjectMaxSplits));
    EXPECT_EQ(value("zoomBlocks"), static_cast<long long>(settings::kProjectMaxZoomBlocks));
    EXPECT_EQ(value("listItems"), static_cast<long long>(settings::kProjectMaxListItems));
}
