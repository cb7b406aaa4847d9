// The workshop manifest: exact writer layout, strict reader, and the manifest and store
// commands through the command dispatch.
#include "workshop/workshop_manifest.h"

#include <future>

#include <gtest/gtest.h>

#include "kernel/commands.h"
#include "workshop/workshop_commands.h"

namespace velkaro::workshop {
namespace {

TEST(WorkshopManifest, WriterLayoutOfADefaultManifest) {
    auto m = parse_workshop_manifest(R"({"name":"Só 光"})");
    ASSERT_TRUE(m) << m.error().message;
    auto text = write_workshop_manifest(*m);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "{\n"
              "  \"formatVersion\": 1,\n"
              "  \"name\": \"Só 光\",\n"
              "  \"nameZh\": null,\n"
              "  \"author\": \"Unknown\",\n"
              "  \"description\": \"\",\n"
              "  \"descriptionZh\": null,\n"
              "  \"version\": \"1.0.0\",\n"
              "  \"tags\": [],\n"
              "  \"category\": \"scheme\",\n"
              "  \"layers\": [],\n"
              "  \"compatibility\": {\n"
              "    \"minAppVersion\": \"0.2.0\"\n"
              "  },\n"
              "  \"_steam\": {\n"
              "    \"publishedFileId\": null,\n"
              "    \"visibility\": \"\"\n"
              "  }\n"
              "}");
    WorkshopManifest tagged = *m;
    tagged.tags = {"a", "b"};
    EXPECT_NE(write_workshop_manifest(tagged)->find("\"tags\": [\n    \"a\",\n    \"b\"\n  ],"), std::string::npos);
}

TEST(WorkshopManifest, ReaderRulesTable) {
    struct Case {
        std::string text;
        bool ok;
        std::string needle;  // in the error text, or empty
    };
    const Case cases[] = {
        {R"({"name":"a","_steam":{}})", true, ""},
        {R"({"name":"a","category":"bundle"})", true, ""},
        {R"({"name":"a","formatVersion":2})", true, ""},
        {R"({"name":"a","x":[[{"y":[1,{"z":{}}]}]]} )", true, ""},
        {R"({"name":"a","_steam":{"publishedFileId":18446744073709551615}})", true, ""},
        {R"({"name":"a","compatibility":{"q":1}})", true, ""},
        {R"({})", false, "missing field `name`"},
        {R"({"name":"a","name":"a"})", false, "duplicate field `name`"},
        {R"({"name":"a","_steam":{"visibility":"x","visibility":"y"}})", false, "duplicate field `visibility`"},
        {R"({"name":"a","layers":["bundle"]})", false, "unknown variant `bundle`"},
        {R"({"name":"a","category":"Scheme"})", false, "unknown variant `Scheme`"},
        {R"({"name":"a","formatVersion":-1})", false, "u32"},
        {R"({"name":"a","formatVersion":1.5})", false, "u32"},
        {R"({"name":"a","formatVersion":4294967296})", false, "u32"},
        {R"({"name":"a","_steam":{"publishedFileId":"1"}})", false, "u64"},
        {R"({"name":"a","compatibility":null})", false, "invalid type"},
        {R"({"name":null})", false, "invalid type"},
        {R"({"name":"a","tags":[1]})", false, "invalid type"},
        {R"({"name":"a"} x)", false, ""},
        {"\xEF\xBB\xBF{\"name\":\"a\"}", false, ""},
        {"not json", false, ""},
    };
    for (const auto& c : cases) {
        auto r = parse_workshop_manifest(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (!r) {
            EXPECT_TRUE(r.error().message.starts_with("Invalid workshop.json: ")) << r.error().message;
            EXPECT_NE(r.error().message.find(c.needle), std::string::npos) << r.error().message;
        }
    }
    EXPECT_EQ(parse_workshop_manifest(R"({"name":"a","_steam":{}})")->steam.visibility, "public");
    EXPECT_EQ(parse_workshop_manifest(R"({"name":"a"})")->steam.visibility, "");
    EXPECT_EQ(*parse_workshop_manifest(R"({"name":"a","_steam":{"publishedFileId":18446744073709551615}})")->steam.published_file_id,
              18446744073709551615ull);
}

Result<Json> call(const std::string& command, Json args) {
    static std::once_flag once;
    std::call_once(once, [] { ASSERT_TRUE(register_workshop_commands().has_value()); });
    auto p = std::make_shared<std::promise<Result<Json>>>();
    auto f = p->get_future();
    platform::IpcCall c{"main", command, std::move(args), [p](Result<Json> r) { p->set_value(std::move(r)); }};
    EXPECT_TRUE(app::invoke_dispatch(std::move(c)));
    return f.get();
}

TEST(WorkshopCommands, ManifestFromSchemeAndCheck) {
    auto text = call("workshop_create_manifest_from_scheme", Json{{"schemeName", "Blue"}, {"author", "Ann"}});
    ASSERT_TRUE(text) << text.error().message;
    auto back = call("workshop_validate_manifest", Json{{"jsonStr", *text}});
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ((*back)["layers"], Json::array({"scheme"}));
    EXPECT_EQ((*back)["nameZh"], nullptr);
    EXPECT_EQ(*call("workshop_create_manifest_from_scheme", Json{{"schemeName", "Blue"}, {"schemeNameZh", nullptr}, {"author", "Ann"}}), *text);
    EXPECT_FALSE(call("workshop_create_manifest_from_scheme", Json{{"schemeName", "Blue"}}));
    auto spaces = call("workshop_create_manifest_from_scheme", Json{{"schemeName", "\xE3\x80\x80 "}, {"author", "A"}});
    EXPECT_EQ(call("workshop_validate_manifest", Json{{"jsonStr", *spaces}}).error().message, "Manifest 'name' cannot be empty");
    EXPECT_EQ(call("workshop_validate_manifest", Json{{"jsonStr", R"({"name":"","layers":[]})"}}).error().message,
              "Manifest 'name' cannot be empty");
    EXPECT_EQ(call("workshop_validate_manifest", Json{{"jsonStr", R"({"name":"a"})"}}).error().message,
              "Manifest 'layers' must contain at least one layer");
    auto kept = call("workshop_validate_manifest", Json{{"jsonStr", R"({"extra":1,"layers":["click-fx"],"name":" a "})"}});
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["name"], " a ");
    EXPECT_FALSE(kept->contains("extra"));
    EXPECT_EQ(kept->begin().key(), "formatVersion");
}

TEST(WorkshopCommands, StoreAnswersWithoutAService) {
    EXPECT_EQ(*call("workshop_is_available", Json::object()), false);
    EXPECT_EQ(call("workshop_get_current_user", Json::object())->dump(), R"({"available":false,"name":"","profileUrl":""})");
    EXPECT_EQ(*call("workshop_get_subscribed_items", Json::object()), Json::array());
    const std::string na = "Workshop not available in this build";
    struct Case {
        std::string command;
        Json args;
        bool store_error;  // false: the arguments are refused first
    };
    const Case cases[] = {
        {"workshop_browse", Json{{"query", ""}, {"category", ""}, {"sort", ""}, {"page", 0}}, true},
        {"workshop_browse", Json{{"query", ""}, {"category", ""}, {"sort", ""}, {"page", -1}}, false},
        {"workshop_browse", Json{{"query", ""}, {"category", ""}, {"page", 1}}, false},
        {"workshop_subscribe", Json{{"publishedFileId", 18446744073709551615ull}}, true},
        {"workshop_subscribe", Json{{"publishedFileId", "1"}}, false},
        {"workshop_update_item", Json{{"publishedFileId", 1}, {"changeNote", "x"}}, true},
        {"workshop_update_item", Json{{"publishedFileId", 1}}, false},
        {"workshop_create_item", Json{{"title", ""}, {"description", ""}, {"tags", Json::array()}, {"previewPath", ""}, {"contentFolder", ""}}, true},
        {"workshop_create_item", Json{{"title", ""}, {"description", ""}, {"tags", Json::array({1})}, {"previewPath", ""}, {"contentFolder", ""}}, false},
        {"workshop_apply_item", Json{{"publishedFileId", 1}, {"layers", Json::array()}}, true},
        {"workshop_get_user_items", Json::object(), true},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r) << c.command;
        EXPECT_EQ(r.error().message == na, c.store_error) << c.command << " " << r.error().message;
    }
    EXPECT_EQ(call("get_steam_auth_ticket", Json::object()).error().message, "Steam not available in this build");
}

}  // namespace
}  // namespace velkaro::workshop
