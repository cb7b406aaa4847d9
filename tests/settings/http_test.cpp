// The update check and telemetry against a local HTTP server on 127.0.0.1.
#include <httplib.h>

#include <atomic>

#include "fixture.h"
#include "settings/app_update.h"
#include "settings/telemetry.h"

using namespace velkaro;
using namespace velkaro::settings;
using namespace velkaro::settings::test;

namespace {

// A local server; handlers are added before start().
struct LocalServer {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::mutex m;
    std::vector<std::string> bodies;  // POST bodies received
    std::condition_variable cv;

    void start() {
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { server.listen_after_bind(); });
        for (int i = 0; i < 200 && !server.is_running(); ++i) std::this_thread::sleep_for(5ms);
    }
    ~LocalServer() {
        server.stop();
        if (thread.joinable()) thread.join();
    }
    std::string host() const { return fmt::format("http://127.0.0.1:{}", port); }
    void record(const std::string& body) {
        std::lock_guard lock(m);
        bodies.push_back(body);
        cv.notify_all();
    }
    std::vector<std::string> wait_bodies(std::size_t n, std::chrono::milliseconds wait) {
        std::unique_lock lock(m);
        cv.wait_for(lock, wait, [&] { return bodies.size() >= n; });
        return bodies;
    }
};

// A server answering "/version.json" with a fixed status and body (after an optional delay).
void serve_version(LocalServer& s, int status, std::string body, std::chrono::milliseconds delay = 0ms) {
    s.server.Get("/version.json", [=](const httplib::Request&, httplib::Response& res) {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        res.status = status;
        res.set_content(body, "application/json");
    });
    s.start();
}

}  // namespace

TEST(UpdateCheck, VersionRules) {
    struct Case {
        std::string fetched;
        bool newer;
    };
    for (const auto& c : std::vector<Case>{{"v1.0.9", true},
                                           {" vv1.0.9 ", true},
                                           {"1.0.8", false},
                                           {"1.0.8-beta", false},
                                           {"1.0.8+7", false},
                                           {"1.1", false},
                                           {"1.x.0", false},
                                           {"", false},
                                           {"2.0.0.5", true},
                                           {"1.0.10", true},
                                           {"0.9.99", false},
                                           {"1.0.-9", false},
                                           {"99999999999999999999.0.0", false}})
        EXPECT_EQ(is_newer_version(c.fetched, "1.0.8"), c.newer) << c.fetched;
    EXPECT_EQ(parse_version("2.0.0.5"), (Version{2, 0, 0}));
    EXPECT_TRUE(https_url_of(Json("https://x")).has_value());
    EXPECT_FALSE(https_url_of(Json("http://example.com")).has_value());
}

TEST(UpdateCheck, NewerVersionIsOfferedWithTheFixedDownloadPage) {
    LocalServer s;
    serve_version(s, 200,
                  R"({"version":"v1.2.0","url":"https://elsewhere.example/x","notes":{"en":"Faster","build":7,"zh":"更快"}})");
    App app("update_ok", Json{{"updateHost", s.host() + "/"}});
    LogCapture log("app_update");
    auto r = app.call("check_app_update");
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ((*r)["version"], "v1.2.0");
    EXPECT_EQ((*r)["url"], s.host() + "/d/update");
    EXPECT_EQ((*r)["notes"], (Json{{"en", "Faster"}, {"zh", "更快"}}));
    EXPECT_EQ(log.count("[Update] v1.2.0 available (running 1.0.8)"), 1);
}

// Up to date and odd documents answer null; a check that could not ask (no answer, no
// JSON) fails with its reason, so the page never says "up to date" after a failure.
TEST(UpdateCheck, AnswersNullWhenUpToDateAndFailsWhenTheCheckCouldNotAsk) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::chrono::milliseconds delay;
        std::string log;
        bool fails;
    };
    const std::vector<Case> cases = {
        {"up to date", 200, R"({"version":"1.0.8","url":"https://x.example"})", 0ms, "[Update] up to date (1.0.8 >= 1.0.8)", false},
        {"bad body", 200, "<html>not json</html>", 0ms, "[Update] check skipped: ", true},
        {"server error page", 500, "Internal Server Error", 0ms, "[Update] check skipped: ", true},
        {"time-out", 200, R"({"version":"9.0.0","url":"https://x.example"})", 1500ms, "[Update] check skipped: ", true},
        {"http url", 200, R"({"version":"9.0.0","url":"http://x.example"})", 0ms, "", false},
        {"no version", 200, R"({"url":"https://x.example"})", 0ms, "", false},
        {"array", 200, R"([1,2])", 0ms, "", false},
    };
    for (const auto& c : cases) {
        LocalServer s;
        serve_version(s, c.status, c.body, c.delay);
        LogCapture log("app_update");
        const auto t0 = std::chrono::steady_clock::now();
        auto r = check_app_update(s.host(), 400ms);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1200ms) << c.name;
        if (c.fails) {
            ASSERT_FALSE(r.has_value()) << c.name << ": " << r->dump();
            EXPECT_TRUE(r.error().message.starts_with("update check failed: ")) << r.error().message;
        } else {
            ASSERT_TRUE(r.has_value()) << c.name;
            EXPECT_TRUE(r->is_null()) << c.name << ": " << r->dump();
        }
        if (!c.log.empty()) {
            EXPECT_EQ(log.count(c.log), 1) << c.name;
        }
    }
}

TEST(UpdateCheck, StatusIsNotLookedAtWhenTheBodyIsAVersionDocument) {
    LocalServer s;
    serve_version(s, 404, R"({"version":"1.0.9","url":"https://x.example","notes":"plain"})");
    auto r = check_app_update(s.host());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ((*r)["version"], "1.0.9");
    EXPECT_TRUE((*r)["notes"].is_null());
    // Nothing listening: the check failed, and says so.
    auto closed = check_app_update("http://127.0.0.1:1", 400ms);
    ASSERT_FALSE(closed.has_value());
    EXPECT_TRUE(closed.error().message.starts_with("update check failed: ")) << closed.error().message;
}

TEST(Telemetry, SendsTheEnvelopeWithoutPathsOrSecrets) {
    LocalServer s;
    s.server.Post("/v1/t", [&](const httplib::Request& req, httplib::Response& res) {
        EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
        s.record(req.body);
        res.status = 204;
    });
    s.start();
    App app("telemetry_on", Json{{"telemetryInstallId", "iid-42"}, {"telemetryHost", s.host()}});
    LogCapture log("telemetry");
    const Json payload{{"step", "apply"},
                       {"scheme", "/home/someone/.local/share/Velkaro/cursors/scheme_x"},
                       {"apiKey", "sk-secret"},
                       {"files", Json::array({"C:\\Users\\me\\a.cur", "Normal"})},
                       {"count", 3}};
    ASSERT_TRUE(send_telemetry_event(app.handle(), payload));
    auto bodies = s.wait_bodies(1, 5s);
    ASSERT_EQ(bodies.size(), 1u);
    auto body = parse_json(bodies[0]);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ((*body)["iid"], "iid-42");
    EXPECT_EQ((*body)["v"], "1.0.8");
    EXPECT_EQ((*body)["ch"], "cn");
    EXPECT_TRUE((*body)["int"].is_boolean());
    ASSERT_EQ((*body)["events"].size(), 1u);
    const Json& event = (*body)["events"][0];
    EXPECT_EQ(event["e"], "cur");
    EXPECT_GT(event["t"].get<std::uint64_t>(), 1'700'000'000'000u);
    EXPECT_EQ(event["p"], (Json{{"step", "apply"}, {"files", Json::array({"Normal"})}, {"count", 3}}));
    EXPECT_EQ(bodies[0].find("sk-secret"), std::string::npos);
    EXPECT_EQ(bodies[0].find("/home/"), std::string::npos);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("iid-42"), std::string::npos) << line;
}

TEST(Telemetry, NothingIsSentWhenOffOrWithoutAnInstallId) {
    LocalServer s;
    s.server.Post("/v1/t", [&](const httplib::Request& req, httplib::Response&) { s.record(req.body); });
    s.start();
    for (const Json& settings : {Json{{"telemetryEnabled", false}, {"telemetryInstallId", "x"}, {"telemetryHost", s.host()}},
                                 Json{{"telemetryInstallId", ""}, {"telemetryHost", s.host()}},
                                 Json{{"telemetryInstallId", 7}, {"telemetryHost", s.host()}}}) {
        App app("telemetry_off", settings);
        EXPECT_FALSE(send_telemetry_event(app.handle(), Json{{"step", "x"}})) << settings.dump();
    }
    // "false" as text is not false: only an explicit boolean turns telemetry off.
    App app("telemetry_text", Json{{"telemetryEnabled", "false"}, {"telemetryInstallId", "x"}, {"telemetryHost", s.host()}});
    EXPECT_TRUE(send_telemetry_event(app.handle(), Json{{"step", "y"}}));
    auto bodies = s.wait_bodies(1, 5s);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(s.wait_bodies(2, 0ms).size(), 1u);
    EXPECT_NE(bodies[0].find("\"y\""), std::string::npos);
}

TEST(Telemetry, PostFailuresTimeOutBadStatusAndNoServer) {
    LocalServer s;
    s.server.Post("/v1/t", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    s.server.Post("/slow/v1/t", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(1500ms);
        res.status = 204;
    });
    s.start();
    const Json body = telemetry_body("iid", Json::object(), false);
    auto bad = post_telemetry(s.host(), body);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "status 503");
    const auto t0 = std::chrono::steady_clock::now();
    auto slow = post_telemetry(s.host() + "/slow", body, 300ms);
    EXPECT_FALSE(slow.has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1200ms);
    EXPECT_FALSE(post_telemetry("http://127.0.0.1:1", body, 300ms).has_value());
}

TEST(Wear, TicksCapAndReportFinishedDays) {
    Wear w;
    EXPECT_FALSE(wear_tick(w, 100, std::string("builtin"), true, true).has_value());  // day 0: nothing to report
    EXPECT_EQ(w, (Wear{100, 1, 1, "builtin"}));
    wear_tick(w, 100, std::nullopt, true, true);  // overlay only: vfx grows, src kept
    EXPECT_EQ(w, (Wear{100, 1, 2, "builtin"}));
    wear_tick(w, 100, std::string("mine"), true, false);  // inactive minute: nothing
    EXPECT_EQ(w, (Wear{100, 1, 2, "builtin"}));
    w.min = 1440;
    wear_tick(w, 100, std::string("mine"), false, true);
    EXPECT_EQ(w.min, 1440u);
    EXPECT_EQ(w.src, "mine");
    auto report = wear_tick(w, 101, std::nullopt, false, false);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, (Json{{"step", "wear"}, {"src", "mine"}, {"min", 1440}, {"vfx", 2}}));
    EXPECT_EQ(w, (Wear{101, 0, 0, ""}));
    EXPECT_FALSE(wear_tick(w, 102, std::nullopt, false, false).has_value());  // an empty day reports nothing

    auto dir = fresh_dir("wear_file");
    for (std::string bad : {"", "{", R"({"day":1,"min":2,"vfx":3})", R"({"day":-1,"min":2,"vfx":3,"src":""})",
                            R"({"day":1,"min":2,"vfx":3,"src":4})"}) {
        spit(dir / "w.json", bad);
        EXPECT_EQ(load_wear(dir / "w.json"), Wear{}) << bad;
    }
    ASSERT_TRUE(save_wear(dir / "w.json", Wear{5, 6, 7, "ai"}));
    EXPECT_EQ(slurp(dir / "w.json"), R"({"day":5,"min":6,"vfx":7,"src":"ai"})");
    EXPECT_EQ(load_wear(dir / "w.json"), (Wear{5, 6, 7, "ai"}));
}

TEST(Wear, ArrowPathsMapToTheSchemeSource) {
    auto cursors = fresh_dir("wear_cursors") / "cursors";
    spit(cursors / "scheme_abc" / "meta.json", R"({"source":"workshop"})");
    spit(cursors / "scheme_designed" / "meta.json", R"({"designer":"  Ann "})");
    spit(cursors / "scheme_blank" / "meta.json", "{\"designer\":\" \xE3\x80\x80 \"}");  // white space alone
    const std::string base = cursors.string();
    std::string upper = base;
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    struct Case {
        std::string arrow;
        std::optional<std::string> source;
    };
    for (const auto& c : std::vector<Case>{
             {base + "/scheme_abc/Normal.cur", "workshop"},
             {"\\\\?\\" + upper + "\\SCHEME_ABC\\Normal.cur", "workshop"},
             {base + "//scheme_designed/x.ani", "creator"},
             {base + "/scheme_builtin_gaming_red/Normal.cur", "builtin"},
             {base + "/scheme_nometa/Normal.cur", "mine"},
             {base + "/scheme_blank/Normal.cur", "mine"},
             {base + "/custom_1234/Normal.cur", "editor"},
             {base + "/short/Normal.cur", std::nullopt},
             {base + "/other_folder/Normal.cur", std::nullopt},
             {base + "x/scheme_abc/Normal.cur", std::nullopt},
             {"/usr/share/icons/arrow.cur", std::nullopt},
         })
        EXPECT_EQ(active_scheme_source(c.arrow, cursors), c.source) << c.arrow;
}

TEST(Wear, TrackerCountsActiveMinutesAndReportsADayThatEnded) {
    LocalServer s;
    s.server.Post("/v1/t", [&](const httplib::Request& req, httplib::Response&) { s.record(req.body); });
    s.start();
    App app("wear_tracker", Json{{"telemetryInstallId", "iid"}, {"telemetryHost", s.host()}});
    // Yesterday's record, with five minutes counted.
    ASSERT_TRUE(save_wear(wear_file_path(app.dir), Wear{1, 5, 0, "import"}));
    spit(app.dir / "cursors" / "scheme_mine1" / "meta.json", "{}");
    set_wear_probes({[] { return std::optional(std::chrono::milliseconds(1000)); },
                     [d = app.dir] { return std::optional((d / "cursors/scheme_mine1/Normal.cur").string()); },
                     [] { return true; }});
    start_wear_tracker(app.handle(), 50ms);
    auto bodies = s.wait_bodies(1, 5s);
    // Wait for a second counted minute to reach the file.
    auto counted_twice = [&] {
        const Wear w = load_wear(wear_file_path(app.dir));
        return w.day > 1 && w.min >= 2;
    };
    for (int i = 0; i < 500 && !counted_twice(); ++i) std::this_thread::sleep_for(10ms);
    stop_wear_tracker();
    set_wear_probes({});
    ASSERT_GE(bodies.size(), 1u);
    auto body = parse_json(bodies[0]);
    EXPECT_EQ((*body)["events"][0]["p"], (Json{{"step", "wear"}, {"src", "import"}, {"min", 5}, {"vfx", 0}}));
    const Wear now = load_wear(wear_file_path(app.dir));
    EXPECT_GT(now.day, 1u);
    EXPECT_GE(now.min, 2u);
    EXPECT_EQ(now.min, now.vfx);
    EXPECT_EQ(now.src, "mine");
}

// A library that ends the process with exit() (Xlib on a lost display did) while the
// tracker runs: the process ends with that code, not in std::terminate.
TEST(WearDeathTest, AnExitWhileTheTrackerRunsEndsWithItsCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    App app("wear_exit", Json::object());
    EXPECT_EXIT(
        {
            set_wear_probes({[] { return std::optional(std::chrono::milliseconds(1000)); },
                             [] { return std::optional<std::string>(); }, [] { return false; }});
            start_wear_tracker(app.handle(), std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::exit(3);
        },
        ::testing::ExitedWithCode(3), "");
}
