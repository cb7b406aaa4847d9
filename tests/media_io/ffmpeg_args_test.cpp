// Media input arguments and filter-graph escaping, checked against the real ffmpeg.
#include "media_io/ffmpeg_args.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace velkaro::media_io;

namespace {

velkaro::platform::ProcessOutput run_ffmpeg(std::vector<std::string> args) {
    velkaro::platform::WaitOptions opt;
    opt.timeout = 20s;
    auto out = velkaro::platform::run_to_completion(velkaro::platform::Command("ffmpeg", std::move(args)), opt);
    EXPECT_TRUE(out.has_value());
    return out.value_or(velkaro::platform::ProcessOutput{});
}

}  // namespace

TEST(FfmpegInputArg, AcceptsOnlyExistingRegularLocalFiles) {
    fs::path dir = velkaro::test::fresh_dir("ffargs_input");
    std::ofstream(dir / "clip.mp4") << "x";
    mkfifo((dir / "pipe").c_str(), 0600);
    auto cwd = fs::current_path();
    fs::current_path(dir);
    const fs::path real = fs::canonical(dir);
    struct Case {
        std::string path;
        std::string expect;  // the argument, or a piece of the error text
        bool ok;
    } cases[] = {
        {(dir / "clip.mp4").string(), "file:" + (real / "clip.mp4").string(), true},
        {"clip.mp4", "file:" + (real / "clip.mp4").string(), true},  // made absolute
        {"./sub/../clip.mp4", "media file not found", false},          // "sub" does not exist
        {"missing.mp4", "media file not found", false},
        {"http://example.com/a.mp4", "media file not found", false},
        {"concat:clip.mp4|clip.mp4", "media file not found", false},
        {dir.string(), "not a regular file", false},
        {"pipe", "not a regular file", false},
        {"", "no media file", false},
    };
    for (const auto& c : cases) {
        auto got = ffmpeg_input_arg(c.path);
        EXPECT_EQ(got.has_value(), c.ok) << c.path;
        if (got && c.ok) {
            EXPECT_EQ(*got, c.expect);
        } else if (!got && !c.expect.empty()) {
            EXPECT_NE(got.error().message.find(c.expect), std::string::npos) << got.error().message;
        }
    }
    fs::current_path(cwd);
}

TEST(FilterEscaping, BothLevels) {
    struct Case {
        std::string value, option, graph_value;
    } cases[] = {
        // The example of FFmpeg's filter documentation.
        {"this is a 'string': may contain one, or more, special characters",
         "this is a \\'string\\'\\: may contain one, or more, special characters",
         "this is a \\\\\\'string\\\\\\'\\\\: may contain one\\, or more\\, special characters"},
        {"C:\\a [1];b", "C\\:\\\\a [1];b", "C\\\\:\\\\\\\\a \\[1\\]\\;b"},
        {" padded ", "\\ padded\\ ", "\\\\ padded\\\\\\ "},
        {"plain", "plain", "plain"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_filter_option(c.value), c.option) << c.value;
        EXPECT_EQ(escape_filter_value(c.value), c.graph_value) << c.value;
    }
}

TEST(FilterEscaping, ValuesAndPathsSurviveRealFfmpeg) {
    fs::path dir = velkaro::test::fresh_dir("ffargs_escape") / "it's: [odd], dir; \\ here";
    fs::create_directories(dir);
    const std::string value = " it's \"quoted\": [x], y; z\\w = %{pts} ";
    fs::path printed = dir / "meta: 'out' [1], x;y.txt";

    // metadata=add stores the value; metadata=print writes it to the file at the path.
    std::string graph = "metadata=mode=add:key=velkaro:value=" + escape_filter_value(value) +
                        ",metadata=mode=print:key=velkaro:file=" + escape_filter_value("file:" + printed.string());
    auto out = run_ffmpeg({"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=16x16:d=0.04", "-vf", graph,
                           "-frames:v", "1", "-f", "null", "-"});
    ASSERT_TRUE(out.status.success()) << out.stderr_text();
    std::ifstream in(printed);
    ASSERT_TRUE(in.good()) << "no file at " << printed;
    std::string all((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(all.find("velkaro=" + value + "\n"), std::string::npos) << all;

    // drawtext with the text inline and again from a file whose path needs escaping.
    fs::path textfile = dir / "caption, [v]: 'a';b.txt";
    std::ofstream(textfile) << value;
    for (const std::string& option : {"text=" + escape_filter_value(value),
                                      "textfile=" + escape_filter_value(textfile.string())}) {
        std::string draw = "drawtext=expansion=none:fontcolor=white:" + option;
        auto r = run_ffmpeg({"-v", "error", "-f", "lavfi", "-i", "color=c=black:s=64x32:d=0.04", "-vf", draw,
                             "-frames:v", "1", "-f", "null", "-"});
        EXPECT_TRUE(r.status.success()) << option << ": " << r.stderr_text();
    }
}
