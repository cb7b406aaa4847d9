// The editor in the real program under a private X server: a recording opened in the
// editor window, a stretch cut and a zoom segment added and moved on the timeline with
// real pointer input (xdotool), undo and redo by keys, saved, reopened and exported with
// a changed option; an MCP client driving the same editor through the agents' tools, and
// its create_video with a duration cutting a long recording down to a reel of that length.
// Page state is read through the test-only automation switch.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "page_program.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::kPage;
using test::Sandbox;

namespace {

class EditorProgram : public test::EditorPageProgram {
protected:
    EditorProgram() : EditorPageProgram("1280x1024x24") {}
    // The test's recordings lie in the recordings folder, as a person's do: the editor may
    // save its projects beside them.
    void start_with(Json settings = Json::object()) {
        fs::create_directories(box.app_dir());
        settings["recordingSavePath"] = box.root.string();
        std::ofstream(box.app_dir() / "settings.json") << settings.dump();
        start_program();
    }

    void click_at(const std::pair<int, int>& p, int repeat = 1) {
        move_to(p.first, p.second);
        xdotool({"click", "--repeat", std::to_string(repeat), "--delay", "80", "1"});
    }
    void drag(const std::pair<int, int>& from, const std::pair<int, int>& to) {
        move_to(from.first, from.second);
        xdotool({"mousedown", "1"});
        for (int i = 1; i <= 6; ++i) move_to(from.first + (to.first - from.first) * i / 6, from.second);
        xdotool({"mouseup", "1"});
        std::this_thread::sleep_for(100ms);
    }
    void click_control(const std::string& id) {
        auto where = eval("(() => { const n = document.querySelector('[data-ui-id=\"" + id +
                          "\"]'); n.scrollIntoView({block: 'center'}); const r = n.getBoundingClientRect(); return {x: window.screenX + r.left + r.width / 2, y: window.screenY + r.top + r.height / 2}; })()");
        ASSERT_TRUE(where) << where.error().message;
        click_at({static_cast<int>((*where)["x"].get<double>()), static_cast<int>((*where)["y"].get<double>())});
    }

    std::string probe(const std::string& path, const std::string& what) {
        platform::Command c("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", what, "-of", "default=nw=1:nk=1", path});
        platform::WaitOptions w;
        w.timeout = 30s;
        auto out = platform::run_to_completion(c, w);
        return out && out->status.code == 0 ? out->stdout_text() : "";
    }

    // A `seconds` long test picture with a tone, "<name>.mp4" in the sandbox.
    fs::path make_picture(const std::string& name, int seconds) {
        const auto video = box.root / (name + ".mp4");
        const auto len = std::to_string(seconds);
        platform::Command make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=960x540:rate=30:duration=" + len, "-f",
                                          "lavfi", "-i", "sine=frequency=440:duration=" + len, "-pix_fmt", "yuv420p", "-c:v",
                                          "libx264", "-c:a", "aac", "-shortest", video.string()});
        platform::WaitOptions w;
        w.timeout = 120s;
        auto made = platform::run_to_completion(make, w);
        EXPECT_TRUE(made && made->status.code == 0);
        return video;
    }

    // A 12 s test picture with a tone and an input log: the pointer moves about and
    // clicks twice near (500, 250).
    fs::path make_recording(const std::string& name) {
        const auto video = make_picture(name, 12);
        Json log = Json::array();
        for (int ms = 0; ms <= 12000; ms += 200) log.push_back({{"t", ms}, {"x", 200 + (ms / 20) % 500}, {"y", 150 + (ms / 40) % 300}, {"type", "move"}});
        log.push_back({{"t", 2000}, {"x", 500}, {"y", 250}, {"type", "mousedown"}});
        log.push_back({{"t", 2400}, {"x", 510}, {"y", 255}, {"type", "mousedown"}});
        std::stable_sort(log.begin(), log.end(), [](const Json& a, const Json& b) { return a["t"].get<int>() < b["t"].get<int>(); });
        std::ofstream(box.root / (name + "_mouse.json")) << log.dump();
        return video;
    }

    // A `seconds` long test picture with a tone and an input log in which the person works
    // (clicks and typing) only in the stretches `busy` and the pointer rests elsewhere.
    fs::path make_session(const std::string& name, int seconds, const std::vector<std::pair<int, int>>& busy) {
        const auto video = make_picture(name, seconds);
        Json log = Json::array();
        for (const auto& [from, to] : busy) {
            for (int ms = from * 1000; ms < to * 1000; ms += 400) {
                const int x = 200 + (ms / 10) % 500;
                log.push_back({{"t", ms}, {"x", x}, {"y", 300}, {"type", "move"}});
                log.push_back({{"t", ms + 150}, {"x", x}, {"y", 300}, {"type", ms % 1200 == 0 ? "click" : "keydown"}});
            }
        }
        std::ofstream(box.root / (name + "_mouse.json")) << log.dump();
        return video;
    }

    void open_recording(const fs::path& video) {
        // The recordings are made in the folder the person records into.
        ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"recordingSavePath", video.parent_path().string()}}}}));
        ASSERT_NO_FATAL_FAILURE(open_in_editor(
            video, 11, "!!document.querySelector('.tl-video') && window.__editor.store.state.media.value.plan.state !== 'loading'"));
    }

    double kept() { return model("m.map().segments().reduce((n, s) => n + s.end - s.start, 0)").get<double>(); }
};

TEST_F(EditorProgram, CutZoomUndoRedoSaveReopenAndExportByMouseAndKeys) {
    const auto video = make_recording("talk");
    start_with();
    open_recording(video);
    std::this_thread::sleep_for(500ms);

    // A stretch cut by dragging over the video track and pressing Delete.
    drag(at(3, ".tl-video"), at(6, ".tl-video"));
    ASSERT_TRUE(wait_page("(window.__editor.store.state.selection.value || {}).kind === 'range'", 10s));
    xdotool({"key", "Delete"});
    ASSERT_TRUE(wait_page("window.__editor.model().doc.kept !== null", 10s));
    EXPECT_NEAR(kept(), 9, 0.1);

    // A zoom segment added by double-clicking the zoom track, then moved by its body: it is
    // the person's own, and the camera stays automatic around it.
    const int before = model("m.doc.camera.segments.length").get<int>();
    // A free place on the zoom track after the cut, away from the automatic blocks.
    const double free_t = model("(() => { const segs = [...m.doc.camera.segments, ...window.__editor.store.state.media.value.plan.segments]; "
                                "for (let t = 7.5; t < 11; t += 0.1) "
                                "if (!segs.some((s) => s.end > t - 1.3 && s.start < t + 1.3)) return t; return -1; })()")
                              .get<double>();
    ASSERT_GT(free_t, 0) << model("window.__editor.store.state.media.value.plan.segments");
    click_at(at(free_t, ".tl-zoom"), 2);
    ASSERT_TRUE(wait_page("window.__editor.model().doc.camera.mode === 'auto' && window.__editor.model().doc.camera.segments.length === " +
                              std::to_string(before + 1),
                          10s))
        << model("m.doc.camera");
    const std::string id = model("m.doc.camera.segments.find((s) => Math.abs((s.start + s.end) / 2 - " + std::to_string(free_t) + ") < 0.5).id").get<std::string>();
    const std::string seg = "window.__editor.model().doc.camera.segments.find((s) => s.id === " + Json(id).dump() + ")";
    const double start0 = eval(seg + ".start").value_or(Json(0.0)).get<double>();
    drag(at(free_t, ".tl-zoom"), at(free_t + 0.7, ".tl-zoom"));
    ASSERT_TRUE(wait_page(seg + ".start > " + std::to_string(start0 + 0.3), 10s)) << eval(seg + ".start").value_or(Json());
    const double moved = eval(seg + ".start")->get<double>();

    // Undo and redo by keys walk the move, then the zoom, then the cut.
    xdotool({"key", "ctrl+z"});
    ASSERT_TRUE(wait_page("Math.abs(" + seg + ".start - " + std::to_string(start0) + ") < 1e-6", 10s));
    xdotool({"key", "ctrl+z"});
    xdotool({"key", "ctrl+z"});
    ASSERT_TRUE(wait_page("window.__editor.model().doc.kept === null && window.__editor.model().doc.camera.segments.length === 0", 10s));
    for (int i = 0; i < 3; ++i) xdotool({"key", "ctrl+shift+z"});
    ASSERT_TRUE(wait_page("!window.__editor.model().canRedo", 10s));
    EXPECT_NEAR(kept(), 9, 0.1);
    EXPECT_NEAR(eval(seg + ".start")->get<double>(), moved, 1e-6);

    // Saved with Ctrl+S beside the recording, and reopened from the file.
    xdotool({"key", "ctrl+s"});
    const auto project = box.root / "talk.velkaro";
    ASSERT_TRUE(wait_page("window.__editor.model().projectPath !== null && !window.__editor.model().dirty", 20s));
    ASSERT_TRUE(fs::exists(project));
    auto saved = parse_json(test::slurp(project));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->at("sourcePath"), video.string());
    EXPECT_EQ(saved->at("kept").size(), 2u);
    EXPECT_EQ(saved->at("camera").at("mode"), "auto");
    EXPECT_EQ(saved->at("camera").at("segments").size(), 1u);
    ASSERT_TRUE(call("settings", "open_project_file", Json{{"path", project.string()}}));
    ASSERT_TRUE(wait_page("!!window.__editor && !!window.__editor.model() && window.__editor.model().projectPath === " + Json(project.string()).dump() +
                              " && window.__editor.model().doc.duration > 11",
                          60s));
    EXPECT_NEAR(kept(), 9, 0.1);
    EXPECT_NEAR(eval(seg + ".start")->get<double>(), moved, 1e-6);

    // The click sound switched on and the cursor size changed in the inspector: the export
    // receives the click style and the size as a factor, as it reads them.
    ASSERT_TRUE(wait_page("!window.__editor.store.state.selection.value && "
                          "!!document.querySelector('[data-ui-id=\"inspector.cursor.clickSound\"]')",
                          10s));
    click_control("inspector.cursor.clickSound");
    ASSERT_TRUE(wait_page("window.__editor.model().doc.cursor.clickSound === true", 10s));
    click_control("inspector.cursor.size");
    ASSERT_TRUE(wait_page("window.__editor.model().doc.cursor.scale !== 100", 10s));
    const double cursor_scale = model("m.doc.cursor.scale").get<double>() / 100;

    // Exported with a changed frame rate from the dialog.
    std::this_thread::sleep_for(500ms);
    click_control("export.start");
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"export.go\"]')", 10s));
    ASSERT_TRUE(eval("(() => { document.querySelector('[data-ui-id=\"export.advanced\"]').open = true; const s = document.querySelector('[data-ui-id=\"export.fps\"]');"
                     " s.value = '24'; s.dispatchEvent(new Event('change', {bubbles: true})); return 1; })()"));
    // The rate is this export's own: the film gets it, the project keeps its own.
    ASSERT_TRUE(wait_page("document.querySelector('[data-ui-id=\"export.fps\"]').value === '24'", 10s));
    EXPECT_EQ(model("m.doc.exportOptions.fps"), 30);
    click_control("export.go");
    ASSERT_TRUE(wait_page("window.__editor.store.state.exportJob.value.state === 'done'", 240s))
        << model("window.__editor.store.state.exportJob.value") << model("document.querySelector('.ex-dialog') && document.querySelector('.ex-dialog').innerText");
    const std::string out = model("window.__editor.store.state.exportJob.value.path").get<std::string>();
    ASSERT_TRUE(fs::exists(out)) << out;
    EXPECT_EQ(probe(out, "stream=r_frame_rate"), "24/1\n");
    EXPECT_NEAR(std::stod(probe(out, "format=duration").empty() ? "0" : probe(out, "format=duration")), 9, 0.5);
    // The camera drawn is the automatic one with the person's edited block laid in.
    // The log file is written out once a second: wait for the lines rather than read it once.
    EXPECT_TRUE(box.wait_for_log("own zoom blocks replace the automatic camera inside their spans")) << box.log();
    EXPECT_TRUE(box.wait_for_log("cursor_scale=" + Json(cursor_scale).dump() + " click_pan=None motion_blur=None click_sound=1"))
        << box.log();
    EXPECT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"result.reveal\"]')", 5s));
}

// The agents' side: an MCP client over HTTP reaches the editor page for every forwarded
// tool; a cut through apply_ops is one undo step; save_project writes the project; a
// foreign expectProject is refused.
httplib::Result post_mcp(const Json& msg) {
    httplib::Client c("127.0.0.1", 19827);
    c.set_read_timeout(120, 0);
    return c.Post("/mcp", msg.dump(), "application/json");
}

Json tool(const std::string& name, const Json& args) {
    auto r = post_mcp(Json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}});
    if (!r || r->status != 200) return Json{{"error", "no answer"}};
    auto j = parse_json(r->body);
    if (!j) return Json{{"error", r->body}};
    const auto& res = j->at("result");
    const std::string text = res.at("content").at(0).value("text", "");
    auto data = parse_json(text);
    return Json{{"isError", res.value("isError", false)}, {"text", text}, {"data", data ? *data : Json()}};
}

// The agent's video job's status once it has ended (or after four minutes).
Json job_when_ended() {
    Json status;
    for (int i = 0; i < 1200; ++i) {
        status = tool("get_video_status", Json::object());
        if (status["data"].is_object() && status["data"].value("running", true) == false) break;
        std::this_thread::sleep_for(200ms);
    }
    return status;
}

// A drag on the ruler scrubs the scrub proxy: while the pointer moves (in many steps, with
// no pause) the proxy seeks after it and shows each frame it lands on, the full picture
// stays where it was; when the drag ends the full picture shows the exact frame there.
TEST_F(EditorProgram, ARulerDragScrubsTheScrubProxyAndReturnsToTheFullPicture) {
    const auto video = make_recording("scrub");
    start_with();
    open_recording(video);
    ASSERT_TRUE(wait_page("!!window.__editor.store.state.media.value.scrubPath", 120s)) << box.log();
    // The scrub proxy loads once the pointer is on the timeline.
    const auto from = at(2, ".tl-ruler");
    const auto to = at(9, ".tl-ruler");
    move_to(from.first, from.second);
    ASSERT_TRUE(wait_page("(() => { const v = document.querySelector('video.ed-scrub'); return !!v && v.readyState >= 1; })()", 60s))
        << box.log();
    // Every seek that lands, with what the page showed then.
    ASSERT_TRUE(eval("(() => { window.__landed = []; const st = window.__editor.store.state; "
                     "for (const [el, name] of [[document.getElementById('preview'), 'full'], [document.querySelector('video.ed-scrub'), 'scrub']]) "
                     "el.addEventListener('seeked', () => window.__landed.push({name, t: el.currentTime, shown: el.style.visibility === 'visible', "
                     "scrubbing: st.scrubbing.value})); return 1; })()"));
    const std::string pictures =
        "(() => { const v = document.getElementById('preview'), sv = document.querySelector('video.ed-scrub'), "
        "st = window.__editor.store.state; return {scrubbing: st.scrubbing.value, playhead: st.playhead.value, full: v.currentTime, "
        "scrub: sv.currentTime, fullShown: getComputedStyle(v).visibility === 'visible', scrubShown: getComputedStyle(sv).visibility === 'visible', "
        "stillShown: getComputedStyle(document.querySelector('canvas.ed-still')).visibility === 'visible'}; })()";
    xdotool({"mousedown", "1"});
    constexpr int kSteps = 16;
    for (int i = 1; i <= kSteps; ++i) move_to(from.first + (to.first - from.first) * i / kSteps, from.second);
    // Read before the button is let go: what landed while the pointer was moving.
    const auto during = eval("window.__landed.filter((e) => e.scrubbing)");
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(during) << during.error().message;
    std::set<double> shown_at;
    for (const auto& e : *during) {
        EXPECT_EQ(e.at("name"), "scrub") << "the full picture seeked during the scrub: " << during->dump();
        if (e.at("name") == "scrub" && e.at("shown").get<bool>()) shown_at.insert(e.at("t").get<double>());
    }
    EXPECT_GE(shown_at.size(), 2u) << "the preview did not follow the drag: " << during->dump();
    EXPECT_TRUE(wait_page("(() => { const p = " + pictures + "; return !p.scrubbing && p.fullShown && !p.scrubShown && !p.stillShown && "
                          "Math.abs(p.full - p.playhead) < 1e-3; })()", 20s))
        << eval(pictures).value_or(Json()).dump();
    EXPECT_NEAR(eval("window.__editor.store.state.playhead.value").value_or(Json(0.0)).get<double>(), 9, 0.4);
}

// The camera zooms the preview's videos by their transform: they keep the box of the
// unzoomed view whatever the zoom, and the view rectangle fills the frame. The full
// picture takes the camera of the frame it holds: once its seek to the playhead has
// landed it is shown with the playhead's camera.
TEST_F(EditorProgram, TheCameraZoomsThePreviewWithoutResizingThePictures) {
    const auto video = make_recording("camera");
    start_with();
    open_recording(video);
    ASSERT_TRUE(wait_page("(() => { const v = document.getElementById('preview'); return !!v && v.readyState >= 1; })()", 60s)) << box.log();
    // One block at 2x in the middle of the frame, nothing else.
    ASSERT_TRUE(eval("window.__editor.store.actions.apply([{op: 'zoom_adopt', segments: []}, "
                     "{op: 'zoom_add', start: 4, end: 8, zoom: 2, x: 0.5, y: 0.5, ease: 0.5}]).changed"));
    const std::string pictures =
        "(() => { const inner = document.querySelector('.ed-frame-inner').getBoundingClientRect(); "
        "return [document.getElementById('preview'), document.querySelector('video.ed-scrub')].filter(Boolean).map((el) => { "
        "const r = el.getBoundingClientRect(); return {box: [el.offsetWidth, el.offsetHeight], zoom: r.width / inner.width, "
        "cx: (r.left + r.width / 2 - inner.left) / inner.width, cy: (r.top + r.height / 2 - inner.top) / inner.height}; }); })()";
    struct Case {
        double t, zoom;
    };
    std::optional<Json> first;
    for (const Case c : {Case{1, 1}, Case{6, 2}, Case{1.5, 1}}) {
        ASSERT_TRUE(eval("window.__editor.store.actions.seek(" + std::to_string(c.t) + "); 1"));
        ASSERT_TRUE(wait_page("(() => { const p = " + pictures + "; return getComputedStyle(document.getElementById('preview')).visibility === 'visible' && "
                              "p.length >= 1 && p.every((x) => Math.abs(x.zoom - " + std::to_string(c.zoom) +
                                  ") < 0.02); })()",
                              10s))
            << c.t << ": " << eval(pictures).value_or(Json()).dump();
        const auto p = eval(pictures);
        ASSERT_TRUE(p);
        for (const auto& pic : *p) {
            EXPECT_NEAR(pic.at("cx").get<double>(), 0.5, 0.01) << c.t << ": " << p->dump();
            EXPECT_NEAR(pic.at("cy").get<double>(), 0.5, 0.01) << c.t << ": " << p->dump();
        }
        if (!first) first = *p;
        for (size_t i = 0; i < p->size() && i < first->size(); ++i) EXPECT_EQ((*p)[i].at("box"), (*first)[i].at("box")) << c.t << ": " << p->dump();
    }
}

// The empty editor lists the recent projects; a click reopens one.
TEST_F(EditorProgram, TheEmptyEditorListsRecentProjectsAndReopensThem) {
    const auto video = make_recording("recent");
    start_with();
    open_recording(video);
    ASSERT_TRUE(eval("window.__editor.store.actions.apply([{op: 'del_range', start: 4, end: 5}]); window.__editor.run('save'); 1"));
    ASSERT_TRUE(wait_page("window.__editor.model().projectPath !== null && !window.__editor.model().dirty", 20s));
    ASSERT_TRUE(eval("window.__editor.store.actions.setModel(null); window.__editor.store.state.phase.value = 'empty'; 1"));
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"empty.recent.recent.velkaro\"]')", 20s))
        << eval("document.querySelector('.ed-empty') && document.querySelector('.ed-empty').textContent").value_or(Json()).dump();
    click_control("empty.recent.recent.velkaro");
    EXPECT_TRUE(wait_page("window.__editor.store.state.phase.value === 'ready' && !!window.__editor.model() && "
                          "String(window.__editor.model().projectPath).endsWith('recent.velkaro') && "
                          "Math.abs(window.__editor.model().map().outputDuration - 11) < 0.2", 30s))
        << box.log();
}

TEST_F(EditorProgram, AnMcpClientEditsTheOpenRecordingThroughTheEditorPage) {
    ASSERT_TRUE(test::mcp_port_free());
    const auto video = make_recording("demo");
    start_with({{"mcpServer", true}});
    open_recording(video);

    auto timeline = tool("get_timeline", Json::object());
    ASSERT_FALSE(timeline["isError"].get<bool>()) << timeline["text"];
    ASSERT_TRUE(timeline["data"].is_object() && timeline["data"].contains("keptSec")) << timeline.dump();
    const std::string token = timeline["data"]["projectToken"];
    EXPECT_NEAR(timeline["data"]["keptSec"].get<double>(), 12, 0.1);
    auto kept_now = [&]() {
        auto t = tool("get_timeline", Json::object());
        EXPECT_TRUE(t["data"].is_object() && t["data"]["keptSec"].is_number()) << t.dump();
        return t["data"].is_object() && t["data"]["keptSec"].is_number() ? t["data"]["keptSec"].get<double>() : -1.0;
    };

    auto cut = tool("apply_ops", {{"expectProject", token}, {"ops", {{{"op", "del_range"}, {"start", 2}, {"end", 5}}}}});
    ASSERT_FALSE(cut["isError"].get<bool>()) << cut["text"];
    EXPECT_NEAR(kept_now(), 9, 0.01);
    EXPECT_FALSE(tool("undo", {{"expectProject", token}})["isError"].get<bool>());
    EXPECT_NEAR(kept_now(), 12, 0.01);
    EXPECT_FALSE(tool("redo", {{"expectProject", token}})["isError"].get<bool>());
    EXPECT_NEAR(kept_now(), 9, 0.01);

    auto foreign = tool("apply_ops", {{"expectProject", "p-not-this-one"}, {"ops", {{{"op", "del_range"}, {"start", 6}, {"end", 7}}}}});
    EXPECT_TRUE(foreign["isError"].get<bool>());
    EXPECT_NE(foreign["text"].get<std::string>().find("expectProject"), std::string::npos) << foreign["text"];
    EXPECT_NEAR(kept_now(), 9, 0.01);

    auto saved = tool("save_project", {{"expectProject", token}});
    ASSERT_FALSE(saved["isError"].get<bool>()) << saved["text"];
    const std::string path = saved["data"]["path"];
    auto doc = parse_json(test::slurp(path));
    ASSERT_TRUE(doc.has_value()) << path;
    EXPECT_EQ(doc->at("kept").size(), 2u);
    const std::string token2 = saved["data"]["projectToken"];

    // Every forwarded tool gets the page's own answer, never "not available".
    const std::vector<std::pair<std::string, Json>> forwarded = {
        {"get_project_info", Json::object()},
        {"get_transcript", Json::object()},
        {"export", {{"action", "status"}}},
        {"list_ui_targets", Json::object()},
        {"find_text", {{"text", "Export"}}},
        {"scroll_to_target", {{"id", "topbar.export"}}},
        {"get_video_status", Json::object()},
        {"review_cut", Json::object()},
        {"get_persona", Json::object()},
        {"cut_silence", {{"expectProject", token2}, {"detectOnly", true}}},
        {"check_film", {{"when", "before_export"}}},
        {"dub_subtitles", {{"action", "status"}}},
    };
    for (const auto& [name, args] : forwarded) {
        auto r = tool(name, args);
        const std::string text = r["text"];
        EXPECT_EQ(text.find("not available"), std::string::npos) << name << ": " << text;
        EXPECT_EQ(text.find("did not respond"), std::string::npos) << name << ": " << text;
    }
    auto info = tool("get_project_info", Json::object());
    EXPECT_EQ(info["data"]["projectPath"], path);
    EXPECT_EQ(info["data"]["unsavedWork"], false);
    // The preview photographed at 1 s: the page seeks it (prepare_preview) and says where
    // it is; the read puts the playhead back where it was.
    const double playhead = tool("get_timeline", Json::object())["data"]["playhead"].get<double>();
    auto shot = post_mcp(Json{{"jsonrpc", "2.0"}, {"id", 8}, {"method", "tools/call"},
                              {"params", {{"name", "get_preview_frame"}, {"arguments", {{"t", 1.0}, {"maxWidth", 320}}}}}});
    ASSERT_TRUE(shot && shot->status == 200);
    auto frame = parse_json(shot->body);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->at("result").at("content").at(0).at("type"), "image") << shot->body.substr(0, 400);
    EXPECT_NE(frame->at("result").at("content").at(1).at("text").get<std::string>().find("at source t=1.00s"), std::string::npos)
        << shot->body.substr(0, 400);
    EXPECT_NEAR(kept_now() >= 0 ? tool("get_timeline", Json::object())["data"]["playhead"].get<double>() : -1, playhead, 0.01);

    // A cancel answers once the export has stopped: the next start is never refused as
    // one already running.
    auto started = tool("export", {{"action", "start"}, {"expectProject", token2}});
    ASSERT_FALSE(started["isError"].get<bool>()) << started["text"];
    auto cancelled = tool("export", {{"action", "cancel"}});
    ASSERT_FALSE(cancelled["isError"].get<bool>()) << cancelled["text"];
    EXPECT_NE(cancelled["data"]["state"], "running") << cancelled["text"];
    auto again = tool("export", {{"action", "start"}, {"expectProject", token2}});
    EXPECT_FALSE(again["isError"].get<bool>()) << again["text"] << " after " << cancelled["text"];
    auto status = [&] { return tool("export", {{"action", "status"}}); };
    for (int i = 0; i < 600 && status()["data"]["running"] == true; ++i) std::this_thread::sleep_for(200ms);
    EXPECT_EQ(status()["data"]["state"], "done") << status()["text"];
}

// An agent asks for a short video of a long recording: create_video with a duration
// keeps only the moments picked for about that length (where the person worked), and the
// film it exports is that long, not the whole recording.
TEST_F(EditorProgram, AnAgentsVideoWithADurationIsAReelOfAboutThatLength) {
    ASSERT_TRUE(test::mcp_port_free());
    const std::vector<std::pair<int, int>> busy = {{10, 18}, {42, 48}, {75, 82}};
    const auto video = make_session("session", 90, busy);
    start_with({{"mcpServer", true}});
    open_recording(video);

    // A duration that is no length is refused, and no job starts.
    auto refused = tool("create_video", {{"duration", -5}, {"narration", false}});
    EXPECT_TRUE(refused["isError"].get<bool>()) << refused["text"];
    EXPECT_NE(refused["text"].get<std::string>().find("duration"), std::string::npos) << refused["text"];
    EXPECT_EQ(tool("get_video_status", Json::object())["data"].value("stage", ""), "idle");

    auto started = tool("create_video", {{"duration", 12}, {"narration", false}});
    ASSERT_FALSE(started["isError"].get<bool>()) << started["text"];
    Json status = job_when_ended();
    ASSERT_EQ(status["data"].value("stage", ""), "done") << status["text"] << box.log();
    const std::string film = status["data"]["path"];
    const double film_sec = std::stod(probe(film, "format=duration"));
    // About the length asked: the reel takes whole moments, so its last one may run over.
    EXPECT_GT(film_sec, 6) << status["text"];
    EXPECT_LT(film_sec, 24) << "a 12 s video asked for; the recording is 90 s";
    // What was kept is where the person worked, and the film is the cut.
    auto timeline = tool("get_timeline", Json::object());
    ASSERT_TRUE(timeline["data"].is_object()) << timeline["text"];
    for (const auto& seg : timeline["data"]["segments"]) {
        const double mid = (seg["start"].get<double>() + seg["end"].get<double>()) / 2;
        EXPECT_TRUE(std::any_of(busy.begin(), busy.end(), [&](const auto& b) { return mid > b.first - 2 && mid < b.second + 2; })) << seg;
    }
    EXPECT_NEAR(film_sec, timeline["data"]["keptSec"].get<double>(), 0.5) << timeline["text"];
}

// An agent that knows where the action is asks for that stretch only, as a vertical
// 720p film: the film holds nothing from outside the stretch and has that shape and size.
TEST_F(EditorProgram, AnAgentsVideoOfARangeIsThatStretchInTheFormatAsked) {
    ASSERT_TRUE(test::mcp_port_free());
    const auto video = make_session("stretch", 40, {{5, 12}, {22, 30}});
    start_with({{"mcpServer", true}});
    open_recording(video);

    // A stretch that is no stretch, and a format that is none, are refused; no job starts.
    for (const Json& bad : {Json{{"range", {30, 20}}}, Json{{"range", {50, 60}}}, Json{{"format", "cinema"}}}) {
        Json args = bad;
        args["narration"] = false;
        auto refused = tool("create_video", args);
        EXPECT_TRUE(refused["isError"].get<bool>()) << bad << refused["text"];
    }
    EXPECT_EQ(tool("get_video_status", Json::object())["data"].value("stage", ""), "idle");

    auto started = tool("create_video", {{"range", {20, 32}}, {"format", "vertical"}, {"resolution", "720p"}, {"layout", "fill"}, {"narration", false}});
    ASSERT_FALSE(started["isError"].get<bool>()) << started["text"];
    Json status = job_when_ended();
    ASSERT_EQ(status["data"].value("stage", ""), "done") << status["text"] << box.log();
    const std::string film = status["data"]["path"];
    const double film_sec = std::stod(probe(film, "format=duration"));
    EXPECT_GT(film_sec, 4) << status["text"];
    EXPECT_LT(film_sec, 12.6) << "a 12 s stretch asked for; the recording is 40 s";
    EXPECT_EQ(probe(film, "stream=width,height"), "720\n1280\n");
    auto timeline = tool("get_timeline", Json::object());
    ASSERT_TRUE(timeline["data"].is_object()) << timeline["text"];
    for (const auto& seg : timeline["data"]["segments"]) {
        EXPECT_GE(seg["start"].get<double>(), 20 - 0.01) << seg;
        EXPECT_LE(seg["end"].get<double>(), 32 + 0.01) << seg;
    }
}

}  // namespace

namespace {

class EditorLooks : public EditorProgram {};

// The editor in both languages: no text without its translation, the Chinese labels
// Chinese; screenshots of the main view and the export dialog for review.
TEST_F(EditorLooks, TheEditorRendersInEnglishAndChineseWithNoMissingString) {
    const auto video = make_recording("look");
    start_with();
    open_recording(video);
    // The page fills its window: the X window as mapped, the page's viewport and the
    // editor's own box are the same size.
    auto win = wait_window("look.mp4 — Velkaro Editor");
    ASSERT_TRUE(win) << "no editor window";
    const std::string fills = "(() => { const r = document.querySelector('.ed-root').getBoundingClientRect(); return [window.innerWidth, window.innerHeight, Math.round(r.width), Math.round(r.height)]; })()";
    const std::string want = Json::array({win->width, win->height, win->width, win->height}).dump();
    EXPECT_TRUE(wait_page("JSON.stringify(" + fills + ") === " + Json(want).dump(), 20s))
        << "window " << win->width << "x" << win->height << " at " << win->x << "," << win->y << "; page " << eval(fills).value_or(Json()).dump()
        << " at " << eval("[window.screenX, window.screenY, window.outerWidth, window.outerHeight, document.documentElement.clientWidth]").value_or(Json()).dump();
    // Something selected on each track, so the inspector shows its forms too.
    ASSERT_TRUE(eval("window.__editor.store.actions.apply([{op: 'del_range', start: 4, end: 5}, {op: 'zoom_add', start: 6, end: 8, zoom: 2.5}, "
                     "{op: 'add_text', t: 1, dur: 2, en: 'A caption'}, {op: 'add_box', start: 1, end: 3, x: 0.3, y: 0.3, w: 0.2, h: 0.2}]); 1"));
    // Every tile of the video track gets its picture, so the screenshots show the strip whole;
    // from then on the strip stays whole, also when the proxy, built meanwhile, becomes the
    // file the preview plays (the same pictures: the tiles already grabbed stay).
    EXPECT_TRUE(wait_page("document.querySelector('.tl-thumbs')?.dataset.filled === '1'", 30s));
    ASSERT_TRUE(eval("(() => { const c = document.querySelector('.tl-thumbs'); window.__stripEmptied = 0; window.__stripFrom = "
                     "window.__editor.store.state.media.value.previewPath; new MutationObserver(() => { if (c.dataset.filled !== '1') "
                     "window.__stripEmptied += 1; }).observe(c, {attributes: true, attributeFilter: ['data-filled']}); return 1; })()"));
    for (const std::string lang : {"en", "zh-CN"}) {
        set_language(lang);
        ASSERT_TRUE(wait_page("document.documentElement.lang === " + Json(lang.starts_with("zh") ? "zh-CN" : "en").dump(), 10s));
        for (const std::string view : {"project", "zoom", "clip", "caption", "annotation", "export", "keys"}) {
            const std::string select =
                view == "zoom" ? "a.select({kind: 'zoom', id: window.__editor.model().doc.camera.segments[0].id}); a.showDialog(null);"
                : view == "caption" ? "a.select({kind: 'caption', id: window.__editor.model().doc.subtitles[0].id}); a.seek(1.5); a.showDialog(null);"
                : view == "annotation" ? "a.select({kind: 'annotation', id: window.__editor.model().doc.stickers[0].id}); a.seek(1.5); a.showDialog(null);"
                : view == "clip" ? "a.select({kind: 'clip', start: 0, end: 4}); a.showDialog(null);"
                : view == "export" ? "a.select(null); a.showDialog('export');"
                : view == "keys" ? "a.showDialog('keys');"
                : "a.select(null); a.showDialog(null);";
            ASSERT_TRUE(eval("(() => { const a = window.__editor.store.actions; " + select + " return 1; })()"));
            std::this_thread::sleep_for(600ms);
            auto missing = eval("window.__editor.missing()");
            ASSERT_TRUE(missing);
            EXPECT_EQ(*missing, Json::array()) << lang << " " << view;
            if (lang != "en") {
                auto english = eval(
                    "[...document.querySelectorAll('.ed-root h3, .ed-root .field-label, .ed-root button, .dialog h2, .dialog .field-label, .dialog button, .dialog td, .tl-head')]"
                    ".map((n) => (n.textContent || '').trim()).filter((s) => /[A-Za-z]{4,}/.test(s) && !/[\\u4e00-\\u9fff]/.test(s) "
                    "&& !/^(Velkaro|MP4|GPU|Space|Delete|Ctrl|Shift|\\?|J \\/|S, Ctrl|look)/.test(s))");
                ASSERT_TRUE(english);
                EXPECT_EQ(*english, Json::array()) << view;
            }
            EXPECT_TRUE(screenshot("zoom-export", shots() / ("editor-" + view + "-" + lang.substr(0, 2) + ".png")));
        }
    }
    // The preview shows a picture (the proxy once it is built): no media error.
    ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.proxy.state !== 'building'", 60s));
    EXPECT_EQ(eval("window.__stripEmptied").value_or(Json()), 0)
        << "emptied while the preview's file went from " << eval("window.__stripFrom").value_or(Json()) << " to "
        << eval("window.__editor.store.state.media.value.previewPath").value_or(Json());
    EXPECT_TRUE(wait_page("(() => { const v = document.getElementById('preview'); return !!v && !v.error && v.readyState >= 2; })()", 20s))
        << eval("(() => { const v = document.getElementById('preview'); return [v && v.src, v && v.error && v.error.code, v && v.readyState, "
                "JSON.stringify(window.__editor.store.state.media.value.proxy)]; })()").value_or(Json());
    // The dark theme's headings are light: readable on the dark surface.
    auto heading = eval("getComputedStyle(document.querySelector('.ed-name')).color");
    ASSERT_TRUE(heading && heading->is_string());
    EXPECT_NE(heading->get<std::string>(), "rgb(28, 28, 33)") << *heading;
}

// A recording opened in the editor leaves one smooth-playback copy beside it and, in the
// cache, only the sound pieces the preview plays (no copy of the copy, of the recording or
// for scrubbing); the banner of a failed copy says in each language what it means and what
// works, and "Build smooth preview" then makes the copy, which the preview plays.
TEST_F(EditorLooks, OnePreviewCopyAndABannerThatSaysWhatItMeans) {
    const auto video = make_recording("banner");
    start_with();
    open_recording(video);
    const std::string proxy = (box.root / "banner.proxy.mp4").string();
    ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.previewPath === " + Json(proxy).dump(), 90s))
        << eval("JSON.stringify(window.__editor.store.state.media.value.proxy)").value_or(Json()) << box.log();
    ASSERT_TRUE(wait_page("(() => { const m = window.__editor.store.state.media.value; return !!m.tracks && m.tracks.for === m.previewPath "
                          "&& m.scrubPath === m.previewPath; })()", 60s))
        << eval("JSON.stringify(window.__editor.store.state.media.value.tracks)").value_or(Json());
    std::this_thread::sleep_for(3s);  // anything started late would show by now
    ASSERT_TRUE(fs::is_directory(box.root / "cache" / "Velkaro" / "speed-cache"));
    auto copies = [&](const fs::path& dir) {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file() && it->path().extension() != ".flac" && it->path().filename() != "pieces.csv") names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(copies(box.root / "cache" / "Velkaro" / "speed-cache"), std::vector<std::string>{}) << "the cache holds only the sound pieces";
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(box.root))
        if (e.path().filename().string().starts_with("banner")) beside.push_back(e.path().filename().string());
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"banner.mp4", "banner.proxy.json", "banner.proxy.mp4", "banner_mouse.json"}));

    const auto failed = [](const std::string& error) {
        return "(() => { const a = window.__editor.store.actions; a.setMedia({previewPath: window.__editor.store.state.media.value.video, "
               "proxy: {state: 'failed', pct: 0, error: " + Json(error).dump() + ", tries: 2}}); return 1; })()";
    };
    const std::string encode = "proxy encode failed: Error while opening encoder", picture = "proxy failed picture check: similarity 0.57 at 22.8s";
    const std::string banner = "document.querySelector('[data-ui-id=\"proxy.failed\"]')?.textContent || ''";
    // Another try is offered where one can end otherwise (an encode that failed), not for a
    // copy whose picture was not the recording's: the same encoder makes the same copy.
    struct Case {
        std::string lang, error, says, plays, tries, button;
        bool offered;
    } table[] = {
        {"en", encode, "FFmpeg could not encode the copy", "The editor plays the recording itself; playback may stutter on seeks", "Tried 2 times",
         "Build smooth preview", true},
        {"zh-CN", encode, "FFmpeg 无法编码预览副本", "编辑器直接播放原录像，跳转时播放可能会卡顿", "已尝试 2 次", "生成流畅预览", true},
        {"en", picture, "the copy did not show the same picture as the recording", "The editor plays the recording itself; playback may stutter on seeks",
         "Tried 2 times", "Build smooth preview", false},
        {"zh-CN", picture, "预览副本的画面与原录像不一致", "编辑器直接播放原录像，跳转时播放可能会卡顿", "已尝试 2 次", "生成流畅预览", false},
    };
    for (const auto& c : table) {
        set_language(c.lang);
        ASSERT_TRUE(wait_page("document.documentElement.lang === " + Json(c.lang).dump(), 10s));
        ASSERT_TRUE(eval(failed(c.error)));
        ASSERT_TRUE(wait_page("(" + banner + ").length > 0", 10s));
        const std::string text = eval(banner).value_or(Json("")).get<std::string>();
        for (const auto& part : {c.says, c.plays}) EXPECT_NE(text.find(part), std::string::npos) << c.lang << ": " << text;
        const auto shown = [&](const std::string& id) {
            return eval("(document.querySelector('[data-ui-id=\"" + id + "\"]')?.textContent || '')").value_or(Json("")).get<std::string>();
        };
        EXPECT_EQ(shown("proxy.tries"), c.offered ? c.tries + (c.lang == "en" ? "." : "。") : "") << c.lang << ": " << text;
        EXPECT_EQ(shown("proxy.build"), c.offered ? c.button : "") << c.lang << ": " << text;
        EXPECT_EQ(text.find(c.error.substr(0, 12)), std::string::npos) << "the back end's words are not shown: " << text;
        auto missing = eval("window.__editor.missing()");
        ASSERT_TRUE(missing);
        EXPECT_EQ(*missing, Json::array()) << c.lang;
        EXPECT_TRUE(screenshot("zoom-export", shots() / ("editor-proxy-banner-" + c.lang.substr(0, 2) + (c.offered ? "" : "-final") + ".png")));
    }
    ASSERT_TRUE(eval(failed(encode)));
    ASSERT_TRUE(wait_page("(" + banner + ").length > 0", 10s));
    // The button makes the copy: the banner goes and the preview plays it.
    click_control("proxy.build");
    EXPECT_TRUE(wait_page("window.__editor.store.state.media.value.proxy.state === 'ready' && window.__editor.store.state.media.value.previewPath === " +
                              Json(proxy).dump() + " && !document.querySelector('[data-ui-id=\"proxy.failed\"]')",
                          90s))
        << eval("JSON.stringify(window.__editor.store.state.media.value.proxy)").value_or(Json());
    // Put away, the banner stays away.
    ASSERT_TRUE(eval(failed(picture)));
    ASSERT_TRUE(wait_page("(" + banner + ").length > 0", 10s));
    click_control("proxy.dismiss");
    EXPECT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"proxy.failed\"]')", 10s));
}

// A one-hour recording: how long the editor takes to open it (the proxy and the camera
// plan aside) and how long each timeline frame takes while it scrolls, zooms and scrubs,
// timed by the page itself, and how smoothly it plays across a zoom segment against the
// same span with no zoom. Only with VELKARO_BENCH=1 (bench/editor runs it).
TEST_F(EditorLooks, AOneHourRecordingOpensQuicklyAndTheTimelineKeepsUp) {
    if (!std::getenv("VELKARO_BENCH")) GTEST_SKIP() << "a benchmark: bench/editor runs it";
    const auto video = box.root / "hour.mp4";
    platform::Command make("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=5:duration=3600", "-f", "lavfi",
                                      "-i", "sine=frequency=440:duration=3600", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset",
                                      "ultrafast", "-c:a", "aac", "-b:a", "32k", "-shortest", video.string()});
    platform::WaitOptions w;
    w.timeout = 280s;
    auto made = platform::run_to_completion(make, w);
    ASSERT_TRUE(made && made->status.code == 0);
    Json log = Json::array();
    for (int ms = 0; ms <= 3600000; ms += 100) {
        log.push_back({{"t", ms}, {"x", 100 + (ms / 37) % 440}, {"y", 60 + (ms / 53) % 240}, {"type", ms % 20000 == 0 ? "mousedown" : "move"}});
    }
    std::ofstream(box.root / "hour_mouse.json") << log.dump();
    start_with();
    ASSERT_TRUE(hand_to_editor(video));
    ASSERT_TRUE(wait_page("!!window.__editor && window.__editorOpenMs > 0", 60s));
    const double open_ms = eval("window.__editorOpenMs")->get<double>();
    ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.plan.state !== 'loading'", 240s));
    // The scrub proxy is built in the background after the editor opens.
    EXPECT_TRUE(wait_page("!!window.__editor.store.state.media.value.scrubPath", 240s)) << "no scrub proxy";
    ASSERT_TRUE(eval("window.__bench = null; window.__editor.bench({steps: 60}).then((r) => { window.__bench = r; }); 1"));
    ASSERT_TRUE(wait_page("!!window.__bench", 120s));
    auto bench = eval("window.__bench");
    ASSERT_TRUE(bench);
    std::printf("editor bench: open %.0f ms; %s\n", open_ms, bench->dump().c_str());
    EXPECT_LT(open_ms, 5000);
    for (const char* kind : {"scroll", "zoom", "scrub"}) EXPECT_LT(bench->at(kind).at("maxMs").get<double>(), 50) << kind;

    // Playback across one of the recording's zoom segments against the same span with the
    // camera held still.
    ASSERT_TRUE(eval("window.__play = null; window.__editor.playbackBench({rounds: 2, fps: 5}).then((r) => { window.__play = r; }, (e) => { window.__play = {error: String(e)}; }); 1"));
    ASSERT_TRUE(wait_page("!!window.__play", 120s));
    auto play = eval("window.__play");
    ASSERT_TRUE(play && !play->contains("error")) << (play ? play->dump() : play.error().message);
    std::printf("editor bench: playback %s\n", play->dump().c_str());
    std::printf("editor bench: playback through a zoom %.1f video frames/s, %.1f page frames/s; without %.1f, %.1f; zoom/still video %.2f, page %.2f\n",
                play->at("zoom").at("videoFps").get<double>(), play->at("zoom").at("pageFps").get<double>(), play->at("plain").at("videoFps").get<double>(),
                play->at("plain").at("pageFps").get<double>(), play->at("videoRatio").get<double>(), play->at("pageRatio").get<double>());
}

}  // namespace
