#include "director/beats/voicing.h"

#include <gtest/gtest.h>

#include "media_io/ffmpeg_child.h"
#include "support/files.h"

namespace velkaro::director {
namespace {

TEST(RunFfmpegHidden, SuccessAndFailureTexts) {
    const std::string ffmpeg = media_io::find_ffmpeg().value_or("ffmpeg");
    const auto dir = test::fresh_dir("voicing");
    const auto out = (dir / "tone.wav").string();
    EXPECT_TRUE(run_ffmpeg_hidden(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.2", out}));
    EXPECT_TRUE(std::filesystem::exists(out));

    auto missing_input = run_ffmpeg_hidden(ffmpeg, {"-v", "error", "-i", (dir / "none.wav").string(), out});
    ASSERT_FALSE(missing_input);
    EXPECT_NE(missing_input.error().message.find("No such file"), std::string::npos) << missing_input.error().message;
    EXPECT_EQ(missing_input.error().message.find('\n'), std::string::npos);

    // a failure without error output
    auto quiet = run_ffmpeg_hidden(ffmpeg, {"-v", "quiet", "-i", (dir / "none.wav").string(), out});
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error().message, "ffmpeg failed");

    auto spawn = run_ffmpeg_hidden((dir / "no-such-ffmpeg").string(), {"-version"});
    ASSERT_FALSE(spawn);
    EXPECT_TRUE(spawn.error().message.starts_with("ffmpeg spawn: ")) << spawn.error().message;
    EXPECT_NE(spawn.error().message.find("No such file"), std::string::npos) << "the system's reason: " << spawn.error().message;
}

}  // namespace
}  // namespace velkaro::director
