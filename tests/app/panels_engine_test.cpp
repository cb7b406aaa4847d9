// The editor's media panels in the real program under a private X server: speech
// transcribed into captions and a cue edited by typing, a music bed, a motion card baked
// from the page's frames, a redaction, and the export checked in its frames and its sound;
// and an MCP client cutting silence, scanning for a planted e-mail address and checking
// the film through the editor page; chapters named and a card designed by the text model
// (a local HTTPS stand-in the program trusts through VELKARO_TEST_CA_FILE).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "export_quality_measure.h"
#include "mcp_call.h"
#include "model_standin.h"
#include "page_program.h"
#include "program_sandbox.h"

using namespace velkaro;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool run(const std::string& program, std::vector<std::string> args, std::chrono::seconds limit = 60s) {
    platform::Command c(program, std::move(args));
    platform::WaitOptions w;
    w.timeout = limit;
    auto out = platform::run_to_completion(c, w);
    return out && out->status.code == 0;
}

// The gray pixels of a crop (shares of the frame) of the frame at `t` s.
std::string gray_crop(const std::string& video, double t, double x, double y, double w, double h) {
    platform::Command c("ffmpeg", {"-v", "error", "-ss", std::to_string(t), "-i", video, "-frames:v", "1", "-vf",
                                   "crop=iw*" + std::to_string(w) + ":ih*" + std::to_string(h) + ":iw*" + std::to_string(x) +
                                       ":ih*" + std::to_string(y) + ",format=gray",
                                   "-f", "rawvideo", "pipe:1"});
    platform::WaitOptions wo;
    wo.timeout = 30s;
    auto out = platform::run_to_completion(c, wo);
    return out && out->status.code == 0 ? out->stdout_bytes : std::string();
}

double mean(const std::string& px) {
    if (px.empty()) return -1;
    double s = 0;
    for (unsigned char p : px) s += p;
    return s / static_cast<double>(px.size());
}

double share_above(const std::string& px, unsigned char level) {
    if (px.empty()) return -1;
    std::size_t n = 0;
    for (unsigned char p : px) n += p > level ? 1 : 0;
    return static_cast<double>(n) / static_cast<double>(px.size());
}

// The mean level in dB of the sound near `hz` between `from` and `to` seconds.
double band_level(const std::string& video, double hz, double from, double to) {
    return export_quality::mean_volume("ffmpeg", video, export_quality::band_pass(hz, 60), from, to - from).value_or(-200);
}

class PanelsProgram : public test::EditorPageProgram {
protected:
    // The test's recordings lie in the recordings folder, as a person's do (the program
    // reads nothing outside its folders).
    void start_program(Json settings = Json::object()) {
        fs::create_directories(box.app_dir() / "asr");
        test::spit(box.app_dir() / "asr" / "ggml-small.bin", "model");
        settings["recordingSavePath"] = box.root.string();
        std::ofstream(box.app_dir() / "settings.json") << settings.dump();
        program = box.start({}, "settings", 30s);
        ASSERT_FALSE(HasFailure()) << "the program did not start or its settings window never came";
    }

    void apply(const Json& ops) {
        ASSERT_TRUE(eval("(() => { const r = window.__editor.store.actions.apply(" + ops.dump() + "); return r.rejected.length === 0; })()").value_or(Json(false)) == true)
            << ops.dump();
    }
    // True once the control has kept its place on the page for half a second: a panel can
    // still settle after a change, and a click aimed before that could land beside it.
    static std::string standing_still(const std::string& id) {
        return "(() => { const r = document.querySelector('[data-ui-id=\"" + id + "\"]').getBoundingClientRect();"
               " const at = [r.left, r.top, r.width, r.height].join(); const k = " + Json(id).dump() + "; window.__still = window.__still || {};"
               " const w = window.__still[k]; if (!w || w.at !== at) { window.__still[k] = {at, since: performance.now()}; return false; }"
               " return performance.now() - w.since > 500; })()";
    }
    // A real click in the middle of the control, scrolled into view first.
    void click_control(const std::string& id) {
        reveal(id);
        ASSERT_TRUE(eval("document.querySelector('[data-ui-id=\"" + id + "\"]').scrollIntoView({block: 'center'}); 1")) << id;
        ASSERT_TRUE(wait_page(standing_still(id), 20s)) << id << " never stood still";
        auto where = eval("(() => { const r = document.querySelector('[data-ui-id=\"" + id +
                          "\"]').getBoundingClientRect(); return {x: window.screenX + r.left + r.width / 2, y: window.screenY + r.top + r.height / 2}; })()");
        ASSERT_TRUE(where) << id << ": " << where.error().message;
        xdotool({"mousemove", "--sync", std::to_string(std::lround((*where)["x"].get<double>())), std::to_string(std::lround((*where)["y"].get<double>())),
                 "click", "1"});
    }
    // Makes the film from the export dialog with its settings as they are and waits for
    // the job; `out` is the film's path, which must exist.
    void export_film(std::string& out) {
        click_control("export.start");
        ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"export.go\"]')", 10s));
        click_control("export.go");
        ASSERT_TRUE(wait_page("window.__editor.store.state.exportJob.value.state === 'done'", 300s))
            << model("window.__editor.store.state.exportJob.value") << box.log();
        out = model("window.__editor.store.state.exportJob.value.path").get<std::string>();
        ASSERT_TRUE(fs::exists(out)) << out;
    }
    void open_editor(const fs::path& video) {
        ASSERT_NO_FATAL_FAILURE(open_in_editor(video, 5, "!!document.querySelector('[data-ui-id=\"captions.panel\"]')"));
    }
};

// Spoken English from 1 s on a still blue picture, 10 s long.
fs::path make_talk(const fs::path& dir) {
    const auto speech = dir / "speech.wav";
    EXPECT_TRUE(run("flite", {"-voice", "slt", "-t", "the quick brown fox jumps over the lazy dog", "-o", speech.string()}));
    const auto video = dir / "talk.mp4";
    EXPECT_TRUE(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=0x2060a0:s=960x540:r=30:d=10", "-i", speech.string(), "-af",
                               "adelay=1000,apad", "-t", "10", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac", video.string()}));
    return video;
}

TEST_F(PanelsProgram, CaptionsMusicCardAndRedactionReachTheExport) {
    const auto video = make_talk(box.root);
    const auto music = box.root / "music.wav";
    ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=1500:duration=30", music.string()}));
    start_program();
    open_editor(video);
    // The whole picture, no camera moves, so that places on the frame are places in the export.
    apply(Json::array({{{"op", "camera_set"}, {"mode", "off"}}}));

    // Speech to captions with the panel's button; the first cue edited by typing.
    std::this_thread::sleep_for(1s);
    click_control("captions.transcribe");
    // While the recogniser runs its button says it is busy, so an agent's ui_wait for it
    // waits for the captions instead of returning at once.
    EXPECT_TRUE(wait_page("document.querySelector('[data-ui-id=\"captions.transcribe\"]').getAttribute('aria-busy') === 'true'", 10s));
    ASSERT_TRUE(wait_page("window.__editor.model().doc.subtitles.length > 0", 120s))
        << eval("document.querySelector('[data-ui-id=\"captions.panel\"]').innerText").value_or(Json("?"))
        << eval("JSON.stringify(window.__VELKARO__.errors)").value_or(Json("?")) << box.log();
    const std::string id = model("m.doc.subtitles[0].id").get<std::string>();
    const double cue_start = model("m.doc.subtitles[0].start").get<double>();
    const double cue_end = model("m.doc.subtitles[0].end").get<double>();
    EXPECT_GT(cue_start, 0.5);
    click_control("captions.text." + id);
    xdotool({"key", "ctrl+a"});
    xdotool({"type", "--delay", "20", "HELLO PANELS"});
    xdotool({"key", "Tab"});
    ASSERT_TRUE(wait_page("window.__editor.model().doc.subtitles[0].text === 'HELLO PANELS'", 10s)) << model("m.doc.subtitles[0]");
    // Big white captions with a dark backing, so that they show in the frame.
    apply(Json::array({{{"op", "style_layer"}, {"layer", 2}, {"size", 72}, {"bg", true}}}));

    // A music bed (chosen in a file dialog in real use); ducking switched off by a click.
    apply(Json::array({{{"op", "set_bed"}, {"path", music.string()}, {"volume", 0.5}}}));
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"sound.bed.duck\"]')", 10s));
    click_control("sound.bed.duck");
    ASSERT_TRUE(wait_page("window.__editor.model().doc.bed.duck === false", 10s));

    // A motion card at 6 s, titled in the panel and baked by the back end.
    ASSERT_TRUE(eval("window.__editor.store.actions.seek(6); const e = document.querySelector('[data-ui-id=\"cards.motion.title\"]'); e.value = 'Chapter one';"
                     " e.dispatchEvent(new Event('input', {bubbles: true})); 1"));
    ASSERT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"cards.motion.add\"]').disabled", 10s));
    click_control("cards.motion.add");
    ASSERT_TRUE(wait_page("window.__editor.model().doc.inserts.length === 1 && !!window.__editor.model().doc.inserts[0].motion", 120s))
        << eval("document.querySelector('[data-ui-id=\"cards.panel\"]').innerText").value_or(Json("?")) << box.log();
    const std::string card = model("m.doc.inserts[0].path").get<std::string>();
    ASSERT_TRUE(fs::exists(card)) << card;
    EXPECT_NEAR(model("m.doc.inserts[0].duration").get<double>(), 3, 0.05);
    EXPECT_NEAR(model("m.doc.inserts[0].t").get<double>(), 6, 0.05);

    // A redaction from 7.5 s (after the card), made solid.
    ASSERT_TRUE(eval("window.__editor.store.actions.seek(7.5); 1"));
    click_control("annotations.add");
    ASSERT_TRUE(wait_page("window.__editor.model().doc.stickers.length === 1 && window.__editor.model().doc.stickers[0].kind === 'redact'", 10s));
    const std::string rd = model("m.doc.stickers[0].id").get<std::string>();
    apply(Json::array({{{"op", "set_sticker"}, {"id", rd}, {"fill", "solid"}, {"x", 0.3}, {"y", 0.3}, {"w", 0.3}, {"h", 0.2}}}));

    // Undo walks back the last change and redo brings it again: the panels' edits are steps.
    xdotool({"key", "ctrl+z"});
    ASSERT_TRUE(wait_page("window.__editor.model().doc.stickers[0].fill === 'mosaic'", 10s));
    xdotool({"key", "ctrl+shift+z"});
    ASSERT_TRUE(wait_page("window.__editor.model().doc.stickers[0].fill === 'solid'", 10s));

    std::string out;
    ASSERT_NO_FATAL_FAILURE(export_film(out));

    // The caption at its time in the bottom band, not before it; the card's dark picture
    // during the card; the solid cover after it (the film runs 3 s later past the card).
    const double mid = (cue_start + cue_end) / 2;
    const auto caption_on = gray_crop(out, std::min(mid, 5.5), 0.1, 0.78, 0.8, 0.2);
    const auto caption_off = gray_crop(out, 0.3, 0.1, 0.78, 0.8, 0.2);
    EXPECT_GT(share_above(caption_on, 200), 0.005) << "no caption text at " << mid;
    EXPECT_LT(share_above(caption_off, 200), 0.001);
    const double blue = mean(gray_crop(out, 0.3, 0.35, 0.35, 0.2, 0.1));
    const double on_card = mean(gray_crop(out, 7.5, 0.0, 0.0, 0.15, 0.15));
    EXPECT_GT(blue, 60);
    EXPECT_LT(on_card, blue - 25) << "the card's background is dark";
    const double covered = mean(gray_crop(out, 10.8, 0.35, 0.35, 0.2, 0.1));
    const double uncovered = mean(gray_crop(out, 10.8, 0.7, 0.7, 0.1, 0.1));
    EXPECT_LT(covered, 20) << "the solid redaction";
    EXPECT_GT(uncovered, 60);
    // The music under the voice: both in the sound while the speech runs.
    EXPECT_GT(band_level(out, 1500, 1.2, 3.0), -45);
    EXPECT_GT(band_level(out, 500, 1.2, 3.0), -60);
}

// The drawing board on a still of the frame: the magic wand selects the red block and
// makes it a redaction, the pen draws a freehand stroke; both reach the export.
// Music the project names that is no longer there is said in the Sound panel, with a way
// to pick it again; music that is there is not.
TEST_F(PanelsProgram, MusicThatIsGoneIsSaidInTheSoundPanelWithAWayToPickItAgain) {
    const auto video = box.root / "still.mp4";
    ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=0x303038:s=960x540:r=30:d=8", "-pix_fmt", "yuv420p",
                               "-c:v", "libx264", "-crf", "32", video.string()}));
    const auto music = box.root / "music.wav";
    ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=8", music.string()}));
    start_program();
    open_editor(video);
    apply(Json::array({{{"op", "set_bed"}, {"path", (box.root / "moved away.wav").string()}, {"volume", 0.5}}}));
    const std::string lost = "document.querySelector('[data-ui-id=\"sound.bed.lost\"]')";
    ASSERT_TRUE(wait_page("!!" + lost, 10s)) << eval("document.querySelector('[data-ui-id=\"sound.panel\"]').innerText").value_or(Json("?"));
    reveal("sound.bed.relink");
    ASSERT_TRUE(eval(lost + ".scrollIntoView({block: 'center'}); 1"));
    EXPECT_NE(eval(lost + ".innerText").value_or(Json("")).get<std::string>().find("moved away.wav"), std::string::npos);
    EXPECT_TRUE(screenshot(shots() / "sound-music-lost-en.png"));
    apply(Json::array({{{"op", "set_bed"}, {"path", music.string()}}}));
    EXPECT_TRUE(wait_page("!" + lost, 10s));
}

TEST_F(PanelsProgram, TheBoardSelectsByColourAndDrawsFreehand) {
    const auto video = box.root / "block.mp4";
    ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=white:s=960x540:r=30:d=10", "-f", "lavfi", "-i",
                               "sine=frequency=300:duration=10", "-vf", "drawbox=x=600:y=100:w=200:h=120:color=red:t=fill", "-pix_fmt",
                               "yuv420p", "-c:v", "libx264", "-c:a", "aac", "-shortest", video.string()},
                    120s));
    start_program();
    open_editor(video);
    // The preview copy is built meanwhile; when it becomes ready, the section that says so
    // keeps its height, so that the panels below do not move under the pointer.
    const std::string preview_section =
        "document.querySelector('[data-ui-id=\"inspector.proxy.remove\"]').closest('.section').getBoundingClientRect().height";
    const auto proxy_state = [&] { return model("window.__editor.store.state.media.value.proxy.state").get<std::string>(); };
    const auto section_before = eval(preview_section);
    ASSERT_TRUE(section_before && section_before->is_number()) << (section_before ? section_before->dump() : section_before.error().message);
    apply(Json::array({{{"op", "camera_set"}, {"mode", "off"}}}));
    ASSERT_TRUE(eval("window.__editor.store.actions.seek(1); 1"));
    // The still shows once the preview has the frame (in the annotations panel, opened).
    reveal("annotations.board.refresh");
    ASSERT_TRUE(wait_page("(() => { const c = document.querySelector('[data-ui-id=\"annotations.board.canvas\"]'); if (!c) return false;"
                          " c.scrollIntoView({block: 'center'}); return c.getBoundingClientRect().width > 50; })()",
                          30s));
    click_control("annotations.board.refresh");
    // The still is the playhead's frame once the note about a moved playhead is gone.
    ASSERT_TRUE(wait_page("(() => { const t = document.querySelector('[data-ui-id=\"annotations.board\"]').innerText; return !t.includes('playhead moved') && !t.includes('No still'); })()", 30s));
    auto canvas_point = [&](double fx, double fy) {
        auto p = eval("(() => { const r = document.querySelector('[data-ui-id=\"annotations.board.canvas\"]').getBoundingClientRect();"
                      " return {x: Math.round(window.screenX + r.left + r.width * " + std::to_string(fx) + "), y: Math.round(window.screenY + r.top + r.height * " +
                      std::to_string(fy) + ")}; })()");
        return std::pair<std::string, std::string>{std::to_string((*p)["x"].get<int>()), std::to_string((*p)["y"].get<int>())};
    };

    // The wand on the red block: the region is the block (plus the two pixels of margin).
    click_control("annotations.board.wand");
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"annotations.board.tolerance\"]')", 10s));
    ASSERT_TRUE(wait_page(standing_still("annotations.board.canvas"), 20s));
    const auto [bx, by] = canvas_point(700.0 / 960, 160.0 / 540);
    xdotool({"mousemove", "--sync", bx, by, "click", "1"});
    ASSERT_TRUE(wait_page("!document.querySelector('[data-ui-id=\"annotations.board.useRegion\"]').disabled", 10s))
        << eval("(() => { const c = document.querySelector('.pn-board-frame canvas'); let px = ''; try { px = Array.from(c.getContext('2d').getImageData(c.width * 0.73, c.height * 0.3, 1, 1).data).join(','); } catch (e) { px = String(e); }"
                " return [c.width, c.height, px, document.querySelector('[data-ui-id=\"annotations.board\"]').innerText, JSON.stringify(window.__VELKARO__ && window.__VELKARO__.errors)].join(' | '); })()")
               .value_or(Json("?"));
    click_control("annotations.board.useRegion");
    ASSERT_TRUE(wait_page("window.__editor.model().doc.stickers.some((s) => s.kind === 'redact')", 10s));
    const Json rd = model("m.doc.stickers.find((s) => s.kind === 'redact')");
    EXPECT_NEAR(rd["x"].get<double>(), 600.0 / 960, 0.008) << rd.dump();
    EXPECT_NEAR(rd["y"].get<double>(), 100.0 / 540, 0.012) << rd.dump();
    EXPECT_NEAR(rd["w"].get<double>(), 200.0 / 960, 0.012) << rd.dump();
    EXPECT_NEAR(rd["h"].get<double>(), 120.0 / 540, 0.02) << rd.dump();
    EXPECT_EQ(rd["fill"], "solid");

    // A freehand stroke dragged across the lower half, once the board has settled.
    click_control("annotations.board.pen");
    ASSERT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"annotations.board.width\"]')", 10s));
    ASSERT_TRUE(wait_page(standing_still("annotations.board.canvas"), 20s));
    const auto [sx, sy] = canvas_point(0.2, 0.7);
    xdotool({"mousemove", "--sync", sx, sy, "mousedown", "1"});
    for (int i = 1; i <= 10; ++i) {
        const auto [mx, my] = canvas_point(0.2 + 0.03 * i, 0.7 + (i % 2 ? 0.01 : -0.01));
        xdotool({"mousemove", "--sync", mx, my});
    }
    xdotool({"mouseup", "1"});
    ASSERT_TRUE(wait_page("window.__editor.model().doc.stickers.some((s) => s.kind === 'ink' && s.ink === 'pen' && s.pts.length >= 5)", 10s))
        << model("m.doc.stickers");
    const Json ink = model("m.doc.stickers.find((s) => s.kind === 'ink')");
    EXPECT_NEAR(ink["pts"][0][0].get<double>(), 0.2, 0.02) << ink.dump();
    EXPECT_NEAR(ink["pts"][0][1].get<double>(), 0.7, 0.02) << ink.dump();
    const double ink_start = ink["start"].get<double>();

    std::string out;
    ASSERT_NO_FATAL_FAILURE(export_film(out));
    // The red block is covered while the redaction lasts and shows after it; the stroke
    // darkens the white where it was drawn, and is gone after its stretch.
    const double t_on = ink_start + 2.0, t_off = ink_start + 5.0;
    const double block_on = mean(gray_crop(out, t_on, 0.64, 0.2, 0.18, 0.18));
    const double block_off = mean(gray_crop(out, t_off, 0.64, 0.2, 0.18, 0.18));
    EXPECT_GT(std::abs(block_on - block_off), 15) << block_on << " vs " << block_off;
    const double stroke_on = mean(gray_crop(out, t_on, 0.22, 0.66, 0.26, 0.08));
    const double stroke_off = mean(gray_crop(out, t_off, 0.22, 0.66, 0.26, 0.08));
    EXPECT_LT(stroke_on, stroke_off - 8) << stroke_on << " vs " << stroke_off;
    EXPECT_GT(stroke_off, 235);

    ASSERT_TRUE(wait_page("window.__editor.store.state.media.value.proxy.state === 'ready'", 60s)) << proxy_state();
    reveal("inspector.proxy.remove");
    EXPECT_EQ(eval(preview_section).value_or(Json()), *section_before);
}

Json tool(const std::string& name, const Json& args) { return test::mcp_tool(name, args, 600); }

// A background tool: started, then polled until its task ends; the task's result (or
// {"isError": true, "text": ...} when it failed).
Json background(const std::string& name, const Json& args) {
    auto started = tool(name, args);
    if (started["isError"].get<bool>() || !started["data"].is_object() || !started["data"].contains("taskId")) return started;
    const std::string id = started["data"]["taskId"];
    for (int i = 0; i < 600; ++i) {
        auto st = tool("get_task_status", {{"taskId", id}});
        const std::string status = st["data"].value("status", "");
        if (status == "done") {
            Json r = st["data"]["result"];
            if (r.is_string()) {
                auto parsed = parse_json(r.get<std::string>());
                if (parsed) r = *parsed;
            }
            return Json{{"isError", false}, {"text", st["text"]}, {"data", r}};
        }
        if (status != "running") return Json{{"isError", true}, {"text", st["text"]}, {"data", Json()}};
        std::this_thread::sleep_for(500ms);
    }
    return Json{{"isError", true}, {"text", "the task did not end"}, {"data", Json()}};
}

TEST_F(PanelsProgram, AnAgentCutsSilenceFindsAPlantedAddressAndChecksTheFilm) {
    ASSERT_TRUE(test::mcp_port_free());
    // 14 s: a tone with two pauses (4–6 s and 9–11 s), an e-mail address on the screen.
    const auto video = box.root / "pauses.mp4";
    ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=white:s=1280x720:r=30:d=14", "-f", "lavfi", "-i",
                               "aevalsrc='if(between(t,4,6)+between(t,9,11),0,0.5*sin(2*PI*440*t))':d=14:s=48000", "-vf",
                               "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:text='mail jane.doe@example.com':fontsize=40:"
                               "fontcolor=black:x=200:y=300",
                               "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac", "-shortest", video.string()},
                    120s));
    start_program({{"mcpServer", true}});
    open_editor(video);

    auto timeline = tool("get_timeline", Json::object());
    ASSERT_FALSE(timeline["isError"].get<bool>()) << timeline["text"];
    const std::string token = timeline["data"]["projectToken"];
    ASSERT_TRUE(timeline["data"]["keptSec"].is_number()) << timeline["text"];
    const double before = timeline["data"]["keptSec"].get<double>();

    auto cut = background("cut_silence", {{"expectProject", token}, {"noiseDb", -40}, {"minDurSec", 0.8}});
    ASSERT_FALSE(cut["isError"].get<bool>()) << cut["text"];
    ASSERT_TRUE(cut["data"]["removedSec"].is_number()) << cut["text"];
    const double removed = cut["data"]["removedSec"].get<double>();
    // Both pauses go, less the breath the cut leaves at each side of a pause.
    double cuts = 0;
    for (const auto& c : cut["data"]["cuts"]) cuts += c[1].get<double>() - c[0].get<double>();
    EXPECT_EQ(cut["data"]["cuts"].size(), 2u) << cut["text"];
    EXPECT_NEAR(removed, cuts, 0.01) << cut["text"];
    EXPECT_GT(removed, 3.0) << cut["text"];
    EXPECT_NEAR(tool("get_timeline", Json::object())["data"]["keptSec"].get<double>(), before - removed, 0.01);
    EXPECT_FALSE(tool("undo", {{"expectProject", token}})["isError"].get<bool>());
    EXPECT_NEAR(tool("get_timeline", Json::object())["data"]["keptSec"].get<double>(), before, 0.01);

    auto scan = background("privacy_scan", Json::object());
    ASSERT_FALSE(scan["isError"].get<bool>()) << scan["text"];
    bool mail = false;
    for (const auto& f : scan["data"]["findings"]) mail = mail || f.dump().find("mail") != std::string::npos;
    EXPECT_TRUE(mail) << scan["text"];
    // The findings show in the panel with a cover button.
    EXPECT_TRUE(wait_page("!!document.querySelector('[data-ui-id=\"privacy.cover.0\"]')", 10s));

    auto check = tool("check_film", {{"when", "before_export"}});
    ASSERT_FALSE(check["isError"].get<bool>()) << check["text"];
    const std::string verdict = check["data"].value("verdict", "");
    EXPECT_TRUE(verdict == "pass" || verdict == "fix") << check["text"];
    ASSERT_TRUE(check["data"]["issues"].is_array()) << check["text"];
    for (const auto& i : check["data"]["issues"]) EXPECT_TRUE(i["at"].is_number()) << i.dump();
    EXPECT_TRUE(check["data"].contains("blocking"));
}

TEST_F(PanelsProgram, TheTextModelNamesTheChaptersAndDesignsACard) {
    ASSERT_TRUE(test::mcp_port_free());
    // Whole answers in the chat-completions form, chosen by a phrase of the prompt.
    const std::vector<std::pair<std::string, std::string>> replies = {
        {"You name the chapters", R"(Here you go: {"chapters":[{"n":1,"title":"The quick fox"},{"n":2,"title":"The lazy dog"}]})"},
        {"You design an animated title card", R"({"style":"typeChapter","title":"Gold Intro","subtitle":"slow and techy","label":"PART 1","accent":"#d4af37"})"}};
    test::ModelStandin ai;
    ai.start([&replies](const std::string& prompt) -> std::string {
        for (const auto& [match, reply] : replies)
            if (prompt.find(match) != std::string::npos) return reply;
        return "{}";
    });
    ASSERT_GT(ai.port, 0);
    box.extra_env.push_back({"VELKARO_TEST_CA_FILE", ai.cert.string()});
    const auto video = make_talk(box.root);
    start_program({{"mcpServer", true},
                   {"language", "en"},
                   {"apiKey", "sk-standin-0123456789abcdef"},
                   {"aiModel", {{"provider", "openai"}, {"baseUrl", ai.base() + "/v1"}, {"model", "standin-1"}, {"stream", false}}}});
    open_editor(video);
    // Two chapters with numbered names, a caption in each.
    apply(Json::array({{{"op", "add_chapter"}, {"t", 6}, {"label", "Chapter 2"}},
                       {{"op", "add_text"}, {"t", 1.5}, {"dur", 2}, {"en", "the quick brown fox"}},
                       {{"op", "add_text"}, {"t", 7}, {"dur", 2}, {"en", "over the lazy dog"}}}));

    auto timeline = tool("get_timeline", Json::object());
    ASSERT_FALSE(timeline["isError"].get<bool>()) << timeline["text"];
    const std::string token = timeline["data"]["projectToken"];
    auto named = background("auto_chapters", {{"expectProject", token}});
    ASSERT_FALSE(named["isError"].get<bool>()) << named["text"] << box.log();
    EXPECT_EQ(named["data"]["named"], 2) << named["text"];
    EXPECT_EQ(model("m.doc.chapters.map((c) => c.label).join('|')"), "The quick fox|The lazy dog");
    // Each chapter's words went to the model with that chapter.
    const std::string asked = ai.prompt_with("You name the chapters");
    const auto first = asked.find("Chapter 1 ("), second = asked.find("Chapter 2 (");
    ASSERT_NE(first, std::string::npos) << asked;
    ASSERT_NE(second, std::string::npos) << asked;
    EXPECT_NE(asked.find("quick brown fox", first), std::string::npos);
    EXPECT_LT(asked.find("quick brown fox", first), second) << asked;
    EXPECT_GT(asked.find("lazy dog", first), second) << asked;
    // One undo takes the new chapter and the names back.
    EXPECT_FALSE(tool("undo", {{"expectProject", token}})["isError"].get<bool>());
    EXPECT_EQ(model("m.doc.chapters.map((c) => c.label).join('|')"), "Chapter 2");

    // A card from one sentence: the model's look, texts and colour, baked and inserted.
    auto card = tool("add_motion_card", {{"expectProject", token}, {"prompt", "techy, gold title, slow"}, {"t", 2}});
    ASSERT_FALSE(card["isError"].get<bool>()) << card["text"] << box.log();
    ASSERT_EQ(card["data"].value("ok", false), true) << card["text"];
    EXPECT_EQ(card["data"]["style"], "typeChapter") << card["text"];
    EXPECT_EQ(card["data"]["title"], "Gold Intro");
    EXPECT_TRUE(fs::exists(card["data"].value("path", std::string()))) << card["text"];
    // Baked into the program's own card area, not beside the recording.
    EXPECT_EQ(fs::path(card["data"].value("path", std::string())).parent_path().filename(), "cards") << card["text"];
    EXPECT_EQ(model("m.doc.inserts[0].motion.accent"), "#d4af37");
    EXPECT_NE(ai.prompt_with("techy, gold title, slow"), "");

    // The cards panel and the drawing board in both languages, for review.
    const fs::path shots = fs::path(VELKARO_BINARY_DIR) / "test-screens" / "panels";
    fs::create_directories(shots);
    for (const char* lang : {"en", "zh-CN"}) {
        ASSERT_TRUE(call("settings", "update_settings", Json{{"payload", {{"language", lang}}}}));
        EXPECT_TRUE(wait_page(std::string("document.documentElement.lang === '") + lang + "'", 10s));
        for (const char* part : {"cards.motion.prompt", "annotations.board"}) {
            ASSERT_TRUE(eval(std::string("(() => { const e = document.querySelector('[data-ui-id=\"") + part +
                             "\"]'); if (!e) return false; e.scrollIntoView({block: 'center'}); return true; })()")
                            .value_or(Json(false)) == true)
                << part;
            std::this_thread::sleep_for(300ms);
            EXPECT_TRUE(screenshot(shots / (std::string(part) + "-" + lang + ".png")));
        }
    }
    EXPECT_EQ(eval("window.__editor.missing().filter((k) => /^(card|ann|fc|cam)\\./.test(k)).length"), Json(0));
}

}  // namespace
