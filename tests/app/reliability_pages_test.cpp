// What the person is told when something is wrong, in the real program with the
// graphical shell: damaged settings, a project too large to open, a window the desktop
// destroys, a page whose web process dies. In English and Chinese; the screenshots go to
// VELKARO_SCREENSHOT_DIR when it names a folder.
#include <sys/mount.h>
#include <sys/stat.h>


#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "page_program.h"
#include "support/small_disk.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class ReliabilityPages : public test::PageProgram {
protected:
    bool home_ready() { return wait_page("settings", "!!window.__home && !!document.getElementById('settings-form')", 60s); }
    // The texts of the toasts the home window shows.
    std::string toasts(const std::string& window = "settings") {
        auto v = eval(window, "Array.from(document.querySelectorAll('.toast-text')).map((e) => e.textContent).join('\\n')");
        return v && v->is_string() ? v->get<std::string>() : "";
    }
    void click_control(const std::string& window, const std::string& id) { click(window, "[data-ui-id=\"" + id + "\"]"); }
    bool wait_toast(const std::string& needle, const std::string& window = "settings", std::chrono::seconds limit = 30s) {
        return wait_page(window, "Array.from(document.querySelectorAll('.toast-text')).some((e) => e.textContent.includes(" +
                                     Json(needle).dump() + "))",
                         limit);
    }
};

TEST_F(ReliabilityPages, DamagedSettingsAreToldOnceInTheHomeWindow) {
    fs::create_directories(box.app_dir());
    const auto settings = box.app_dir() / "settings.json";
    test::spit(settings, R"({"language":"en","recordingSavePath":"/tmp/x","apiKey":"sk-12)");
    ASSERT_EQ(::chmod(settings.c_str(), 0644), 0);
    start_program();
    ASSERT_TRUE(home_ready());
    const std::string aside = (box.app_dir() / "settings.json.broken").string();
    ASSERT_TRUE(wait_toast(aside)) << toasts();
    EXPECT_NE(toasts().find("reset to their defaults"), std::string::npos) << toasts();
    ASSERT_TRUE(screenshot("settings", shots() / "notice_settings_reset_en.png"));
    set_language("zh-CN");
    ASSERT_TRUE(wait_toast("设置文件已损坏")) << toasts();
    ASSERT_TRUE(screenshot("settings", shots() / "notice_settings_reset_zh.png"));

    // Told once: a reloaded home window has nothing more to say about it.
    ASSERT_TRUE(eval("settings", "location.reload(), true"));
    ASSERT_TRUE(home_ready());
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(toasts().find("设置文件已损坏"), std::string::npos) << toasts();
    EXPECT_EQ(*call("settings", "take_notices"), Json::array());

    // The new settings (the language just chosen) are the owner's alone.
    struct stat st {};
    ASSERT_EQ(::stat(settings.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(test::slurp(settings).find("zh-CN"), std::string::npos);
}

// A take no page saw stop (the program quit during it) is listed in the home window of a
// start where that window comes up, however many starts before went by without one (here
// a start with no display, quit at once): it stays noted until the home window has it.
// Once it has, it is listed once, and no later start lists or tells it again.
TEST_F(ReliabilityPages, ATakeLeftToListWaitsForAStartWhereTheHomeWindowOpens) {
    fs::create_directories(box.app_dir());
    test::spit(box.app_dir() / "settings.json", R"({"language":"en"})");
    const fs::path left = box.app_dir() / "recordings_to_list.json";
    // What a quit during a take leaves: its film, and its note among the takes to list.
    const auto leave_take = [&](const std::string& name) {
        const fs::path film = make_clip(name, 1, "320x240");
        test::spit(left, Json::array({{{"kind", "recording-kept"},
                                       {"path", film.string()},
                                       {"mouse_log", ""},
                                       {"how", "saved-at-quit"},
                                       {"at_ms", 1767225600000}}})
                             .dump());
        return film;
    };
    const auto noted = [&](const fs::path& film) { return fs::exists(left) && test::slurp(left).find(film.string()) != std::string::npos; };
    const auto quit = [&] {
        ::kill(program.pid(), SIGTERM);
        ASSERT_TRUE(program.wait_for(60s).has_value()) << "the program did not end";
        program = platform::Child{};
        fs::remove(box.runtime / "velkaro" / "pages.sock");
    };
    const auto times_listed = [&](const fs::path& film) {
        auto n = eval("settings", "[...document.querySelectorAll('#recordings li')].filter((li) => li.dataset.path === " +
                                      Json(film.string()).dump() + ").length");
        return n && n->is_number() ? n->get<int>() : -1;
    };
    const fs::path first = leave_take("Recording_first.mp4");

    // A start with no home window: nothing hears the take, and it stays noted.
    box.shell = "headless";
    box.display = std::nullopt;
    auto headless = box.spawn(test::kVelkaro, {}, platform::Stdio::Null);
    ASSERT_TRUE(headless.has_value());
    program = std::move(*headless);
    ASSERT_TRUE(box.wait_for_window("settings", 30s));
    EXPECT_TRUE(box.wait_for_log("wait for the home window to list them", 60s)) << box.log();
    ASSERT_NO_FATAL_FAILURE(quit());
    EXPECT_TRUE(noted(first)) << "a start without a home window forgot the take";

    // The next start with its home window lists it and says where it is.
    box.shell = std::nullopt;
    box.display = x.display;
    start_program();
    ASSERT_TRUE(home_ready());
    EXPECT_TRUE(wait_page("settings", "[...document.querySelectorAll('#recordings li')].some((li) => li.dataset.path === " +
                                          Json(first.string()).dump() + ")",
                          60s))
        << "the home window does not list the take";
    EXPECT_TRUE(wait_toast(first.string())) << toasts();
    EXPECT_TRUE(wait_for([&] { return !noted(first); }, 30s)) << "still noted after the home window took it: " << test::slurp(left);
    ASSERT_NO_FATAL_FAILURE(quit());

    // The start after (a second take left meanwhile, which shows the notices were heard)
    // lists the first once and does not tell it again.
    const fs::path second = leave_take("Recording_second.mp4");
    start_program();
    ASSERT_TRUE(home_ready());
    ASSERT_TRUE(wait_toast(second.string())) << toasts();
    EXPECT_EQ(toasts().find(first.string()), std::string::npos) << toasts();
    EXPECT_EQ(times_listed(first), 1);
    EXPECT_EQ(times_listed(second), 1);
    EXPECT_TRUE(wait_for([&] { return !fs::exists(left); }, 30s)) << test::slurp(left);
}

TEST_F(ReliabilityPages, AProjectTooLargeToOpenIsRefusedAtOnceWithItsLimit) {
    start_program();
    ASSERT_TRUE(home_ready());
    const auto folder = box.root / "home" / "Videos" / "Velkaro Recordings";
    fs::create_directories(folder);
    const auto video = make_clip("rec.mp4");
    fs::rename(video, folder / "rec.mp4");
    ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"recordingSavePath", folder.string()}}}}));
    // 97 MB of project (sparse), and a small one with too many subtitles.
    const auto huge = folder / "huge.velkaro";
    test::spit(huge, R"({"sourcePath":")" + (folder / "rec.mp4").string() + R"(","subtitles":[)");
    fs::resize_file(huge, 97u << 20);
    {
        std::ofstream many(folder / "many.velkaro");
        many << R"({"sourcePath":")" << (folder / "rec.mp4").string() << R"(","subtitles":[)";
        for (int i = 0; i < 20001; ++i) many << (i ? "," : "") << R"({"start":)" << i << R"(,"end":)" << i + 1 << R"(,"text":"x"})";
        many << "]}";
    }
    ASSERT_TRUE(eval("settings", "window.__home.show('library'), true"));
    const std::string open_huge = "li[data-path$='huge.velkaro'] .library-actions button";
    const std::string open_many = "li[data-path$='many.velkaro'] .library-actions button";
    ASSERT_TRUE(wait_page("settings", "!!document.querySelector(" + Json(open_many).dump() + ")", 30s));

    const auto t0 = std::chrono::steady_clock::now();
    click("settings", open_huge);
    ASSERT_TRUE(wait_toast("The project file is too large: 97.0 MB (the limit is 64.0 MB).")) << toasts();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    ASSERT_TRUE(screenshot("settings", shots() / "project_too_large_en.png"));
    EXPECT_FALSE(call("settings", "is_highlight_editor_open").value_or(Json(true)) == true);

    set_language("zh-CN");
    click("settings", open_many);
    ASSERT_TRUE(wait_toast("项目中的字幕太多：20,001 个（上限 20,000 个）。")) << toasts();
    ASSERT_TRUE(screenshot("settings", shots() / "project_too_large_zh.png"));
}

// An export into a folder without room for the film is refused before it starts, and
// the export dialog says what is free and what is needed, in the person's language.
TEST_F(ReliabilityPages, AnExportWithoutRoomIsRefusedInTheDialog) {
    test::SmallDisk disk(box.root / "home" / "Videos" / "Velkaro Recordings", "4m");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why;
    const fs::path& folder = disk.dir;
    const auto clip = make_clip("rec.mp4", 6);  // made in the recordings folder: the small disk
    ASSERT_EQ(clip, folder / "rec.mp4");
    start_program();
    open_editor(folder / "rec.mp4");
    click_control("zoom-export", "export.start");
    ASSERT_TRUE(wait_page("zoom-export", "!!document.querySelector('[data-ui-id=\"export.go\"]')", 10s));
    click_control("zoom-export", "export.go");
    const std::string dialog_text = "(document.querySelector('.ex-dialog') || document.body).innerText";
    ASSERT_TRUE(wait_page("zoom-export", "window.__editor.store.state.exportJob.value.state === 'failed'", 60s))
        << eval("zoom-export", dialog_text).value_or(Json()).dump();
    ASSERT_TRUE(wait_page("zoom-export", dialog_text + ".includes('Not enough disk space: " + folder.string() + " has ')", 10s))
        << eval("zoom-export", dialog_text).value_or(Json()).dump();
    ASSERT_TRUE(screenshot("zoom-export", shots() / "export_low_disk_en.png"));
    set_language("zh-CN");
    ASSERT_TRUE(wait_page("zoom-export", dialog_text + ".includes('磁盘空间不足')", 10s)) << eval("zoom-export", dialog_text).value_or(Json()).dump();
    ASSERT_TRUE(screenshot("zoom-export", shots() / "export_low_disk_zh.png"));
    // Nothing of the export was left (the editor's own preview files may be there).
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.find("_edit") == std::string::npos && name.find("_part") == std::string::npos &&
                    name.find(".partial") == std::string::npos)
            << name;
    }
}

// An export into a folder that is not there is refused at its start; one into a folder
// nobody may write to (a disk mounted read-only) renders and then fails where the film is
// to be made. The dialog says each once, in the person's language, naming the folder or
// the film, with the system's cause as it came.
TEST_F(ReliabilityPages, AnExportIntoAReadOnlyFolderFailsInThePersonsLanguage) {
    // A disk of its own inside the recordings folder, where pages may write.
    test::SmallDisk disk(box.recordings() / "share", "16m");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why;
    ASSERT_EQ(::mount(nullptr, disk.dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    start_program();
    ASSERT_TRUE(home_ready());
    set_language("zh-CN");
    const auto clip = make_clip("rec.mp4", 3);
    open_editor(clip);
    click_control("zoom-export", "export.start");
    const std::string field = "document.querySelector('[data-ui-id=\"export.folder\"]')";
    ASSERT_TRUE(wait_page("zoom-export", "!!" + field, 10s));
    const auto choose_folder = [&](const fs::path& folder) {
        return eval("zoom-export", "(() => { const f = " + field + "; f.value = " + Json(folder.string()).dump() +
                                       "; f.dispatchEvent(new Event('input', { bubbles: true })); return true; })()");
    };
    const std::string dialog_text = "(document.querySelector('.ex-dialog') || document.body).innerText";

    // A folder that is not there is refused at the start, and said once.
    const fs::path gone = box.recordings() / "gone";
    ASSERT_TRUE(choose_folder(gone));
    click_control("zoom-export", "export.go");
    const std::string missing = "文件夹 " + gone.string() + " 不存在";
    ASSERT_TRUE(wait_page("zoom-export", dialog_text + ".includes(" + Json(missing).dump() + ")", 30s))
        << eval("zoom-export", dialog_text).value_or(Json()).dump();
    EXPECT_EQ(eval("zoom-export", "document.querySelectorAll('.ex-dialog .error-note').length").value_or(Json()), Json(1))
        << eval("zoom-export", dialog_text).value_or(Json()).dump();

    ASSERT_TRUE(choose_folder(disk.dir));
    click_control("zoom-export", "export.go");
    const std::string job = "window.__editor.store.state.exportJob.value";
    ASSERT_TRUE(wait_page("zoom-export", job + ".state === 'failed' && " + job + ".error.startsWith('EXPORT_NOT_WRITABLE')", 90s))
        << eval("zoom-export", dialog_text).value_or(Json()).dump();
    // What agents read stays in English, the code before it.
    const auto error = eval("zoom-export", "window.__editor.store.state.exportJob.value.error");
    ASSERT_TRUE(error && error->is_string());
    const std::string film = (disk.dir / "rec_edit.mp4").string();
    EXPECT_EQ(error->get<std::string>(), "EXPORT_NOT_WRITABLE: The film " + film + " cannot be written: Read-only file system");
    const std::string zh = "无法写入影片 " + film + "：Read-only file system。";
    ASSERT_TRUE(wait_page("zoom-export", dialog_text + ".includes(" + Json(zh).dump() + ")", 10s))
        << eval("zoom-export", dialog_text).value_or(Json()).dump();
    ASSERT_TRUE(screenshot("zoom-export", shots() / "export_read_only_zh.png"));
    set_language("en");
    const std::string en = "The film " + film + " cannot be written: Read-only file system. Choose a folder";
    ASSERT_TRUE(wait_page("zoom-export", dialog_text + ".includes(" + Json(en).dump() + ")", 10s))
        << eval("zoom-export", dialog_text).value_or(Json()).dump();
    ASSERT_TRUE(screenshot("zoom-export", shots() / "export_read_only_en.png"));
}

// The editor's window destroyed from outside (xdotool windowclose, as a desktop or a
// crash of its X client would) is a closed window: no assertion from the web engine, the
// program goes on, and the editor opens again.
TEST_F(ReliabilityPages, AnEditorWindowDestroyedFromOutsideIsClosed) {
    const auto err = box.root / "stderr.txt";
    auto cmd = box.command("/bin/sh", {"-c", "exec \"$0\" 2>\"$1\"", test::kVelkaro.string(), err.string()});
    cmd.stdout_mode = platform::Stdio::Null;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child);
    program = std::move(*child);
    ASSERT_TRUE(box.wait_for_window("settings", 30s));
    const auto video = make_clip("rec.mp4", 3);
    open_editor(video);
    const auto editor_window = [&]() -> std::string {
        auto c = box.command("xdotool", {"search", "--onlyvisible", "--name", test::kEditorTitles});
        platform::WaitOptions w;
        w.timeout = 10s;
        auto out = platform::run_to_completion(c, w);
        if (!out || out->status.code != 0) return {};
        std::string id = out->stdout_text();
        return id.substr(0, id.find('\n'));
    };
    std::string id;
    for (int i = 0; i < 100 && id.empty(); ++i, std::this_thread::sleep_for(100ms)) id = editor_window();
    ASSERT_FALSE(id.empty()) << "no editor window on the display";
    xdotool({"windowclose", id});
    // Gone for the program as for the desktop.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (call("settings", "is_highlight_editor_open").value_or(Json(true)) != Json(false) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(call("settings", "is_highlight_editor_open").value_or(Json()), Json(false));
    // Calls that would reach its page are refused as for any closed window.
    EXPECT_FALSE(eval("zoom-export", "1"));
    // What once faulted came later: the program must live on through it, and open the
    // editor again.
    std::this_thread::sleep_for(3s);
    EXPECT_FALSE(program.try_wait().value_or(std::nullopt).has_value()) << "the program ended";
    open_editor(video);
    std::string again;
    for (int i = 0; i < 100 && again.empty(); ++i, std::this_thread::sleep_for(100ms)) again = editor_window();
    EXPECT_FALSE(again.empty());
    // No call reached the web view that went with the window (GTK's own teardown of a
    // window destroyed under it says what it says about its frame clock).
    const std::string errors = test::slurp(err);
    EXPECT_EQ(errors.find("WEBKIT_IS_WEB_VIEW"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("webkit_"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("X Window System error"), std::string::npos) << errors;
}

// The web processes of the pages die (killed, as a crash ends them): every window loads its page again, and
// the editor comes back with the edit its recovery file kept, still unsaved, nothing lost.
TEST_F(ReliabilityPages, PagesWhoseWebProcessCrashesComeBackWithTheirWork) {
    start_program();
    // In the recordings folder, where the editor keeps unsaved work beside the recording.
    const auto folder = box.root / "home" / "Videos" / "Velkaro Recordings";
    fs::create_directories(folder);
    const auto video = folder / "rec.mp4";
    fs::rename(make_clip("rec.mp4", 4), video);
    open_editor(video);
    ASSERT_TRUE(wait_page("zoom-export", "window.__editor.model().doc.duration > 3", 30s));
    ASSERT_TRUE(eval("zoom-export", "window.__editor.store.actions.apply([{ op: 'split', t: 1.5 }]), true"));
    const auto autosave = folder / "rec_recovery.velkaro";
    const auto saved_until = std::chrono::steady_clock::now() + 30s;
    while (test::slurp(autosave).find("1.5") == std::string::npos && std::chrono::steady_clock::now() < saved_until)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(test::slurp(autosave).find("1.5"), std::string::npos) << "no recovery file";

    // Every web process below the program.
    std::vector<pid_t> killed;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!test::slurp(e.path() / "comm").starts_with("WebKitWebProces")) continue;
        pid_t at = std::stoi(name);
        for (int step = 0; step < 8 && at > 1; ++step) {
            const std::string stat = test::slurp(fs::path("/proc") / std::to_string(at) / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos) break;
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == program.pid()) {
                killed.push_back(std::stoi(name));
                break;
            }
            at = parent;
        }
    }
    ASSERT_FALSE(killed.empty()) << "no web process of the program";
    for (pid_t pid : killed) ::kill(pid, SIGKILL);

    ASSERT_TRUE(wait_page("zoom-export",
                          "!!window.__editor && !!window.__editor.model() && window.__editor.model().doc.splits.length === 1 && "
                          "window.__editor.model().dirty && window.__editor.model().projectPath === null",
                          60s))
        << box.log();
    EXPECT_TRUE(home_ready());
    EXPECT_NE(box.log().find("the page of window 'zoom-export' ended (crashed)"), std::string::npos);
    ASSERT_TRUE(screenshot("zoom-export", shots() / "editor_after_page_crash.png"));
}

}  // namespace
