// create_video: the window mode, the editor-in-use refusals, the checks of "sources",
// the choice and opening of one source, and the multi-recording job through its stages
// (joining, opening, handed to the page, failed), with the program's services replaced.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mcp/video_job.h"
#include "mcp/video_status.h"
#include "support/files.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(VideoJobWindow, ModeFromTheWindowArgument) {
    const std::vector<std::pair<Json, std::optional<bool>>> cases = {
        {Json::object(), true},           {{{"window", " Visible "}}, false}, {{{"window", "AUTO"}}, true},
        {{{"window", ""}}, true},         {{{"window", "hidden"}}, true},     {{{"window", 3}}, true},
        {{{"window", "Fullscreen"}}, std::nullopt},
    };
    for (const auto& [args, hidden] : cases) {
        SCOPED_TRACE(args.dump());
        const auto mode = parse_job_window_mode(args);
        if (hidden) {
            ASSERT_TRUE(mode.has_value());
            EXPECT_EQ(*mode, *hidden);
        } else {
            ASSERT_FALSE(mode.has_value());
            EXPECT_EQ(mode.error().message, "Unknown window \"fullscreen\" — use hidden / visible.");
        }
    }
}

TEST(VideoJobWindow, EditorInUseRefusalsAndTheirShortForm) {
    const auto silent = explain_editor_in_use(std::nullopt, "");
    ASSERT_TRUE(silent.has_value());
    EXPECT_TRUE(silent->starts_with("The Velkaro editor window is open but did not answer"));
    EXPECT_EQ(trim_create_video_hint(*silent).back(), '.');
    EXPECT_TRUE(trim_create_video_hint(*silent).ends_with("close the editor window, then retry."));

    const auto busy = explain_editor_in_use(Json{{"busy", true}, {"unsavedWork", true}}, "/v/a.mp4");
    ASSERT_TRUE(busy.has_value());
    EXPECT_TRUE(busy->starts_with("The Velkaro editor is busy on \"/v/a.mp4\" (a cut")) << *busy;
    EXPECT_TRUE(trim_create_video_hint(*busy).ends_with("retry when it is done.")) << trim_create_video_hint(*busy);

    const auto unsaved = explain_editor_in_use(Json{{"busy", "true"}, {"unsavedWork", true}}, "");
    ASSERT_TRUE(unsaved.has_value());
    EXPECT_TRUE(unsaved->starts_with("The Velkaro editor has another project open with changes")) << *unsaved;
    EXPECT_TRUE(trim_create_video_hint(*unsaved).ends_with("close that editor window, then retry."));

    EXPECT_FALSE(explain_editor_in_use(Json{{"busy", false}}, "/v/a.mp4").has_value());
    EXPECT_EQ(trim_create_video_hint("Wait... — or call create_video without x"), "Wait.");
    EXPECT_EQ(trim_create_video_hint("Nothing to cut here."), "Nothing to cut here.");
}

// A stand-in of the program: an editor window that shows `shown` (nothing: it does not
// answer), the openers, the page's answer to the forwarded job and the job thread.
struct FakeProgram {
    bool editor = false;
    bool hidden = false;
    Json info = Json::object();
    bool answers = true;
    bool key = true;
    std::vector<std::string> opened;
    std::vector<std::string> forwarded;
    Result<Json> page = Json{{"started", true}};
    Result<std::string> joined = std::string("/films/velkaro-stitch-1.mp4");
    std::function<void()> job;
    bool thread_refused = false;
    Json latest;
    fs::path folder;

    void show(const std::string& path) {
        editor = true;
        info = Json{{"sourcePath", path}};
    }

    VideoJobServices services() {
        VideoJobServices s;
        s.editor_open = [this] { return editor; };
        s.project_info = [this]() -> std::optional<Json> {
            if (!editor || !answers) return std::nullopt;
            return info;
        };
        s.hidden_editor_active = [this] { return hidden; };
        s.open_hidden_editor = [this](const std::string& p) { opened.push_back("hidden " + p); };
        s.open_editor_project = [this](const std::string& p) { opened.push_back("project " + p); };
        s.open_editor_video = [this](const std::string& p) { opened.push_back("video " + p); };
        s.has_api_key = [this] { return key; };
        s.forward = [this](const Json& args, const std::optional<std::string>& client, int secs) {
            forwarded.push_back(args.dump() + " " + client.value_or("-") + " " + std::to_string(secs));
            return page;
        };
        s.client = [] { return std::optional<std::string>("codex"); };
        s.recordings_dir = [this] { return folder; };
        s.latest_recording = [this] { return latest; };
        s.join = [this](const std::vector<std::string>&) { return joined; };
        s.clear_join_progress = [] {};
        s.start_thread = [this](std::function<void()> body) {
            if (thread_refused) return false;
            job = std::move(body);
            return true;
        };
        s.poll = 1ms;
        s.editor_wait = 0s;
        s.job_editor_wait = 0s;
        return s;
    }
};

struct VideoJobTest : ::testing::Test {
    fs::path dir = test::fresh_dir("mcp-video-job");
    FakeProgram program;

    void SetUp() override {
        set_video_job(std::nullopt);
        program.folder = dir;
    }
    void TearDown() override { set_video_job(std::nullopt); }

    std::string file(const std::string& name, const std::string& body = "x") {
        test::write(dir / name, body);
        return (dir / name).string();
    }
    Result<Json> call(const Json& args) { return create_video(program.services(), args); }
};

TEST_F(VideoJobTest, SourcesAreCheckedOneByOneThenAsAList) {
    const std::string a = file("a.mp4"), b = file("b.MKV");
    const std::string rec = file("take.mp4"), film = file("take_cut.mp4");
    file("take_cut.velkaro", Json{{"sourcePath", rec}}.dump());
    const std::string orphan = file("gone_cut.mp4");
    file("gone_cut.velkaro", Json{{"sourcePath", (dir / "gone.mp4").string()}}.dump());
    const std::string joined = file("velkaro-stitch-ab.mp4");
    const std::string missing = (dir / "missing.mp4").string();
    const std::string project = file("a.velkaro", "{}");

    const std::vector<std::pair<Json, std::string>> cases = {
        {{{"sources", "a.mp4"}}, "sources must be an array of recording paths, in the order they should play."},
        {{{"sources", {a, 3}}}, "sources must contain only non-empty path strings."},
        {{{"sources", {a, "  "}}}, "sources must contain only non-empty path strings."},
        {{{"sources", {a, project}}}, "sources takes recordings, not projects: " + project + "."},
        {{{"sources", {"latest"}}}, "Not a video file: latest."},
        {{{"sources", {a, joined}}}, joined + " is itself a joined file."},
        {{{"sources", {a, missing}}}, "Source not found: " + missing + "."},
        {{{"sources", {a, film}}}, film + " is a finished video Velkaro exported (its zoom"},
        {{{"sources", {a, orphan}}}, orphan + " is a finished video Velkaro exported and its original recording is gone"},
        {{{"sources", {a, " " + a + " "}}}, a + " is listed twice in sources."},
        {{{"sources", {a, b}}, {"source", "latest"}}, "Pass either source (one recording) or sources (several), not both."},
        {{{"sources", {a, b}}, {"window", "popup"}}, "Unknown window \"popup\""},
    };
    for (const auto& [args, text] : cases) {
        SCOPED_TRACE(args.dump());
        const auto r = call(args);
        ASSERT_FALSE(r.has_value());
        EXPECT_TRUE(r.error().message.starts_with(text)) << r.error().message;
    }
    // The exported film's refusal names its recording.
    const auto r = call({{"sources", {a, film}}});
    EXPECT_TRUE(r.error().message.ends_with("Pass its recording instead: " + rec)) << r.error().message;
    EXPECT_FALSE(video_job_snapshot().has_value());
    EXPECT_TRUE(program.opened.empty());
}

TEST_F(VideoJobTest, AtMostTwentyFourSources) {
    std::vector<std::string> paths;
    for (int i = 0; i < 25; ++i) paths.push_back(file("c" + std::to_string(i) + ".mp4"));
    auto r = call({{"sources", paths}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Too many sources (25): at most 24 recordings per video.");
    paths.pop_back();
    r = call({{"sources", paths}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->at("sources").size(), 24u);
}

TEST_F(VideoJobTest, MultiSourceArgumentsAndKey) {
    const std::string a = file("a.mp4"), b = file("b.mp4");
    const Json both = Json::array({a, b});
    struct Case {
        Json extra;
        bool key;
        std::string refusal;  // "" when the job starts
    };
    const std::vector<Case> cases = {
        {{{"duration", 9.5}}, true, "duration must be 10-180 seconds (omit for a full-length cut)."},
        {{{"duration", "60"}}, true, "duration must be 10-180 seconds (omit for a full-length cut)."},
        {{{"duration", 180}}, true, ""},
        {{{"duration", nullptr}, {"range", nullptr}}, true, ""},
        {{{"range", {1, 2}}}, true, "range cannot be combined with sources"},
        {{{"narration", false}}, false, ""},
        {{{"narration", "no"}}, false, "Narration needs an AI API key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        set_video_job(std::nullopt);
        program.key = c.key;
        Json args = c.extra;
        args["sources"] = both;
        const auto r = call(args);
        if (c.refusal.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().message;
            EXPECT_EQ(r->at("stage"), "stitching");
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(r.error().message.starts_with(c.refusal)) << r.error().message;
        }
    }
}

TEST_F(VideoJobTest, MultiSourceJobJoinsOpensAndHandsOver) {
    const std::string a = file("a.mp4"), b = file("b.mp4");
    const Json args = {{"sources", {a, b}}, {"duration", 60}};
    auto r = call(args);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    std::vector<std::string> keys;
    for (const auto& [k, v] : r->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"started", "stage", "sources", "note"}));
    EXPECT_EQ(r->at("sources"), Json::array({a, b}));
    ASSERT_TRUE(program.job);
    EXPECT_EQ(video_job_snapshot()->stage, "stitching");

    // A second create_video is refused while the first joins.
    const auto second = call({{"source", a}});
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(second.error().message.starts_with("A multi-source video is still being joined"));

    // No editor: a hidden job window opens on the joined film, which the editor shows.
    program.show("/films/velkaro-stitch-1.mp4");
    program.editor = false;
    auto s = program.services();
    s.open_hidden_editor = [&](const std::string& p) {
        program.opened.push_back("hidden " + p);
        program.editor = true;
    };
    s.job_editor_wait = 5s;
    run_video_job(s, args, {a, b}, "claude-code");
    EXPECT_EQ(program.opened, (std::vector<std::string>{"hidden /films/velkaro-stitch-1.mp4"}));
    ASSERT_EQ(program.forwarded.size(), 1u);
    EXPECT_TRUE(program.forwarded[0].ends_with(" claude-code 50")) << program.forwarded[0];
    const auto job = video_job_snapshot();
    EXPECT_EQ(job->stage, "handed_off");
    EXPECT_EQ(job->stitched, "/films/velkaro-stitch-1.mp4");

    // Handed over: the next create_video clears the record and may start.
    program.show(a);
    ASSERT_TRUE(call({{"source", a}}).has_value());
    EXPECT_FALSE(video_job_snapshot().has_value());
}

TEST_F(VideoJobTest, MultiSourceJobFailures) {
    const std::string a = file("a.mp4"), b = file("b.mp4");
    const Json args = {{"sources", {a, b}}};
    struct Case {
        std::string name;
        std::function<void(FakeProgram&, VideoJobServices&)> setup;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"join stalled",
         [](FakeProgram& p, VideoJobServices&) { p.joined = fail_text("making the clip a alike got stuck: ffmpeg made no progress for 60 s and was ended"); },
         "Joining the recordings failed: ffmpeg stopped making progress on one of the recordings"},
        {"join error kept",
         [](FakeProgram& p, VideoJobServices&) { p.joined = fail_text("disk full"); },
         "Joining the recordings failed: disk full"},
        {"editor never shows the film",
         [](FakeProgram&, VideoJobServices&) {},
         "Opened the editor for the joined source but it did not finish loading within 0s. The joined source is "
         "kept at /films/velkaro-stitch-1.mp4: once this is sorted out, call create_video again"},
        {"busy editor",
         [](FakeProgram& p, VideoJobServices&) {
             p.show("/v/other.mp4");
             p.info["busy"] = true;
         },
         "The Velkaro editor is busy on \"/v/other.mp4\" (a cut, export or voicing is running). Velkaro will not "
         "close it to open another source. Poll get_video_status and retry when it is done. The joined source"},
        {"page refuses",
         [](FakeProgram& p, VideoJobServices& s) {
             p.page = fail_text("The editor did not respond within 50s.");
             s.open_hidden_editor = [&p](const std::string& film) { p.show(film); };
         },
         "The editor did not respond within 50s. The joined source is kept"},
        {"job throws",
         [](FakeProgram&, VideoJobServices& s) {
             s.join = [](const std::vector<std::string>&) -> Result<std::string> { throw std::runtime_error("boom"); };
         },
         "The job stopped unexpectedly (internal error). See the Velkaro log, then retry."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        program = FakeProgram{};
        program.folder = dir;
        set_video_job(std::nullopt);
        ASSERT_TRUE(call(args).has_value());
        auto s = program.services();
        c.setup(program, s);
        run_video_job(s, args, {a, b}, std::nullopt);
        const auto job = video_job_snapshot();
        ASSERT_TRUE(job.has_value());
        EXPECT_EQ(job->stage, "failed");
        ASSERT_TRUE(job->error.has_value());
        EXPECT_TRUE(job->error->starts_with(c.error)) << *job->error;
    }
}

TEST_F(VideoJobTest, RefusedJobThreadLeavesTheJobFailed) {
    program.thread_refused = true;
    const auto r = call({{"sources", {file("a.mp4"), file("b.mp4")}}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(video_job_snapshot()->stage, "failed");
    program.thread_refused = false;
    EXPECT_TRUE(call({{"sources", {file("a.mp4"), file("b.mp4")}}}).has_value());
}

TEST_F(VideoJobTest, OneSourceIsOpenedUnlessTheEditorShowsIt) {
    const std::string rec = file("rec.mp4");
    file("rec_v2.velkaro", Json{{"sourcePath", rec}}.dump());

    // Already shown: no opener, no refusal check, forwarded with 20 s; the recording's
    // saved projects are named.
    program.show(rec);
    program.info["busy"] = true;
    auto r = call({{"source", " " + rec + " "}, {"window", "visible"}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_TRUE(program.opened.empty());
    ASSERT_EQ(program.forwarded.size(), 1u);
    EXPECT_TRUE(program.forwarded[0].ends_with(" codex 20"));
    EXPECT_EQ(r->at("existingProjects"), Json::array({(dir / "rec_v2.velkaro").string()}));
    EXPECT_TRUE(r->at("projectNote").get<std::string>().starts_with("This recording already has saved project(s)"));

    // Another source while the editor is busy: refused untrimmed, nothing opened.
    program.show("/v/other.mp4");
    program.info["busy"] = true;
    r = call({{"source", rec}});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.ends_with("to work on what is open.")) << r.error().message;
    EXPECT_TRUE(program.opened.empty());
}

TEST_F(VideoJobTest, WhichOpenerAndTheLoadWait) {
    const std::string rec = file("rec.mp4");
    const std::string project = file("cut.velkaro", Json{{"sourcePath", rec}}.dump());
    struct Case {
        std::string name;
        bool editor, hidden_job;
        Json args;
        std::string opener;
    };
    const std::vector<Case> cases = {
        {"no editor, hidden", false, false, {{"source", rec}}, "hidden " + rec},
        {"hidden job window, hidden", true, true, {{"source", project}}, "hidden " + project},
        {"visible editor, hidden asked", true, false, {{"source", project}}, "project " + project},
        {"no editor, visible", false, false, {{"source", rec}, {"window", "visible"}}, "video " + rec},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        program = FakeProgram{};
        program.editor = c.editor;
        program.hidden = c.hidden_job;
        if (c.editor) program.info = Json{{"sourcePath", "/v/other.mp4"}};
        auto s = program.services();
        // The opened editor shows the recording the project names.
        auto show = [&](const std::string&) { program.show(rec); };
        s.open_hidden_editor = [&](const std::string& p) { program.opened.push_back("hidden " + p); show(p); };
        s.open_editor_project = [&](const std::string& p) { program.opened.push_back("project " + p); show(p); };
        s.open_editor_video = [&](const std::string& p) { program.opened.push_back("video " + p); show(p); };
        s.editor_wait = 5s;
        const auto r = create_video(s, c.args);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(program.opened, std::vector<std::string>{c.opener});
    }

    // An editor that never comes up.
    program = FakeProgram{};
    const auto r = call({{"source", rec}});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("Opened the editor for " + rec + " but it did not finish loading"));
    EXPECT_TRUE(program.forwarded.empty());
}

TEST_F(VideoJobTest, CurrentLatestAndMissingSources) {
    // Nothing open and nothing named.
    auto r = call(Json::object());
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("No editor is open and no source was given."));
    r = call({{"source", (dir / "none.mp4").string()}});
    EXPECT_TRUE(r.error().message.starts_with("Source not found: "));
    r = call({{"source", "latest"}});
    EXPECT_EQ(r.error().message,
              fmt::format("No recordings found in {}. Record something first, or pass a path.", dir.string()));

    // LATEST picks the newest recording's project: the editor shows its recording.
    const std::string rec = file("rec.mp4");
    const std::string project = file("rec.velkaro", Json{{"sourcePath", rec}}.dump());
    program.latest = Json{{"path", rec}, {"project", project}};
    program.show(rec);
    r = call({{"source", "LATEST"}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_FALSE(r->contains("existingProjects"));
    // "current" works on what is open.
    r = call({{"source", "Current"}, {"window", "visible"}});
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(program.opened.empty());
    EXPECT_EQ(program.forwarded.size(), 2u);
}

TEST(VideoJobStatus, StageDetailFromTheJoinsProgress) {
    const std::vector<std::pair<std::optional<Json>, std::string>> cases = {
        {std::nullopt, "reading the recordings"},
        {Json{{"phase", "concat"}, {"done", 1}}, "joining the clips"},
        {Json{{"phase", "norm"}, {"done", 1}, {"total", 3}, {"name", "b.mp4"}, {"pct", 42.6}},
         "preparing clip 2 of 3 (b.mp4), 43%"},
        {Json{{"done", 1}, {"total", 3}, {"name", "b.mp4"}}, "preparing clip 2 of 3 (b.mp4)"},
        {Json{{"done", 7}, {"total", 3}, {"name", "b.mp4"}}, "preparing clip 3 of 3 (b.mp4)"},
        {Json{{"done", 5}, {"name", "b.mp4"}}, "preparing clip 1 of 0 (b.mp4)"},
        {Json{{"done", -1}, {"total", 2}}, "preparing clip 1 of 2 ()"},
    };
    for (const auto& [progress, detail] : cases) EXPECT_EQ(stitch_stage_detail(progress), detail);
}

TEST(VideoJobStatus, JobStagesThenThePage) {
    std::optional<std::string> shown;
    bool editor = false;
    std::vector<std::string> asked;
    Result<Json> page = Json{{"running", true}, {"stage", "voicing"}};
    VideoStatusServices s;
    s.editor_open = [&] { return editor; };
    s.ask_page = [&](const std::string& tool, const Json&, int secs) {
        asked.push_back(tool + " " + std::to_string(secs));
        return page;
    };
    s.hidden_editor_active = [] { return true; };
    s.editor_source = [&] { return shown; };
    s.stitch_progress = [] { return std::optional<Json>(Json{{"done", 0}, {"total", 2}, {"name", "a.mp4"}}); };

    VideoJob job{{"/v/a.mp4", "/v/b.mp4"}, std::nullopt, std::nullopt, std::chrono::steady_clock::now() - 5s, "stitching"};
    set_video_job(job);
    auto r = report_video_status(s, Json::object());
    EXPECT_EQ(r->at("stage"), "stitching");
    EXPECT_EQ(r->at("elapsedSec"), 5);
    EXPECT_EQ(r->at("sources"), 2);
    EXPECT_EQ(r->at("stageDetail"), "preparing clip 1 of 2 (a.mp4)");

    job.stage = "opening";
    job.stitched = "/v/velkaro-stitch-9.mp4";
    set_video_job(job);
    r = report_video_status(s, Json::object());
    EXPECT_EQ(r->dump(),
              R"({"running":true,"stage":"opening","elapsedSec":5,"sources":2,"stageDetail":"joined; opening it in the editor","stitched":"/v/velkaro-stitch-9.mp4"})");

    // Failed: reported from the record until the page is found cutting the joined film.
    job.stage = "failed";
    set_video_job(job);
    editor = true;
    shown = "/v/a.mp4";
    r = report_video_status(s, Json::object());
    EXPECT_EQ(r->dump(),
              R"({"running":false,"stage":"failed","error":null,"stitched":"/v/velkaro-stitch-9.mp4","sources":["/v/a.mp4","/v/b.mp4"]})");
    EXPECT_TRUE(asked.empty());
    shown = "/v/velkaro-stitch-9.mp4";
    page = Json{{"running", false}};
    EXPECT_EQ(report_video_status(s, Json::object())->at("stage"), "failed");
    page = Json{{"running", true}, {"stage", "voicing"}};
    EXPECT_EQ(report_video_status(s, Json::object())->dump(), R"({"running":true,"stage":"voicing"})");
    EXPECT_EQ(video_job_snapshot()->stage, "handed_off");
    // From now on the page is asked, and its answer says which window.
    EXPECT_EQ(report_video_status(s, Json::object())->at("window"), "hidden");
    EXPECT_EQ(asked.size(), 3u);
    set_video_job(std::nullopt);
}

}  // namespace
}  // namespace velkaro::mcp
