// The person's work in the editor of the real program under a private X server with
// openbox: a close with unsaved work asks and "Don't save" leaves the project as it was,
// work killed before a save is offered at the next start, the timeline, inspector and
// preview answer the pointer, the export dialog's choices change only the film, and the
// way from the library to the export.

#include "film_editor.h"

namespace {

// Nothing is lost and nothing is written unasked: the window's close with unsaved work
// asks (cancel keeps it, don't save closes it); the unsaved work is kept in a recovery file
// beside the project while the project file stays byte for byte as it was saved, also after
// "Don't save"; opening another recording over unsaved work asks too; Save in the question
// saves and the recovery file goes.
TEST_F(FilmEditor, UnsavedWorkIsAskedAboutAndTheProjectChangesOnlyWhenSaved) {
    const auto video = make_recording("keep", 10);
    const auto other = make_recording("other", 6);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    // Before the first save the recording's recovery file keeps the work.
    ASSERT_TRUE(apply(Json::array({{{"op", "del_range"}, {"start", 2}, {"end", 3}}})));
    const auto recovery = box.root / "keep_recovery.velkaro";
    ASSERT_TRUE(wait_page("window.__editor.store.state.autosavedPath.value !== ''", 20s));
    ASSERT_TRUE(fs::exists(recovery));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+s"));
    const auto project = box.root / "keep.velkaro";
    ASSERT_TRUE(wait_page("window.__editor.model().projectPath === " + Json(project.string()).dump() + " && !window.__editor.model().dirty", 20s));
    ASSERT_TRUE(wait_page("window.__editor.store.state.autosavedPath.value === ''", 10s));
    EXPECT_FALSE(fs::exists(recovery)) << "the recovery file outlived the save";
    const std::string saved_bytes = test::slurp(project);

    // A split: the recovery file beside the project has it, the project does not.
    ASSERT_TRUE(apply(Json::array({{{"op", "set_speed"}, {"start", 5}, {"end", 6}, {"speed", 2}}})));
    ASSERT_TRUE(wait_page("window.__editor.store.state.autosavedPath.value === " + Json(recovery.string()).dump(), 10s));
    auto kept = parse_json(test::slurp(recovery));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->at("speedRanges").size(), 1u);
    std::this_thread::sleep_for(5s);  // longer than any save delay
    EXPECT_EQ(test::slurp(project), saved_bytes) << "the project was written unasked";
    EXPECT_TRUE(eval("window.__editor.model().dirty").value_or(Json(false)) == true);
    EXPECT_TRUE(wait_page("/recovery file/.test(document.querySelector('.ed-dirty').title)", 5s))
        << eval("document.querySelector('.ed-dirty').title").value_or(Json());

    close_editor_window();
    ASSERT_TRUE(asked()) << "closed without asking";
    shot("unsaved-asked");
    ASSERT_NO_FATAL_FAILURE(press("close.cancel"));
    ASSERT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"close.cancel\"]')", 5s));
    EXPECT_FALSE(editor_xid().empty());
    close_editor_window();
    ASSERT_TRUE(asked()) << "the second close did not ask";
    ASSERT_NO_FATAL_FAILURE(press("close.discard"));
    ASSERT_TRUE(editor_gone()) << "don't save did not close the window";
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(test::slurp(project), saved_bytes) << "don't save saved";
    EXPECT_FALSE(fs::exists(recovery)) << "the work let go is still kept";

    // Opened again: the project as it was saved, nothing offered.
    ASSERT_TRUE(call("settings", "open_project_file", Json{{"path", project.string()}}));
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());
    EXPECT_EQ(model("m.doc.speedRanges.length"), 0);
    EXPECT_EQ(model("JSON.stringify(m.doc.kept)"), "[[0,2],[3,10]]");
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(eval("!!document.querySelector('[data-ui-id=\"recovery.restore\"]')").value_or(Json(true)) == true) << "offered work that was let go";

    // Another recording opened over unsaved work: asked; cancel stays, don't save opens it
    // in the same window.
    ASSERT_TRUE(apply(Json::array({{{"op", "add_chapter"}, {"t", 1}, {"label", "Intro"}}})));
    ASSERT_TRUE(hand_to_editor(other));
    ASSERT_TRUE(asked()) << "the open editor was replaced without asking";
    ASSERT_NO_FATAL_FAILURE(press("close.cancel"));
    ASSERT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"close.cancel\"]')", 5s));
    EXPECT_EQ(model("m.doc.sourcePath").get<std::string>(), video.string());
    // Save in the question: the chapter is in the project, then the other recording opens.
    ASSERT_TRUE(hand_to_editor(other));
    ASSERT_TRUE(asked());
    ASSERT_NO_FATAL_FAILURE(press("close.save"));
    ASSERT_TRUE(wait_page("window.__editor.model() && window.__editor.model().doc.sourcePath === " + Json(other.string()).dump(), 30s));
    auto saved = parse_json(test::slurp(project));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->at("chapters").size(), 1u);
    EXPECT_FALSE(fs::exists(recovery));
}

// A program killed (SIGKILL) 1.2 s after a caption was added keeps it: the next start
// opens the editor with the recovery offered, and taking it up brings the caption back,
// unsaved, on the project; the project file is untouched until the person saves. Opening
// the project by hand offers the same recovery file.
TEST_F(FilmEditor, AKillAfterAnEditIsOfferedAndRestoredAtTheNextStart) {
    const auto video = make_recording("crash", 10);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_TRUE(apply(Json::array({{{"op", "del_range"}, {"start", 2}, {"end", 3}}})));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+s"));
    const auto project = box.root / "crash.velkaro";
    ASSERT_TRUE(wait_page("window.__editor.model().projectPath === " + Json(project.string()).dump() + " && !window.__editor.model().dirty", 20s));
    const std::string saved_bytes = test::slurp(project);

    // A caption added with the panel's button, as a person adds one; killed 1.2 s later.
    click_at(lane_at(1, ".tl-ruler"));
    ASSERT_NO_FATAL_FAILURE(press("captions.add"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.subtitles.length === 1", 10s));
    const std::string cue = model("m.doc.subtitles[0].id").get<std::string>();
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(program.kill_group().has_value());
    EXPECT_EQ(test::slurp(project), saved_bytes);

    // The next start: the editor comes back with the work offered.
    start_program();
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"recovery.restore\"]')", 20s)) << "the unsaved caption was not offered\n" << box.log();
    EXPECT_EQ(model("m.doc.subtitles.length"), 0) << "the project opens as it was saved";
    shot("crash-offered-en");
    set_language("zh-CN");
    shot("crash-offered-zh");
    set_language("en");
    ASSERT_NO_FATAL_FAILURE(press("recovery.restore"));
    ASSERT_TRUE(wait_page("(() => { const m = window.__editor.model(); return m.dirty && m.doc.subtitles.length === 1 && m.doc.subtitles[0].id === " +
                          Json(cue).dump() + " && m.projectPath === " + Json(project.string()).dump() + "; })()", 10s))
        << model("m.doc.subtitles").dump();
    EXPECT_EQ(model("JSON.stringify(m.doc.kept)"), "[[0,2],[3,10]]");
    EXPECT_EQ(test::slurp(project), saved_bytes);

    // Killed again before a save: opening the project by hand offers the recovery too.
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(program.kill_group().has_value());
    start_program();
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());
    close_editor_window();
    ASSERT_TRUE(editor_gone()) << "the editor with nothing changed asked before it closed";
    ASSERT_TRUE(call("settings", "open_project_file", Json{{"path", project.string()}}));
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"recovery.restore\"]')", 20s)) << "opening the project offered nothing";
    ASSERT_NO_FATAL_FAILURE(press("recovery.restore"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.subtitles.length === 1", 10s));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+s"));
    ASSERT_TRUE(wait_page("!window.__editor.model().dirty", 20s));
    auto saved = parse_json(test::slurp(project));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->at("subtitles").size(), 1u);
    ASSERT_TRUE(wait_page("window.__editor.store.state.autosavedPath.value === ''", 10s));
    EXPECT_FALSE(fs::exists(box.root / "crash_recovery.velkaro"));
}

// The timeline, the inspector and the preview answer the pointer: the whole film fits at
// first and clicks at the ruler's edges land at its start and end; a 2x stretch carries
// its label; a caption block selects its cue; a box is drawn, moved and resized on the
// preview and nudged with the arrow keys (one undo step); the vertical preset is undone
// with its zoom plan; a reopened editor keeps its size and shows every track.
TEST_F(FilmEditor, TheTimelineInspectorAndPreviewAnswerThePointer) {
    const auto video = make_recording("tools", 20);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    // Fitted: the film's end is the lanes' right edge.
    const std::string end_x = "(() => { const v = window.__editor.store.state.view.value; const r = document.querySelector('.tl-lanes').getBoundingClientRect();"
                              " return Math.abs((v.duration - v.scroll) * v.pxPerSec - r.width); })()";
    EXPECT_LT(eval(end_x).value_or(Json(99.0)).get<double>(), 2.0) << model("window.__editor.store.state.view.value");
    const Rect ruler = screen_rect(".tl-ruler");
    click_at({ruler.x + 2, ruler.y + ruler.h / 2});
    EXPECT_TRUE(wait_page("window.__editor.store.state.playhead.value === 0", 5s)) << playhead();
    click_at({ruler.x + ruler.w / 2, ruler.y + ruler.h / 2});
    ASSERT_TRUE(wait_page("window.__editor.store.state.playhead.value > 5", 5s)) << playhead();
    click_at({ruler.x + 2, ruler.y + ruler.h / 2});
    EXPECT_TRUE(wait_page("window.__editor.store.state.playhead.value === 0", 5s)) << playhead();
    click_at({ruler.x + ruler.w - 2, ruler.y + ruler.h / 2});
    EXPECT_TRUE(wait_page("window.__editor.store.state.playhead.value === window.__editor.model().doc.duration", 5s)) << playhead();

    // End shows the film's last frame, not one from the start.
    ASSERT_NO_FATAL_FAILURE(key("End"));
    EXPECT_TRUE(wait_page("(() => { const v = document.getElementById('preview'); return window.__editor.settled() && v.currentTime > 19.5; })()", 10s))
        << eval("document.getElementById('preview').currentTime").value_or(Json());
    ASSERT_NO_FATAL_FAILURE(key("Home"));

    // A stretch selected by a drag on the video track and set to 2x in the inspector.
    drag_on_screen(lane_at(8, ".tl-video"), lane_at(11, ".tl-video"));
    ASSERT_TRUE(wait_page("(window.__editor.store.state.selection.value || {}).kind === 'range'", 10s));
    ASSERT_TRUE(choose("inspector.speed", "2"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.speedRanges.length === 1", 10s));
    EXPECT_TRUE(wait_page("[...document.querySelectorAll('.tl-speed')].some((e) => e.textContent.trim() === '2×')", 5s));
    ASSERT_NO_FATAL_FAILURE(key("Escape"));

    // A caption's block on its track selects it: the inspector shows its text, wide.
    ASSERT_TRUE(apply(Json::array({{{"op", "add_text"}, {"t", 2}, {"dur", 3}, {"en", "A caption to pick"}}})));
    const std::string cue = model("m.doc.subtitles[0].id").get<std::string>();
    ASSERT_NO_FATAL_FAILURE(press("timeline.caption." + cue));
    ASSERT_TRUE(wait_page("(window.__editor.store.state.selection.value || {}).id === " + Json(cue).dump(), 5s));
    EXPECT_TRUE(wait_page("document.querySelector('[data-ui-id=\"inspector.caption.text\"]').value === 'A caption to pick'", 5s));
    EXPECT_GE(eval("document.querySelector('[data-ui-id=\"inspector.caption.text\"]').getBoundingClientRect().width").value_or(Json(0)).get<double>(), 200);
    ASSERT_NO_FATAL_FAILURE(key("Escape"));
    ASSERT_NO_FATAL_FAILURE(press("inspector.tab.captions"));
    EXPECT_GE(eval("document.querySelector('[data-ui-id=\"captions.text." + cue + "\"]').getBoundingClientRect().width").value_or(Json(0)).get<double>(), 200)
        << "the cue's text field in the captions panel";

    // A box drawn on the preview (no camera: the frame is the recording), moved by its
    // body, resized by a corner, nudged by the arrow keys.
    ASSERT_TRUE(apply(Json::array({{{"op", "camera_set"}, {"mode", "off"}}})));
    ASSERT_TRUE(eval("window.__editor.store.actions.seek(3); 1"));
    ASSERT_NO_FATAL_FAILURE(press("preview.tool.box"));
    drag_on_screen(frame_at(0.3, 0.3), frame_at(0.5, 0.5));
    ASSERT_TRUE(wait_page("(window.__editor.model().doc.stickers || []).length === 1", 10s));
    const std::string box_js = "window.__editor.model().doc.stickers[0]";
    auto near = [&](const char* k, double want) { return std::abs(eval(box_js + "." + k).value_or(Json(-9.0)).get<double>() - want) < 0.015; };
    EXPECT_TRUE(near("x", 0.3) && near("y", 0.3) && near("w", 0.2) && near("h", 0.2)) << model("m.doc.stickers[0]");
    EXPECT_EQ(model("window.__editor.store.state.selection.value.kind"), "annotation");
    drag_on_screen(frame_at(0.4, 0.4), frame_at(0.5, 0.4));
    ASSERT_TRUE(wait_page("Math.abs(" + box_js + ".x - 0.4) < 0.015", 5s)) << model("m.doc.stickers[0]");
    drag_on_screen(centre_of("[data-ui-id=\"preview.handle.se\"]"), frame_at(0.65, 0.55));
    ASSERT_TRUE(wait_page("Math.abs(" + box_js + ".w - 0.25) < 0.015 && Math.abs(" + box_js + ".h - 0.25) < 0.015", 5s)) << model("m.doc.stickers[0]");
    const double x0 = eval(box_js + ".x")->get<double>();
    xdotool({"key", "--repeat", "5", "--delay", "60", "Right"});
    ASSERT_TRUE(wait_page("Math.abs(" + box_js + ".x - " + std::to_string(x0 + 0.01) + ") < 0.002", 5s)) << model("m.doc.stickers[0]");
    ASSERT_NO_FATAL_FAILURE(key("ctrl+z"));
    EXPECT_TRUE(wait_page("Math.abs(" + box_js + ".x - " + std::to_string(x0) + ") < 1e-5", 5s)) << "the nudges are one step: " << model("m.doc.stickers[0]");

    // The aspect set to 9:16 in the export's Advanced part is that export's own: the
    // project keeps its aspect and its zoom plan, with nothing to undo.
    ASSERT_TRUE(apply(Json::array({{{"op", "camera_set"}, {"mode", "auto"}}})));
    ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.plan.state === 'ready'", 60s));
    ASSERT_TRUE(eval("window.__plan0 = JSON.stringify(window.__editor.store.state.media.value.plan.segments); 1"));
    ASSERT_NO_FATAL_FAILURE(press("export.start"));
    ASSERT_TRUE(choose("export.aspect", "9:16"));
    ASSERT_TRUE(wait_page("document.querySelector('[data-ui-id=\"export.aspect\"]').value === '9:16'", 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(model("m.doc.exportOptions.aspect"), "16:9");
    EXPECT_FALSE(model("window.__editor.store.state.media.value.plan.key").get<std::string>().find("9:16") != std::string::npos);
    EXPECT_TRUE(eval("JSON.stringify(window.__editor.store.state.media.value.plan.segments) === window.__plan0").value_or(Json(false)) == true)
        << model("window.__editor.store.state.media.value.plan.segments") << " against " << eval("window.__plan0").value_or(Json());
    ASSERT_NO_FATAL_FAILURE(press("export.close"));

    // Resized by the person, closed, reopened: the same size, every track in view.
    ASSERT_NO_FATAL_FAILURE(key("ctrl+s"));
    ASSERT_TRUE(wait_page("!window.__editor.model().dirty", 20s));
    xdotool({"windowsize", editor_xid(), "1380", "960"});
    ASSERT_TRUE(wait_page("window.innerWidth === 1380 && window.innerHeight === 960", 10s)) << eval("[innerWidth, innerHeight]").value_or(Json());
    close_editor_window();
    ASSERT_TRUE(editor_gone());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    EXPECT_TRUE(wait_page("window.innerWidth === 1380 && window.innerHeight === 960", 10s)) << eval("[innerWidth, innerHeight]").value_or(Json());
    EXPECT_TRUE(wait_page("(() => { const b = document.querySelector('.tl-body'); return b.scrollHeight <= b.clientHeight + 1; })()", 10s))
        << eval("(() => { const b = document.querySelector('.tl-body'); return [b.scrollHeight, b.clientHeight]; })()").value_or(Json());
}

// A picture card placed in the film is moved by dragging its block on the cards track:
// its place in the film follows, a drag is one undo step, and it snaps to the playhead
// like the other blocks.
TEST_F(FilmEditor, ACardIsMovedByDraggingItsBlock) {
    fs::path video, card;
    ASSERT_NO_FATAL_FAILURE(open_a_recording_and_a_card("cardmove", video, card));
    ASSERT_TRUE(apply(Json::array({{{"op", "add_insert"}, {"t", 2}, {"path", card.string()}, {"duration", 3}}})));
    const std::string id = model("m.doc.inserts[0].id").get<std::string>();
    const std::string bar = "[data-ui-id=\"timeline.card." + id + "\"]";
    ASSERT_TRUE(wait_page("!!document.querySelector(" + Json(bar).dump() + ")", 10s));
    const std::string t_js = "window.__editor.model().doc.inserts[0].t";
    const std::string film_js = "window.__editor.model().map().pieces.find((p) => p.kind === 'hold').outStart";

    // Dragged 4 s later by the pointer.
    const double px = model("window.__editor.store.state.view.value.pxPerSec").get<double>();
    auto from = centre_of(bar);
    ASSERT_GE(from.first, 0);
    drag_on_screen(from, {from.first + static_cast<int>(std::lround(4 * px)), from.second});
    ASSERT_TRUE(wait_page("Math.abs(" + t_js + " - 6) < 0.25", 10s)) << model("m.doc.inserts[0]");
    EXPECT_NEAR(eval(film_js)->get<double>(), eval(t_js)->get<double>(), 1e-6) << "the card holds the film where it now stands";
    shot("card-moved");

    // One undo puts it back.
    ASSERT_NO_FATAL_FAILURE(key("ctrl+z"));
    ASSERT_TRUE(wait_page("Math.abs(" + t_js + " - 2) < 1e-6", 5s)) << model("m.doc.inserts[0]");

    // Near the playhead, it lands on it.
    ASSERT_TRUE(eval("window.__editor.store.actions.seek(7.5); 1"));
    ASSERT_TRUE(wait_page("Math.abs(window.__editor.store.state.playhead.value - 7.5) < 1e-6", 5s));
    from = centre_of(bar);
    drag_on_screen(from, {from.first + static_cast<int>(std::lround(5.45 * px)), from.second});
    ASSERT_TRUE(wait_page("Math.abs(" + t_js + " - 7.5) < 1e-6", 10s)) << model("m.doc.inserts[0]") << " px/s " << px;
}

// A voice-over plays on the film's clock from where it starts: when a cut or a slowed
// stretch follows its start, its block on the timeline ends where the film reaches the
// voice's end (past the cut; sooner in a slowed stretch), not its length after its start on
// the recording's clock.
TEST_F(FilmEditor, AVoiceOverBlockEndsWhereTheFilmReachesItsEndAcrossACutOrASlowedStretch) {
    const auto video = make_recording("voiceblock", 12);
    const auto voice = box.root / "voiceblock_vo.wav";
    ASSERT_EQ(box.run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=700:duration=4", voice.string()}, 60s).status.code, 0);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    struct Case {
        const char* label;
        const char* edits;  // besides the voice-over of 4 s at 2 s of the recording
        double end;         // where the block ends, on the recording's clock
    };
    const Case cases[] = {
        // The film plays 2-4 s, then 8-10 s: the voice ends at 10 s of the recording.
        {"a cut of 4-8 s", R"([{"op": "del_range", "start": 4, "end": 8}])", 10},
        // 2-4 s at 1x, then 8-9 s at 0.5x fills the other 2 s of the voice.
        {"a cut and 8-10 s at half speed", R"([{"op": "del_range", "start": 4, "end": 8}, {"op": "set_speed", "start": 8, "end": 10, "speed": 0.5}])", 9},
    };
    const std::string bar = "[data-ui-id=\"timeline.sound.vo1\"]";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Json ops = Json::parse(c.edits);
        ops.push_back({{"op", "add_voice_clip"}, {"id", "vo1"}, {"path", voice.string()}, {"t", 2}, {"dur", 4}});
        ASSERT_TRUE(apply(ops));
        ASSERT_TRUE(wait_page("!!document.querySelector(" + Json(bar).dump() + ")", 10s));
        const Json ends = model("(() => { const v = window.__editor.store.state.view.value; const b = document.querySelector(" + Json(bar).dump() +
                                "); return [parseFloat(b.style.left) / v.pxPerSec + v.scroll, (parseFloat(b.style.left) + parseFloat(b.style.width)) / v.pxPerSec + v.scroll]; })()");
        ASSERT_TRUE(ends.is_array()) << ends;
        EXPECT_NEAR(ends[0].get<double>(), 2, 0.05) << ends;
        EXPECT_NEAR(ends[1].get<double>(), c.end, 0.05) << ends;
        shot(std::string("voice-block-") + (c.end == 10 ? "cut" : "slow"));
        ASSERT_TRUE(eval("(() => { const a = window.__editor.store.actions; while (a.model().canUndo) a.undo(); return true; })()"));
        ASSERT_TRUE(wait_page("window.__editor.model().doc.voiceover.clips.length === 0 && window.__editor.model().map().outputDuration > 11.9", 10s))
            << model("[window.__editor.model().doc.voiceover.clips, window.__editor.model().doc.kept, window.__editor.model().canUndo]");
    }
}

// The marks lane draws the recording's clicks where the video shows them, also when the
// log's first event comes seconds after the video starts; the narration list gives each
// line's time on the film after a cut; a card picked by a click goes with Delete.
TEST_F(FilmEditor, TheMarksStandOnTheVideosClockAndDeleteRemovesAPickedCard) {
    const auto video = make_recording("late", 12);
    // The log begins 3.4 s into the video: the clicks at 4.5, 7.0 and 9.5 s of the video.
    Json log = Json::array();
    for (int ms = 3400; ms <= 12000; ms += 100) log.push_back({{"t", ms}, {"x", 300 + (ms / 10) % 700}, {"y", 200 + (ms / 25) % 300}, {"type", "move"}});
    for (int ms : {4500, 7000, 9500}) log.push_back({{"t", ms}, {"x", 300 + (ms / 10) % 700}, {"y", 200 + (ms / 25) % 300}, {"type", "click"}});
    std::stable_sort(log.begin(), log.end(), [](const Json& a, const Json& b) { return a["t"].get<int>() < b["t"].get<int>(); });
    std::ofstream(box.root / "late_mouse.json") << log.dump();
    const auto card = make_title_card();
    ASSERT_FALSE(card.empty());
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_TRUE(wait_page("document.querySelectorAll('.tl-click').length === 3", 20s)) << model("window.__editor.store.state.media.value.clicks");
    // Each tick where the lane shows 4.5, 7.0 and 9.5 s of the video.
    const Json ticks = model("(() => { const v = window.__editor.store.state.view.value; return [...document.querySelectorAll('.tl-click')]"
                             ".map((e) => Math.round((parseFloat(e.style.left) / v.pxPerSec + v.scroll) * 100) / 100); })()");
    EXPECT_EQ(ticks, Json::parse("[4.5, 7, 9.5]"));
    shot("marks-en");

    // A cut of 2-6 s and a line at 8 s of the recording: on the film it plays at 4 s.
    ASSERT_TRUE(apply(Json::parse(R"([{"op": "del_range", "start": 2, "end": 6},
                                      {"op": "set_narration", "lines": [{"id": "n1", "tStart": 8, "tEnd": 10, "text": "After the cut", "take": null}]}])")));
    ASSERT_NO_FATAL_FAILURE(reveal("director.line.n1.time", [this](const std::string& s) { click_at(centre_of(s)); }));
    EXPECT_TRUE(wait_page("document.querySelector('[data-ui-id=\"director.line.n1.time\"]').textContent === '00:04'", 5s))
        << eval("document.querySelector('[data-ui-id=\"director.line.n1.time\"]').textContent").value_or(Json());
    ASSERT_TRUE(eval("document.querySelector('[data-ui-id=\"director.line.n1.time\"]').scrollIntoView({block: 'center'}); 1"));
    shot("narration-en");
    ASSERT_NO_FATAL_FAILURE(set_language("zh-CN"));
    shot("narration-zh");
    ASSERT_NO_FATAL_FAILURE(set_language("en"));

    // A card picked on its track by a click, then Delete: gone, in one undo step.
    ASSERT_TRUE(apply(Json::array({{{"op", "add_insert"}, {"t", 1}, {"path", card.string()}, {"duration", 1}}})));
    const std::string id = model("m.doc.inserts[0].id").get<std::string>();
    const std::string bar = "[data-ui-id=\"timeline.card." + id + "\"]";
    ASSERT_TRUE(wait_page("!!document.querySelector(" + Json(bar).dump() + ")", 10s));
    click_at(centre_of(bar));
    ASSERT_TRUE(wait_page("(window.__editor.store.state.selection.value || {}).kind === 'card'", 5s))
        << model("window.__editor.store.state.selection.value");
    ASSERT_NO_FATAL_FAILURE(key("Delete"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.inserts.length === 0", 5s)) << model("m.doc.inserts");
    EXPECT_EQ(model("window.__editor.store.state.selection.value"), Json());
    EXPECT_EQ(model("m.doc.narration.lines.length"), 1) << "the line stays";
    ASSERT_NO_FATAL_FAILURE(key("ctrl+z"));
    EXPECT_TRUE(wait_page("window.__editor.model().doc.inserts.length === 1", 5s));
}

// A choice in the export's Advanced part is the film's alone: "no zoom" leaves the project
// as it was (nothing to save, the zoom blocks still on the timeline), still holds after a
// preset is chosen, and the film shows the whole picture where the project zooms in.
TEST_F(FilmEditor, AnExportChoiceChangesOnlyTheFilmAndHoldsThroughAPreset) {
    const auto video = make_recording("choice", 6);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_TRUE(apply(Json::array({{{"op", "zoom_add"}, {"start", 1}, {"end", 4.5}, {"zoom", 2.5}, {"x", 0.3}, {"y", 0.3}}})));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+s"));
    ASSERT_TRUE(wait_page("window.__editor.model().projectPath !== null && !window.__editor.model().dirty", 20s));
    const std::string saved = model("JSON.stringify(m.doc)").get<std::string>();
    const std::string blocks = "document.querySelectorAll('.tl-zoom .tl-block').length";
    const int shown = eval(blocks).value_or(Json(0)).get<int>();
    ASSERT_GE(shown, 1);

    ASSERT_NO_FATAL_FAILURE(press("export.start"));
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"export.go\"]')", 10s));
    ASSERT_TRUE(eval("document.querySelector('[data-ui-id=\"export.advanced\"]').open = true; 1"));
    ASSERT_TRUE(choose("export.cameraMode", "off"));
    ASSERT_TRUE(wait_page("document.querySelector('[data-ui-id=\"export.cameraMode\"]').value === 'off'", 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(model("JSON.stringify(m.doc)").get<std::string>(), saved) << "the choice changed the project";
    EXPECT_EQ(model("m.dirty"), false);
    EXPECT_EQ(eval(blocks).value_or(Json(0)).get<int>(), shown) << "the zoom track lost its blocks";
    // A preset after it: its own sizes, the camera still left out.
    ASSERT_TRUE(choose("export.preset", "720p"));
    ASSERT_TRUE(wait_page("document.querySelector('[data-ui-id=\"export.preset\"]').value === '720p'", 5s));
    EXPECT_EQ(eval("document.querySelector('[data-ui-id=\"export.cameraMode\"]').value").value_or(Json()), "off");
    shot("export-choice-en");
    ASSERT_NO_FATAL_FAILURE(set_language("zh-CN"));
    shot("export-choice-zh");
    ASSERT_NO_FATAL_FAILURE(set_language("en"));

    ASSERT_NO_FATAL_FAILURE(press("export.go"));
    ASSERT_TRUE(wait_page("window.__editor.store.state.exportJob.value.state === 'done'", 240s))
        << model("window.__editor.store.state.exportJob.value").dump() << box.log();
    const std::string film = model("window.__editor.store.state.exportJob.value.path").get<std::string>();
    EXPECT_EQ(model("JSON.stringify(m.doc)").get<std::string>(), saved);
    EXPECT_EQ(model("m.dirty"), false);
    EXPECT_TRUE(box.wait_for_log("Auto-zoom strictly disabled by user")) << box.log();
    // In the project's zoom block the film shows the whole recording, at the preset's size.
    auto size = box.run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", film}, 30s);
    EXPECT_EQ(size.stdout_text().substr(0, size.stdout_text().find_first_of("\r\n")), "1280,720");
    ASSERT_TRUE(film_png(film, 2.75, box.root / "film.png"));
    ASSERT_TRUE(film_png(video.string(), 2.75, box.root / "rec.png"));
    EXPECT_GT(ssim(box.root / "film.png", box.root / "rec.png"), 0.85) << "the film zoomed in";
}

// The export dialog: the name typed is the name written even when Export follows the last
// key at once; a preset sets this export's options and leaves the project as it was; the
// name offered is one no film has yet; another project's dialog shows none of this one's
// exports.
TEST_F(FilmEditor, TheExportDialogWritesTheTypedNameAndAPresetChangesOnlyTheExport) {
    const auto video = make_recording("demo", 6);
    const auto other = make_recording("other", 6);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    const std::string first = export_from_dialog();
    EXPECT_EQ(fs::path(first).filename(), "demo_edit.mp4");
    const std::string saved = model("JSON.stringify(m.doc)").get<std::string>();
    const Json dirty = model("m.dirty");

    ASSERT_NO_FATAL_FAILURE(press("export.start"));
    const std::string name_field = "document.querySelector('[data-ui-id=\"export.name\"]').value";
    EXPECT_TRUE(wait_page(name_field + " === 'demo_edit_1'", 10s)) << "a free name: " << eval(name_field).value_or(Json());
    ASSERT_TRUE(choose("export.preset", "vertical"));
    EXPECT_TRUE(wait_page("document.querySelector('[data-ui-id=\"export.preset\"]').value === 'vertical'", 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(model("JSON.stringify(m.doc)").get<std::string>(), saved) << "the preset changed the project";
    EXPECT_EQ(model("m.dirty"), dirty);
    EXPECT_EQ(model("m.doc.exportOptions.aspect"), "16:9");

    // Typed as a person types, Export pressed at once.
    const Json started = model("window.__editor.store.state.exportJob.value.startedAt");
    ASSERT_NO_FATAL_FAILURE(press("export.name"));
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "10", "Recording for the team"});
    ASSERT_NO_FATAL_FAILURE(press("export.go"));
    ASSERT_TRUE(wait_page("window.__editor.store.state.exportJob.value.startedAt !== " + started.dump() +
                          " && window.__editor.store.state.exportJob.value.state === 'done'", 240s))
        << model("window.__editor.store.state.exportJob.value").dump() << box.log();
    const std::string tall = model("window.__editor.store.state.exportJob.value.path").get<std::string>();
    EXPECT_EQ(fs::path(tall).filename(), "Recording for the team.mp4");
    auto size = box.run("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of", "csv=p=0", tall}, 30s);
    EXPECT_EQ(size.stdout_text().substr(0, size.stdout_text().find_first_of("\r\n")), "1080,1920") << "the vertical preset's film";
    EXPECT_TRUE(fs::exists(first)) << "the first film is still there";
    EXPECT_EQ(model("m.doc.exportOptions.aspect"), "16:9");
    ASSERT_NO_FATAL_FAILURE(press("export.close"));

    // Another project, after this one's window is closed: its dialog starts afresh.
    close_editor_window();
    if (asked()) ASSERT_NO_FATAL_FAILURE(press("close.discard"));
    ASSERT_TRUE(editor_gone());
    ASSERT_NO_FATAL_FAILURE(open_recording(other));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.sourcePath.endsWith('other.mp4')", 60s));
    ASSERT_NO_FATAL_FAILURE(press("export.start"));
    EXPECT_TRUE(wait_page(name_field + " === 'other_edit'", 10s)) << eval(name_field).value_or(Json());
    EXPECT_FALSE(eval("!!document.querySelector('[data-ui-id=\"export.result\"]')").value_or(Json(true)) == true)
        << "the first project's film is shown in the second project's dialog";
    EXPECT_EQ(model("window.__editor.store.state.exportJob.value.state"), "idle");
}

// The export dialog's time left while a minute of recording is exported, as the dialog
// shows it, sampled from the page five times a second, in English and in Chinese: hidden
// at first, then shown; it never rises by more than a second, never stands still for more
// than five seconds, and the last value shown points at the real end within a third of
// the run. The pictures and the samples go to the build's test-screens/export-eta.
TEST_F(FilmEditor, TheExportDialogsTimeLeftCountsDownToTheRealEnd) {
    const auto video = make_recording("minute", 60);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    // The camera moves all through the film and the film is made at 4K, so every frame is
    // drawn and the export runs long enough for a time left to be told.
    Json zooms = Json::array();
    for (int s = 0; s < 56; s += 8) zooms.push_back({{"op", "zoom_add"}, {"start", s + 1}, {"end", s + 6}, {"zoom", 2.0}, {"x", 0.3 + (s % 3) * 0.2}, {"y", 0.4}});
    ASSERT_TRUE(apply(zooms));
    // Each sample: seconds since the start, the job's state, the percent bar and the time
    // left the dialog's line shows (null while it shows the percent instead).
    const std::string sampler = R"((() => {
        const t0 = performance.now();
        const unit = { h: 3600, '小时': 3600, min: 60, '分': 60, s: 1, '秒': 1 };
        const left = (text) => {
            if (!text || /%\s*$/.test(text)) return null;
            let v = null;
            for (const [, n, u] of text.matchAll(/(\d+)\s*(h|min|s|小时|分|秒)/g)) v = (v ?? 0) + Number(n) * unit[u];
            return v;
        };
        window.__etaSamples = [];
        clearInterval(window.__etaTimer);
        window.__etaTimer = setInterval(() => {
            const e = document.querySelector('.ex-dialog .progress-eta');
            const bar = document.querySelector('.ex-dialog .progress progress');
            const text = e ? e.innerText.trim() : null;
            window.__etaSamples.push({ t: (performance.now() - t0) / 1000, state: window.__editor.store.state.exportJob.value.state,
                                       pct: bar ? Number(bar.value) : null, text, left: left(text) });
        }, 200);
        return 1;
    })())";
    fs::create_directories(fs::path(VELKARO_BINARY_DIR) / "test-screens" / "export-eta");
    for (const std::string lang : {"en", "zh-CN"}) {
        SCOPED_TRACE(lang);
        ASSERT_NO_FATAL_FAILURE(set_language(lang));
        ASSERT_NO_FATAL_FAILURE(press("export.start"));
        ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"export.go\"]')", 10s));
        ASSERT_TRUE(choose("export.preset", "4k"));
        ASSERT_TRUE(wait_page("document.querySelector('[data-ui-id=\"export.preset\"]').value === '4k'", 5s));
        const Json started = model("window.__editor.store.state.exportJob.value.startedAt");
        ASSERT_TRUE(eval(sampler));
        ASSERT_NO_FATAL_FAILURE(press("export.go"));
        // A look at the dialog once it tells the time left.
        if (wait_page("window.__etaSamples.some((s) => s.left !== null) || window.__etaSamples.some((s) => s.state !== 'running' && s.state !== 'idle')", 120s) &&
            eval("window.__editor.store.state.exportJob.value.state === 'running'").value_or(Json(false)) == true)
            EXPECT_TRUE(screenshot(fs::path(VELKARO_BINARY_DIR) / "test-screens" / "export-eta" / ("export-eta-" + lang + ".png")));
        ASSERT_TRUE(wait_page("window.__editor.store.state.exportJob.value.startedAt !== " + started.dump() +
                              " && window.__editor.store.state.exportJob.value.state === 'done'", 300s))
            << model("window.__editor.store.state.exportJob.value").dump() << box.log();
        std::this_thread::sleep_for(400ms);
        const Json samples = eval("(() => { clearInterval(window.__etaTimer); return window.__etaSamples; })()").value_or(Json::array());
        ASSERT_TRUE(samples.is_array());
        std::ofstream(fs::path(VELKARO_BINARY_DIR) / "test-screens" / "export-eta" / ("samples-" + lang + ".json")) << samples.dump();
        std::vector<Json> run;
        double end = -1;
        for (const auto& s : samples) {
            if (s["state"] == "running" && s["text"].is_string()) run.push_back(s);
            if (s["state"] == "done" && end < 0) end = s["t"].get<double>();
        }
        ASSERT_GE(run.size(), 10u) << samples.dump();
        ASSERT_GT(end, 0) << samples.dump();
        const double begin = run.front()["t"].get<double>();
        const double took = end - begin;
        ASSERT_GE(took, 8.0) << "the export was over too soon to tell a time left: " << samples.dump();
        EXPECT_TRUE(run.front()["left"].is_null()) << "the time left is shown before anything is measured: " << run.front().dump();
        std::vector<Json> shown;
        for (const auto& s : run)
            if (s["left"].is_number()) shown.push_back(s);
        ASSERT_FALSE(shown.empty()) << "no time left shown in a run of " << took << " s: " << samples.dump();
        double still_since = shown.front()["t"].get<double>();
        for (size_t i = 1; i < shown.size(); ++i) {
            const double before = shown[i - 1]["left"].get<double>(), now = shown[i]["left"].get<double>();
            EXPECT_LE(now - before, 1.0) << "the time left rose: " << shown[i - 1].dump() << " -> " << shown[i].dump();
            if (now != before) still_since = shown[i]["t"].get<double>();
            EXPECT_LE(shown[i]["t"].get<double>() - still_since, 5.0) << "the time left stood still at " << shown[i].dump();
        }
        const auto& last = shown.back();
        const double told_end = last["t"].get<double>() + last["left"].get<double>();
        EXPECT_LE(std::abs(told_end - end), took / 3) << "the last time left " << last.dump() << " points at " << told_end << " s, the export ended at "
                                                       << end << " s, after " << took << " s";
        ASSERT_NO_FATAL_FAILURE(press("export.close"));
        ASSERT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"export.go\"]')", 10s));
    }
    ASSERT_NO_FATAL_FAILURE(set_language("en"));
}

// Small things met on the way: a redaction stays in the preview when a card before it is
// deleted; a redaction added from the panel lands in the zoomed view; "Cut this" says what
// it does in its tooltip; a right-click opens no web-view menu.
TEST_F(FilmEditor, SmallThingsAPersonMeetsOnTheWay) {
    const auto video = make_recording("small", 12);
    auto pic = box.run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=orange:s=320x180", "-frames:v", "1", (box.root / "card.png").string()}, 30s);
    ASSERT_EQ(pic.status.code, 0) << pic.stderr_text();
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));

    // A card at 2 s, a redaction over 5-8 s, the playhead at 6 s; the card deleted.
    ASSERT_TRUE(apply(Json::array({{{"op", "add_insert"}, {"t", 2}, {"path", (box.root / "card.png").string()}, {"duration", 2}},
                                   {{"op", "add_redact"}, {"start", 5}, {"end", 8}, {"x", 0.3}, {"y", 0.3}, {"w", 0.3}, {"h", 0.3}}})));
    ASSERT_TRUE(eval("window.__editor.store.actions.seek(6); 1"));
    ASSERT_TRUE(wait_page("Math.abs(window.__editor.store.state.filmTime.value - 8) < 1e-3", 5s)) << model("window.__editor.store.state.filmTime.value");
    const std::string card = model("m.doc.inserts[0].id").get<std::string>();
    ASSERT_TRUE(apply(Json::array({{{"op", "del_insert"}, {"id", card}}})));
    EXPECT_TRUE(wait_page("Math.abs(window.__editor.store.state.filmTime.value - 6) < 1e-3", 5s))
        << "the preview shows film time " << model("window.__editor.store.state.filmTime.value") << " for the recording's 6 s";
    EXPECT_NEAR(playhead(), 6, 1e-6);

    // Zoomed 2x onto the lower right from 0 to 12 s: a redaction from the panel lands there.
    ASSERT_TRUE(apply(Json::array({{{"op", "zoom_add"}, {"start", 0.5}, {"end", 11.5}, {"zoom", 2}, {"x", 0.8}, {"y", 0.8}, {"ease", 0.1}}})));
    ASSERT_TRUE(eval("window.__editor.store.actions.select(null); window.__editor.store.actions.seek(4); 1"));
    ASSERT_TRUE(choose("annotations.kind", "redact"));
    ASSERT_NO_FATAL_FAILURE(press("annotations.add"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.stickers.filter((s) => s.kind === 'redact').length === 2", 10s));
    const Json added = model("m.doc.stickers.find((s) => s.kind === 'redact' && Math.abs(s.start - 4) < 0.01) || null");
    ASSERT_TRUE(added.is_object()) << model("m.doc.stickers");
    const double cx = added["x"].get<double>() + added["w"].get<double>() / 2, cy = added["y"].get<double>() + added["h"].get<double>() / 2;
    EXPECT_GT(cx, 0.5) << added;
    EXPECT_GT(cy, 0.5) << added;

    // "Cut this" says so before its key.
    ASSERT_TRUE(eval("window.__editor.store.actions.select({kind: 'range', start: 1, end: 2}); 1"));
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"inspector.cut\"]')", 10s));
    EXPECT_EQ(eval("document.querySelector('[data-ui-id=\"inspector.cut\"]').title").value_or(Json()), "Cut this (Delete)");

    // A right-click on the timeline maps no menu window.
    auto menus = [&] {
        Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
        unsigned int n = 0, shown = 0;
        if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return -1;
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy, children[i], &a) && a.map_state == IsViewable && a.override_redirect) ++shown;
        }
        if (children) XFree(children);
        return static_cast<int>(shown);
    };
    const int before = menus();
    const auto at = lane_at(3, ".tl-video");
    xdotool({"mousemove", "--sync", std::to_string(at.first), std::to_string(at.second), "click", "3"});
    std::this_thread::sleep_for(800ms);
    EXPECT_LE(menus(), before) << "a menu opened on a right-click";
    xdotool({"key", "Escape"});
}

// A person's whole journey: a recording opened from the library, a cut, a 2x stretch, a
// zoom block, a caption, a title card and a redaction, each seen in the preview; the
// window closed (asked, saved), the project opened again from the library with all of it;
// played across the edits; exported; the last look in both languages.
TEST_F(FilmEditor, AJourneyFromTheLibraryToTheExport) {
    const auto video = make_recording("tutorial", 20);
    ASSERT_NO_FATAL_FAILURE(start_with());
    // The recording as the recorder lists it when it ends (the recordings' shared list).
    ASSERT_TRUE(PageProgram::wait_page("settings", "!!document.querySelector('[data-ui-id=\"tab.library\"]')", 30s));
    auto seeded = PageProgram::eval("settings", "localStorage.setItem('velkaro.recordings', JSON.stringify([{path: " + Json(video.string()).dump() +
                                                    ", at: new Date().toISOString(), mouseLog: ''}])); 1");
    ASSERT_TRUE(seeded) << seeded.error().message;
    press_home("[data-ui-id=\"tab.library\"]");
    press_home("section .section-actions button[aria-label=\"Refresh\"]");
    const std::string item = "li.library-item[data-path=" + Json(video.string()).dump() + "] .library-actions button";
    press_home(item);
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());
    shot("1-opened");

    drag_on_screen(lane_at(3, ".tl-video"), lane_at(5, ".tl-video"));
    ASSERT_TRUE(wait_page("(window.__editor.store.state.selection.value || {}).kind === 'range'", 10s));
    ASSERT_NO_FATAL_FAILURE(key("Delete"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.kept !== null", 10s));
    shot("2-cut");

    drag_on_screen(lane_at(8, ".tl-video"), lane_at(11, ".tl-video"));
    ASSERT_TRUE(wait_page("(window.__editor.store.state.selection.value || {}).kind === 'range'", 10s));
    ASSERT_TRUE(choose("inspector.speed", "2"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.speedRanges.length === 1", 10s));
    ASSERT_NO_FATAL_FAILURE(key("Escape"));
    shot("3-stretch");

    // A zoom: the automatic block picked on the zoom track and its level set in the
    // inspector (that block becomes the person's own, the others stay the plan's); with no
    // automatic block, one added by a double-click.
    ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.plan.state === 'ready'", 60s));
    const Json blocks = model("window.__editor.store.state.media.value.plan.segments");
    if (!blocks.empty()) {
        const std::string id = blocks[0]["id"];
        ASSERT_NO_FATAL_FAILURE(press("timeline.zoom." + id));
        ASSERT_TRUE(wait_page("(window.__editor.store.state.selection.value || {}).kind === 'zoom'", 5s));
        ASSERT_NO_FATAL_FAILURE(press("inspector.zoom.level"));
    } else {
        const auto zoom_at = lane_at(14.5, ".tl-zoom");
        xdotool({"mousemove", std::to_string(zoom_at.first), std::to_string(zoom_at.second)});
        xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    }
    ASSERT_TRUE(wait_page("window.__editor.model().doc.camera.mode === 'auto' && window.__editor.model().doc.camera.segments.length === 1", 10s))
        << model("m.doc.camera");
    EXPECT_EQ(model("document.querySelectorAll('.tl-zoom .tl-block.auto').length").get<int>(), std::max<int>(0, static_cast<int>(blocks.size()) - 1));
    ASSERT_NO_FATAL_FAILURE(key("Escape"));
    click_at(lane_at(model("m.doc.camera.segments[0].start + 1").get<double>(), ".tl-ruler"));
    shot("4-zoom");

    click_at(lane_at(1, ".tl-ruler"));
    ASSERT_NO_FATAL_FAILURE(press("captions.add"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.subtitles.length === 1", 10s));
    const std::string cue = model("m.doc.subtitles[0].id").get<std::string>();
    ASSERT_NO_FATAL_FAILURE(type_into("captions.text." + cue, "Welcome to this tutorial"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.subtitles[0].text === 'Welcome to this tutorial'", 10s));
    click_at(lane_at(1.5, ".tl-ruler"));
    shot("5-caption");

    ASSERT_NO_FATAL_FAILURE(key("Home"));
    ASSERT_NO_FATAL_FAILURE(type_into("cards.motion.title", "Chapter one"));
    ASSERT_NO_FATAL_FAILURE(press("cards.motion.add"));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.inserts.length === 1", 120s)) << box.log();
    ASSERT_TRUE(eval("window.__editor.store.actions.seekFilm(1.5); 1"));
    shot("6-card");

    click_at(lane_at(16, ".tl-ruler"));
    ASSERT_NO_FATAL_FAILURE(press("preview.tool.redact"));
    drag_on_screen(frame_at(0.55, 0.6), frame_at(0.75, 0.75));
    ASSERT_TRUE(wait_page("(window.__editor.model().doc.stickers || []).some((s) => s.kind === 'redact')", 10s));
    ASSERT_NO_FATAL_FAILURE(key("Escape"));
    shot("7-redaction");

    // Closed: asked, saved.
    close_editor_window();
    ASSERT_TRUE(asked());
    ASSERT_NO_FATAL_FAILURE(press("close.save"));
    ASSERT_TRUE(editor_gone());
    const auto project = box.root / "tutorial.velkaro";
    ASSERT_TRUE(fs::exists(project));

    // Opened again from the library: everything there.
    press_home("[data-ui-id=\"tab.library\"]");
    press_home("section .section-actions button[aria-label=\"Refresh\"]");
    press_home("li.library-item[data-path=" + Json(project.string()).dump() + "] .library-actions button");
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());
    EXPECT_EQ(model("JSON.stringify(m.doc.kept.map((r) => r.map((v) => Math.round(v))))"), "[[0,3],[5,20]]");
    EXPECT_EQ(model("m.doc.speedRanges.length"), 1);
    EXPECT_EQ(model("m.doc.camera.mode"), "auto");
    EXPECT_EQ(model("m.doc.camera.segments.length"), 1);
    EXPECT_EQ(model("m.doc.subtitles[0].text"), "Welcome to this tutorial");
    EXPECT_EQ(model("m.doc.inserts.length"), 1);
    EXPECT_EQ(model("m.doc.stickers.filter((s) => s.kind === 'redact').length"), 1);
    click_at(lane_at(1.5, ".tl-ruler"));
    shot("8-reopened");

    // Played across the cut and the stretch: time and picture go on.
    click_at(lane_at(2, ".tl-ruler"));
    const Rect frame = screen_rect(".ed-frame");
    ASSERT_TRUE(eval("window.__times = []; window.__sampler = setInterval(() => window.__times.push(window.__editor.store.state.playhead.value), 200); 1"));
    ASSERT_NO_FATAL_FAILURE(press("player.play"));
    std::vector<std::string> pictures;
    std::vector<double> grabbed_at;  // the playhead after each grab
    const auto began = std::chrono::steady_clock::now();
    // (under 8 s of film; a busy machine takes its time over the seeks at the cut and the stretch)
    while (std::chrono::steady_clock::now() - began < 12s && eval("window.__editor.store.state.playhead.value < 11.5").value_or(Json(false)) == true) {
        std::this_thread::sleep_for(250ms);
        pictures.push_back(grab_gray(frame));
        grabbed_at.push_back(playhead());
    }
    shot("9-playing");
    // Paused, unless the film reached its end (half a second after 11.5 s) since the last
    // look, when the button would play it again.
    for (int i = 0; i < 3 && eval("window.__editor.store.state.playing.value").value_or(Json(false)) == true; ++i) {
        ASSERT_NO_FATAL_FAILURE(press("player.play"));
        (void)wait_page("!window.__editor.store.state.playing.value", 3s);
    }
    ASSERT_TRUE(wait_page("!window.__editor.store.state.playing.value", 5s));
    ASSERT_TRUE(eval("clearInterval(window.__sampler); 1"));
    const double reached = eval("Math.max(...window.__times)").value_or(Json(0.0)).get<double>();
    EXPECT_GT(reached, 11.5) << eval("JSON.stringify(window.__times)").value_or(Json());
    EXPECT_FALSE(eval("window.__times.some((t) => t > 3.05 && t < 4.95)").value_or(Json(true)) == true) << "played inside the cut";
    // From 5.5 s the film is zoomed 3.5x onto a part of the picture where little moves, so
    // there the picture may look the same from one grab to the next while it plays; a stalled
    // preview holds it far longer than a second.
    const Motion moved = motion(pictures);
    EXPECT_TRUE(moved.kept_moving(pictures.size() - 1, 2)) << "the picture stood still: " << moved.diffs << "at " << Json(grabbed_at).dump();

    // Exported: the film is as long as the edit.
    const double film_len = model("m.map().outputDuration").get<double>();
    const std::string film = export_from_dialog();
    ASSERT_TRUE(fs::exists(film)) << film;
    auto probed = box.run("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", film}, 60s);
    EXPECT_NEAR(std::stod(probed.stdout_text().empty() ? "0" : probed.stdout_text()), film_len, 0.5);
    ASSERT_TRUE(eval("window.__editor.store.actions.seekFilm(5); 1"));
    shot("10-exported-en");
    set_language("zh-CN");
    ASSERT_TRUE(wait_page("document.documentElement.lang === 'zh-CN'", 10s));
    std::this_thread::sleep_for(500ms);
    shot("10-exported-zh");
    EXPECT_EQ(eval("window.__editor.missing()").value_or(Json()), Json::array());
}

}  // namespace

