#include <filesystem>
#include <chrono>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/file_commands.h"
#include "kernel/commands.h"
#include "test_support.h"

using namespace velkaro;
using namespace velkaro::app;
using namespace velkaro::test;
namespace fs = std::filesystem;

constexpr auto dispatch_file_command = &test::dispatch_registered<register_file_commands>;

TEST(FileCommands, PathsExist) {
    const auto dir = fresh_dir("exist");
    auto r = dispatch_file_command("paths_exist", {{"paths", {"", "   ", "\xe3\x80\x80", dir.string(), (dir / "none").string()}}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, Json({false, false, false, true, false}));
    EXPECT_EQ(*dispatch_file_command("paths_exist", {{"paths", Json::array()}}), Json::array());
    EXPECT_EQ(*dispatch_file_command("file_exists", {{"path", dir.string()}}), Json(true));
    EXPECT_EQ(*dispatch_file_command("file_exists", {{"path", ""}}), Json(false));
}

TEST(FileCommands, TextFileHead) {
    const auto dir = fresh_dir("head");
    ChosenFolder chosen(dir);
    const std::string long_line(20000, 'x');
    const struct {
        std::string content;
        std::uint64_t max;
        std::string expect;
    } cases[] = {
        {"a\r\nb\nc", 2, "a\nb\n"},
        {"a\r\nb\nc", 9, "a\nb\nc\n"},
        {"a", 5, "a\n"},
        {"a\nb\n\xff\xfe\nd\n", 9, "a\nb\n"},
        {"a\nb\n", 0, ""},
        {"", 3, ""},
        {"\n\n", 5, "\n\n"},
        {long_line + "\nz\n", 1, long_line + "\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto path = dir / fmt::format("f{}.log", n++);
        spit(path, c.content);
        auto r = read_text_file_head(path.string(), c.max);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, c.expect) << "case " << n - 1;
    }
    EXPECT_TRUE(error_of(read_text_file_head((dir / "none").string(), 2)).starts_with("Failed to open file: "));
}

// A FIFO, a device or a folder named to a reader is refused at once (the open never
// waits for a writer), and a huge file is read only as far as the reader needs.
TEST(FileCommands, ReadersRefuseWhatIsNotAFileAndReadOnlyWhatTheyNeed) {
    const auto dir = fresh_dir("fifo");
    ChosenFolder chosen(dir);
    ASSERT_EQ(::mkfifo((dir / "pipe.srt").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.srt");
    fs::create_symlink("/dev/zero", dir / "zero.srt");
    const auto start = std::chrono::steady_clock::now();
    for (const char* name : {"pipe.srt", "folder.srt"}) {
        const std::string path = (dir / name).string();
        const std::string kind = std::string(name) == "pipe.srt" ? ": is a FIFO" : ": is a folder";
        EXPECT_EQ(error_of(dispatch_file_command("read_text_file_head", {{"path", path}, {"maxLines", 5}})), "Failed to open file: " + path + kind);
        EXPECT_EQ(error_of(dispatch_file_command("read_subtitle_file", {{"path", path}})), "Failed to read subtitles: " + path + kind);
    }
    // A link to a device leads out of the folder, so the rule refuses it first.
    EXPECT_TRUE(error_of(dispatch_file_command("read_subtitle_file", {{"path", (dir / "zero.srt").string()}})).starts_with("Refused: "));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // A 500 MB sparse file: the head is its first line, the subtitle reader refuses it by size.
    const auto big = dir / "big.srt";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "1\n", 2, 0), 2);
        ASSERT_EQ(::ftruncate(fd, 500ll << 20), 0);
        ::close(fd);
    }
    auto head = read_text_file_head(big.string(), 3);
    ASSERT_TRUE(head.has_value()) << head.error().message;
    EXPECT_EQ(*head, "1\n");  // the next "line" is NUL bytes up to the read limit
    EXPECT_EQ(error_of(read_subtitle_file(big.string())),
              fmt::format("Failed to read subtitles: {}: subtitle file is {} bytes, over the limit of {} bytes", big.string(),
                          500ll << 20, kMaxSubtitleBytes));
}

TEST(FileCommands, SubtitleAndHeadReadersKeepThePathRule) {
    const PathRuleFolders f("subrule", "secret.srt", "1\nsecret\n");
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {f.up, "goes up a folder"},
        {f.outside, "is outside the folders"},
        {f.through_link, "leads outside the program's folders through a symbolic link"},
        {f.system_link, "leads outside the program's folders through a symbolic link"},
    };
    for (const auto& c : cases) {
        const std::string want = "Refused: " + c.path + " " + c.reason;
        EXPECT_TRUE(error_of(dispatch_file_command("read_subtitle_file", {{"path", c.path}})).starts_with(want)) << c.path;
        EXPECT_TRUE(error_of(dispatch_file_command("read_text_file_head", {{"path", c.path}, {"maxLines", 1}})).starts_with(want)) << c.path;
        EXPECT_TRUE(error_of(dispatch_file_command("save_subtitle_file", {{"path", c.path}, {"data", "x"}})).starts_with("Refused: " + c.path))
            << c.path;
    }
    EXPECT_EQ(slurp(f.away / "secret.srt"), "1\nsecret\n");
    EXPECT_EQ(slurp("/etc/passwd").substr(0, 4), "root");
}

TEST(FileCommands, ReplaceFileRules) {
    const auto dir = fresh_dir("replace");
    ChosenFolder chosen(dir / "v");
    fs::create_directories(dir / "v");
    fs::create_directories(dir / "w");
    auto v = [&](const char* name) { return (dir / "v" / name).string(); };
    spit(v("clip.mp4"), "old");
    spit(v("clip_2.mp4"), "new");
    const std::string naming = "replace_file: only <name>_<n>.mp4 → <name>.mp4 in one folder is taken (";
    const struct {
        std::string from, to, expect;
    } refused[] = {
        {v("clip_2b.mp4"), v("clip.mp4"), naming},
        {v("clip2.mp4"), v("clip.mp4"), naming},
        {(dir / "w" / "clip_2.mp4").string(), v("clip.mp4"), naming},
        {"v/clip_2.mp4", v("clip.mp4"), "replace_file: only .mp4 files given by absolute paths are moved ("},
        {v("clip_2.mov"), v("clip.mov"), "replace_file: only .mp4 files given by absolute paths are moved ("},
        {v("clip_3.mp4"), v("clip.mp4"), "replace_file: the file to move is not there: "},
    };
    for (const auto& c : refused) {
        auto r = replace_file(c.from, c.to);
        EXPECT_TRUE(error_of(r).starts_with(c.expect)) << c.from << " -> " << error_of(r);
    }
    // Outside the folders a page may write: refused, whatever the names.
    spit(dir / "w" / "clip_2.mp4", "w");
    spit(dir / "w" / "clip.mp4", "keep");
    EXPECT_TRUE(error_of(replace_file((dir / "w" / "clip_2.mp4").string(), (dir / "w" / "clip.mp4").string())).starts_with("Refused: "));
    EXPECT_EQ(slurp(dir / "w" / "clip.mp4"), "keep");
    EXPECT_EQ(error_of(replace_file(v("clip_2b.mp4"), v("clip.mp4"))),
              fmt::format("{}{} → {})", naming, v("clip_2b.mp4"), v("clip.mp4")));
    auto moved = dispatch_file_command("replace_file", {{"from", v("clip_2.mp4")}, {"to", v("clip.mp4")}});
    ASSERT_TRUE(moved.has_value()) << moved.error().message;
    EXPECT_EQ(*moved, Json(v("clip.mp4")));
    EXPECT_EQ(slurp(v("clip.mp4")), "new");
    EXPECT_FALSE(fs::exists(v("clip_2.mp4")));
}

TEST(FileCommands, SubtitleReading) {
    const auto dir = fresh_dir("subs");
    ChosenFolder chosen(dir);
    const std::string bad4 = "\xff\xff\xff\xff";
    const std::string not_utf8 = "The subtitle file is not UTF-8 text: save it as UTF-8 in a text editor, then import it again";
    const struct {
        const char* name;
        std::string content;
        std::string expect;  // the text, or the error text
    } cases[] = {
        {"a.SRT", "1\n00:00:01,000 --> 00:00:02,000\nhi\n", "1\n00:00:01,000 --> 00:00:02,000\nhi\n"},
        {"b.vtt", "\xef\xbb\xbfWEBVTT\n\nx\xef\xbb\xbfy\n", "WEBVTT\n\nxy\n"},
        {"c.txt", std::string(196, 'a') + bad4, std::string(196, 'a') + "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"d.srt", std::string(195, 'a') + bad4, not_utf8},
        {"e.srt", "\xff\xff\xff", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"f.ass", "x", "unsupported subtitle file type (expect .srt/.vtt)"},
    };
    for (const auto& c : cases) {
        spit(dir / c.name, c.content);
        auto r = dispatch_file_command("read_subtitle_file", {{"path", (dir / c.name).string()}});
        EXPECT_EQ(r ? r->get<std::string>() : r.error().message, c.expect) << c.name;
    }
    EXPECT_TRUE(error_of(read_subtitle_file((dir / "none.srt").string())).starts_with("Failed to read subtitles: "));
}

TEST(FileCommands, SubtitleSaving) {
    const auto dir = fresh_dir("subsave");
    ChosenFolder chosen(dir);
    fs::create_directory(dir / "new");
    EXPECT_EQ(error_of(dispatch_file_command("save_subtitle_file", {{"path", (dir / "x.ass").string()}, {"data", "x"}})),
              "Security Error: File extension is not allowed");
    const auto path = dir / "new" / "x.Srt";
    ASSERT_TRUE(dispatch_file_command("save_subtitle_file", {{"path", path.string()}, {"data", "1\nhé\n"}}).has_value());
    EXPECT_EQ(slurp(path), "1\nhé\n");
}

TEST(FileCommands, GraphicTempAndSmallCommands) {
    auto path = dispatch_file_command("save_graphic_temp", {{"b64Data", "data:image/png;base64,iVBORw0KGgo="}});
    ASSERT_TRUE(path.has_value()) << path.error().message;
    const fs::path written = path->get<std::string>();
    EXPECT_TRUE(written.filename().string().starts_with("velkaro_graphic_"));
    EXPECT_EQ(slurp(written), "\x89PNG\r\n\x1a\n");
    fs::remove(written);
    EXPECT_FALSE(dispatch_file_command("save_graphic_temp", {{"b64Data", "not base64!"}}).has_value());
    EXPECT_EQ(*dispatch_file_command("custom_models_changed", {{"payload", Json::object()}}), Json(nullptr));
    EXPECT_EQ(*dispatch_file_command("ui_log", {{"msg", "hello"}}), Json(nullptr));
}
