#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "app/project_files.h"
#include "kernel/commands.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace velkaro::test;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProject[] = {"velkaro"};
constexpr std::string_view kManaged[] = {"mp4", "gif", "png", "cur", "ani", "zip", "velkaro"};

constexpr auto dispatch = &test::dispatch_registered<register_project_files_commands>;

// Points the system temporary folder at a folder of the test for its lifetime.
struct TempDirOverride {
    std::optional<std::string> old;
    explicit TempDirOverride(const fs::path& dir) {
        if (const char* t = std::getenv("TMPDIR")) old = t;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TempDirOverride() {
        if (old) ::setenv("TMPDIR", old->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
};

}  // namespace

TEST(ProjectFiles, ExtensionRule) {
    const struct {
        const char* path;
        std::optional<std::string> ext;
    } cases[] = {
        {"/w/Demo.VELKARO", "velkaro"},  {"/w/a.velkaro.bak", "bak"},  {"/w/.velkaro", std::nullopt},
        {"/w/a.", std::nullopt},         {"/w/..", std::nullopt},      {"/w/noext", std::nullopt},
        {"/w.d/noext", std::nullopt},    {"a.b.Mp4", "mp4"},           {"/w/a.\xff\xfe", std::nullopt},
        {"/w/dir/", std::nullopt},       {"x..velkaro", "velkaro"},
    };
    for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.ext) << c.path;
}

TEST(ProjectFiles, WriteGuardCases) {
    const auto dir = fresh_dir("guard");
    const auto canonical = fs::canonical(dir);
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    spit(dir / "elsewhere.velkaro", "keep");
    fs::create_symlink(dir / "elsewhere.velkaro", dir / "real" / "link.velkaro");

    const struct {
        std::string path;
        std::string expect;  // the written path, or the start of the error text
    } cases[] = {
        {(dir / "Demo.VELKARO").string(), (canonical / "Demo.VELKARO").string()},
        {(dir / "New" / "Sub" / "a.velkaro").string(), (canonical / "New" / "Sub" / "a.velkaro").string()},
        // The canonical parent, not the text sent: ".." and a linked folder are resolved.
        {(dir / "New" / ".." / "b.velkaro").string(), (canonical / "b.velkaro").string()},
        {(dir / "linked" / "c.velkaro").string(), (canonical / "real" / "c.velkaro").string()},
        {"a.velkaro", "Failed to resolve parent path: "},
        {(dir / ".velkaro").string(), "Security Error: File extension is not allowed"},
        {(dir / "a.velkaro.bak").string(), "Security Error: File extension is not allowed"},
        {(dir / "a.").string(), "Security Error: File extension is not allowed"},
        {(dir / "noext").string(), "Security Error: File extension is not allowed"},
        // A link at the final name would write through to its target.
        {(dir / "real" / "link.velkaro").string(), "Security Error: Refusing to write through a symbolic link"},
    };
    for (const auto& c : cases) {
        auto r = resolve_write_path(c.path, kProject);
        const std::string got = r ? r->string() : r.error().message;
        EXPECT_TRUE(got.starts_with(c.expect)) << c.path << " -> " << got;
    }
    EXPECT_TRUE(fs::is_directory(dir / "New" / "Sub"));
    EXPECT_EQ(slurp(dir / "elsewhere.velkaro"), "keep");
}

TEST(ProjectFiles, SaveIsByteExactAndLoadReturnsTheText) {
    const auto dir = fresh_dir("save");
    const std::string text = "{\"a\": \"\xe4\xb8\xad\xe6\x96\x87\",\r\n \"b\":[1,2]}  ";
    const auto path = (dir / "p" / "Clip.VELKARO").string();
    ASSERT_TRUE(dispatch("save_velkaro_project", {{"path", path}, {"data", text}}).has_value());
    EXPECT_EQ(slurp(path), text);
    auto loaded = dispatch("load_velkaro_project", {{"path", path}});
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(*loaded, Json(text));
    // Saving again replaces the whole content and leaves no temporary file behind.
    ASSERT_TRUE(dispatch("save_velkaro_project", {{"path", path}, {"data", "{}"}}).has_value());
    EXPECT_EQ(slurp(path), "{}");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "p"), fs::directory_iterator()), 1);
}

TEST(ProjectFiles, FailedSaveKeepsTheOldProject) {
    const auto dir = fresh_dir("failsave");
    const auto path = dir / "work.velkaro";
    const std::string old(600, 'o');
    spit(path, old);
    ::chmod(path.c_str(), 0640);

    // The file-size limit makes the write itself fail half-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto r = save_velkaro_project(path.string(), std::string(5000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);

    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().message.starts_with("Failed to save project: ")) << r.error().message;
    EXPECT_EQ(slurp(path), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "temporary file left behind";

    // A later good save works and keeps the file's permission bits.
    ASSERT_TRUE(save_velkaro_project(path.string(), "{\"v\":2}").has_value());
    EXPECT_EQ(slurp(path), "{\"v\":2}");
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(ProjectFiles, ReadGuardCases) {
    const auto dir = fresh_dir("read");
    spit(dir / "bad.velkaro", "{\"a\":\"\xc3\x28\"}");
    spit(dir / "good.velkaro", "{}");
    spit(dir / "deep.velkaro", "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}");
    spit(dir / "nul.velkaro", std::string("{}\0garbage", 10));
    spit(dir / "p.json", "{}");
    fs::create_directory(dir / "folder.velkaro");
    fs::create_directory(dir / "sub");
    const struct {
        fs::path path;
        std::string expect;
    } cases[] = {
        {dir / "missing.velkaro", "Failed to resolve path: "},
        {dir / "bad.velkaro", "Failed to load project: "},
        {dir / "deep.velkaro", "Failed to load project: project file nested deeper than 512 levels"},
        {dir / "nul.velkaro", "Failed to load project: invalid JSON: NUL byte at line 1 column 3"},
        {dir / "folder.velkaro", "Failed to load project: "},
        {dir / "p.json", "Security Error: File extension is not allowed"},
        {dir / "sub" / ".." / "good.velkaro", "<ok>"},
    };
    for (const auto& c : cases) {
        auto r = read_project_file(c.path.string());
        EXPECT_TRUE(error_of(r).starts_with(c.expect)) << c.path << " -> " << error_of(r);
    }
}

TEST(ProjectFiles, DeleteGuardCases) {
    const auto box = fresh_dir("delete");
    const auto data = box / "data";
    const auto temp = box / "tmp";
    const auto desktop = box / "desktop";
    fs::create_directories(desktop);
    TempDirOverride temp_override(temp);
    // A request that names an existing allowed file creates both roots, even when refused.
    spit(desktop / "velkaro_graphic_1.png", "x");
    EXPECT_EQ(error_of(delete_managed_file(data, (desktop / "velkaro_graphic_1.png").string())),
              "Security Error: Path is outside Velkaro-managed directories");
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_TRUE(fs::is_directory(temp));

    spit(temp / "velkaro_graphic_1.png", "x");
    spit(temp / "a.txt", "x");
    spit(data / "clip.MP4", "x");
    fs::create_directories(temp / "nested");
    fs::create_symlink(desktop / "velkaro_graphic_1.png", temp / "link.png");
    spit(box / "data-other.png", "x");  // shares the root's name as a text prefix

    const struct {
        fs::path path;
        std::string expect;
    } cases[] = {
        {temp / "velkaro_graphic_1.png", "<ok>"},
        {data / "clip.MP4", "<ok>"},
        {temp / "a.txt", "Security Error: File extension is not allowed"},
        {temp / "gone.png", "Failed to resolve path: "},
        {temp / "nested" / ".." / ".." / "desktop" / "velkaro_graphic_1.png",
         "Security Error: Path is outside Velkaro-managed directories"},
        {temp / "link.png", "Security Error: Path is outside Velkaro-managed directories"},
        {box / "data-other.png", "Security Error: Path is outside Velkaro-managed directories"},
    };
    for (const auto& c : cases) {
        auto r = delete_managed_file(data, c.path.string());
        EXPECT_TRUE(error_of(r).starts_with(c.expect)) << c.path << " -> " << error_of(r);
    }
    EXPECT_FALSE(fs::exists(temp / "velkaro_graphic_1.png"));
    EXPECT_FALSE(fs::exists(data / "clip.MP4"));
    EXPECT_TRUE(fs::exists(desktop / "velkaro_graphic_1.png"));
    EXPECT_TRUE(fs::is_symlink(temp / "link.png"));
}

TEST(ProjectFiles, OpenProjectFileTestsTheWholeText) {
    EXPECT_EQ(error_of(dispatch("open_project_file", {{"path", "/p/x.json"}})), "not a .velkaro project");
    EXPECT_TRUE(dispatch("open_project_file", {{"path", "/p/X.VELKARO"}}).has_value());
    EXPECT_TRUE(dispatch("open_project_file", {{"path", ".velkaro"}}).has_value());
}

TEST(ProjectFiles, AutoSaveRepliesThePathTheWriterWrote) {
    const auto dir = fresh_dir("auto");
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");
    std::string seen_tag, seen_request;
    set_auto_project_writer([&](const fs::path& requested, std::string_view text, std::string_view tag,
                                const std::optional<std::string>& protected_path) -> Result<std::string> {
        seen_tag = std::string(tag);
        seen_request = requested.string();
        EXPECT_FALSE(protected_path.has_value());
        if (text == "[]") return fail_text("project data is not a JSON object");
        return requested.string();
    });
    auto r = dispatch("save_velkaro_project_auto", {{"path", (dir / "linked" / "q.velkaro").string()}, {"data", "{}"}});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(*r, Json((fs::canonical(dir) / "real" / "q.velkaro").string()));
    EXPECT_EQ(seen_tag, "quickedit");
    EXPECT_EQ(error_of(dispatch("save_velkaro_project_auto", {{"path", (dir / "q.velkaro").string()}, {"data", "[]"}})),
              "project data is not a JSON object");
    EXPECT_EQ(error_of(dispatch("save_velkaro_project_auto", {{"path", (dir / "q.json").string()}, {"data", "{}"}})),
              "Security Error: File extension is not allowed");
    set_auto_project_writer(nullptr);
}
