// The asset store: which data URLs are stored, references, inlining, names, the assets
// location file and the start-up clean-up.
#include "fixture.h"
#include "settings/asset_store.h"
#include "settings/data_url.h"

using namespace velkaro;
using namespace velkaro::settings;
using namespace velkaro::settings::test;

namespace {

std::string bytes_of(std::size_t n) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 31 + 5) & 0xFF);
    return b;
}

std::string data_url(std::string_view mime, std::size_t n) { return make_data_url(mime, bytes_of(n)); }

}  // namespace

TEST(Base64, RoundTripAndStrictDecoding) {
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 255u}) {
        const auto b = bytes_of(n);
        EXPECT_EQ(base64_decode(base64_encode(b)), b) << n;
    }
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");  // RFC 4648 section 10
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    for (std::string_view bad : {"Zm8", "Zm=8", "Z===", "Zm9=Zm8=", "Zm9v YmFy", "Zm9=", "Zg==Zg=="})
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

TEST(AssetStore, StoresOnlyLargeBase64UrlsOfKnownKinds) {
    auto store = fresh_dir("store") / "assets";
    struct Case {
        std::string text;
        std::optional<std::string> ext;
    };
    const std::string valid_png = data_url("image/png", 1500);
    std::string bad_payload = valid_png;
    bad_payload[40] = '*';
    const std::vector<Case> cases = {
        {data_url("image/jpeg", 1500), "jpg"},
        {data_url("image/jpg", 1500), "jpg"},
        {data_url("audio/x-wav", 1500), "wav"},
        {data_url("image/svg+xml", 1500), "svg"},
        {valid_png.substr(0, 1023), std::nullopt},                        // too short
        {data_url("image/PNG", 1500), std::nullopt},                           // capitals
        {data_url("image/tiff", 1500), std::nullopt},                          // unknown kind
        {"data:image/png," + std::string(1500, 'A'), std::nullopt},       // not base64
        {bad_payload, std::nullopt},                                      // bad payload
        {"DATA" + valid_png.substr(4), std::nullopt},                     // upper-case scheme
    };
    for (const auto& c : cases) {
        auto ref = store_data_url(c.text, store);
        if (!c.ext) {
            EXPECT_FALSE(ref.has_value()) << c.text.substr(0, 40);
            continue;
        }
        ASSERT_TRUE(ref.has_value()) << c.text.substr(0, 40);
        EXPECT_TRUE(ref->starts_with("velkaro-asset://"));
        const std::string name = ref->substr(16);
        EXPECT_EQ(name.size(), 16 + 1 + c.ext->size());
        EXPECT_TRUE(name.ends_with("." + *c.ext));
        EXPECT_TRUE(fs::exists(store / name));
    }
    // Equal content gives one name and one file.
    const auto jpeg = data_url("image/jpeg", 2000);
    EXPECT_EQ(store_data_url(jpeg, store), store_data_url(jpeg, store));
    int files = 0;
    for (auto& e : fs::directory_iterator(store)) files += e.path().extension() != ".tmp";
    EXPECT_EQ(files, 4);  // jpg (both JPEG spellings, same bytes), wav, svg, and the 2000-byte jpg
}

TEST(AssetStore, InliningNeedsAValidNameAKnownExtensionAndTheFile) {
    auto store = fresh_dir("inline");
    spit(store / "0123456789abcdef.PNG", "png-bytes");
    spit(store / "0123456789abcdef.jpeg", "jpeg-bytes");
    spit(store / "a..b.png", "x");
    Json doc{{"a", "velkaro-asset://0123456789abcdef.PNG"},
             {"b", Json::array({"velkaro-asset://0123456789abcdef.jpeg", "velkaro-asset://a..b.png"})},
             {"c", {{"d", "velkaro-asset://missing.png"}}},
             {"velkaro-asset://0123456789abcdef.PNG", 1}};
    inline_asset_refs(doc, store);
    EXPECT_EQ(doc["a"], make_data_url("image/png", "png-bytes"));
    EXPECT_EQ(doc["b"][0], "velkaro-asset://0123456789abcdef.jpeg");
    EXPECT_EQ(doc["b"][1], "velkaro-asset://a..b.png");
    EXPECT_EQ(doc["c"]["d"], "velkaro-asset://missing.png");
    EXPECT_TRUE(doc.contains("velkaro-asset://0123456789abcdef.PNG"));  // keys are never touched

    std::set<std::string> names;
    collect_asset_refs(Json{{"x", "velkaro-asset://one.png"}, {"y", Json::array({"velkaro-asset://../two"})}}, names);
    EXPECT_EQ(names, (std::set<std::string>{"one.png", "../two"}));
}

TEST(AssetStore, ReadAssetFileRefusesBadNamesBeforeTouchingFiles) {
    auto store = fresh_dir("read");
    spit(store / "ok_name-1.png", "bytes");
    spit(store.parent_path() / "outside.png", "secret");
    EXPECT_EQ(read_asset_file(store, "ok_name-1.png").value(), "bytes");
    for (std::string name : {std::string(65, 'a'), std::string("../outside.png"), std::string("a/b.png"),
                             std::string(""), std::string("a\\b"), std::string("x..png")}) {
        auto r = read_asset_file(store, name);
        ASSERT_FALSE(r.has_value()) << name;
        EXPECT_EQ(r.error().message, "Invalid asset name: " + name);
    }
    EXPECT_TRUE(is_valid_asset_name(std::string(64, 'a')));
    auto missing = read_asset_file(store, "nothing.png");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message.starts_with("Failed to read asset nothing.png: "));
}

TEST(AssetStore, AssetsLocationFileIsTrimmedAndMustNameAFolder) {
    auto data = fresh_dir("location");
    auto other = fresh_dir("location_target");
    EXPECT_EQ(get_data_dir(data), data);  // no file
    spit(data / "assets_location.txt", "  " + other.string() + "\r\n");
    EXPECT_EQ(get_data_dir(data), other);
    spit(data / "assets_location.txt", "\xE3\x80\x80" + other.string());  // ideographic space
    EXPECT_EQ(get_data_dir(data), other);
    spit(data / "assets_location.txt", (other / "gone").string());
    EXPECT_EQ(get_data_dir(data), data);
    spit(data / "assets_location.txt", "   \n");
    EXPECT_EQ(get_data_dir(data), data);
    spit(data / "assets_location.txt", "\xFF\xFE");
    EXPECT_EQ(get_data_dir(data), data);
}

TEST(AssetStore, StartUpMigratesEmbeddedUrlsAndRemovesOldUnreferencedFiles) {
    const std::string embedded = data_url("image/gif", 3000);
    App app("gc", Json{{"sticker", embedded}, {"kept", "velkaro-asset://0000000000000001.png"}});
    const auto store = assets_dir_in(app.dir);
    spit(store / "0000000000000001.png", "referenced, old");
    spit(store / "0000000000000002.png", "unreferenced, 10 minutes");
    spit(store / "0000000000000003.png", "unreferenced, 2 hours");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(store / "0000000000000001.png", now - std::chrono::hours(5));
    fs::last_write_time(store / "0000000000000002.png", now - std::chrono::minutes(10));
    fs::last_write_time(store / "0000000000000003.png", now - std::chrono::hours(2));

    LogCapture log("asset_store");
    auto report = migrate_embedded_assets(app.handle());
    EXPECT_TRUE(report.migrated);
    EXPECT_EQ(report.removed, 1);
    EXPECT_TRUE(fs::exists(store / "0000000000000001.png"));
    EXPECT_TRUE(fs::exists(store / "0000000000000002.png"));
    EXPECT_FALSE(fs::exists(store / "0000000000000003.png"));

    const std::string ref = app.state.setting("sticker");
    ASSERT_TRUE(ref.starts_with("velkaro-asset://")) << ref.substr(0, 40);
    EXPECT_TRUE(fs::exists(store / ref.substr(16)));
    // Written at once, with the reference.
    auto disk = parse_json(slurp(app.dir / "settings.json"));
    ASSERT_TRUE(disk.has_value());
    EXPECT_EQ((*disk)["sticker"], ref);
    EXPECT_EQ(log.count("[AssetStore] Migrated embedded images out of settings.json in "), 1);
    EXPECT_EQ(log.count("[AssetStore] GC removed 1 unreferenced asset files"), 1);
}
