// ui_wait against a scripted page: pauses, text and control states, the heavy job that
// keeps the page unasked, and the time-outs.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/call_cancel.h"
#include "mcp/ui_tools.h"

namespace velkaro::mcp {
namespace {

using namespace std::chrono_literals;

struct UiWait : ::testing::Test {
    std::vector<Json> replies;  // one per page request, the last one repeated
    std::vector<std::string> asked;
    bool heavy_done = true;

    UiServices services() {
        UiServices s;
        s.foreground_is_ours = [] { return true; };
        s.ask_page = [this](const std::string& tool, const Json& args, int secs) -> Result<Json> {
            EXPECT_EQ(secs, 10);
            asked.push_back(tool + " " + args.dump());
            const std::size_t i = std::min(asked.size(), replies.size()) - 1;
            return replies.at(i);
        };
        s.wait_heavy_job_idle = [this](std::chrono::milliseconds) { return heavy_done; };
        s.poll = 10ms;
        return s;
    }
};

TEST_F(UiWait, PauseTextAndControlState) {
    const auto start = std::chrono::steady_clock::now();
    auto paused = ui_wait(services(), {{"ms", 40}, {"text", "ignored"}});
    ASSERT_TRUE(paused.has_value());
    EXPECT_EQ(paused->dump(), R"({"waited":"ms","ms":40})");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
    EXPECT_TRUE(asked.empty());

    replies = {Json{{"found", false}}, Json{{"found", "yes"}}, Json{{"found", true}}};
    auto text = ui_wait(services(), {{"text", " Export done "}, {"id", "x"}});
    ASSERT_TRUE(text.has_value()) << text.error().message;
    EXPECT_EQ(text->at("waited"), "text");
    EXPECT_EQ(text->at("found"), "Export done");
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], R"(find_text {"text":"Export done","window":"zoom-export"})");

    asked.clear();
    const Json busy_draft = Json{{"id", "ai.draft"}, {"busy", true}};
    const Json idle_draft = Json{{"id", "ai.draft"}, {"busy", false}, {"enabled", false}};
    replies = {Json{{"targets", Json::array({busy_draft})}},
               Json{{"targets", Json::array({Json{{"id", "other"}}, idle_draft})}}};
    auto idle = ui_wait(services(), {{"id", "ai.draft"}, {"busy", false}, {"window", "settings"}});
    ASSERT_TRUE(idle.has_value()) << idle.error().message;
    EXPECT_EQ(idle->at("busy"), false);
    EXPECT_EQ(idle->at("enabled"), false);
    EXPECT_EQ(asked[0], R"(list_ui_targets {"window":"settings","onlyVisible":false})");
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(UiWait, RefusalsAndTimeOuts) {
    const std::string needs = "ui_wait needs one of: ms, id (+ busy:false / enabled:true), or text.";
    EXPECT_EQ(ui_wait(services(), Json::array()).error().message, needs);
    EXPECT_EQ(ui_wait(services(), {{"ms", -5}}).error().message, needs);
    EXPECT_EQ(ui_wait(services(), {{"id", " "}}).error().message, needs);
    EXPECT_EQ(ui_wait(services(), {{"text", "a"}, {"window", "popup"}}).error().message,
              "Unknown window \"popup\". Operable windows: zoom-export, settings (\"zoom-export\" = the editor, "
              "\"settings\" = the home window and its settings tabs).");

    heavy_done = false;
    EXPECT_EQ(ui_wait(services(), {{"text", "a"}, {"timeoutSec", 0}}).error().message,
              "Timed out after 1 s — the heavy job (AI drafting / voicing) is still running.");
    EXPECT_TRUE(asked.empty());

    heavy_done = true;
    replies = {Json{{"targets", Json::array({Json{{"id", "b"}, {"enabled", false}}})}}};
    const auto start = std::chrono::steady_clock::now();
    auto timed_out = ui_wait(services(), {{"id", "b"}, {"enabled", true}, {"timeoutSec", 1}});
    ASSERT_FALSE(timed_out.has_value());
    EXPECT_EQ(timed_out.error().message, "Timed out after 1 s waiting for the condition.");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    // An id the window does not have is named as unknown after a short grace, whatever the
    // time limit; one that comes within the grace is waited for.
    replies = {Json{{"targets", Json::array({Json{{"id", "export.start"}}, Json{{"id", "topbar.save"}}})}}};
    const auto asked_at = std::chrono::steady_clock::now();
    auto unknown = ui_wait(services(), {{"id", "export.strat"}, {"enabled", true}, {"timeoutSec", 60}});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message,
              "No control with id \"export.strat\" exists in the \"zoom-export\" window (ids there now: [export.start, "
              "topbar.save]). Take an id from list_ui_targets; to wait for something to appear, wait for its text.");
    EXPECT_GE(std::chrono::steady_clock::now() - asked_at, kUnknownIdGrace);
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, kUnknownIdGrace + 2s);
    unknown = ui_wait(services(), {{"id", "nothing"}, {"timeoutSec", 1}});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_NE(unknown.error().message.find("No control with id \"nothing\" exists"), std::string::npos) << unknown.error().message;
    replies = {Json{{"targets", Json::array()}}, Json{{"targets", Json::array()}},
               Json{{"targets", Json::array({Json{{"id", "recordings.0.open"}}})}}};
    asked.clear();
    auto came = ui_wait(services(), {{"id", "recordings.0.open"}, {"enabled", true}});
    ASSERT_TRUE(came.has_value()) << came.error().message;
    EXPECT_EQ(asked.size(), 3u);

    replies = {Json()};
    asked.clear();
    auto failed_page = services();
    failed_page.ask_page = [](const std::string&, const Json&, int) -> Result<Json> {
        return fail_text("The editor did not respond within 10s.");
    };
    EXPECT_EQ(ui_wait(failed_page, {{"text", "x"}}).error().message, "The editor did not respond within 10s.");
}

// A pause ends by the smaller of its length and the time limit, and says so; any wait
// ends at once when its call is cancelled, the page not asked again.
TEST_F(UiWait, APauseEndsByItsLimitAndAnyWaitByItsCancel) {
    auto t0 = std::chrono::steady_clock::now();
    auto cut = ui_wait(services(), {{"ms", 15000}, {"timeoutSec", 1}});
    ASSERT_TRUE(cut.has_value()) << cut.error().message;
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    EXPECT_EQ(cut->at("ms"), 1000);
    EXPECT_EQ(cut->at("asked"), 15000);
    EXPECT_NE(cut->at("note").get<std::string>().find("timeoutSec (1 s)"), std::string::npos);

    struct Case {
        Json args;
        bool heavy_done;
    };
    replies = {Json{{"targets", Json::array({Json{{"id", "b"}, {"enabled", false}}})}}};
    for (const auto& c : {Case{{{"ms", 1e12}, {"timeoutSec", 7200}}, true}, Case{{{"id", "b"}, {"enabled", true}, {"timeoutSec", 7200}}, true},
                          Case{{{"text", "never"}, {"timeoutSec", 7200}}, false}}) {
        SCOPED_TRACE(c.args.dump());
        heavy_done = c.heavy_done;
        CallCancel cancel;
        std::thread canceller([&] {
            std::this_thread::sleep_for(300ms);
            cancel.cancel("the client closed the connection");
        });
        t0 = std::chrono::steady_clock::now();
        Result<Json> waited;
        {
            CallScope scope(&cancel);
            waited = ui_wait(services(), c.args);
        }
        canceller.join();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
        ASSERT_FALSE(waited.has_value());
        EXPECT_NE(waited.error().message.find("ui_wait was cancelled after"), std::string::npos) << waited.error().message;
        EXPECT_NE(waited.error().message.find("(the client closed the connection)"), std::string::npos) << waited.error().message;
    }
}

}  // namespace
}  // namespace velkaro::mcp
