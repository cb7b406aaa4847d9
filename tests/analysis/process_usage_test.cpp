#include "analysis/process_usage.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/files.h"

namespace fs = std::filesystem;

namespace velkaro::analysis {
namespace {

TEST(ProcessUsage, NamesAndMatching) {
    EXPECT_EQ(normalize_process_names(Json::parse(R"(["Wow.exe", "Wow.exe.exe", "Wow.EXE", 42, "notepad", ".exe"])")),
              (std::vector<std::string>{"Wow", "Wow", "Wow.EXE", "notepad", ""}));
    EXPECT_TRUE(normalize_process_names(Json("x")).empty());
    const Json events = Json::parse(R"([1, {"proc": 3}, {"proc": "wowclassic"}, {"proc": "Ä"}])");
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{"WowClassic"}, true},
        {{"WowClassic.EXE"}, false},
        {{"wowclassicx"}, false},
        {{"ä"}, false},
        {{"Ä", "x"}, true},
        {{}, false},
    };
    for (const auto& [names, want] : cases) EXPECT_EQ(log_uses_process(events, names), want) << names.size();
}

TEST(ProcessUsage, RequestsAndLogs) {
    const auto dir = test::fresh_dir("procuse");
    test::write(dir / "stitched_mouse.json", R"([{"t":1,"proc":"WowClassic"}])");
    test::write(dir / "plain.velkaro_log.json", R"([{"t":1,"proc":"WowClassic"}])");
    test::write(dir / "broken_mouse.json", R"([{"t":1,"proc":"WowClassic"})");
    auto ask = [&](const char* video, Json procs, bool nest = false) {
        Json req = {{"videoPath", (dir / video).string()}, {"procs", procs}};
        if (nest) req = Json{{"payload", req}};
        return recording_used_process(read_process_usage_request(req));
    };
    EXPECT_TRUE(ask("stitched.mp4", Json::array({"WowClassic.exe"})));
    EXPECT_TRUE(ask("stitched.mp4", Json::array({"wowclassic"}), true));
    // The current log name is read as well.
    EXPECT_TRUE(ask("plain.mp4", Json::array({"WowClassic.exe"})));
    EXPECT_FALSE(ask("broken.mp4", Json::array({"WowClassic"})));
    EXPECT_FALSE(ask("missing.mp4", Json::array({"WowClassic"})));
    EXPECT_FALSE(ask("stitched.mp4", Json::array()));
    EXPECT_FALSE(recording_used_process(read_process_usage_request(Json{{"videoPath", ""}, {"procs", {"x"}}})));
    EXPECT_FALSE(recording_used_process(read_process_usage_request(Json("text"))));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::analysis
