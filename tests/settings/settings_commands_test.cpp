// The settings commands through the same IPC path a page uses, and over the page bridge.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "config/path_rule.h"
#include "fixture.h"
#include "settings/asset_store.h"
#include "settings/data_url.h"

using namespace velkaro;
using namespace velkaro::settings;
using namespace velkaro::settings::test;

namespace {

std::string png_data_url(std::size_t total_bytes) {
    // A data URL of about the requested length (header included).
    const std::string header = "data:image/png;base64,";
    std::size_t payload = (total_bytes - header.size()) / 4 * 3;
    std::string bytes(payload, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return make_data_url("image/png", bytes);
}

std::vector<std::string> keys_of(const Json& doc) {
    std::vector<std::string> out;
    for (const auto& [k, v] : doc.items()) out.push_back(k);
    return out;
}

}  // namespace

TEST(SettingsCommands, UpdatesMergeInPlaceAppendNewMembersAndReplaceObjectsWhole) {
    App app("merge", Json{{"theme", "dark"}, {"shortcuts", {{"a", "Ctrl+A"}, {"b", "Ctrl+B"}}}});
    app.open_window("settings");

    ASSERT_TRUE(app.call("update_settings", {{"payload", {{"language", "en"}}}}).has_value());
    ASSERT_TRUE(app.call("update_settings", {{"payload", {{"theme", "light"}, {"shortcuts", {{"c", "Alt+C"}}}}}}));
    ASSERT_TRUE(app.call("update_settings", {{"payload", {{"language", "zh"}, {"gone", nullptr}}}}));

    auto saved = app.call("get_saved_settings");
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_EQ(keys_of(*saved), (std::vector<std::string>{"theme", "shortcuts", "language", "gone"}));
    EXPECT_EQ((*saved)["theme"], "light");
    EXPECT_EQ((*saved)["shortcuts"], (Json{{"c", "Alt+C"}}));
    EXPECT_EQ((*saved)["language"], "zh");
    EXPECT_TRUE((*saved)["gone"].is_null());

    // The writer puts the merged document on disk.
    app::flush_settings(app.state);
    auto disk = parse_json(slurp(app.dir / "settings.json"));
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ(*disk, *saved);
}

// A save that does not reach the disk is the page's error, never a quiet success.
TEST(SettingsCommands, ASaveThatFailsIsTheCallersError) {
    {
        App app("savedir");
        std::filesystem::create_directory(app.dir / "settings.json");  // settings.json is a folder
        auto r = app.call("update_settings", {{"payload", {{"language", "en"}}}});
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().message.find("settings.json"), std::string::npos) << r.error().message;
        EXPECT_TRUE(std::filesystem::is_directory(app.dir / "settings.json"));
    }
    {
        App app("savekept");
        spit(app.dir / "settings.json", "kept as it is");
        app.state.keep_settings_file("settings.json could not be read at start (test)");
        auto r = app.call("update_settings", {{"payload", {{"language", "en"}}}});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, "settings.json could not be read at start (test)");
        app::flush_settings(app.state);
        EXPECT_EQ(slurp(app.dir / "settings.json"), "kept as it is");
    }
}

TEST(SettingsCommands, SettingsChangedReachesEveryWindowWithOnlyThePayload) {
    App app("event", Json{{"theme", "dark"}});
    for (auto label : {"settings", "background", "zoom-export"}) app.open_window(label);

    ASSERT_TRUE(app.call("update_settings", {{"payload", {{"language", "en"}}}}, "zoom-export"));
    for (auto label : {"settings", "background", "zoom-export"}) {
        auto got = app.events(label, "settings-changed");
        ASSERT_EQ(got.size(), 1u) << label;
        EXPECT_EQ(got[0], (Json{{"language", "en"}})) << label;
    }
}

TEST(SettingsCommands, NonObjectPayloadsChangeNothingButAreStillAnnounced) {
    const Json before{{"theme", "dark"}};
    for (const Json& payload : {Json(nullptr), Json::array({1, 2}), Json(42), Json("text")}) {
        App app("nonobject", before);
        app.open_window("settings");
        auto r = app.call("update_settings", {{"payload", payload}});
        ASSERT_TRUE(r.has_value()) << payload.dump();
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(app.state.settings_snapshot(), before) << payload.dump();
        auto got = app.events("settings", "settings-changed");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], payload);
    }
}

TEST(SettingsCommands, MissingPayloadIsTheDispatchArgumentError) {
    App app("noargs");
    auto r = app.call("update_settings", Json::object());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message,
              "invalid args `payload` for command `update_settings`: command update_settings missing required key payload");
}

TEST(SettingsCommands, LargeDataUrlsMoveToTheStoreSmallOnesStay) {
    App app("outline");
    app.open_window("settings");
    const std::string big = png_data_url(2000);
    const std::string small = png_data_url(500);
    ASSERT_GE(big.size(), 1900u);
    ASSERT_TRUE(app.call("update_settings",
                         {{"payload", {{"cursor", {{"frames", Json::array({big})}}}, {"icon", small}}}}));

    auto saved = app.call("get_saved_settings");
    ASSERT_TRUE(saved.has_value());
    const std::string ref = (*saved)["cursor"]["frames"][0];
    EXPECT_TRUE(ref.starts_with("velkaro-asset://")) << ref;
    EXPECT_EQ(ref.size(), std::string("velkaro-asset://").size() + 16 + 4);
    EXPECT_TRUE(ref.ends_with(".png"));
    EXPECT_EQ((*saved)["icon"], small);
    // The event carries the reference, not the data.
    auto got = app.events("settings", "settings-changed");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["cursor"]["frames"][0], ref);
    // And the page can read the asset back.
    auto bytes = app.call("read_asset_file", {{"name", ref.substr(16)}});
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(bytes->is_binary());
    Json inlined = ref;
    inline_asset_refs(inlined, assets_dir_in(app.dir));
    EXPECT_EQ(inlined, big);
}

TEST(SettingsCommands, WheelModifierIsReadBeforeTheReplyAndDailyWindowStaysOnTop) {
    App app("wheel");
    app.open_window("settings");
    ASSERT_TRUE(app.call("update_settings", {{"payload", {{"liveZoomWheelModifier", "ctrl+shift"}}}}));
    EXPECT_EQ(live_zoom_wheel_modifier_code(), 2);
    ASSERT_TRUE(app.call("update_settings", {{"payload", {{"liveZoomWheelModifier", "Alt+Shift"}}}}));
    EXPECT_EQ(live_zoom_wheel_modifier_code(), 0);

    // keyDisplayEnabled without a daily window touches nothing; with one it stays on top.
    ASSERT_TRUE(app.call("update_settings", {{"payload", {{"keyDisplayEnabled", true}}}}));
    platform::WindowOptions o;
    o.label = "daily";
    o.always_on_top = true;
    ASSERT_TRUE(app.shell.create_window(o));
    ASSERT_TRUE(app.call("update_settings", {{"payload", {{"keyDisplayEnabled", false}}}}));
    EXPECT_TRUE(app.shell.window("daily")->always_on_top);
    EXPECT_EQ(app.state.setting("keyDisplayEnabled"), false);
}

TEST(SettingsCommands, RoundTripOverThePageBridge) {
    App app("bridge", Json{{"theme", "dark"}});
    app.open_window("settings");
    app.open_window("background");
    auto served = app.shell.start_page_bridge(app.dir / "pages.sock");
    ASSERT_TRUE(served.has_value()) << served.error().message;

    auto connect_page = [&](const std::string& window) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, served->c_str(), sizeof(addr.sun_path) - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        const std::string hello = Json{{"page", window}, {"id", 0}}.dump() + "\n";
        EXPECT_EQ(::write(fd, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
        return fd;
    };
    // Reads lines until one satisfies `want` (or 10 s pass).
    auto read_until = [](int fd, auto want) -> Json {
        std::string buf;
        const auto until = std::chrono::steady_clock::now() + 10s;
        timeval tv{0, 200'000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (std::chrono::steady_clock::now() < until) {
            for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
                auto line = parse_json(buf.substr(0, nl));
                buf.erase(0, nl + 1);
                if (line && want(*line)) return *line;
            }
            char chunk[4096];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) buf.append(chunk, static_cast<std::size_t>(n));
            else if (n == 0) break;
        }
        return nullptr;
    };

    int settings_page = connect_page("settings");
    int background_page = connect_page("background");
    read_until(settings_page, [](const Json& j) { return j.value("id", -1) == 0; });
    read_until(background_page, [](const Json& j) { return j.value("id", -1) == 0; });

    const std::string update =
        Json{{"id", 1}, {"cmd", "update_settings"}, {"args", {{"payload", {{"volume", 0.5}}}}}}.dump() + "\n";
    ASSERT_EQ(::write(settings_page, update.data(), update.size()), static_cast<ssize_t>(update.size()));
    auto reply = read_until(settings_page, [](const Json& j) { return j.value("id", -1) == 1; });
    EXPECT_TRUE(reply.contains("ok") && reply["ok"].is_null()) << reply.dump();
    auto event = read_until(background_page, [](const Json& j) { return j.value("event", "") == "settings-changed"; });
    EXPECT_EQ(event["payload"], (Json{{"volume", 0.5}}));

    const std::string get = Json{{"id", 2}, {"cmd", "get_saved_settings"}}.dump() + "\n";
    ASSERT_EQ(::write(background_page, get.data(), get.size()), static_cast<ssize_t>(get.size()));
    auto got = read_until(background_page, [](const Json& j) { return j.value("id", -1) == 2; });
    EXPECT_EQ(got["ok"], (Json{{"theme", "dark"}, {"volume", 0.5}}));
    ::close(settings_page);
    ::close(background_page);
}

// The recordings folder is trusted by the path rule, so a page moves it only to a folder
// the person chose in a dialog or one the rule trusts already; nothing else is stored.
TEST(SettingsCommands, TheRecordingsFolderMovesOnlyToAFolderTheRuleTrusts) {
    const auto box = std::filesystem::canonical(fresh_dir("recfolder"));
    const auto current = box / "current", chosen = box / "chosen", elsewhere = box / "elsewhere";
    for (const auto& d : {current, current / "sub", chosen, elsewhere}) std::filesystem::create_directories(d);
    App app("recfolder_app", Json{{"recordingSavePath", current.string()}});
    app.open_window("settings");
    config::reset_path_rule();
    config::set_program_folders([current] { return std::vector<std::filesystem::path>{current}; });
    const auto saved_folder = [&] { return (*app.call("get_saved_settings"))["recordingSavePath"]; };
    const auto refusal = [](const std::string& p) {
        return "Refused: " + p + " cannot be the recordings folder: choose the folder in the folder dialog";
    };
    for (const std::string wanted : {std::string("/"), std::string("/etc"), std::string("/proc/self"), elsewhere.string(),
                                     (current / ".." / "elsewhere").string(), std::string("relative/dir")}) {
        auto r = app.call("update_settings", {{"payload", {{"recordingSavePath", wanted}, {"language", "en"}}}});
        ASSERT_FALSE(r) << wanted;
        EXPECT_EQ(r.error().message, refusal(wanted));
        EXPECT_EQ(saved_folder(), current.string()) << "nothing of a refused update is stored";
        EXPECT_TRUE((*app.call("get_saved_settings"))["language"].is_null());
    }
    // Unchanged, inside the trusted folder, back to the default, or chosen in the dialog.
    for (const std::string wanted : {current.string(), (current / "sub").string(), std::string("")}) {
        EXPECT_TRUE(app.call("update_settings", {{"payload", {{"recordingSavePath", wanted}}}})) << wanted;
        EXPECT_EQ(saved_folder(), wanted);
    }
    config::remember_chosen_folder(chosen);
    EXPECT_TRUE(app.call("update_settings", {{"payload", {{"recordingSavePath", chosen.string()}}}}));
    EXPECT_EQ(saved_folder(), chosen.string());
    config::reset_path_rule();
}
