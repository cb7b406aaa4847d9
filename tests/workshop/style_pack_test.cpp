// Style packs: the name rules, SVG template preparation, import by path and by bytes
// (packs made with Python's zipfile), listing, export that re-imports, deletion.
#include "workshop/style_pack.h"

#include <fstream>

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "support/files.h"
#include "workshop/svg_template.h"

namespace velkaro::workshop {
namespace {

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
    std::string s = test::slurp(p);
    return {s.begin(), s.end()};
}

// Builds ZIP files with Python's zipfile: {"name.zip": [[entry, text], ...]}.
void make_zips(const fs::path& dir, const Json& spec) {
    std::ofstream(dir / "spec.json") << spec.dump();
    std::ofstream(dir / "make.py") << R"PY(
import json, sys, zipfile, os
d = sys.argv[1]
spec = json.load(open(os.path.join(d, 'spec.json')))
for name, entries in spec.items():
    with zipfile.ZipFile(os.path.join(d, name), 'w', zipfile.ZIP_DEFLATED) as z:
        for e in entries:
            if len(e) == 3 and e[2] == 'link':
                info = zipfile.ZipInfo(e[0]); info.create_system = 3; info.external_attr = 0o120777 << 16
                z.writestr(info, e[1])
            elif len(e) == 3 and e[2] == 'zeros':
                z.writestr(e[0], b'\0' * int(e[1]))
            else:
                z.writestr(e[0], e[1])
)PY";
    platform::Command c;
    c.program = "python3";
    c.args = {(dir / "make.py").string(), dir.string()};
    auto out = media_io::run_command_timed(std::move(c), std::chrono::seconds(60), "zip");
    ASSERT_TRUE(out && out->exit_code == 0);
}

TEST(StylePack, NameRules) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case joins[] = {{"a\\b.svg", true}, {"./a.svg", true}, {"../x", false}, {"a/../../x", false}, {"/x", false},
                          {"C:/x", false},    {"C:x", false},    {"", false},     {".", false},        {"./", false}};
    for (const auto& c : joins) EXPECT_EQ(safe_join("/base", c.text).has_value(), c.ok) << c.text;
    EXPECT_EQ(*safe_join("/base", "a\\b.svg"), fs::path("/base/a/b.svg"));
    const Case ids[] = {{"custom_1700000000000", true}, {"my.style", true}, {"COM10", true}, {"./x", true},
                        {"", false}, {"a.", false}, {"a ", false}, {"con", false}, {"Nul.txt", false}, {"COM1", false},
                        {"lpt9.svg", false}, {"a/b", false}, {"..", false}, {"C:x", false}};
    for (const auto& c : ids) EXPECT_EQ(is_valid_style_id(c.text), c.ok) << c.text;
}

TEST(SvgTemplate, PreparationTable) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"<svg><path d=\"M0 0\"/></svg>", "<svg><path d=\"M0 0\"/></svg>"},
        {"<svg viewBox=\"0 0 32 32\"><path fill=\"#F60\"/><path fill=\" #ff6600 \"/><path fill=\"#FF6600\"/><path fill=\"#0000ff\"/>"
         "<path fill=\"#0000ff\"/></svg>",
         "<svg viewBox=\"0 0 32 32\"><path fill=\"{COLOR}\"/><path fill=\"{COLOR}\"/><path fill=\"{COLOR}\"/><path fill=\"#0000ff\"/>"
         "<path fill=\"#0000ff\"/></svg>"},
        // Values are trimmed of any Unicode white space (here NBSP and U+3000).
        {"<svg><a fill=\"\u00a0#F60\"/><b fill=\"#ff6600\u3000\"/><c fill=\"#00f\"/></svg>",
         "<svg><a fill=\"{COLOR}\"/><b fill=\"{COLOR}\"/><c fill=\"#00f\"/></svg>"},
        // Ties go to the colour seen first.
        {"<svg><a fill=\"#111\"/><b fill=\"#222\"/></svg>", "<svg><a fill=\"{COLOR}\"/><b fill=\"#222\"/></svg>"},
        {"\n\n<?xml version=\"1.0\"?>\n<svg><defs><style>.cls-1{fill:#FF6600;stroke:#fff}</style></defs><path class=\"cls-1\"/></svg>",
         "<svg><path fill=\"{COLOR}\" stroke=\"{STROKE}\"/></svg>"},
        {"<svg viewBox=\"0 0 64 32\"><p/></svg>", "<svg viewBox=\"0 0 32 32\"><g transform=\"translate(0.00,8.00) scale(0.5000)\"><p/></g></svg>"},
        {"<svg viewBox=\"0 0 24 48\"><p/></svg>", "<svg viewBox=\"0 0 32 32\"><g transform=\"translate(8.00,0.00) scale(0.6667)\"><p/></g></svg>"},
        {"<svg viewBox=\"0 0 20 30\"><p/></svg>", "<svg viewBox=\"0 0 32 32\"><g transform=\"translate(5.33,0.00) scale(1.0667)\"><p/></g></svg>"},
        // The origin is honoured: content at (10,10) of a 64 box moves to 0.
        {"<svg viewBox=\"10 10 64 64\"><p/></svg>", "<svg viewBox=\"0 0 32 32\"><g transform=\"translate(-5.00,-5.00) scale(0.5000)\"><p/></g></svg>"},
        {"<svg viewBox=\"0 0 0 64\"><p/></svg>", "<svg viewBox=\"0 0 0 64\"><p/></svg>"},
        {"<svg viewBox=\"0,0,64,64\"><p/></svg>", "<svg viewBox=\"0,0,64,64\"><p/></svg>"},
        {"<svg viewBox=\"5 5 32 32\"><p/></svg>", "<svg viewBox=\"5 5 32 32\"><p/></svg>"},
        // Nothing that could run survives; inserted values are escaped.
        {"<svg onload=\"alert(1)\"><script>alert(2)</script><foreignObject><div/></foreignObject>"
         "<a href=\"javascript:x\" xlink:href=\"https://e.example/x\"/><use href=\"#ok\"/></svg>",
         "<svg><a/><use href=\"#ok\"/></svg>"},
        {"<svg><style>.c{font-family:\"x\" onload=\"y\"}</style><t class=\"c\"/></svg>", "<svg><t font-family=\"&quot;x&quot; onload=&quot;y&quot;\"/></svg>"},
    };
    for (const auto& c : cases) EXPECT_EQ(prepare_svg_template(c.in), c.out) << c.in;
}

// A colourable template is listed as stored, byte for byte; only a part that would run
// (a script, an event handler) is taken out.
TEST(StylePack, AColourableTemplateIsListedAsStored) {
    const fs::path data = test::fresh_dir("style_data"), zips = test::fresh_dir("style_zips");
    const std::string ring = "<svg viewBox='0 0 64 64'>\n  <circle  r=\"9\" fill=\"{COLOR}\"/></svg>";
    const Json manifest{{"name", "Rings"}, {"author", "Ann"}, {"templates", {{"ring", ring}}}};
    make_zips(zips, Json{{"rings.zip", Json::array({Json::array({"manifest.json", manifest.dump()})})}});
    ASSERT_TRUE(import_style_pack(data, zips / "rings.zip"));
    const auto list = get_custom_styles(data);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["templates"]["ring"], ring);
}

TEST(StylePack, ImportListExportReimportDelete) {
    const fs::path data = test::fresh_dir("style_data"), zips = test::fresh_dir("style_zips");
    const std::string svg = "<svg viewBox=\"0 0 64 64\"><path fill=\"#123456\" stroke=\"#ffffff\"/></svg>";
    const Json manifest{{"name", "Pack"}, {"author", "Ann"}, {"template_files", {{"arrow", "svg/arrow.svg"}, {"evil", "../../etc/passwd"}}},
                        {"templates", {{"dot", "<svg onclick=\"x()\"><circle fill=\"{COLOR}\"/></svg>"}, {"_x", 1}}},
                        {"pngTemplates", {{"p", "p.png"}}}, {"hotspots", {{"arrow", {{"x", 1}}}}},
                        {"_meta", {{"_industrial", true}}}};
    make_zips(zips, Json{{"pack.zip", Json::array({Json::array({"manifest.json", manifest.dump()}), Json::array({"svg\\arrow.svg", svg}),
                                                  Json::array({"p.png", "PNG"}), Json::array({"preview.png", "PV"})})},
                        {"nested.zip", Json::array({Json::array({"top/", ""}), Json::array({"top/manifest.json", "{}"}),
                                                    Json::array({"top/a.svg", "<svg/>"}), Json::array({"other.txt", "x"})})},
                        {"evil.zip", Json::array({Json::array({"manifest.json", "{}"}), Json::array({"../evil.svg", "x"})})},
                        {"link.zip", Json::array({Json::array({"manifest.json", "{}"}), Json::array({"l.svg", "/etc/passwd", "link"})})},
                        {"bomb.zip", Json::array({Json::array({"manifest.json", "{}"}), Json::array({"b.svg", "20000000", "zeros"})})},
                        {"nomanifest.zip", Json::array({Json::array({"a.svg", "x"})})},
                        {"badjson.zip", Json::array({Json::array({"manifest.json", "{nope"})})}});

    auto imported = import_style_pack(data, zips / "pack.zip");
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_EQ((*imported)["name"], "Pack");
    const std::string id = (*imported)["id"];
    EXPECT_TRUE(fs::exists(data / "styles" / id / "svg" / "arrow.svg"));

    auto list = get_custom_styles(data);
    ASSERT_EQ(list.size(), 1u);
    const Json& s = list[0];
    EXPECT_EQ(s["author"], "Ann");
    EXPECT_EQ(s["preview"], "data:image/png;base64,UFY=");
    EXPECT_EQ(s["pngTemplates"], (Json{{"p", "data:image/png;base64,UE5H"}}));
    EXPECT_EQ(s["templates"]["arrow"], "<svg viewBox=\"0 0 32 32\"><g transform=\"translate(0.00,0.00) scale(0.5000)\"><path fill=\"{COLOR}\" stroke=\"{STROKE}\"/></g></svg>");
    EXPECT_EQ(s["templates"]["dot"], "<svg><circle fill=\"{COLOR}\"/></svg>");
    EXPECT_FALSE(s["templates"].contains("evil"));
    EXPECT_EQ(s["templates"]["_industrial"], true);
    EXPECT_EQ(s["hotspots"], (Json{{"arrow", {{"x", 1}}}}));

    // Export writes the default colours, and its folder's files re-import.
    Json desc{{"name", "Again"}, {"templates", s["templates"]}};
    desc["templates"]["COM1"] = "<svg/>";
    auto exported = export_style_pack(data, id, desc.dump());
    ASSERT_TRUE(exported) << exported.error().message;
    const fs::path folder = (*exported)["path"].get<std::string>();
    EXPECT_NE(test::slurp(folder / "arrow.svg").find("fill=\"#FF6600\" stroke=\"#FFFFFF\""), std::string::npos);
    EXPECT_FALSE(fs::exists(folder / "COM1.svg"));
    EXPECT_EQ(fs::file_size(folder / "README.md"), 801u);
    auto exported_manifest = *parse_json(test::slurp(folder / "manifest.json"));
    EXPECT_EQ(exported_manifest["description"],
              "Edit the SVG files in the templates/ folder, then re-zip all files and import into Velkaro.");
    EXPECT_EQ(exported_manifest["_meta"], (Json{{"_industrial", true}}));
    EXPECT_EQ(exported_manifest["template_files"], (Json{{"dot", "dot.svg"}, {"arrow", "arrow.svg"}}));
    std::vector<Json> entries;
    for (const char* f : {"manifest.json", "arrow.svg", "dot.svg", "README.md"}) entries.push_back(Json::array({f, test::slurp(folder / f)}));
    make_zips(zips, Json{{"again.zip", entries}});
    auto again = import_style_pack(data, zips / "again.zip");
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ((*again)["name"], "Again");
    list = get_custom_styles(data);
    ASSERT_EQ(list.size(), 2u);
    for (const auto& style : list) {
        if (style["id"] == (*again)["id"]) {
            EXPECT_EQ(style["templates"]["dot"], "<svg><circle fill=\"{COLOR}\"/></svg>");
        }
    }
    // A bad description leaves the earlier export alone.
    EXPECT_EQ(export_style_pack(data, id, "{nope").error().message.rfind("Invalid JSON: ", 0), 0u);
    EXPECT_EQ(export_style_pack(data, id, "[]").error().message, "No templates found");
    EXPECT_TRUE(fs::exists(folder / "arrow.svg"));
    EXPECT_EQ(export_style_pack(data, "con", "{}").error().message, "Invalid style id: con");

    // By bytes: a pack inside a folder takes the folder as its root.
    auto nested = import_style_pack_bytes(data, "nested.zip", bytes_of(zips / "nested.zip"));
    ASSERT_TRUE(nested) << nested.error().message;
    const fs::path n = data / "styles" / (*nested)["id"].get<std::string>();
    EXPECT_TRUE(fs::exists(n / "a.svg"));
    EXPECT_TRUE(fs::exists(n / "other.txt"));
    EXPECT_EQ(import_style_pack(data, zips / "nested.zip").error().message, "manifest.json not found in pack");

    const auto count = [&] { return std::distance(fs::directory_iterator(data / "styles"), fs::directory_iterator()); };
    const auto before = count();
    struct Case {
        std::string zip, error_start;
    };
    const Case refused[] = {{"evil.zip", "Unsafe path in pack, refusing to import: ../evil.svg"},
                            {"link.zip", "Unsafe path in pack, refusing to import: l.svg"},
                            {"bomb.zip", "Style pack refused: "},
                            {"nomanifest.zip", "manifest.json not found in ZIP (checked root and subfolders)"},
                            {"badjson.zip", "Invalid manifest.json: "}};
    for (const auto& c : refused) {
        auto r = import_style_pack_bytes(data, c.zip, bytes_of(zips / c.zip));
        ASSERT_FALSE(r) << c.zip;
        EXPECT_EQ(r.error().message.rfind(c.error_start, 0), 0u) << r.error().message;
    }
    EXPECT_EQ(count(), before);
    EXPECT_FALSE(fs::exists(data / "evil.svg"));
    EXPECT_EQ(import_style_pack(data, zips / "missing.zip").error().message, "File not found");
    EXPECT_EQ(import_style_pack(data, zips / "nomanifest.zip").error().message, "manifest.json not found in pack");

    std::ofstream(zips / "garbage.zip") << "not a zip";
    EXPECT_EQ(import_style_pack(data, zips / "garbage.zip").error().message.rfind("Invalid ZIP: ", 0), 0u);

    // Deletion.
    EXPECT_EQ(delete_custom_style(data, "../x").error().message, "Invalid style id: ../x");
    EXPECT_EQ(delete_custom_style(data, "custom_1").error().message, "Style 'custom_1' not found");
    ASSERT_TRUE(delete_custom_style(data, id));
    EXPECT_EQ(get_custom_styles(data).size(), 2u);
}

}  // namespace
}  // namespace velkaro::workshop
