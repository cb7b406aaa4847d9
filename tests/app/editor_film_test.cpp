// The editor's preview against the film, in the real program under a private X server with
// openbox: playback after a reopen runs across a cut and a speed range (time and picture),
// the sound is heard where the film has it, and the preview's frames match the export's at
// the same film times for an edit holding every layer.

#include "film_editor.h"

namespace {

// After the project is saved and opened again, Play runs the film three times out of three:
// the playhead passes the cut and the 2x stretch, and the picture on the screen changes.
// The playhead is put by a click on the ruler and Play is the transport's button, as a
// person does it.
TEST_F(FilmEditor, PlaybackAfterAReopenRunsAcrossACutAndASpeedRange) {
    const auto video = make_recording("play", 20);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_TRUE(apply(Json::array({{{"op", "del_range"}, {"start", 6}, {"end", 8}}, {{"op", "set_speed"}, {"start", 9}, {"end", 12}, {"speed", 2}}})));
    ASSERT_NO_FATAL_FAILURE(key("ctrl+s"));
    ASSERT_TRUE(wait_page("window.__editor.model().projectPath !== null && !window.__editor.model().dirty", 20s));
    // Reopened from the empty editor's list of recent work.
    ASSERT_TRUE(eval("window.__editor.store.actions.setModel(null); window.__editor.store.state.phase.value = 'empty'; 1"));
    ASSERT_NO_FATAL_FAILURE(press("empty.recent.play.velkaro"));
    ASSERT_NO_FATAL_FAILURE(wait_editor_ready());

    for (const double from : {4.2, 9.5, 5.1}) {
        SCOPED_TRACE(from);
        click_at(lane_at(from, ".tl-ruler"));
        ASSERT_TRUE(wait_page("Math.abs(window.__editor.store.state.playhead.value - " + std::to_string(from) + ") < 0.2", 10s));
        const Rect frame = screen_rect(".ed-frame");
        ASSERT_GT(frame.w, 100);
        // The playhead as the page sees it, five times a second.
        ASSERT_TRUE(eval("window.__times = []; clearInterval(window.__sampler); window.__sampler = setInterval(() => "
                         "window.__times.push(window.__editor.store.state.playhead.value), 200); 1"));
        // The clicks the play button got and what the playing flag went through, told when
        // a press does not take.
        ASSERT_TRUE(eval(R"JS((() => {
          if (window.__unsubPlaying) window.__unsubPlaying();
          window.__clicks = 0;
          window.__playing = [];
          if (!window.__countClicks) {
            window.__countClicks = (e) => { if (e.target.closest && e.target.closest('[data-ui-id="player.play"]')) window.__clicks++; };
            document.addEventListener('click', window.__countClicks, true);
          }
          window.__unsubPlaying = window.__editor.store.state.playing.subscribe((v) => window.__playing.push(v));
          return 1;
        })())JS"));
        ASSERT_NO_FATAL_FAILURE(press("player.play"));
        std::vector<std::string> pictures;
        const std::string reached = "window.__times.length > 0 && window.__times[window.__times.length - 1] > " + std::to_string(from + 3.5);
        const auto began = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - began < 8s) {
            std::this_thread::sleep_for(250ms);
            pictures.push_back(grab_gray(frame));
            if (eval(reached).value_or(Json(false)) == true) break;
        }
        EXPECT_TRUE(eval("window.__editor.store.state.playing.value").value_or(Json(false)) == true)
            << "playback stopped by itself; the playhead, five times a second: "
            << eval("JSON.stringify(window.__times)").value_or(Json("?")).dump()
            << "; the playing flag: " << eval("JSON.stringify(window.__playing)").value_or(Json("?")).dump();
        ASSERT_NO_FATAL_FAILURE(press("player.play"));
        ASSERT_TRUE(wait_page("!window.__editor.store.state.playing.value", 5s))
            << eval("JSON.stringify({clicks: window.__clicks, playing: window.__playing})").value_or(Json("?"));
        ASSERT_TRUE(eval("clearInterval(window.__sampler); 1"));
        std::vector<double> times;
        for (const auto& v : eval("window.__times").value_or(Json::array())) times.push_back(v.get<double>());
        ASSERT_FALSE(times.empty());
        // Time: it went on past the cut (and for the middle start past the 2x stretch)
        // within 8 s.
        EXPECT_GT(times.back(), from + 3.5) << Json(times).dump();
        for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1] - 1e-6) << Json(times).dump();
        EXPECT_FALSE(std::any_of(times.begin(), times.end(), [](double t) { return t > 6.05 && t < 7.95; })) << "played inside the cut: " << Json(times).dump();
        // Picture: consecutive grabs differ (the test picture moves every frame) all along.
        const Motion moved = motion(pictures);
        EXPECT_TRUE(moved.kept_moving(pictures.size() - 1)) << "the picture stood still in " << moved.still << " of " << pictures.size() - 1
                                                            << " intervals: " << moved.diffs << "at " << Json(times).dump();
    }
}

// Playback crossing a cut goes on at once: the video plays on after the cut within a few
// frames of the last one before it, on the smooth preview copy (a key frame each second).
// The picture plays a copy without a sound track (the page plays the sound), which the
// engine never leaves standing where a seek landed it: over ten crossings each is a seek
// and a frame, and none has the element loaded anew.
TEST_F(FilmEditor, PlaybackCrossesACutWithoutAStall) {
    const auto video = make_recording("cutplay", 20);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_NO_FATAL_FAILURE(wait_for_preview_tracks(false));
    ASSERT_TRUE(apply(Json::array({{{"op", "del_range"}, {"start", 6}, {"end", 8}}, {{"op", "del_range"}, {"start", 10.5}, {"end", 12.5}}})));
    // Every load of the picture element from here on: a crossing it had to be loaded anew for.
    ASSERT_TRUE(eval("window.__loads = 0; document.getElementById('preview').addEventListener('loadstart', () => window.__loads++); 1"));
    std::vector<double> gaps;
    std::string told;
    // Five runs give ten crossings; a crossing the video did not play up to (a loaded machine
    // now and then) is not one to measure, and a further run stands in for it.
    std::string unmeasured;
    for (int run = 0; run < 8 && gaps.size() < 10; ++run) {
        SCOPED_TRACE(run);
        click_at(lane_at(4.5, ".tl-ruler"));
        ASSERT_TRUE(wait_page("Math.abs(window.__editor.store.state.playhead.value - 4.5) < 0.2 && window.__editor.settled()", 10s));
        // At each animation frame: [wall ms, the preview video's time, whether it is seeking].
        ASSERT_TRUE(eval(R"JS((() => {
          window.__frames = [];
          window.__sampling = true;
          const on = (now) => {
            if (!window.__sampling) return;
            const v = document.getElementById('preview');
            if (v) window.__frames.push([now, v.currentTime, v.seeking]);
            requestAnimationFrame(on);
          };
          requestAnimationFrame(on);
          return 1;
        })())JS"));
        ASSERT_NO_FATAL_FAILURE(press("player.play"));
        ASSERT_TRUE(wait_page("window.__editor.store.state.playhead.value > 14", 20s)) << playhead();
        ASSERT_NO_FATAL_FAILURE(press("player.play"));
        ASSERT_TRUE(eval("window.__sampling = false; 1"));
        const Json frames = eval("window.__frames").value_or(Json::array());
        ASSERT_GT(frames.size(), 20u);
        // Across each cut: the wall time from the last frame before it to the first at which
        // the video has moved on from where it landed after it.
        for (const auto [before, after] : {std::pair{6.0, 8.0}, std::pair{10.5, 12.5}}) {
            double last_before = -1, landed = -1, first_after = -1;
            for (const auto& f : frames) {
                const double at = f[0].get<double>(), t = f[1].get<double>();
                const bool seeking = f[2].get<bool>();
                if (!seeking && t < before && t > before - 1) last_before = at;
                if (last_before < 0 || seeking || t < after - 0.01 || t > after + 3 || first_after >= 0) continue;
                if (landed < 0) landed = t;
                else if (t > landed + 0.02) first_after = at;
            }
            if (last_before < 0) {
                std::printf("cut at %.1f s: the video stood before it (not a crossing to measure)\n", before);
                unmeasured += "run " + std::to_string(run) + ", cut at " + std::to_string(before).substr(0, 4) + " s, every third frame (ms:time, s = seeking):";
                for (std::size_t k = 0; k < frames.size(); k += 3)
                    unmeasured += " " + std::to_string(static_cast<int>(frames[k][0].get<double>() - frames[0][0].get<double>())) + ":" +
                                  std::to_string(frames[k][1].get<double>()).substr(0, 6) + (frames[k][2].get<bool>() ? "s" : "");
                unmeasured += "\n";
                continue;
            }
            if (first_after < 0) first_after = frames.back()[0].get<double>(); // never played on: as long as it was watched
            gaps.push_back(first_after - last_before);
            std::printf("cut at %.1f s: %.0f ms from the last frame before it to the video playing on after it\n", before, gaps.back());
            for (const auto& f : frames)
                if (f[0].get<double>() >= last_before - 50 && f[0].get<double>() <= first_after)
                    told += std::to_string(static_cast<int>(f[0].get<double>() - last_before)) + ":" + std::to_string(f[1].get<double>()).substr(0, 6) +
                            (f[2].get<bool>() ? "s " : " ");
            told += "| ";
        }
    }
    ASSERT_GE(gaps.size(), 10u) << told << "\nloads of the picture: " << eval("window.__loads").value_or(Json(-1)).dump() << "\n" << unmeasured;
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    // A crossing is a seek and its first decoded frame (130-220 ms at 24 painted frames a
    // second on a loaded machine). An element playing a file with a sound track was left
    // standing by the engine now and then, until it was loaded anew (700-980 ms); the
    // picture without one is never left standing.
    EXPECT_EQ(eval("window.__loads").value_or(Json(-1)), Json(0)) << "the picture was loaded anew; " << Json(gaps).dump() << " ms " << told << "\n" << unmeasured;
    EXPECT_LT(sorted[sorted.size() / 2], 300) << Json(gaps).dump() << " ms:time (s = seeking) " << told;
    EXPECT_LT(sorted.back(), 450) << Json(gaps).dump() << " ms:time (s = seeking) " << told;
}

// The preview's sound is heard where the film has it: on a still desktop with a short
// beep a quarter of a second into every second, played across a cut in the real program,
// the speakers (the sound server's monitor) give the beeps at the film's own gaps, across
// the cut too (the beeps after it come in on time, not after the picture's seek), and none
// of the range cut away. The picture element plays a copy without a sound track.
TEST_F(FilmEditor, TheSoundIsHeardWhereTheFilmHasIt) {
    const auto video = box.root / "beeps.mp4";
    auto made = box.run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=0x2e3f52:s=1280x720:r=30:d=19", "-f", "lavfi", "-i",
                                   "aevalsrc=exprs='0.5*sin(2*PI*1000*t)*between(mod(t,1),0.25,0.33)':s=48000:d=19", "-vf",
                                   "drawbox=x=90:y=70:w=620:h=520:color=0xf4f4f4:t=fill", "-c:v", "libx264", "-preset", "veryfast", "-crf", "23",
                                   "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", video.string()},
                        60s);
    ASSERT_EQ(made.status.code, 0) << made.stderr_text();
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_NO_FATAL_FAILURE(wait_for_preview_tracks(true));
    ASSERT_TRUE(apply(Json::array({{{"op", "del_range"}, {"start", 6.5}, {"end", 8}}})));
    click_at(lane_at(4, ".tl-ruler"));
    ASSERT_TRUE(wait_page("Math.abs(window.__editor.store.state.playhead.value - 4) < 0.2 && window.__editor.settled()", 10s));

    // What the speakers play, from before Play until after the pause.
    const auto heard = box.root / "heard.wav";
    platform::Command rec{"ffmpeg", {"-v", "error", "-y", "-f", "pulse", "-fragment_size", "1920", "-i", "velkaro_speakers.monitor", "-t", "11", "-ac", "1",
                                     "-ar", "48000", "-c:a", "pcm_s16le", heard.string()}};
    rec.env = {{"PULSE_SERVER", sound.server()}};
    rec.stdout_mode = platform::Stdio::Null;
    rec.stderr_mode = platform::Stdio::Null;
    auto recorder = platform::spawn(rec);
    ASSERT_TRUE(recorder.has_value());
    // Play once the recorder hears the speakers (its file holds a tenth of a second).
    for (int i = 0; i < 100 && !(fs::exists(heard) && fs::file_size(heard) > 44 + 9600); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(heard) && fs::file_size(heard) > 44 + 9600) << "the speakers' monitor gives no sound";
    // At each move of the playhead (where the sound is), as the play clock makes it:
    // [the playhead, the picture's time, whether it seeks]. Read at the move itself, not in
    // an animation frame of the test's own, which can run before the clock's in the same
    // frame and so read the playhead a frame late (a whole stall late after the page stood).
    ASSERT_TRUE(eval("window.__frames = []; window.__unsubHead = window.__editor.store.state.playhead.subscribe((h) => { "
                     "const v = document.getElementById('preview'); window.__frames.push([h, v.currentTime, v.seeking]); }); 1"));
    ASSERT_NO_FATAL_FAILURE(press("player.play"));
    ASSERT_TRUE(wait_page("window.__editor.store.state.playhead.value > 12", 20s)) << playhead();
    ASSERT_NO_FATAL_FAILURE(press("player.play"));
    ASSERT_TRUE(eval("window.__unsubHead(); 1"));
    if (auto done = recorder->wait_for(15000ms); !done || !*done) recorder->kill_group();
    auto pcm = box.run("ffmpeg", {"-v", "error", "-i", heard.string(), "-f", "s16le", "-ac", "1", "-ar", "48000", "pipe:1"}, 30s);
    ASSERT_EQ(pcm.status.code, 0) << pcm.stderr_text();
    // Onsets: a 2 ms window louder than a tenth of the beep after 0.3 s of quiet.
    std::vector<double> onsets;
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.stdout_bytes.data());
    const std::size_t n = pcm.stdout_bytes.size() / 2, win = 96;
    double quiet_since = -1;
    for (std::size_t i = 0; i + win <= n; i += win) {
        double e = 0;
        for (std::size_t j = i; j < i + win; ++j) e += double(samples[j]) * samples[j];
        const bool loud = std::sqrt(e / win) > 1200;
        const double at = double(i) / 48000;
        if (loud && quiet_since >= 0 && at - quiet_since >= 0.3) onsets.push_back(at);
        if (loud) quiet_since = -1;
        else if (quiet_since < 0) quiet_since = at;
    }
    // The film's beeps from the playhead on: 4.25, 5.25, 6.25, then (after the cut) the
    // recording's 8.25 at film 6.75, and on a second apart.
    const std::vector<double> film = {4.25, 5.25, 6.25, 6.75, 7.75, 8.75, 9.75, 10.75};
    ASSERT_GE(onsets.size(), 5u) << Json(onsets).dump();
    // The first beep heard may be the playhead's first or (playback starting late) its second.
    auto misfit = [&](std::size_t first) {
        double worst = 0;
        for (std::size_t i = 1; i < onsets.size() && first + i < film.size(); ++i)
            worst = std::max(worst, std::abs((onsets[i] - onsets[i - 1]) - (film[first + i] - film[first + i - 1])));
        return worst;
    };
    const std::size_t first = misfit(1) < misfit(0) ? 1 : 0;
    std::string told = "heard at " + Json(onsets).dump();
    std::printf("beeps %s s\n", told.c_str());
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        ASSERT_LT(first + i, film.size()) << "more beeps than the film has: " << told;
        EXPECT_NEAR(onsets[i] - onsets[i - 1], film[first + i] - film[first + i - 1], 0.03) << "beep " << i << ", " << told;
    }
    EXPECT_GE(first + onsets.size(), 7u) << "the beeps after the cut were not heard: " << told;

    // The picture keeps with the sound: half a second after the start and after the cut
    // (its seek done), the picture's time is the playhead's within a few frames.
    const Json frames = eval("window.__frames").value_or(Json::array());
    ASSERT_GT(frames.size(), 50u);
    double worst = 0;
    for (const auto& f : frames) {
        const double head = f[0].get<double>(), pic = f[1].get<double>();
        if (f[2].get<bool>() || head < 4.5 || (head > 6.2 && head < 8.5) || head > 11.8) continue;
        worst = std::max(worst, std::abs(pic - head));
    }
    std::printf("the picture at most %.0f ms from the sound\n", worst * 1000);
    EXPECT_LT(worst, 0.1) << "the picture this far from the sound: " << frames.dump();

    // The picture plays a copy without a sound track.
    const std::string src = eval("(() => { const s = document.getElementById('preview').src; return decodeURIComponent(s.slice(s.indexOf('%2F'))); })()")
                                .value_or(Json(""))
                                .get<std::string>();
    ASSERT_FALSE(src.empty());
    auto streams = box.run("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", src}, 30s);
    EXPECT_NE(streams.stdout_text().find("video"), std::string::npos) << src;
    EXPECT_EQ(streams.stdout_text().find("audio"), std::string::npos) << src << " has a sound track";
}

// The preview shows the film's frame: for an edit with a title and an end card, a cut, a
// caption on its backing, an arrow, a box, a mosaic redaction, a 2x zoom and the drawn
// cursor, the preview's picture at film times that hold each of them matches the export's
// frame at the same time (structural similarity at 640x360), the caption and the box are
// in both, and the picture outside the redaction is as sharp as the film's.
TEST_F(FilmEditor, ThePreviewShowsTheFilmsFrameForEveryLayer) {
    fs::path video, card;
    ASSERT_NO_FATAL_FAILURE(open_a_recording_and_a_card("layers", video, card));
    ASSERT_TRUE(apply(Json::array({
        {{"op", "set_export"}, {"resolution", 720}},
        {{"op", "del_range"}, {"start", 3}, {"end", 4}},
        {{"op", "add_insert"}, {"t", 0}, {"path", card.string()}, {"duration", 2}},
        {{"op", "add_insert"}, {"t", 12}, {"path", card.string()}, {"duration", 2}, {"fit", "cover"}},
        {{"op", "add_text"}, {"t", 0.4}, {"dur", 2.4}, {"en", "Hello preview"}, {"size", 56}, {"bg", true}},
        {{"op", "add_arrow"}, {"start", 0.4}, {"end", 2.8}, {"x", 0.25}, {"y", 0.7}, {"tx", 0.42}, {"ty", 0.45}, {"stroke", 0.01}},
        {{"op", "add_box"}, {"start", 5}, {"end", 7.5}, {"x", 0.52}, {"y", 0.3}, {"w", 0.16}, {"h", 0.18}, {"stroke", 0.008}},
        {{"op", "add_redact"}, {"start", 5}, {"end", 7.5}, {"x", 0.3}, {"y", 0.52}, {"w", 0.14}, {"h", 0.12}, {"fill", "mosaic"}},
        {{"op", "zoom_adopt"}, {"segments", Json::array()}},
        {{"op", "zoom_add"}, {"start", 5}, {"end", 8.5}, {"zoom", 2}, {"x", 0.5}, {"y", 0.45}, {"ease", 0.4}},
    })));
    const std::string film = export_from_dialog();
    ASSERT_TRUE(fs::exists(film)) << film;
    const Rect frame = screen_rect(".ed-frame");
    ASSERT_GT(frame.w, 300);

    struct Case {
        const char* what;
        double t;  // film seconds
    };
    const fs::path dir = shots();
    fs::create_directories(dir);
    for (const Case c : {Case{"title card", 1.0}, Case{"caption arrow cursor", 3.0}, Case{"zoom box redaction", 7.6}, Case{"cursor", 9.5},
                         Case{"end card", 14.2}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(show_film(c.t));
        const auto p = dir / (std::string("preview-") + std::to_string(int(c.t * 10)) + ".png");
        const auto f = dir / (std::string("export-") + std::to_string(int(c.t * 10)) + ".png");
        ASSERT_TRUE(grab_png(frame, p));
        ASSERT_TRUE(film_png(film, c.t, f));
        EXPECT_GE(ssim(p, f), 0.85) << p << " against " << f;
    }
    // The caption's plate and letters (the lower band) and the arrow, in both.
    ASSERT_NO_FATAL_FAILURE(show_film(3.0));
    const auto p = dir / "preview-30.png";
    const auto f = dir / "export-30.png";
    ASSERT_TRUE(grab_png(frame, p));
    auto white = [](int r, int g, int b) { return r > 220 && g > 220 && b > 220; };
    auto red = [](int r, int g, int b) { return r > 180 && g < 90 && b < 90; };
    for (const auto& pic : {p, f}) {
        EXPECT_GT(share(pic, 200, 290, 240, 50, white), 0.03) << "caption letters in " << pic;
        EXPECT_GT(share(pic, 150, 170, 130, 90, red), 0.01) << "arrow in " << pic;
    }
    EXPECT_GE(ssim(p, f, "260:60:190:285"), 0.7) << "caption band";
    // At 2x the box's outline shows in both; outside the mosaic the picture is the film's.
    ASSERT_NO_FATAL_FAILURE(show_film(7.6));
    const auto pz = dir / "preview-76.png";
    const auto fz = dir / "export-76.png";
    ASSERT_TRUE(grab_png(frame, pz));
    for (const auto& pic : {pz, fz}) EXPECT_GT(share(pic, 330, 0, 260, 190, red), 0.005) << "box in " << pic;
    EXPECT_GE(ssim(pz, fz, "320:150:300:200"), 0.85) << "beside the redaction";
    EXPECT_GE(ssim(pz, fz, "640:100:0:0"), 0.85) << "above the redaction";
}

// A spotlight that follows the pointer: the preview's circle stands where the film's does,
// over the pointer as it moves, and the frame around it is darkened in both.
TEST_F(FilmEditor, ThePreviewsSpotlightFollowsThePointerLikeTheFilms) {
    const auto video = make_recording("spot", 12);
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_TRUE(apply(Json::array({
        {{"op", "set_export"}, {"resolution", 720}},
        {{"op", "zoom_adopt"}, {"segments", Json::array()}},
        {{"op", "add_spotlight"}, {"start", 2}, {"end", 10}, {"mode", "follow"}, {"radius", 0.15}, {"dim", 0.85}},
    })));
    std::string film;
    Rect frame;
    ASSERT_NO_FATAL_FAILURE(export_and_find_the_preview(film, frame));
    const fs::path dir = shots();
    auto dark = [](int r, int g, int b) { return r < 60 && g < 60 && b < 60; };
    struct Case {
        double t;      // film seconds
        int px, py;    // the pointer at 640x360 (the recording's log: x 300 + ms/10 mod 700, y 200 + ms/25 mod 300)
        int fx, fy;    // a corner far from it
    };
    for (const Case c : {Case{4.0, 350, 180, 10, 10}, Case{8.0, 200, 110, 570, 290}}) {
        SCOPED_TRACE(c.t);
        ASSERT_NO_FATAL_FAILURE(show_film(c.t));
        ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.cursorLog != null", 10s));
        std::this_thread::sleep_for(500ms);  // the tracks asked of the back end, painted
        ASSERT_NO_FATAL_FAILURE(show_film(c.t));
        const auto p = dir / ("spot-preview-" + std::to_string(int(c.t * 10)) + ".png");
        const auto f = dir / ("spot-export-" + std::to_string(int(c.t * 10)) + ".png");
        ASSERT_TRUE(grab_png(frame, p));
        ASSERT_TRUE(film_png(film, c.t, f));
        for (const auto& pic : {p, f}) {
            EXPECT_GT(share(pic, c.fx, c.fy, 60, 60, dark), 0.9) << "darkened far from the pointer in " << pic;
            EXPECT_LT(share(pic, c.px - 15, c.py - 15, 30, 30, dark), 0.5) << "lit around the pointer in " << pic;
        }
        EXPECT_GE(ssim(p, f), 0.85) << p << " against " << f;
    }
}

// What an agent sees of an edit made over MCP: the preview photographed by
// get_preview_frame is the film's frame before, inside and two seconds after a zoom block
// (the camera back on the whole picture), with a caption, a blur, a red box and an arrow,
// the picture in the same place and the box's outline as thick as the film's.
TEST_F(FilmEditor, AnAgentsPreviewFrameIsTheFilmsAcrossAZoomBlockAndItsAnnotations) {
    ASSERT_TRUE(test::mcp_port_free());
    const auto video = make_recording("agent", 18);
    ASSERT_NO_FATAL_FAILURE(start_with({{"mcpServer", true}}));
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    auto timeline = test::mcp_tool("get_timeline", Json::object(), 60);
    ASSERT_TRUE(timeline["data"].is_object()) << timeline.dump();
    const std::string token = timeline["data"]["projectToken"];
    auto edited = test::mcp_tool("apply_ops", {{"expectProject", token}, {"ops", Json::array({
        {{"op", "set_export"}, {"resolution", 720}},
        {{"op", "add_text"}, {"t", 1}, {"dur", 4}, {"en", "Agent caption"}, {"size", 56}, {"bg", true}},
        {{"op", "add_redact"}, {"start", 2}, {"end", 6}, {"x", 0.1}, {"y", 0.1}, {"w", 0.2}, {"h", 0.15}, {"fill", "blur"}},
        {{"op", "add_box"}, {"start", 6}, {"end", 9}, {"x", 0.55}, {"y", 0.3}, {"w", 0.25}, {"h", 0.25}},
        {{"op", "add_arrow"}, {"start", 6}, {"end", 9}, {"x", 0.2}, {"y", 0.75}, {"tx", 0.4}, {"ty", 0.5}},
        {{"op", "zoom_add"}, {"start", 10}, {"end", 13}, {"zoom", 2}, {"x", 0.5}, {"y", 0.5}},
    })}}, 60);
    ASSERT_FALSE(edited["isError"].get<bool>()) << edited["text"];
    auto started = test::mcp_tool("export", {{"action", "start"}, {"expectProject", token}}, 60);
    ASSERT_FALSE(started["isError"].get<bool>()) << started["text"];
    ASSERT_TRUE(wait_page("window.__editor.store.state.exportJob.value.state === 'done'", 240s))
        << model("window.__editor.store.state.exportJob.value").dump() << box.log();
    const std::string film = model("window.__editor.store.state.exportJob.value.path").get<std::string>();
    ASSERT_TRUE(fs::exists(film)) << film;

    // The preview frame at source time t as the agent receives it, as a 640x360 PNG.
    auto preview_png = [&](double t, const fs::path& png) {
        httplib::Client c("127.0.0.1", 19827);
        c.set_read_timeout(60, 0);
        const Json call = {{"jsonrpc", "2.0"}, {"id", 9}, {"method", "tools/call"},
                           {"params", {{"name", "get_preview_frame"}, {"arguments", {{"t", t}, {"maxWidth", 1280}}}}}};
        auto r = c.Post("/mcp", call.dump(), "application/json");
        if (!r || r->status != 200) return false;
        auto j = parse_json(r->body);
        if (!j || !j->contains("result") || j->at("result").value("isError", false)) {
            ADD_FAILURE() << r->body.substr(0, 400);
            return false;
        }
        auto jpeg = base64_decode(j->at("result").at("content").at(0).value("data", ""));
        if (!jpeg) return false;
        const auto raw = png.parent_path() / (png.stem().string() + ".jpg");
        std::ofstream(raw, std::ios::binary) << *jpeg;
        auto out = box.run("ffmpeg", {"-v", "error", "-y", "-i", raw.string(), "-vf", "scale=640:360", png.string()}, 20s);
        return out.status.code == 0;
    };
    const fs::path dir = shots();
    fs::create_directories(dir);
    struct Case {
        const char* what;
        double t;
    };
    for (const Case c : {Case{"caption and blur", 3.0}, Case{"box and arrow", 7.5}, Case{"before the zoom", 9.0}, Case{"inside the zoom", 11.5},
                         Case{"two seconds after the zoom", 15.0}}) {
        SCOPED_TRACE(c.what);
        const auto p = dir / ("agent-preview-" + std::to_string(int(c.t * 10)) + ".png");
        const auto f = dir / ("agent-export-" + std::to_string(int(c.t * 10)) + ".png");
        ASSERT_TRUE(preview_png(c.t, p));
        ASSERT_TRUE(film_png(film, c.t, f));
        EXPECT_GE(ssim(p, f), 0.85) << p << " against " << f;
    }
    // The box's outline is as thick in the preview as in the film: its left side, upright on
    // the blue bar below the top of the picture under the camera (the arrow off to its left).
    const auto pb = dir / "agent-preview-75.png", fb = dir / "agent-export-75.png";
    const double in_preview = red_line_width(pb, 430, 20, 90, 70), in_film = red_line_width(fb, 430, 20, 90, 70);
    EXPECT_GT(in_film, 1.0) << "the box's side in " << fb;
    EXPECT_NEAR(in_preview, in_film, 0.25 * in_film) << "the box's side in the preview is " << in_preview << " pixels wide, in the film " << in_film;
}

// A person's recording of a still desktop has key frames far apart, so the editor plays a
// smooth-playback copy of it; at a fraction of a megabit a second the copy must still show
// the recording's picture (it came out flat grey), so the preview's frames are the film's.
TEST_F(FilmEditor, ThePreviewOfAStillDesktopRecordingShowsItsPicture) {
    const auto video = make_still_desktop("desktop", 12);
    ASSERT_LT(static_cast<double>(fs::file_size(video)) * 8 / 12, 300e3) << "a low-bitrate recording";
    ASSERT_NO_FATAL_FAILURE(start_with());
    ASSERT_NO_FATAL_FAILURE(open_recording(video));
    ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.proxy.state === 'ready' && "
                          "(() => { const v = document.getElementById('preview'); return !!v && v.readyState >= 2 && "
                          "decodeURIComponent(v.currentSrc).includes('.proxy.mp4'); })()",
                          120s))
        << model("window.__editor.store.state.media.value.proxy").dump() << box.log();
    ASSERT_TRUE(apply(Json::array({{{"op", "set_export"}, {"resolution", 720}}, {{"op", "zoom_adopt"}, {"segments", Json::array()}}})));
    std::string film;
    Rect frame;
    ASSERT_NO_FATAL_FAILURE(export_and_find_the_preview(film, frame));
    const fs::path dir = shots();
    for (double t : {1.0, 3.5, 6.0, 8.5, 11.0}) {
        SCOPED_TRACE(t);
        ASSERT_NO_FATAL_FAILURE(show_film(t));
        const auto p = dir / ("desktop-preview-" + std::to_string(int(t * 10)) + ".png");
        const auto f = dir / ("desktop-export-" + std::to_string(int(t * 10)) + ".png");
        ASSERT_TRUE(grab_png(frame, p));
        ASSERT_TRUE(film_png(film, t, f));
        EXPECT_GE(ssim(p, f), 0.85) << p << " against " << f;
        EXPECT_GE(ssim(p, f, "300:240:50:50"), 0.85) << "the notes window's text, " << p << " against " << f;
    }
}

}  // namespace
