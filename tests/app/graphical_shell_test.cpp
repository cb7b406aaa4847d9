// The real program started as a user would, under a private X server with no
// VELKARO_SHELL: the graphical shell opens the "settings" window with the home page, the
// page bridge answers beside it, and the pages drive a recording and an export through
// real pointer clicks (xdotool). Page contents are read through the test-only
// automation switch.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "page_program.h"
#include "platform/private_x.h"
#include "mcp_sdk_agent.h"
#include "program_sandbox.h"

// Last: X11's macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class GraphicalProgram : public test::PageProgram {
protected:
    // Opens the editor's export dialog, starts the export with the dialog's settings and
    // waits for the job to be done.
    void export_from_the_dialog() {
        click("zoom-export", "#export");
        ASSERT_TRUE(wait_page("zoom-export", "!!document.getElementById('export-go')", 10s));
        click("zoom-export", "#export-go");
        ASSERT_TRUE(wait_page("zoom-export", "window.__editor.store.state.exportJob.value.state === 'done'", 240s))
            << eval("zoom-export", "JSON.stringify(window.__editor.store.state.exportJob.value)").value_or(Json("?"));
    }
};

TEST_F(GraphicalProgram, OpensTheSettingsWindowWithTheHomePageAndTheBridgeAnswersBesideIt) {
    start_program();
    auto settings = wait_window("Velkaro Pro");
    ASSERT_TRUE(settings) << "no window titled \"Velkaro Pro\"";
    EXPECT_EQ(settings->width, 780);
    EXPECT_EQ(settings->height, 800);
    EXPECT_FALSE(find_window("Velkaro Background")) << "the background window stays hidden";

    auto saved = call("settings", "get_saved_settings");
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_TRUE(saved->is_object());
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('record') && !!document.getElementById('settings-form').firstChild"));

    // The page is drawn: its top part holds many colours, not one. The engine paints on
    // its own schedule after the page's elements exist, so the picture is taken until it
    // shows them (a busy machine took longer than any fixed pause).
    std::size_t colour_count = 0;
    for (const auto until = std::chrono::steady_clock::now() + 30s; colour_count <= 8 && std::chrono::steady_clock::now() < until;) {
        XImage* image = XGetImage(dpy, settings->id, 0, 0, 400, 200, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        std::set<unsigned long> colours;
        for (int py = 0; py < 200; py += 2) {
            for (int px = 0; px < 400; px += 2) colours.insert(XGetPixel(image, px, py));
        }
        XDestroyImage(image);
        colour_count = colours.size();
        if (colour_count <= 8) std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(colour_count, 8u) << "the home page is blank";

    // A granted window's page reaches the built-ins; the engine's policy holds.
    auto probe = eval("settings",
                      "(async () => { window.__probe = await window.__VELKARO__.invoke('plugin:window|outer_size'); })(); 1");
    ASSERT_TRUE(probe);
    ASSERT_TRUE(wait_page("settings", "!!window.__probe && window.__probe.width === 780"));
    auto csp = eval("settings", "(() => { try { eval('1'); return 'eval ran'; } catch (e) { return 'blocked'; } })()");
    ASSERT_TRUE(csp);
    EXPECT_EQ(*csp, "blocked");

    // Closed while the editor is open, the home window goes and the program stays; a
    // second start brings the home window back.
    open_editor(make_clip("second.mp4", 1));
    ASSERT_TRUE(eval("settings", "setTimeout(() => window.__VELKARO__.invoke('plugin:window|close'), 200); 1"));
    for (int i = 0; i < 300 && find_window("Velkaro Pro"); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(find_window("Velkaro Pro"));
    auto alive = program.wait_for(1s);
    ASSERT_TRUE(alive && !*alive) << "the program ended with the editor still open";
    auto second = box.run(test::kVelkaro, {}, 30s);
    EXPECT_TRUE(wait_window("Velkaro Pro", 30s)) << "a second start showed no window";
    ASSERT_TRUE(wait_page("settings", "!!window.__home", 30s));
    ASSERT_TRUE(eval("zoom-export", "setTimeout(() => window.__VELKARO__.invoke('plugin:window|close'), 100); 1"));
    // Gone before the last window closes (a busy machine takes seconds): else that close
    // leaves the editor open, and the program rightly lives on.
    for (const auto until = std::chrono::steady_clock::now() + 30s; eval("zoom-export", "1") && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(eval("zoom-export", "1")) << "the editor window stayed open";

    // The page closes its window: with no tray icon to come back from (no tray host
    // here), closing the last window ends the program, with code 0 and the settings saved.
    ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"language", "zh-CN"}}}}));
    ASSERT_TRUE(eval("settings", "setTimeout(() => window.__VELKARO__.invoke('plugin:window|close'), 200); 1"));
    auto ended = program.wait_for(30s);
    ASSERT_TRUE(ended && *ended) << "the program lives on with no window and no tray";
    EXPECT_TRUE((*ended)->success()) << (*ended)->describe();
    EXPECT_NE(test::slurp(box.app_dir() / "settings.json").find("\"zh-CN\""), std::string::npos);
}

TEST_F(GraphicalProgram, RecordsFromTheHomePageAndExportsFromTheEditor) {
    start_program();
    ASSERT_TRUE(wait_window("Velkaro Pro"));
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('record') && !document.getElementById('record').disabled"));

    click("settings", "#record");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('stop').disabled", 60s))
        << eval("settings", "document.getElementById('status').textContent").value_or(Json("?"));

    // The record HUD may call no built-in: the engine-side call is refused by the table.
    ASSERT_TRUE(wait_page("record-hud", "!!window.__VELKARO__", 30s));
    ASSERT_TRUE(eval("record-hud",
                     "window.__VELKARO__.invoke('plugin:dialog|message', {message: 'x'}).catch((e) => { window.__refused = e; }); 1"));
    ASSERT_TRUE(wait_page("record-hud", "window.__refused === 'Command plugin:dialog|message not allowed by ACL'", 30s));

    // Long enough (24 s) for the export to report progress between its start and its end
    // (it reports every 3 s of work).
    for (int i = 0; i < 160; ++i) {
        xdotool({"mousemove", std::to_string(100 + 7 * i), std::to_string(900 - 5 * i)});
        std::this_thread::sleep_for(150ms);
    }
    click("settings", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 60s))
        << eval("settings", "document.getElementById('status').textContent").value_or(Json("?"));
    auto path = eval("settings", "document.querySelector('#recordings li.recording').dataset.path");
    ASSERT_TRUE(path && path->is_string());
    EXPECT_TRUE(fs::exists(path->get<std::string>()));
    EXPECT_EQ(ffprobe_codec(path->get<std::string>()).empty(), false);

    // Open it in the editor and export with a progress bar.
    click("settings", "#recordings li.recording button.open");
    ASSERT_TRUE(wait_page("zoom-export", "!!document.getElementById('export') && !document.getElementById('export').disabled", 60s));
    ASSERT_TRUE(eval("zoom-export",
                     "window.__seen = []; window.__VELKARO__.listen('export-progress', (e) => "
                     "window.__seen.push(e.payload.percent)); 1"));
    ASSERT_NO_FATAL_FAILURE(export_from_the_dialog());
    auto seen = eval("zoom-export", "window.__seen");
    ASSERT_TRUE(seen && seen->is_array());
    bool between = false;
    for (const auto& p : *seen) between = between || (p.is_number() && p.get<double>() > 0 && p.get<double>() < 100);
    EXPECT_TRUE(between) << *seen;
    EXPECT_EQ(*eval("zoom-export", "window.__editor.store.state.exportJob.value.percent"), 100);
    EXPECT_TRUE(wait_page("zoom-export", "!!document.querySelector('[data-ui-id=\"result.reveal\"]')", 10s));
    auto result = eval("zoom-export", "window.__editor.store.state.exportJob.value.path");
    ASSERT_TRUE(result && result->is_string());
    EXPECT_EQ(ffprobe_codec(result->get<std::string>()), "h264\n");
}

}  // namespace

namespace {

TEST_F(GraphicalProgram, RecordsARegionDraggedOnTheRegionSelector) {
    start_program();
    ASSERT_TRUE(wait_page("settings", "!!document.getElementById('record') && !document.getElementById('record').disabled"));
    click("settings", "input[name=mode][value=region]");
    ASSERT_TRUE(wait_page("settings", "document.querySelector('input[name=mode][value=region]').checked"));
    click("settings", "#record");
    ASSERT_TRUE(wait_page("region-selector", "document.readyState === 'complete' && !!window.__VELKARO__", 30s));
    std::this_thread::sleep_for(300ms);
    xdotool({"mousemove", "--sync", "300", "200", "mousedown", "1"});
    xdotool({"mousemove", "--sync", "500", "350"});
    xdotool({"mousemove", "--sync", "700", "500", "mouseup", "1"});
    // The rectangle gets its toolbar; its check mark confirms.
    ASSERT_TRUE(wait_page("region-selector", "!!document.getElementById('region-confirm')", 30s));
    click("region-selector", "#region-confirm");
    ASSERT_TRUE(wait_page("settings", "!document.getElementById('stop').disabled", 60s))
        << eval("settings", "document.getElementById('status').textContent").value_or(Json("?"));
    std::this_thread::sleep_for(2s);
    click("settings", "#stop");
    ASSERT_TRUE(wait_page("settings", "document.querySelectorAll('#recordings li.recording').length === 1", 60s));
    auto path = eval("settings", "document.querySelector('#recordings li.recording').dataset.path");
    ASSERT_TRUE(path && path->is_string());
    EXPECT_EQ(ffprobe_stream(path->get<std::string>(), "width,height"), "400\n300\n");
}

TEST_F(GraphicalProgram, TheHeadlessExportRunnerPageExportsTheProjectsRecordingAndEnds) {
    const auto video = box.root / "clip.mp4";
    platform::Command make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=3",
                                      "-pix_fmt", "yuv420p", video.string()});
    platform::WaitOptions w;
    w.timeout = 60s;
    auto made = platform::run_to_completion(make, w);
    ASSERT_TRUE(made && made->status.code == 0);
    const auto project = box.root / "clip.velkaro";
    test::spit(project, Json{{"version", 1}, {"videoPath", video.string()}}.dump());
    const auto out = box.root / "exports" / "clip_export.mp4";
    fs::create_directories(out.parent_path());

    auto cmd = box.command(test::kVelkaro, {"--headless-export", project.string(), "--out", out.string()});
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Null;
    auto child = platform::spawn(cmd);
    ASSERT_TRUE(child);
    program = std::move(*child);
    auto ended = program.wait_for(180s);
    ASSERT_TRUE(ended && *ended) << "the one-shot export did not end";
    EXPECT_EQ((*ended)->code, 0) << "the film was made";
    EXPECT_EQ(ffprobe_codec(out.string()), "h264\n") << box.log();
    EXPECT_NE(box.log().find("[Headless] exported: "), std::string::npos);

    // A project cut off half-way: the page's failure is the program's status and words.
    const auto broken = box.root / "broken.velkaro";
    test::spit(broken, R"({"version": 1, "videoPath": ")");
    const auto refused = box.root / "exports" / "broken_export.mp4";
    auto failed = box.run(test::kVelkaro, {"--headless-export", broken.string(), "--out", refused.string()}, 180s);
    EXPECT_EQ(failed.status.code, 1) << failed.stderr_text();
    EXPECT_NE(failed.stderr_text().find("Failed to load project"), std::string::npos) << failed.stderr_text();
    EXPECT_FALSE(fs::exists(refused));
}

TEST_F(GraphicalProgram, ALostDisplayEndsTheProgramCleanlyWithItsSettingsSaved) {
    start_program();
    ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"language", "fr"}}}}));
    XCloseDisplay(dpy);  // the test's own connection goes first
    dpy = nullptr;
    ::kill(x.pid, SIGKILL);
    ::waitpid(x.pid, nullptr, 0);
    x.pid = -1;
    auto status = program.wait_for(30s);
    ASSERT_TRUE(status && *status) << "the program did not end";
    EXPECT_TRUE((*status)->success()) << (*status)->describe();
    EXPECT_NE(test::slurp(box.app_dir() / "settings.json").find("\"fr\""), std::string::npos);
    EXPECT_NE(box.log().find("the connection to the display was lost"), std::string::npos);
}

}  // namespace

namespace {

using test::npm_dir;

// An agent drives the open editor through the MCP server with the official SDK client:
// every call it makes is answered by the page it concerns, once.
// The nice level of each thread of `pid` (field 19 of /proc/<pid>/task/<tid>/stat), by
// thread id.
std::map<int, int> thread_nice(int pid) {
    std::map<int, int> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::ifstream in(task.path() / "stat");
        std::string line;
        if (!std::getline(in, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 3; i < 19 && rest >> field;) ++i;
        int nice = 0;
        if (rest >> nice) out[std::stoi(task.path().filename().string())] = nice;
    }
    return out;
}

// The web processes the program started (their program's name), by process id.
std::vector<int> web_processes(int program) {
    std::vector<int> out;
    for (const auto& [tid, nice] : thread_nice(program)) {
        std::ifstream kids(fs::path("/proc") / std::to_string(program) / "task" / std::to_string(tid) / "children");
        for (int k; kids >> k;) {
            std::ifstream cmdline(fs::path("/proc") / std::to_string(k) / "cmdline");
            std::string name;
            std::getline(cmdline, name, '\0');
            if (name.ends_with("WebKitWebProcess")) out.push_back(k);
        }
    }
    return out;
}

// The UI thread and the main threads of the pages' web processes (an agent's call and
// a page's answer go through them) run a little ahead of ordinary work where the system
// allows it, so that a busy machine does not queue them; what they started keeps the
// ordinary level.
TEST_F(GraphicalProgram, TheUiThreadAndThePagesMainThreadsRunAheadOfOrdinaryWork) {
    // Whether this system lets a process raise a thread of its own (a privilege or
    // RLIMIT_NICE): if not, nothing is raised.
    int allowed = 0;
    std::thread([&] {
        const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
        allowed = setpriority(PRIO_PROCESS, tid, -5) == 0 ? -5 : 0;
    }).join();
    start_program();
    open_editor(make_clip("clip.mp4"));
    // The editor's page loaded: its web process raised (the home window's as well).
    std::vector<int> pages;
    EXPECT_TRUE(wait_for([&] {
        pages = web_processes(program.pid());
        if (pages.size() < 2) return false;
        for (int pid : pages)
            if (thread_nice(pid)[pid] != allowed) return false;
        return true;
    }, 10s)) << pages.size() << " web processes";
    const auto program_threads = thread_nice(program.pid());
    EXPECT_EQ(program_threads.at(program.pid()), allowed) << "the UI thread";
    for (const auto& [tid, nice] : program_threads)
        if (tid != program.pid()) EXPECT_GE(nice, 0) << "thread " << tid << " of the program";
    for (int pid : pages) {
        for (const auto& [tid, nice] : thread_nice(pid)) {
            if (tid == pid) EXPECT_EQ(nice, allowed) << "the main thread of web process " << pid;
            else EXPECT_GE(nice, 0) << "thread " << tid << " of web process " << pid;
        }
    }
}

TEST_F(GraphicalProgram, AnAgentReadsTheEditorListsItsControlsAndExportsThroughMcp) {
    if (!fs::exists(npm_dir() / "node_modules/@modelcontextprotocol/sdk/package.json")) {
        if (std::getenv("CI")) FAIL() << "the MCP client packages are missing from " << npm_dir();
        GTEST_SKIP() << "run scripts/test once: it installs the MCP client packages into " << npm_dir();
    }
    ASSERT_TRUE(test::mcp_port_free());
    fs::create_directories(box.app_dir());
    std::ofstream(box.app_dir() / "settings.json") << R"({"mcpServer": true})";
    const auto video = make_clip("agent_clip.mp4");
    start_program();
    open_editor(video);

    const fs::path script = fs::path(VELKARO_SOURCE_DIR) / "tests/mcp/clients/editor_client.mjs";
    auto out = box.run("node", {script.string(), npm_dir().string(), "http://127.0.0.1:19827/mcp", "agent_clip.mp4"},
                       std::chrono::seconds(240));
    ASSERT_EQ(out.status.code, 0) << out.stdout_text() << out.stderr_text();
    auto seen = parse_json(out.stdout_text());
    ASSERT_TRUE(seen) << out.stdout_text();

    EXPECT_EQ(seen->at("source"), video.string());
    EXPECT_EQ(seen->at("unsaved"), false);
    EXPECT_NEAR(seen->at("duration").get<double>(), 3.0, 0.2);
    EXPECT_EQ(seen->at("segments"), 1);
    // The preview was photographed at 1 s: a JPEG of a picture, not of an empty box, and the
    // playhead is back where the editor had it (a read changes nothing).
    EXPECT_EQ(seen->at("preview"), "image") << seen->dump();
    EXPECT_GT(seen->at("previewJpeg").get<std::string>().size(), 2000u);
    EXPECT_NEAR(seen->at("playhead").get<double>(), 0.0, 0.1);
    EXPECT_EQ(seen->at("rectUnit"), "screen physical pixels");
    // The button's rectangle is where the page draws it on the screen.
    auto drawn = eval("zoom-export", "(() => { const r = document.getElementById('export').getBoundingClientRect(); "
                                     "return {x: window.screenX + r.left, y: window.screenY + r.top, w: r.width}; })()");
    ASSERT_TRUE(drawn);
    const auto& rect = seen->at("exportStart").at("rect");
    EXPECT_NEAR(rect.at("x").get<double>(), drawn->at("x").get<double>(), 2) << seen->dump();
    EXPECT_NEAR(rect.at("y").get<double>(), drawn->at("y").get<double>(), 2) << seen->dump();
    EXPECT_NEAR(rect.at("w").get<double>(), drawn->at("w").get<double>(), 2);
    const auto& ids = seen->at("homeIds");
    EXPECT_NE(std::find(ids.begin(), ids.end(), "record.start"), ids.end()) << ids;
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "export.start"), ids.end()) << "the home window answered, not the editor";
    EXPECT_EQ(seen->at("found"), "agent_clip.mp4");

    EXPECT_NE(seen->at("refusedWithoutToken").get<std::string>().find("expectProject"), std::string::npos);
    EXPECT_NE(seen->at("refusedStaleToken").get<std::string>().find("get_timeline"), std::string::npos);
    EXPECT_EQ(seen->at("started"), true);
    EXPECT_EQ(seen->at("lastExport").at("state"), "done") << seen->dump();
    const std::string result = seen->at("lastExport").at("path").get<std::string>();
    EXPECT_EQ(fs::path(result).filename(), "agent_cut.mp4");
    EXPECT_EQ(ffprobe_codec(result), "h264\n");
    EXPECT_EQ(seen->at("frame"), "image") << seen->dump();
    // The page the editor shows followed the agent's export.
    EXPECT_EQ(*eval("zoom-export", "window.__editor.store.state.exportJob.value.path"), result);
    // Each call was answered once, by one page: no answer arrived for a call already answered.
    EXPECT_EQ(box.log().find("unknown/expired call"), std::string::npos) << box.log();
}

}  // namespace

namespace {

// The editor's preview plays the recording it has open through the asset origin; a file
// the page may not open is refused there, whatever the page asks.
TEST_F(GraphicalProgram, TheEditorPreviewPlaysItsRecordingThroughTheAssetOrigin) {
    const auto video = make_clip("preview_clip.mp4");
    // A clip outside the program's folders, not opened: the asset origin never serves it.
    const auto other = box.root / "private.mp4";
    fs::rename(make_clip("private.mp4", 1), other);
    start_program();
    open_editor(video);
    // The clip has one keyframe: the editor builds its preview proxy and plays that once it
    // is there (the element then loads again), or that proxy's copy without a sound track
    // once the back end has made it; the test looks at the picture it settled on.
    const std::string settled =
        "(() => { const m = window.__editor.store.state.media.value; const v = document.getElementById('preview'); "
        "const at = (p) => !!p && v.src === window.__VELKARO__.assetBase + encodeURIComponent(p); "
        "return m.proxy.state === 'ready' && !!v && (at(m.previewPath) || (!!m.tracks && m.tracks.for === m.previewPath && at(m.tracks.picture))) "
        "&& v.readyState >= 1; })()";
    ASSERT_TRUE(wait_page("zoom-export", settled, 60s))
        << eval("zoom-export", "JSON.stringify({media: window.__editor.store.state.media.value, src: document.getElementById('preview').src, "
                               "error: String(document.getElementById('preview').error && document.getElementById('preview').error.code)})")
               .value_or(Json("?"));
    EXPECT_NE(eval("zoom-export", "window.__editor.store.state.media.value.previewPath")->get<std::string>().find(".proxy."),
              std::string::npos);
    auto source = eval("zoom-export", "document.getElementById('preview').src");
    ASSERT_TRUE(source && source->is_string());
    EXPECT_TRUE(source->get<std::string>().starts_with("http://asset.velkaro.localhost/")) << *source;
    // The picture may still change once (the proxy's copy without sound arrives after the
    // proxy): its length is read once the element has one for the picture it settled on.
    const std::string whole_length = settled + " && Math.abs(document.getElementById('preview').duration - 3.0) < 0.2";
    EXPECT_TRUE(wait_page("zoom-export", whole_length, 20s))
        << eval("zoom-export", "String(document.getElementById('preview').duration)").value_or(Json("?"));
    // Played as the transport's button plays it: a play of the element from outside the
    // edit's playback is put back.
    ASSERT_TRUE(eval("zoom-export", "document.getElementById('preview').muted = true; window.__editor.store.state.playing.value = true; 1"));
    EXPECT_TRUE(wait_page("zoom-export", "document.getElementById('preview').currentTime > 0.5", 20s));

    const std::string probe =
        "window.__other = 'waiting'; const o = document.createElement('video'); "
        "o.onloadedmetadata = () => { window.__other = 'loaded'; }; o.onerror = () => { window.__other = 'refused'; }; "
        "o.src = window.__VELKARO__.assetBase + encodeURIComponent(" + Json(other.string()).dump() + "); 1";
    ASSERT_TRUE(eval("zoom-export", probe));
    EXPECT_TRUE(wait_page("zoom-export", "window.__other === 'refused'", 20s));
    EXPECT_TRUE(box.wait_for_log("asset path not allowed: " + other.string(), 10s)) << box.log();
}

}  // namespace

namespace {

// The preview's tracks reach the editor's page through the asset origin as the preview
// uses them: the picture-only copy plays in a video element, every sound piece is fetched
// and decoded by the engine's Web Audio to the length the reply gives it; the recording
// itself can still be shown, never read by a fetch.
TEST_F(GraphicalProgram, TheEditorPageFetchesAndDecodesThePreviewsSoundPieces) {
    const auto video = make_clip("pieces_clip.mp4", 14);
    start_program();
    open_editor(video);
    const std::string v = Json(video.string()).dump();
    const std::string script =
        "window.__tracks = null; (async () => { try { const base = window.__VELKARO__.assetBase; "
        "const t = await window.__VELKARO__.invoke('preview_tracks', {video: " + v + ", picture: " + v + "}); "
        "const ctx = new OfflineAudioContext(1, 48000, 48000); const pieces = []; "
        "for (const p of t.sound.pieces) { const r = await fetch(base + encodeURIComponent(p.path)); "
        "  const b = await ctx.decodeAudioData(await r.arrayBuffer()); const d = b.getChannelData(0); let peak = 0; "
        "  for (let i = 0; i < d.length; i++) peak = Math.max(peak, Math.abs(d[i])); "
        "  pieces.push({status: r.status, length: b.length, span: p.end - p.start, peak}); } "
        "const el = document.createElement('video'); el.muted = true; el.src = base + encodeURIComponent(t.picture); "
        "await new Promise((ok, no) => { el.onloadedmetadata = ok; el.onerror = () => no(new Error('picture ' + (el.error && el.error.code))); }); "
        "let recording = 'read'; try { await (await fetch(base + encodeURIComponent(" + v + "))).arrayBuffer(); } "
        "catch (e) { recording = 'refused'; } "
        "window.__tracks = {rate: t.sound.rate, channels: t.sound.channels, pieces, pictureDuration: el.duration, recording}; "
        "} catch (e) { window.__tracks = {error: String(e && e.message || e)}; } })(); 1";
    ASSERT_TRUE(eval("zoom-export", script));
    ASSERT_TRUE(wait_page("zoom-export", "window.__tracks !== null", 60s));
    const auto got = eval("zoom-export", "window.__tracks");
    ASSERT_TRUE(got && got->is_object());
    ASSERT_FALSE(got->contains("error")) << got->dump();
    EXPECT_EQ(got->at("rate"), 48000);
    EXPECT_EQ(got->at("channels"), 1);
    ASSERT_EQ(got->at("pieces").size(), 2u) << got->dump();
    for (const auto& p : got->at("pieces")) {
        EXPECT_EQ(p.at("status"), 200) << p.dump();
        EXPECT_NEAR(p.at("length").get<double>() / 48000.0, p.at("span").get<double>(), 0.005) << p.dump();
        EXPECT_GT(p.at("peak").get<double>(), 0.05) << "the tone is heard in it: " << p.dump();
    }
    EXPECT_NEAR(got->at("pictureDuration").get<double>(), 14.0, 0.2);
    EXPECT_EQ(got->at("recording"), "refused");
}

}  // namespace

namespace {

// The share of near-white pixels in the bottom band of the frame at `t` s of `video`.
double white_share_at_bottom(const std::string& video, double t) {
    platform::Command c("ffmpeg", {"-v", "error", "-ss", std::to_string(t), "-i", video, "-frames:v", "1", "-vf",
                                   "crop=iw:ih*0.2:0:ih*0.78,format=gray", "-f", "rawvideo", "pipe:1"});
    platform::WaitOptions w;
    w.timeout = 30s;
    auto out = platform::run_to_completion(c, w);
    if (!out || out->status.code != 0 || out->stdout_bytes.empty()) return -1;
    std::size_t white = 0;
    for (unsigned char px : out->stdout_bytes) white += px > 200 ? 1 : 0;
    return static_cast<double>(white) / static_cast<double>(out->stdout_bytes.size());
}

// The captions switch: the recording's speech is transcribed and the export draws it.
TEST_F(GraphicalProgram, TheCaptionsSwitchTranscribesTheRecordingAndTheExportDrawsThem) {
    // Spoken English on a grey picture, and the recogniser's model where the program looks.
    const auto speech = box.root / "speech.wav";
    {
        platform::Command f("flite", {"-voice", "slt", "-t", "the quick brown fox jumps over the lazy dog", "-o", speech.string()});
        platform::WaitOptions w;
        w.timeout = 30s;
        auto said = platform::run_to_completion(f, w);
        ASSERT_TRUE(said && said->status.code == 0);
    }
    fs::create_directories(box.recordings());
    const auto video = box.recordings() / "talk.mp4";
    platform::Command make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=gray:s=640x360:r=30:d=6", "-i",
                                      speech.string(), "-af", "adelay=1000,apad", "-t", "6", "-pix_fmt", "yuv420p",
                                      "-c:v", "libx264", "-c:a", "aac", video.string()});
    platform::WaitOptions w;
    w.timeout = 60s;
    auto made = platform::run_to_completion(make, w);
    ASSERT_TRUE(made && made->status.code == 0);
    fs::create_directories(box.app_dir() / "asr");
    test::spit(box.app_dir() / "asr" / "ggml-small.bin", "model");

    start_program();
    open_editor(video);
    // The whole picture, no camera moves: the captions are all that changes.
    ASSERT_TRUE(eval("zoom-export", "const c = document.getElementById('camera-mode'); c.value = 'off'; "
                                    "c.dispatchEvent(new Event('change', {bubbles: true})); 1"));
    ASSERT_TRUE(wait_page("zoom-export", "window.__editor.model().doc.camera.mode === 'off'", 10s));
    ASSERT_TRUE(eval("zoom-export", "document.getElementById('captions').scrollIntoView({block: 'center'}); 1"));
    click("zoom-export", "#captions");
    ASSERT_TRUE(wait_page("zoom-export", "/^[1-9][0-9]* caption/.test(document.getElementById('captions-state').textContent)", 120s))
        << eval("zoom-export", "document.getElementById('captions-state').textContent + ' ' + document.getElementById('captions').checked").value_or(Json("?"));
    auto cues = eval("zoom-export", "document.getElementById('captions').checked");
    EXPECT_EQ(*cues, true);

    ASSERT_NO_FATAL_FAILURE(export_from_the_dialog());
    auto result = eval("zoom-export", "window.__editor.store.state.exportJob.value.path");
    ASSERT_TRUE(result && result->is_string());
    // While the sentence is spoken the bottom band carries white text; the source has none.
    EXPECT_EQ(white_share_at_bottom(video.string(), 2.0), 0.0);
    EXPECT_GT(white_share_at_bottom(result->get<std::string>(), 2.0), 0.005);
}

}  // namespace
