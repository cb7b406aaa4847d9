// The catch pattern on what the OCR reads from frames drawn in the game's loot-message
// format.
#include "director/beat_story/matchers.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "director/scan/ocr.h"
#include "platform/process.h"
#include "support/files.h"

namespace velkaro::director {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCjkFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// A dark 1280x720 frame with the chat lines in the game's loot colour.
bool draw_chat(const fs::path& out, const std::vector<std::string>& lines) {
    std::string chain = "null";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto file = out.parent_path() / ("line_" + std::to_string(i) + ".txt");
        test::write(file, lines[i]);
        chain += ",drawtext=expansion=none:fontcolor=0x00cc00:fontfile=" + std::string(kCjkFont) + ":textfile=" + file.string() +
                 ":fontsize=26:x=40:y=" + std::to_string(420 + 44 * static_cast<int>(i));
    }
    platform::Command c{"ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x101018:s=1280x720:d=1", "-vf", chain,
                                   "-frames:v", "1", out.string()}};
    platform::WaitOptions w;
    w.timeout = std::chrono::seconds(60);
    auto r = platform::run_to_completion(c, w);
    return r && r->status.success();
}

TEST(CatchPatternOnScreen, ReadsTheItemNamesOfLootLinesAndNothingElse) {
    const fs::path dir = test::fresh_dir("beat_catch_ocr");
    const fs::path frame = dir / "chat.png";
    ASSERT_TRUE(draw_chat(frame, {"你获得了物品：[大马哈鱼]。", "你获得了物品：[斑点鲈鱼]x3。", "[综合] 有人组队吗", "钓鱼技能提高到了 75 点。"}));
    // The director's reader, its lines joined as a scene's text.
    auto lines = ocr_image_text(frame);
    ASSERT_TRUE(lines) << lines.error().message;
    std::string all;
    for (const std::string& l : *lines) all += l + "\n";
    std::vector<std::string> names;
    for (const RegexMatch& m : catch_pattern().find_all(all)) names.emplace_back(*m.group(1));
    ASSERT_EQ(names.size(), 2u) << all;
    EXPECT_NE(names[0].find("大马哈鱼"), std::string::npos) << all;
    EXPECT_NE(names[1].find("斑点鲈鱼"), std::string::npos) << all;
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace velkaro::director
