// The cursor commands end to end through the command dispatch: listing, the lane
// commands, applying a scheme to the stand-in system cursors, the base size, saving.
#include <gtest/gtest.h>

#include "cursor/cursor_file_writer.h"
#include "cursor/scheme_art.h"
#include "cursor/scheme_store.h"
#include "fixture.h"
#include "support/log_capture.h"
#include "media_io/image_codec.h"
#include "platform/system_cursors.h"
#include "util/base64.h"

namespace velkaro::cursor::test {
namespace {

std::vector<std::uint8_t> png_of(std::string_view role, int theme = 0) {
    auto art = render_role(builtin_scheme_themes()[theme], role, 32);
    return *media_io::encode_png(art.image);
}
std::vector<std::uint8_t> cur_of(std::string_view role, int theme = 0) {
    auto art = render_role(builtin_scheme_themes()[theme], role, 32);
    return encode_cur({{std::move(art.image), art.hotspot_x, art.hotspot_y}});
}
void put(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
std::string png_url(std::string_view role) { return "data:image/png;base64," + base64_encode(png_of(role)); }

TEST(CursorCommands, ListingOrdersShadowsAndDefaults) {
    App app("listing");
    const fs::path c = app.cursors();
    put(c / "scheme_builtin_one" / "Normal.png", png_of("Normal"));
    spit(c / "scheme_builtin_one" / "meta.json", R"({"name":"Shared","designerUrl":"https://x.example"})");
    put(c / "scheme_builtin_two" / "Normal.png", png_of("Normal"));
    spit(c / "scheme_builtin_two" / "meta.json", R"({"name":"Two"})");
    put(c / "scheme_100" / "Normal.cur", cur_of("Normal"));
    put(c / "scheme_100" / "Pen.png", png_of("Hand"));
    spit(c / "scheme_100" / "meta.json", R"({"name":"Shared","createdAt":"999999","designer":")" + std::string(60, 'd') + R"("})");
    put(c / "scheme_200" / "Text.png", png_of("Text"));
    spit(c / "scheme_200" / "meta.json", R"({"lastAppliedAt":"x","createdAt":5,"hotspots":{"Text":{"x":3,"y":4}},"tags":["A b","a_b"]})");
    fs::create_directories(c / "scheme_abc");
    fs::create_directories(c / "builtin_other");
    spit(c / "scheme_file", "not a folder");

    auto r = app.call("get_cursor_schemes");
    ASSERT_TRUE(r) << r.error().message;
    std::vector<std::string> ids;
    for (auto& e : *r) ids.push_back(e["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"scheme_200", "scheme_100", "scheme_abc", "scheme_builtin_two"}));
    const Json& s200 = (*r)[0];
    EXPECT_EQ(s200["createdAt"], 200.0);  // lastAppliedAt of the wrong type: the folder name decides
    EXPECT_EQ(s200["previews"][0]["hotspot"], (Json{{"x", 3}, {"y", 4}, {"width", 32}, {"height", 32}}));
    EXPECT_EQ(s200["tags"], Json::array({"a-b"}));
    const Json& s100 = (*r)[1];
    EXPECT_EQ(s100["previewCount"], 2);
    EXPECT_EQ(s100["previews"][0]["type"], "Hand");  // Pen is the Hand role's other stem
    EXPECT_EQ(s100["designer"], std::string(50, 'd'));
    EXPECT_EQ((*r)[2]["name"], "Custom Scheme");
    EXPECT_EQ((*r)[2]["utilityStyle"], "Classic");
    EXPECT_EQ((*r)[3]["designer"], "Velkaro");
    EXPECT_EQ((*r)[3]["builtin"], true);

    auto one = app.call("get_cursor_schemes", Json{{"payload", Json{{"schemeId", "scheme_200"}, {"full", false}}}});
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    auto none = app.call("get_cursor_schemes", Json{{"schemeId", "other"}});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(CursorCommands, ApplyWritesSettingsKeyAndEvent) {
    App app("apply", Json{{"cursorBaseSize", 48}});
    const fs::path s = app.cursors() / "scheme_builtin_demo";
    put(s / "Normal.cur", cur_of("Normal"));
    put(s / "Busy.ani", encode_ani({cur_of("Busy"), cur_of("Busy")}, 6, 32, 32));
    put(s / "Busy.cur", cur_of("Busy"));
    put(s / "Hand.cur", cur_of("Hand"));
    put(s / "Pen.cur", cur_of("Hand", 1));
    spit(s / "meta.json", R"({"name":"Demo","effects":{"highlight":{"enabled":true}}})");

    auto r = app.call_payload("apply_saved_scheme", "scheme_builtin_demo");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (Json{{"success", true}, {"effects", {{"highlight", {{"enabled", true}}}}}}));
    // settings.json is on disk before the reply.
    auto disk = parse_json(slurp(app.dir / "settings.json"));
    ASSERT_TRUE(disk);
    EXPECT_EQ((*disk)["activeSchemeId"], "scheme_builtin_demo");
    auto key = platform::system_cursor_state();
    EXPECT_EQ(key.values["Arrow"], (s / "Normal.cur").string());
    EXPECT_EQ(key.values["Wait"], (s / "Busy.ani").string());
    EXPECT_EQ(key.values["NWPen"], (s / "Pen.cur").string());  // Pen's line runs after Hand's
    EXPECT_EQ(key.active_size, 48);
    EXPECT_GE(key.reloads, 1);
    EXPECT_EQ(app.events("scheme-updated").size(), 1u);
    auto id = app.call("get_active_scheme_id");
    EXPECT_EQ(*id, "scheme_builtin_demo");
    auto assets = app.call("get_active_cursor_assets");
    ASSERT_TRUE(assets);
    EXPECT_EQ((*assets)["default"]["path"], (s / "Normal.cur").string());
    EXPECT_EQ((*assets)["link"]["path"], (s / "Hand.cur").string());

    // Restore empties the key but keeps the active scheme id.
    auto restored = app.call("restore_system_cursor");
    EXPECT_EQ(*restored, (Json{{"success", true}}));
    key = platform::system_cursor_state();
    EXPECT_EQ(key.values["Arrow"], "");
    EXPECT_EQ(key.values["(Default)"], "");
    EXPECT_EQ(*app.call("get_active_scheme_id"), "scheme_builtin_demo");

    auto missing = app.call_payload("apply_saved_scheme", Json{{"id", "scheme_none"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Scheme not found: scheme_none");
    auto bad = app.call_payload("apply_saved_scheme", "../x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Security Error: Invalid scheme ID format (Path Traversal blocked)");
}

TEST(CursorCommands, BaseSizeBounds) {
    App app("size");
    const fs::path s = app.cursors() / "scheme_1";
    put(s / "Normal.cur", cur_of("Normal"));
    ASSERT_TRUE(app.call_payload("apply_saved_scheme", "scheme_1"));
    struct Case {
        Json payload;
        int size;
    };
    const Case cases[] = {
        {48, 48},
        {Json{{"size", 48}}, 48},
        {10, 32},
        {Json{{"size", 10}, {"temporary", true}}, 10},
        {Json{{"size", 0}, {"temporary", true}}, 1},
        {1000, 256},
        {"48", 32},
        {Json::object(), 32},
    };
    for (const auto& c : cases) {
        auto r = app.call_payload("set_cursor_base_size", c.payload);
        ASSERT_TRUE(r) << c.payload.dump();
        EXPECT_EQ((*r)["size"], c.size) << c.payload.dump();
        EXPECT_EQ((*r)["success"], true) << c.payload.dump();
        EXPECT_EQ(platform::system_cursor_state().active_size, c.size);
    }
    // A temporary size is not stored; a lasting one is, and on disk at once.
    ASSERT_TRUE(app.call_payload("set_cursor_base_size", 64));
    ASSERT_TRUE(app.call_payload("set_cursor_base_size", Json{{"size", 20}, {"temporary", true}}));
    EXPECT_EQ(*app.call("get_cursor_base_size"), (Json{{"size", 64}}));
    EXPECT_EQ((*parse_json(slurp(app.dir / "settings.json")))["cursorBaseSize"], 64);
    EXPECT_EQ(platform::system_cursor_state().saved_size, 64);

    // With no cursor file anywhere nothing is installed: the reply says so.
    ASSERT_TRUE(app.call("restore_system_cursor"));
    auto none = app.call_payload("set_cursor_base_size", 48);
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)["success"], false);
    EXPECT_EQ((*none)["applied"], 0);
}

TEST(CursorCommands, EditorSchemeIconsMetaAndDelete) {
    App app("editor");
    Json icons = Json::array({Json{{"type", "normal"}, {"buffer", base64_encode(cur_of("Normal"))}, {"pngDataUrl", png_url("Normal")}},
                              Json{{"type", "../../evil"}, {"buffer", base64_encode(cur_of("Normal"))}}});
    auto saved = app.call_payload("save_scheme_from_editor",
                                  Json{{"name", "Mine"}, {"icons", icons}, {"source", "web"}, {"designer", "  Ann  "},
                                       {"designerUrl", "http://x"}, {"tags", Json::array({"Cute"})}});
    ASSERT_TRUE(saved) << saved.error().message;
    const std::string id = (*saved)["id"];
    const fs::path dir = app.cursors() / id;
    EXPECT_TRUE(fs::exists(dir / "Normal.cur"));
    EXPECT_TRUE(fs::exists(dir / "Normal.png"));
    EXPECT_FALSE(fs::exists(app.dir / "evil.cur"));
    auto meta = *parse_json(slurp(dir / "meta.json"));
    EXPECT_EQ(meta["name"], "Mine");
    EXPECT_EQ(meta["createdAt"], id.substr(7));
    EXPECT_FALSE(meta.contains("source"));
    EXPECT_EQ(meta["designer"], "Ann");
    EXPECT_FALSE(meta.contains("designerUrl"));
    EXPECT_EQ(meta["tags"], Json::array({"cute"}));
    // Two saves in one millisecond get two schemes.
    auto again = app.call_payload("save_scheme_from_editor", Json::object());
    ASSERT_TRUE(again);
    EXPECT_NE((*again)["id"], id);

    // Page-sent types never leave the folder.
    auto evil = app.call_payload("update_scheme_icon", Json{{"schemeId", id}, {"type", "../x"}, {"pngDataUrl", png_url("Normal")}});
    EXPECT_FALSE(evil);
    auto icon = app.call_payload("update_scheme_icon", Json{{"schemeId", id}, {"type", "busy"},
                                                              {"buffer", base64_encode(encode_ani({cur_of("Busy")}, 6, 32, 32))},
                                                              {"hotspot", Json{{"x", 1}, {"y", 2}}}});
    ASSERT_TRUE(icon) << icon.error().message;
    EXPECT_TRUE(fs::exists(dir / "Busy.ani"));
    EXPECT_EQ((*parse_json(slurp(dir / "meta.json")))["hotspots"]["Busy"], (Json{{"x", 1}, {"y", 2}}));

    auto upd = app.call_payload("update_scheme_meta", Json{{"schemeId", id}, {"designer", std::string(60, 'z')},
                                                             {"designerUrl", "https://ann.example"}, {"groups", Json::array({" A ", "A"})},
                                                             {"tags", Json::array()}});
    ASSERT_TRUE(upd);
    meta = *parse_json(slurp(dir / "meta.json"));
    EXPECT_EQ(meta["designer"], std::string(50, 'z'));
    EXPECT_EQ(meta["designerUrl"], "https://ann.example");
    EXPECT_EQ(meta["group"], "A");
    EXPECT_FALSE(meta.contains("tags"));
    // A meta.json that does not parse is refused, never replaced.
    spit(dir / "meta.json", "{broken");
    EXPECT_FALSE(app.call_payload("update_scheme_meta", Json{{"schemeId", id}, {"designer", "x"}}));
    EXPECT_FALSE(app.call_payload("update_scheme_effects", Json{{"id", id}, {"effects", Json::object()}}));
    EXPECT_EQ(slurp(dir / "meta.json"), "{broken");

    ASSERT_TRUE(app.call_payload("rename_cursor_scheme", Json{{"id", id}, {"name", "X"}}));
    EXPECT_FALSE(app.call_payload("delete_cursor_scheme", "../cursors"));
    EXPECT_TRUE(fs::exists(dir));
    ASSERT_TRUE(app.call_payload("delete_cursor_scheme", Json{{"id", id}}));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_EQ(*app.call_payload("delete_cursor_scheme", id), (Json{{"success", true}}));
}

// Each scheme edit says in the log what it changed.
TEST(CursorCommands, EditsLogWhatTheyChanged) {
    App app("edit_log");
    velkaro::test::LogCapture log("cmd_cursor");
    auto saved = app.call_payload("save_scheme_from_editor",
                                  Json{{"icons", Json::array({Json{{"type", "normal"}, {"buffer", base64_encode(cur_of("Normal"))}}})}});
    ASSERT_TRUE(saved) << saved.error().message;
    const std::string id = (*saved)["id"];
    const fs::path dir = app.cursors() / id;
    fs::create_directories(app.cursors() / "scheme_src");
    put(app.cursors() / "scheme_src" / "Help.cur", cur_of("Help"));
    ASSERT_TRUE(app.call_payload("update_scheme_icon", Json{{"schemeId", id}, {"type", "text"}, {"buffer", base64_encode(cur_of("Text"))},
                                                             {"pngDataUrl", png_url("Text")}, {"hotspot", Json::array({1, 2})}}));
    ASSERT_TRUE(app.call_payload("recolor_scheme", Json{{"schemeId", id}, {"cursors", Json::array({Json{{"type", "help"}, {"url", png_url("Help")}}})}}));
    ASSERT_TRUE(app.call_payload("replace_scheme_cursor", Json{{"targetSchemeId", id}, {"sourceSchemeId", "scheme_src"}, {"cursorType", "help"}}));
    ASSERT_TRUE(app.call_payload("update_scheme_meta", Json{{"schemeId", id}, {"designer", "Ann"}}));
    ASSERT_TRUE(app.call_payload("save_project_file", Json{{"schemeId", id}, {"manifest", Json::object()}, {"frames", Json::array({png_url("No")})}}));
    ASSERT_TRUE(app.call_payload("load_project_file", id));
    ASSERT_TRUE(app.call_payload("delete_cursor_scheme", id));
    const std::string saved_cursor = fmt::format("Saved cursor: {} ({} bytes)", (dir / "Normal.cur").string(), cur_of("Normal").size());
    const std::string icon = fmt::format("Updated scheme icon: {} ({} bytes, .cur)", (dir / "Text.cur").string(), cur_of("Text").size());
    for (const std::string line : {saved_cursor, fmt::format("Scheme saved: {} with utilityStyle=Classic at {}", id, dir.string()), icon,
                                   "Updated scheme preview: " + (dir / "Text.png").string(), std::string("Updated scheme hotspot for Text: [1,2]"),
                                   "Recolored 1 cursors in scheme " + id, "Replaced cursor Help in " + id + " from scheme_src",
                                   "Updated scheme meta for " + id, "Project file saved for scheme " + id,
                                   "Project file loaded for scheme " + id + ", 1 frames, 0 layers", "Deleted scheme: " + id})
        EXPECT_EQ(log.count(line), 1) << line;
}

TEST(CursorCommands, ProjectFilesReloadInOrderWithoutStaleFrames) {
    App app("project");
    fs::create_directories(app.cursors() / "scheme_7");
    Json layers = Json::array();
    for (int i = 0; i < 12; ++i) {
        auto art = render_role(builtin_scheme_themes()[i % 13], "Normal", 8 + i);
        layers.push_back("data:image/png;base64," + base64_encode(*media_io::encode_png(art.image)));
    }
    Json frames = Json::array({png_url("Normal"), png_url("Help"), png_url("Text")});
    ASSERT_TRUE(app.call_payload("save_project_file", Json{{"schemeId", "scheme_7"}, {"manifest", Json{{"v", 1}}},
                                                            {"frames", frames}, {"layerImages", layers}, {"mask", png_url("No")}}));
    auto loaded = app.call_payload("load_project_file", "scheme_7");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ((*loaded)["layerImages"], layers);
    EXPECT_EQ((*loaded)["frames"], frames);
    EXPECT_EQ((*loaded)["manifest"], (Json{{"v", 1}}));
    // A shorter save leaves no stale frames or layers.
    ASSERT_TRUE(app.call_payload("save_project_file", Json{{"schemeId", "scheme_7"}, {"frames", Json::array({frames[2]})},
                                                            {"layerImages", Json::array({layers[5]})}}));
    loaded = app.call_payload("load_project_file", Json{{"schemeId", "scheme_7"}});
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["frames"], Json::array({frames[2]}));
    EXPECT_EQ((*loaded)["layerImages"], Json::array({layers[5]}));
    EXPECT_EQ(*app.call_payload("load_project_file", "scheme_none"), (Json{{"exists", false}}));
    auto missing = app.call_payload("save_project_file", Json{{"schemeId", "scheme_none"}});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("Scheme dir not found: "));
}

TEST(CursorCommands, ReplaceRecolorAndReadFile) {
    App app("replace");
    const fs::path a = app.cursors() / "scheme_a", b = app.cursors() / "scheme_b";
    put(a / "Normal.cur", cur_of("Normal", 2));
    put(a / "Normal.png", png_of("Normal", 2));
    spit(a / "meta.json", R"({"hotspots":{"Normal":{"x":9,"y":9}}})");
    put(b / "Normal.cur", cur_of("Normal", 3));
    put(b / "Normal.ani", encode_ani({cur_of("Normal", 3)}, 6, 32, 32));
    auto r = app.call_payload("replace_scheme_cursor", Json{{"targetSchemeId", "scheme_b"}, {"sourceSchemeId", "scheme_a"}, {"cursorType", "normal"}});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(slurp(b / "Normal.cur"), slurp(a / "Normal.cur"));
    EXPECT_FALSE(fs::exists(b / "Normal.ani"));
    EXPECT_EQ((*parse_json(slurp(b / "meta.json")))["hotspots"]["Normal"], (Json{{"x", 9}, {"y", 9}}));
    auto missing = app.call_payload("replace_scheme_cursor", Json{{"targetSchemeId", "scheme_b"}, {"sourceSchemeId", "scheme_a"}});
    EXPECT_EQ(missing.error().message, "Missing targetSchemeId, sourceSchemeId, or cursorType");
    EXPECT_FALSE(app.call_payload("replace_scheme_cursor", Json{{"targetSchemeId", "scheme_b"}, {"sourceSchemeId", "scheme_a"}, {"cursorType", "../../x"}}));

    auto rc = app.call_payload("recolor_scheme", Json{{"schemeId", "scheme_b"},
                                                       {"cursors", Json::array({Json{{"type", "text"}, {"url", png_url("Text")}},
                                                                                Json{{"type", ""}, {"url", png_url("Text")}},
                                                                                Json{{"type", "help"}, {"url", "nocomma"}},
                                                                                Json{{"type", "../up"}, {"url", png_url("Text")}}})}});
    ASSERT_TRUE(rc);
    EXPECT_EQ((*rc)["updated"], 1);
    EXPECT_TRUE(fs::exists(b / "Text.png"));

    auto bytes = app.call_payload("read_scheme_file", Json::array({"scheme_b", "Text.png"}));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), fs::file_size(b / "Text.png"));
    EXPECT_EQ(app.call_payload("read_scheme_file", Json::array({"scheme_b"})).error().message, "Security Error: Invalid scheme file name");
    EXPECT_TRUE(app.call_payload("read_scheme_file", Json{{"schemeId", "scheme_b"}, {"fileName", "Nope.png"}}).error().message.starts_with("Failed to read "));
}

TEST(CursorCommands, CursorSetLeavesNothingBehindOnFailure) {
    App app("cursorset");
    const std::string cur = base64_encode(cur_of("Normal"));
    auto ok = app.call_payload("save_cursor_set_scheme",
                               Json{{"name", " \xE3\x80\x80" "Cats "}, {"states", Json::array({Json{{"file", "Normal"}, {"cur", cur}, {"hotspot", nullptr}},
                                                                                 Json{{"file", "Pen"}, {"cur", cur}, {"preview", base64_encode(png_of("Hand"))}}})},
                                    {"meta", Json{{"name", "ignored"}, {"designer", "D"}, {"tags", Json::array({"t"})}}}});
    ASSERT_TRUE(ok) << ok.error().message;
    const fs::path dir = app.cursors() / (*ok)["schemeId"].get<std::string>();
    auto meta = *parse_json(slurp(dir / "meta.json"));
    EXPECT_EQ(meta["name"], "Cats");
    EXPECT_EQ(meta["designer"], "D");
    EXPECT_EQ(meta["hotspots"], (Json{{"Normal", nullptr}}));
    std::vector<std::string> keys;
    for (auto& [k, v] : meta.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "createdAt", "designer", "designerUrl", "hotspots", "tags"}));

    const auto before = std::distance(fs::directory_iterator(app.cursors()), fs::directory_iterator());
    struct Case {
        Json payload;
        std::string error;
    };
    const Case cases[] = {
        {Json::object(), "states[] required"},
        {Json{{"states", Json::array()}}, "states[] is empty"},
        {Json{{"states", Json::array({Json{{"file", "Normal"}, {"cur", cur}}, Json{{"file", "Arrow"}, {"cur", cur}}})}}, "unknown cursor state 'Arrow'"},
        {Json{{"states", Json::array({Json{{"file", "Normal"}, {"cur", base64_encode(std::string(21, 'x'))}}})}}, "Normal: .cur data too short"},
        {Json{{"states", Json::array({Json{{"file", "Normal"}, {"cur", "%%%"}}})}}, "Invalid base64 char: %"},
    };
    for (const auto& c : cases) {
        auto r = app.call_payload("save_cursor_set_scheme", c.payload);
        ASSERT_FALSE(r) << c.payload.dump();
        EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(app.cursors()), fs::directory_iterator()), before);
}

TEST(CursorCommands, SaveCurrentSchemeAndSystemCursorCommands) {
    App app("current");
    auto nothing = app.call_payload("save_current_scheme", "Work");
    ASSERT_TRUE(platform::reset_system_cursor_values());
    nothing = app.call_payload("save_current_scheme", "Work");
    ASSERT_TRUE(nothing);
    EXPECT_EQ(*nothing, (Json{{"success", false}, {"reason", "NO_CHANGES"}}));
    const fs::path src = app.dir / "sys";
    put(src / "arrow.cur", cur_of("Normal"));
    put(src / "arrow.png", png_of("Normal"));
    ASSERT_TRUE(platform::set_system_cursor_values({{"Arrow", (src / "arrow.cur").string()}, {"Hand", (src / "missing.cur").string()}}));
    auto saved = app.call_payload("save_current_scheme", Json{{"name", "Work"}, {"effects", Json{{"a", 1}}}});
    ASSERT_TRUE(saved) << saved.error().message;
    const fs::path dir = app.cursors() / (*saved)["schemeId"].get<std::string>();
    EXPECT_TRUE(fs::exists(dir / "Normal.cur"));
    EXPECT_TRUE(fs::exists(dir / "Normal.png"));
    auto meta = *parse_json(slurp(dir / "meta.json"));
    EXPECT_EQ(meta["name"], "Work");
    EXPECT_EQ(meta["effects"], (Json{{"a", 1}}));
    EXPECT_EQ(meta["designer"], "Velkaro");
    // The wide preview: a 1920 x 1080 baseline JPEG, the Normal cursor drawn large in the middle.
    auto jpeg = media_io::read_file_bytes(dir / "preview.jpg");
    ASSERT_TRUE(jpeg);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    auto shown = media_io::decode_image(*jpeg);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 1920u);
    EXPECT_EQ(shown->height, 1080u);
    const auto* centre = shown->pixels.data() + (540 * 1920 + 672) * 4;
    const auto* corner = shown->pixels.data() + (1070 * 1920 + 10) * 4;
    EXPECT_GT(centre[0] + centre[1] + centre[2], corner[0] + corner[1] + corner[2] + 150);  // the cursor, not the dark background

    EXPECT_EQ(*app.call("is_cursor_visible"), true);
    ASSERT_TRUE(platform::set_system_cursor_hidden(true));
    EXPECT_EQ(*app.call("is_cursor_visible"), false);
    auto dot = app.call("set_system_cursor_to_dot");
    EXPECT_EQ(*dot, (Json{{"success", false}, {"error", "hiding the pointer is not available yet"}}));
    // The system's cursor folder where it exists; no Windows path named on a machine without one.
    ::unsetenv("SystemRoot");
    EXPECT_TRUE(app.call("get_system_cursor_path")->is_null());
    const auto system_root = fresh_dir("system-root");
    fs::create_directories(system_root / "Cursors");
    ::setenv("SystemRoot", system_root.string().c_str(), 1);
    EXPECT_EQ(*app.call("get_system_cursor_path"), system_root.string() + "\\Cursors");
    ::unsetenv("SystemRoot");

    auto one = app.call_payload("apply_system_cursor", Json{{"type", "Link"}, {"buffer", base64_encode(cur_of("Link"))}});
    ASSERT_TRUE(one) << one.error().message;
    EXPECT_EQ(platform::system_cursor_state().values["Hand"], (*one)["path"]);
    EXPECT_FALSE(app.call_payload("apply_system_cursor", Json{{"type", "../x"}, {"buffer", base64_encode(cur_of("Link"))}}));
    EXPECT_EQ(app.call_payload("apply_system_cursor", Json{{"type", "x"}}).error().message, "Cursor buffer is empty");
}

TEST(CursorCommands, CursorFramesOfRealFiles) {
    App app("frames");
    auto ani = app.call_payload("get_cursor_frames", testdata("aniFileExtractor_test.ani").string());
    ASSERT_TRUE(ani) << ani.error().message;
    ASSERT_EQ((*ani)["frames"].size(), 4u);
    for (const auto& f : (*ani)["frames"]) EXPECT_EQ(f["delay"], 200);

    auto frame_pixels = [](const Json& frame) {
        const std::string url = frame["url"];
        auto bytes = base64_decode(url.substr(url.find(',') + 1));
        std::vector<std::uint8_t> b(bytes->begin(), bytes->end());
        return media_io::decode_png(b)->image;
    };
    auto deer = app.call_payload("get_cursor_frames", testdata("pillow_deerstalker.cur").string());
    ASSERT_TRUE(deer);
    auto img = frame_pixels((*deer)["frames"][0]);
    auto px = [&](int x, int y) {
        const auto* p = img.pixels.data() + (y * img.width + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(px(16, 16), (std::vector<int>{84, 87, 86, 255}));
    EXPECT_EQ(px(10, 1)[3], 0);

    auto mask = app.call_payload("get_cursor_frames", testdata("pillow_mask_1.cur").string());
    ASSERT_TRUE(mask) << mask.error().message;
    img = frame_pixels((*mask)["frames"][0]);
    EXPECT_EQ(px(0, 0), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(px(0, 1), (std::vector<int>{255, 255, 255, 255}));
    EXPECT_EQ(px(0, 2)[3], 0);

    auto empty = app.call_payload("get_cursor_frames", testdata("pillow_no_cursors.cur").string());
    EXPECT_FALSE(empty);
    EXPECT_EQ(app.call_payload("get_cursor_frames", "").error().message, "Empty cursor path");
}

}  // namespace
}  // namespace velkaro::cursor::test
