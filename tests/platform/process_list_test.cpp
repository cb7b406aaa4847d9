#include "platform/process_list.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace velkaro::platform {
namespace {

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST(ProcessList, ThisProcessWithItsStartTime) {
    const auto self = static_cast<std::uint32_t>(getpid());
    int seen = 0;
    const auto procs = list_processes([&](const ProcessEntry& p) {
        ++seen;
        return p.pid == self;
    });
    ASSERT_EQ(procs.size(), 1u);
    EXPECT_GT(seen, 1);
    EXPECT_EQ(procs[0].exe, fs::read_symlink("/proc/self/exe"));
    EXPECT_FALSE(procs[0].argv0.empty());
    ASSERT_TRUE(procs[0].start_ms);
    EXPECT_LE(*procs[0].start_ms, now_ms() + 1000);
    EXPECT_GT(*procs[0].start_ms + 3'600'000, now_ms());  // started within the hour
}

TEST(ProcessList, StatFieldsCountedAfterTheCommandName) {
    const fs::path root = fs::temp_directory_path() / ("velkaro_proclist_" + std::to_string(getpid()));
    fs::remove_all(root);
    const long hz = sysconf(_SC_CLK_TCK);
    struct Case {
        const char* pid;
        std::string stat;  // "<pid>/stat"
        std::optional<std::uint64_t> start_ms;
    };
    auto stat_line = [](const std::string& head, const std::string& start) {
        std::string s = head + " S";
        for (int f = 4; f <= 21; ++f) s += " 7";
        return s + " " + start + " 9 9\n";
    };
    const Case cases[] = {
        {"5", stat_line("5 (a) b) (c)", std::to_string(3 * hz)), 500'003'000},  // ") " inside the name
        {"6", stat_line("6 (plain)", std::to_string(hz / 2)), 500'000'500},
        {"7", "7 (short) S 1 2\n", std::nullopt},                                 // too few fields
        {"8", stat_line("8 (x)", "-1"), std::nullopt},                             // not a number
    };
    fs::create_directories(root);
    std::ofstream(root / "stat") << "cpu 1 2\nbtime 500000\n";
    for (const auto& c : cases) {
        fs::create_directories(root / c.pid);
        std::ofstream(root / c.pid / "stat") << c.stat;
    }
    fs::create_directories(root / "self");
    const auto procs = list_processes([](const ProcessEntry&) { return true; }, root);
    ASSERT_EQ(procs.size(), std::size(cases));
    for (std::size_t i = 0; i < procs.size(); ++i) {
        EXPECT_EQ(std::to_string(procs[i].pid), cases[i].pid);
        EXPECT_EQ(procs[i].start_ms, cases[i].start_ms) << cases[i].pid;
        EXPECT_TRUE(procs[i].exe.empty());
    }
    EXPECT_TRUE(list_processes([](const ProcessEntry&) { return true; }, root / "missing").empty());
    fs::remove_all(root);
}

}  // namespace
}  // namespace velkaro::platform
