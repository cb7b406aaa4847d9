// Scheme packages against an independent ZIP peer (7z, Python's zipfile): plain and
// AES-256 imports, wrong passwords, exports that 7z lists and extracts, hostile packages.
#include <gtest/gtest.h>

#include "cursor/cursor_file_writer.h"
#include "cursor/scheme_art.h"
#include "cursor/scheme_package.h"
#include "fixture.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/image_codec.h"

namespace velkaro::cursor::test {
namespace {

media_io::CommandOutput run(std::string program, std::vector<std::string> args, const fs::path& cwd = {}) {
    platform::Command c;
    c.program = std::move(program);
    c.args = std::move(args);
    if (!cwd.empty()) c.working_dir = cwd;
    c.stdout_mode = platform::Stdio::Pipe;
    c.stderr_mode = platform::Stdio::Pipe;
    auto out = media_io::run_command_timed(std::move(c), std::chrono::seconds(120), "test");
    EXPECT_TRUE(out.has_value());
    return out.value_or(media_io::CommandOutput{});
}

void put(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A scheme's files in `dir`: two cursors, a preview, meta.json and project files.
void make_scheme_files(const fs::path& dir) {
    const auto& theme = builtin_scheme_themes()[2];
    for (const char* role : {"Normal", "Link"}) {
        auto art = render_role(theme, role, 32);
        put(dir / (std::string(role) + ".png"), *media_io::encode_png(art.image));
        put(dir / (std::string(role) + ".cur"), encode_cur({{art.image, art.hotspot_x, art.hotspot_y}}));
    }
    spit(dir / "meta.json", R"({"name":"Packed","author":"A","source":"editor","extra":1,"effects":{"trail":{"enabled":true}}})");
    spit(dir / "project.json", "{}");
    spit(dir / "project_x.json", "{}");
    fs::create_directories(dir / "project_frames");
}

std::set<std::string> listed(const fs::path& dir) {
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::size_t scheme_folders(const fs::path& cursors) {
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(cursors)) n += e.is_directory();
    return n;
}

TEST(SchemePackage, SevenZipPackagesImportPlainAndWithPassword) {
    App app("pkg7z");
    const fs::path src = app.dir / "src";
    make_scheme_files(src);
    const fs::path plain = app.dir / "plain.zip", aes = app.dir / "aes.zip";
    ASSERT_EQ(run("7z", {"a", "-tzip", plain.string(), "Normal.cur", "Normal.png", "Link.cur", "meta.json"}, src).exit_code, 0u);
    ASSERT_EQ(run("7z", {"a", "-tzip", "-mem=AES256", "-psecret", aes.string(), "Normal.cur", "Normal.png", "meta.json"}, src).exit_code, 0u);

    app.shell.push_dialog_answer({{plain.string()}, true});
    auto r = app.call("import_cursor_scheme");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ((*r)["success"], true) << r->dump();
    const fs::path imported = app.cursors() / (*r)["schemeId"].get<std::string>();
    EXPECT_EQ(slurp(imported / "Normal.cur"), slurp(src / "Normal.cur"));
    auto meta = *parse_json(slurp(imported / "meta.json"));
    EXPECT_EQ(meta, (Json{{"name", "Packed"}, {"author", "A"}, {"effects", {{"trail", {{"enabled", true}}}}}, {"source", "import"}}));

    app.shell.push_dialog_answer({{aes.string()}, true});
    auto needs = app.call("import_cursor_scheme");
    ASSERT_TRUE(needs);
    EXPECT_EQ(*needs, (Json{{"success", false}, {"needsPassword", true}, {"zipPath", aes.string()}}));
    const auto before = scheme_folders(app.cursors());
    auto wrong = app.call_payload("import_cursor_scheme_with_password", Json{{"zipPath", aes.string()}, {"password", "nope"}});
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().message.starts_with("Wrong password or ZIP error: ")) << wrong.error().message;
    EXPECT_EQ(scheme_folders(app.cursors()), before);
    auto right = app.call_payload("import_cursor_scheme_with_password", Json{{"zipPath", aes.string()}, {"password", "secret"}});
    ASSERT_TRUE(right) << right.error().message;
    EXPECT_EQ(slurp(app.cursors() / (*right)["schemeId"].get<std::string>() / "Normal.png"), slurp(src / "Normal.png"));
    EXPECT_EQ(app.call_payload("import_cursor_scheme_with_password", Json{{"zipPath", aes.string()}, {"password", ""}}).error().message,
              "Missing zipPath or password");

    // A cancelled dialog and no queued answer both cancel.
    app.shell.push_dialog_answer({});
    EXPECT_EQ(*app.call("import_cursor_scheme"), (Json{{"success", false}, {"cancelled", true}}));
    EXPECT_EQ(*app.call("import_cursor_scheme"), (Json{{"success", false}, {"cancelled", true}}));
    // Not a ZIP: the reader's text, nothing made.
    spit(app.dir / "not.zip", "hello");
    app.shell.push_dialog_answer({{(app.dir / "not.zip").string()}, true});
    EXPECT_FALSE(app.call("import_cursor_scheme"));
    EXPECT_EQ(scheme_folders(app.cursors()), before + 1);
}

TEST(SchemePackage, ExportIsReadBySevenZip) {
    App app("pkgexport");
    const fs::path scheme = app.cursors() / "scheme_42";
    make_scheme_files(scheme);
    for (const std::string password : {"", "pw'x\"y"}) {
        const fs::path out = app.dir / (password.empty() ? "plain.zip" : "aes.zip");
        app.shell.push_dialog_answer({{out.string()}, true});
        Json payload{{"id", "scheme_42"}};
        if (!password.empty()) payload["password"] = password;
        auto r = app.call_payload("export_cursor_scheme", payload);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, (Json{{"success", true}, {"path", out.string()}, {"encrypted", !password.empty()}}));
        auto list = run("7z", {"l", "-slt", "-p" + password, out.string()});
        ASSERT_EQ(list.exit_code, 0u) << list.stderr_text();
        const std::string text = list.stdout_text();
        EXPECT_EQ(text.find("project"), std::string::npos);
        std::size_t entries = 0;
        for (std::size_t at = text.find("\nPath = "); at != std::string::npos; at = text.find("\nPath = ", at + 1)) ++entries;
        EXPECT_EQ(entries, 6u);  // the archive line + 5 files
        EXPECT_NE(text.find("Modified = 1980-01-01 00:00:00"), std::string::npos);
        if (password.empty()) {
            EXPECT_NE(text.find("Method = Deflate"), std::string::npos);
            EXPECT_EQ(text.find("Encrypted = +"), std::string::npos);
        } else {
            EXPECT_NE(text.find("Method = AES-256 Deflate"), std::string::npos) << text;
        }
        const fs::path x = app.dir / ("x" + std::to_string(password.size()));
        auto ex = run("7z", {"x", "-p" + password, "-o" + x.string(), out.string()});
        ASSERT_EQ(ex.exit_code, 0u) << ex.stderr_text();
        EXPECT_EQ(listed(x), (std::set<std::string>{"Link.cur", "Link.png", "Normal.cur", "Normal.png", "meta.json"}));
        for (const auto& name : listed(x)) EXPECT_EQ(slurp(x / name), slurp(scheme / name)) << name;
        // And the program reads its own packages back.
        auto back = password.empty() ? (app.shell.push_dialog_answer({{out.string()}, true}), app.call("import_cursor_scheme"))
                                     : app.call_payload("import_cursor_scheme_with_password", Json{{"zipPath", out.string()}, {"password", password}});
        ASSERT_TRUE(back) << back.error().message;
        ASSERT_EQ((*back)["success"], true) << back->dump();
        EXPECT_EQ(slurp(app.cursors() / (*back)["schemeId"].get<std::string>() / "Link.png"), slurp(scheme / "Link.png"));
    }
    auto missing = app.call_payload("export_cursor_scheme", Json{{"id", "scheme_43"}});
    EXPECT_EQ(missing.error().message, "Scheme not found: scheme_43");
    auto dotted = app.call_payload("export_cursor_scheme", Json{{"payload", Json{{"id", "a.b"}}}, {"id", "scheme_42"}});
    EXPECT_EQ(dotted.error().message, "Security Error: Invalid scheme ID format (Path Traversal blocked)");
    app.shell.push_dialog_answer({});
    EXPECT_EQ(*app.call_payload("export_cursor_scheme", Json{{"id", "scheme_42"}}), (Json{{"success", false}, {"cancelled", true}}));
    EXPECT_EQ(app.shell.dialogs_shown().back().default_path, "cursor_scheme.zip");
}

// Hostile packages made with Python's zipfile: traversal names, links, too many entries,
// too large entries and entries whose declared size lies.
TEST(SchemePackage, HostilePackagesWriteNothingOutside) {
    App app("pkghostile");
    const fs::path dir = app.dir / "hostile";
    fs::create_directories(dir);
    const std::string script = R"PY(
import sys, zipfile, zlib, struct, os
out = sys.argv[1]
def z(name, entries):
    with zipfile.ZipFile(os.path.join(out, name), 'w', zipfile.ZIP_DEFLATED) as f:
        for n, data in entries:
            f.writestr(n, data)
z('names.zip', [('../evil.png', b'x'), ('..\\evil2.png', b'x'), ('/abs.png', b'x'), ('C:/drive.png', b'x'),
                ('sub/ok.png', b'ok'), ('meta.json', b'{"name":"N"}'), ('run.exe', b'MZ')])
info = zipfile.ZipInfo('link.png')
info.create_system = 3
info.external_attr = (0o120777 << 16)
with zipfile.ZipFile(os.path.join(out, 'link.zip'), 'w') as f:
    f.writestr(info, '/etc/passwd')
    f.writestr('Normal.png', b'p')
z('many.zip', [('f%d.png' % i, b'x') for i in range(65)])
z('big.zip', [('big.png', b'\0' * (20 * 1024 * 1024 + 1))])
z('total.zip', [('t%d.png' % i, b'\0' * (19 * 1024 * 1024)) for i in range(5)])
# An entry that declares 10 bytes but inflates to 30 MiB.
z('liar.zip', [('liar.png', b'\0' * (30 * 1024 * 1024))])
data = bytearray(open(os.path.join(out, 'liar.zip'), 'rb').read())
cd = data.rfind(b'PK\x01\x02')
struct.pack_into('<I', data, cd + 24, 10)
lh = data.find(b'PK\x03\x04')
struct.pack_into('<I', data, lh + 22, 10)
open(os.path.join(out, 'liar.zip'), 'wb').write(bytes(data))
)PY";
    spit(dir / "make.py", script);
    ASSERT_EQ(run("python3", {(dir / "make.py").string(), dir.string()}).exit_code, 0u);

    auto import = [&](const std::string& name) {
        app.shell.push_dialog_answer({{(dir / name).string()}, true});
        return app.call("import_cursor_scheme");
    };
    auto names = import("names.zip");
    ASSERT_TRUE(names) << names.error().message;
    const fs::path made = app.cursors() / (*names)["schemeId"].get<std::string>();
    EXPECT_EQ(listed(made), (std::set<std::string>{"meta.json", "ok.png"}));
    EXPECT_FALSE(fs::exists(app.dir / "evil.png"));
    EXPECT_FALSE(fs::exists(app.cursors() / "evil.png"));
    EXPECT_FALSE(fs::exists("/abs.png"));

    auto link = import("link.zip");
    ASSERT_TRUE(link) << link.error().message;
    const fs::path linked = app.cursors() / (*link)["schemeId"].get<std::string>();
    EXPECT_FALSE(fs::exists(linked / "link.png"));
    EXPECT_TRUE(fs::exists(linked / "Normal.png"));

    const auto before = scheme_folders(app.cursors());
    struct Case {
        std::string file, error;
    };
    const Case refused[] = {
        {"many.zip", "ZIP contains too many files"},
        {"big.zip", "ZIP entry too large: big.png"},
        {"total.zip", "ZIP uncompressed size is too large"},
        {"liar.zip", "ZIP entry too large: liar.png"},
    };
    for (const auto& c : refused) {
        auto r = import(c.file);
        ASSERT_FALSE(r) << c.file;
        EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_EQ(scheme_folders(app.cursors()), before);
    std::size_t hidden = 0;
    for (auto& e : fs::directory_iterator(app.cursors())) hidden += e.path().filename().string().starts_with(".");
    EXPECT_EQ(hidden, 0u);
}

}  // namespace
}  // namespace velkaro::cursor::test
