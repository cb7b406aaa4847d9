#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/editor_handover.h"
#include "kernel/commands.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace velkaro::test;
namespace fs = std::filesystem;

constexpr auto dispatch_handover_command = &test::dispatch_registered<register_editor_handover_commands>;

TEST(EditorHandover, EditorProjectSlot) {
    const struct {
        Json args;
        std::optional<std::string> expect;
    } cases[] = {
        {{{"path", "C:\\p\\a.velkaro"}}, "C:\\p\\a.velkaro"},
        {{{"path", nullptr}, {"payload", {{"path", " /p/b.velkaro"}}}}, " /p/b.velkaro"},
        {{{"payload", {{"path", "/p/c.velkaro"}}}}, "/p/c.velkaro"},
        {{{"path", ""}, {"payload", {{"path", "/p/d.velkaro"}}}}, std::nullopt},
        {{{"path", " \t\xe3\x80\x80"}}, std::nullopt},
        {Json::object(), std::nullopt},
        {{{"payload", "/p/e.velkaro"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        set_editor_project("/previous.velkaro");
        ASSERT_TRUE(dispatch_handover_command("set_editor_project", c.args).has_value());
        EXPECT_EQ(editor_project(), c.expect) << c.args.dump();
    }
    EXPECT_TRUE(error_of(dispatch_handover_command("set_editor_project", {{"path", 5}}))
                    .starts_with("invalid args `path` for command `set_editor_project`: "));
    EDITOR_JOB_DONE.store(false);
    EXPECT_EQ(*dispatch_handover_command("editor_job_done", Json::object()), Json(nullptr));
    EXPECT_EQ(*dispatch_handover_command("editor_job_done", Json::object()), Json(nullptr));
    EXPECT_TRUE(EDITOR_JOB_DONE.load());
}

// With unsaved work the editor's first close request goes to the page; the request
// takes the guard, so a second one closes even when the page never answers.
TEST(EditorHandover, CloseGuardIsTakenByOneRequest) {
    ASSERT_TRUE(dispatch_handover_command("set_editor_close_guard", {{"guard", true}}).has_value());
    EXPECT_FALSE(take_editor_close_guard("settings"));
    EXPECT_TRUE(take_editor_close_guard("zoom-export"));
    EXPECT_FALSE(take_editor_close_guard("zoom-export"));
    ASSERT_TRUE(dispatch_handover_command("set_editor_close_guard", {{"guard", true}}).has_value());
    ASSERT_TRUE(dispatch_handover_command("set_editor_close_guard", {{"guard", false}}).has_value());
    EXPECT_FALSE(take_editor_close_guard("zoom-export"));
    EXPECT_TRUE(error_of(dispatch_handover_command("set_editor_close_guard", Json::object()))
                    .starts_with("invalid args `guard` for command `set_editor_close_guard`"));
}

TEST(EditorHandover, EffectPresetsStayInsideTheirFolder) {
    const auto dir = fresh_dir("presets");
    const auto first = dir / "res" / "resources" / "effect-presets";
    const auto second = dir / "res" / "effect-presets";
    fs::create_directories(first);
    fs::create_directories(second);
    spit(first / "Glow.GIF", "GIF89a");
    spit(second / "Glow.GIF", "second");
    spit(second / "ring.png", "\x89PNG");
    spit(second / "cfg.json", "{}");
    spit(dir / "res" / "secret.png", "secret");
    fs::create_symlink(dir / "res" / "secret.png", second / "escape.png");
    const std::vector<fs::path> folders{first, second};

    const struct {
        std::string name;
        std::string expect;
    } cases[] = {
        {"Glow.GIF", "data:image/gif;base64,R0lGODlh"},
        {"ring.png", "data:image/png;base64,iVBORw=="},
        {"cfg.json", "data:application/octet-stream;base64,e30="},
        {"missing.png", "Effect preset not found: missing.png"},
        {"../secret.png", "Effect preset not found: ../secret.png"},
        {"../../res/secret.png", "Effect preset not found: ../../res/secret.png"},
        {(dir / "res" / "secret.png").string(), "Effect preset not found: " + (dir / "res" / "secret.png").string()},
        {"escape.png", "Effect preset not found: escape.png"},
        {"..", "Effect preset not found: .."},
        {"", "Effect preset not found: "},
    };
    for (const auto& c : cases) {
        auto r = load_effect_preset(c.name, folders);
        EXPECT_EQ(r ? *r : r.error().message, c.expect) << c.name;
    }
    EXPECT_EQ(error_of(dispatch_handover_command("load_effect_preset", {{"payload", "Glow.GIF"}})), "Missing 'filename' in payload");
    EXPECT_EQ(error_of(dispatch_handover_command("load_effect_preset", {{"payload", {{"name", "Glow.GIF"}}}})),
              "Missing 'filename' in payload");
}

TEST(EditorHandover, Base64MatchesTheStandardVectors) {
    const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}};
    for (auto [in, out] : vectors) EXPECT_EQ(base64_encode(in), out);
    EXPECT_EQ(base64_encode("\xff\xfe\xfd"), "//79");
}

TEST(EditorHandover, RecentProjectsList) {
    const auto dir = fresh_dir("recent");
    const auto list = dir / "sub" / "recent_projects.json";
    ASSERT_TRUE(push_recent_project("  /p/A.velkaro \n", list).has_value());
    ASSERT_TRUE(push_recent_project("/p/b.velkaro", list).has_value());
    ASSERT_TRUE(push_recent_project("/P/a.VELKARO", list).has_value());
    EXPECT_EQ(load_recent_projects(list), (std::vector<std::string>{"/P/a.VELKARO", "/p/b.velkaro"}));
    EXPECT_FALSE(fs::exists(dir / "sub" / "recent_projects.json.tmp"));
    EXPECT_EQ(slurp(list), "[\n  \"/P/a.VELKARO\",\n  \"/p/b.velkaro\"\n]");

    for (int i = 0; i < 60; ++i) ASSERT_TRUE(push_recent_project(fmt::format("/p/{}.velkaro", i), list).has_value());
    auto entries = load_recent_projects(list);
    ASSERT_EQ(entries.size(), 50u);
    EXPECT_EQ(entries.front(), "/p/59.velkaro");
    EXPECT_EQ(entries.back(), "/p/10.velkaro");

    const auto before = fs::last_write_time(list);
    const auto text = slurp(list);
    ASSERT_TRUE(push_recent_project(" \t ", list).has_value());
    EXPECT_EQ(slurp(list), text);
    EXPECT_EQ(fs::last_write_time(list), before);

    // A malformed list counts as empty and is replaced.
    spit(list, "{\"not\":\"a list\"}");
    ASSERT_TRUE(push_recent_project("/p/x.velkaro", list).has_value());
    EXPECT_EQ(load_recent_projects(list), (std::vector<std::string>{"/p/x.velkaro"}));
}
