#include "analysis/base_time.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/files.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

TEST(BaseTime, SideFileTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"1700000000000\n", nullptr},
        {" +1700000000000 ", nullptr},
        {"-1", "invalid digit found in string"},
        {"17000x", "invalid digit found in string"},
        {"", "cannot parse integer from empty string"},
        {"  \n", "cannot parse integer from empty string"},
        {"18446744073709551616", "number too large to fit in target type"},
    };
    for (const auto& [text, error] : cases) {
        auto v = parse_basetime_text(text);
        if (!error) {
            EXPECT_EQ(v, 1700000000000u) << text;
        } else {
            ASSERT_FALSE(v) << text;
            EXPECT_EQ(v.error().message, error);
        }
    }
}

TEST(BaseTime, ReadsTheSideFileOfEitherLogName) {
    const auto dir = test::fresh_dir("basetime");
    test::write(dir / "a.velkaro_log.basetime", "1700000000000\n");
    test::write(dir / "b_mouse.basetime", "1700000000001");
    test::write(dir / "c_mouse.basetime", "17x");
    EXPECT_EQ(read_basetime_sidecar(dir / "a.velkaro_log.json"), 1700000000000u);
    EXPECT_EQ(read_basetime_sidecar(dir / "b_mouse.json"), 1700000000001u);
    EXPECT_EQ(read_basetime_sidecar(dir / "c_mouse.json").error().message,
              "Invalid basetime value: invalid digit found in string");
    EXPECT_EQ(read_basetime_sidecar(dir / "d_mouse.json").error().message,
              "No basetime file found: No such file or directory (os error 2)");
    fs::remove_all(dir);
}

TEST(BaseTime, FileNameStamps) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"Recording_1700000000.mp4", 1700000000000},
        {"recording-1700000000123.mkv", 1700000000123},
        {"clip_1700000000.mp4", std::nullopt},
        {"Recording 2024.mp4", std::nullopt},
        {"recording_1700000000_1700000001.mp4", 1700000001000},  // the last of equal runs
        {"RECORDING_99999999999999999999.mp4", std::nullopt},
        {"recording_2000000000001.mp4", std::nullopt},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(base_time_from_file_name(name), want) << name;
}

TEST(BaseTime, RecordingFallsThroughSideFileNameAndFileTimes) {
    const auto dir = test::fresh_dir("basetime_rec");
    // A side file that is there but not readable as a number falls through to the name.
    const auto named = dir / "Recording_1700000000.mp4";
    test::write(named, "v");
    test::write(dir / "Recording_1700000000_mouse.json", "[]");
    test::write(dir / "Recording_1700000000_mouse.basetime", "oops");
    EXPECT_EQ(recording_base_time(named), 1700000000000u);

    const auto with_side = dir / "game.mp4";
    test::write(with_side, "v");
    test::write(dir / "game.velkaro_log.json", "[]");
    test::write(dir / "game.velkaro_log.basetime", "1600000000000");
    EXPECT_EQ(recording_base_time(with_side), 1600000000000u);

    // No side file, no stamp: the creation time (the file system's birth time when it has
    // one, else the last write).
    const auto plain = dir / "plain.mp4";
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    test::write(plain, "v");
    auto v = recording_base_time(plain);
    ASSERT_TRUE(v);
    EXPECT_GE(static_cast<std::int64_t>(*v), before - 2000);
    EXPECT_EQ(recording_base_time(dir / "missing.mp4").error().message, "Could not determine base system time");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::analysis
