// The editor's cursor data carries the recording's own cursor effects, as the export
// reads them from the effects file beside the log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "export/render/cursor_log.h"
#include "test_media.h"

namespace velkaro::exporting {
namespace {

using namespace std::chrono_literals;

TEST(CursorLogEffects, TheRecordingsHighlightAndClickComeWithTheLog) {
    auto dir = testing::fresh_dir("cursorlog_fx");
    const auto video = dir / "rec.mp4";
    testing::run_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=160x90:r=30:d=1", "-c:v",
                       "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", video.string()},
                      60s);
    std::ofstream(dir / "rec_mouse.json") << R"([{"t":0,"x":10,"y":10,"type":"move"},{"t":400,"x":20,"y":20,"type":"click"}])";
    const auto fx_file = dir / "rec_mouse.effects.json";

    const std::string own = R"({"highlight":{"enabled":false,"color":"#112233","radius":40,"thickness":5,"glow_spread":2,"opacity":0.9},
 "click":{"enabled":true,"style":"press","color":"#ff0000","max_radius":90,"duration_ms":800},"cursor_baked":true})";
    struct Case {
        const char* what;
        std::optional<std::string> file;  // none: no effects file
        Json effects;
    };
    const Case cases[] = {
        {"the file's own settings", own,
         Json{{"highlight", {{"enabled", false}, {"color", "#112233"}, {"radius", 40.0}, {"thickness", 5.0}, {"glow_spread", 2.0}, {"opacity", 0.9}}},
              {"click", {{"enabled", true}, {"style", "press"}, {"color", "#ff0000"}, {"max_radius", 90.0}, {"duration_ms", 800}}}}},
        {"a file of flags only: the export's defaults",
         std::string(R"({"cursor_baked":false})"),
         Json{{"highlight", {{"enabled", true}, {"color", "#50dcff"}, {"radius", 28.0}, {"thickness", 3.0}, {"glow_spread", 8.0}, {"opacity", 0.45}}},
              {"click", {{"enabled", true}, {"style", "ripple"}, {"color", "#ffc850"}, {"max_radius", 60.0}, {"duration_ms", 500}}}}},
        {"a file the export refuses", std::string(R"({"highlight":{"enabled":"yes"}})"), nullptr},
        {"no file", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(fx_file);
        if (c.file) std::ofstream(fx_file) << *c.file;
        auto r = load_cursor_log(video.string(), false);
        ASSERT_TRUE(r) << c.what << ": " << r.error().message;
        EXPECT_EQ((*r)["effects"], c.effects) << c.what << ": " << (*r)["effects"].dump();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::exporting
