// Scheme folder format: guarded paths, role stems, hotspots from real cursor files,
// tag and group normalisation, page-sent bytes.
#include "cursor/scheme_store.h"

#include <gtest/gtest.h>

#include "cursor/scheme_system.h"
#include "fixture.h"

namespace velkaro::cursor::test {
namespace {

constexpr std::string_view kBadId = "Security Error: Invalid scheme ID format (Path Traversal blocked)";
constexpr std::string_view kBadName = "Security Error: Invalid scheme file name";

TEST(SchemeStore, GuardsRefuseEveryEscape) {
    const fs::path data = fresh_dir("guards");
    struct Case {
        std::string id, file, error;
    };
    const Case cases[] = {
        {"", "Normal.cur", std::string(kBadId)},
        {"..", "Normal.cur", std::string(kBadId)},
        {"scheme_1/..", "Normal.cur", std::string(kBadId)},
        {"scheme.1", "Normal.cur", std::string(kBadId)},
        {"scheme_1", "", std::string(kBadName)},
        {"scheme_1", "../settings.json", std::string(kBadName)},
        {"scheme_1", "a\\b.cur", std::string(kBadName)},
        {"scheme_1", "x..cur", std::string(kBadName)},
    };
    for (const auto& c : cases) {
        auto r = resolve_scheme_file(data, c.id, c.file);
        ASSERT_FALSE(r) << c.id << " " << c.file;
        EXPECT_EQ(r.error().message, c.error) << c.id << " " << c.file;
    }
    // A scheme folder that is a link out of the cursors folder is refused.
    fs::create_directories(data / "cursors");
    const fs::path outside = fresh_dir("outside");
    fs::create_directory_symlink(outside, data / "cursors" / "scheme_link");
    auto linked = resolve_scheme_dir(data, "scheme_link");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message, "Security Error: Scheme path escaped cursors directory");
    // A file that is a link out of the folder is refused too.
    fs::create_directories(data / "cursors" / "scheme_2");
    spit(outside / "secret.txt", "x");
    fs::create_symlink(outside / "secret.txt", data / "cursors" / "scheme_2" / "Normal.cur");
    auto file = resolve_scheme_file(data, "scheme_2", "Normal.cur");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "Security Error: Scheme file escaped cursors directory");
    auto fine = resolve_scheme_file(data, "scheme_2", "Help.cur");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->filename(), "Help.cur");
}

TEST(SchemeStore, HotspotsFromRealCursorFiles) {
    auto deer = read_file(testdata("pillow_deerstalker.cur"));
    ASSERT_TRUE(deer);
    auto h = hotspot_from_cur_file(*deer);
    ASSERT_TRUE(h);
    EXPECT_EQ(*h, (Json{{"x", 0}, {"y", 0}, {"width", 32}, {"height", 32}}));
    auto ani = read_file(testdata("aniFileExtractor_test.ani"));
    ASSERT_TRUE(ani);
    auto ah = hotspot_from_ani_file(*ani);
    ASSERT_TRUE(ah);
    EXPECT_EQ((*ah)["width"], 32);
    // Width and height bytes of 0 mean 256; a type-1 first icon chunk gives nothing.
    std::vector<std::uint8_t> big = *deer;
    big[6] = 0;
    big[7] = 0;
    EXPECT_EQ((*hotspot_from_cur_file(big))["width"], 256);
    std::vector<std::uint8_t> ico = *ani;
    for (std::size_t i = 0; i + 4 <= ico.size(); ++i) {
        if (std::string_view(reinterpret_cast<const char*>(ico.data() + i), 4) == "icon") {
            ico[i + 10] = 1;
            break;
        }
    }
    EXPECT_FALSE(hotspot_from_ani_file(ico));
    EXPECT_FALSE(hotspot_from_cur_file(std::vector<std::uint8_t>(21, 0)));
    EXPECT_FALSE(hotspot_from_cur_file(*read_file(testdata("pillow_no_cursors.cur"))));
}

TEST(SchemeStore, TagsAndGroupsNormalise) {
    const Json tags = Json::array({"Dark Mode", "dark_mode", "DARK-mode!", "!!!", 3, " -x- ", std::string(60, 'a')});
    EXPECT_EQ(normalize_scheme_tags(&tags), (std::vector<std::string>{"dark-mode", "x", std::string(40, 'a')}));
    Json many = Json::array();
    for (int i = 0; i < 20; ++i) many.push_back("t" + std::to_string(i));
    EXPECT_EQ(normalize_scheme_tags(&many).size(), 16u);
    const Json groups = Json::array({" Work ", "Work", "", 5, std::string(40, 'g')});
    EXPECT_EQ(normalize_scheme_groups(&groups, nullptr), (std::vector<std::string>{"Work", std::string(30, 'g')}));
    const Json group = "  Games ";
    EXPECT_EQ(normalize_scheme_groups(nullptr, &group), (std::vector<std::string>{"Games"}));
    EXPECT_EQ(cut_utf8_bytes("ab\xE4\xBD\xA0", 4), "ab");
}

TEST(SchemeStore, CursorBytesAndImageStrings) {
    EXPECT_EQ(read_cursor_bytes(Json("AAEC")), (std::vector<std::uint8_t>{0, 1, 2}));
    EXPECT_EQ(read_cursor_bytes(Json::array({1, 257, -1, "x", 255})), (std::vector<std::uint8_t>{1, 1, 255}));
    EXPECT_TRUE(read_cursor_bytes(Json("not base64!")).empty());
    EXPECT_TRUE(read_cursor_bytes(Json(5)).empty());
    EXPECT_EQ(*decode_image_string(Json("data:image/png;base64,AAEC")), (std::vector<std::uint8_t>{0, 1, 2}));
    EXPECT_FALSE(decode_image_string(Json("AAEC")));
}

TEST(SchemeStore, RegistryListingKeepsPathsByValueName) {
    const std::string listing =
        "\r\nHKEY_CURRENT_USER\\Control Panel\\Cursors\r\n"
        "    (Default)    REG_SZ    Windows Default\r\n"
        "    Arrow    REG_EXPAND_SZ    C:\\Users\\A  B\\cursors\\arrow.cur\r\n"
        "    CursorBaseSize    REG_DWORD    0x30\r\n"
        "    Hand    REG_SZ    \r\n";
    auto m = parse_registry_listing(listing);
    EXPECT_EQ(m["Arrow"], "C:\\Users\\A  B\\cursors\\arrow.cur");
    EXPECT_EQ(m["(Default)"], "Windows Default");
    EXPECT_EQ(m["CursorBaseSize"], "0x30");
    EXPECT_FALSE(m.contains("Hand"));
}

}  // namespace
}  // namespace velkaro::cursor::test
