#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/files.h"
#include "util/atomic_json.h"
#include "util/event_name.h"
#include "util/log.h"
#include "util/task_runtime.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace fs = std::filesystem;
using namespace velkaro;

namespace {

TEST(Utf8, ValidityTable) {
    struct Case { std::string bytes; bool valid; };
    const std::vector<Case> cases = {
        {"", true},
        {"plain ascii", true},
        {"\xE4\xB8\xAD\xE6\x96\x87", true},          // 中文
        {"\xF0\x9F\x98\x80", true},                  // emoji
        {"\xC0\xAF", false},                         // overlong "/"
        {"\xE0\x80\xAF", false},                     // overlong, 3 bytes
        {"\xED\xA0\x80", false},                     // surrogate
        {"\xF4\x90\x80\x80", false},                 // above U+10FFFF
        {"\xE4\xB8", false},                         // truncated
        {"\x80", false},                             // lone continuation
        {"\xFF", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, LossyDecodeKeepsGoingAfterBadBytes) {
    EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // A truncated 3-byte sequence is one replacement, then decoding continues.
    EXPECT_EQ(decode_utf8_lossy("\xE4\xB8" "z\xE4\xB8\xAD"), "\xEF\xBF\xBD" "z\xE4\xB8\xAD");
    EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy("\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80")));
}

TEST(Utf8, TrimUnicodeWhiteReadsBrokenBytesAsTheFrontWould) {
    struct Case { std::string in, out; };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\n", ""},
        {"\xE3\x80\x80\xE4\xB8\xAD\xE3\x80\x82\xE3\x80\x80 ", "\xE4\xB8\xAD\xE3\x80\x82"},  // ideographic spaces around 中。
        {"a\xE2\x80\x8A\xE2\x80\xAF\xC2\xA0", "a"},                  // hair, narrow no-break and no-break spaces
        {"a\x85", "a"},                                                 // a lone continuation byte reads as U+0085
        {"a\xA0\xA0", "a"},                                            // and as U+00A0
        {"\xE4\xBD\x85", "\xE4\xBD\x85"},                                // U+4F45 ends in 0x85, and is no space
        {"\xE4\xBD\xA0 ", "\xE4\xBD\xA0"},                               // nor is U+4F60, ending in 0xA0
        {"\xE4\xBD", "\xE4\xBD"},                                        // a truncated sequence is kept
        {"\xE4\x85", "\xE4"},                                           // its lead is kept; the lone 0x85 goes
        {"\xF0\x9F\x98\x80\xE2\x80\x80", "\xF0\x9F\x98\x80"},            // emoji, then an en quad
        {"\x85\xE3\x80\x80x\xA0", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_unicode_white(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(AtomicJson, WritesPrettyAndReplaces) {
    const auto dir = test::fresh_dir("test_atomic");
    const auto target = dir / "nested" / "state.json";
    ASSERT_TRUE(write_json_atomic(target, Json{{"b", 1}, {"a", "x"}}).has_value());
    EXPECT_EQ(test::slurp(target), "{\n  \"b\": 1,\n  \"a\": \"x\"\n}");
    ASSERT_TRUE(write_json_atomic(target, Json{{"b", 2}}).has_value());
    EXPECT_EQ(read_json_file(target.string()).value()["b"], 2);
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
    fs::remove_all(dir);
}

TEST(AtomicJson, FailureKeepsOldFileAndReports) {
    const auto dir = test::fresh_dir("test_atomic_fail");
    const auto target = dir / "keep.json";
    ASSERT_TRUE(write_json_atomic(target, Json{{"v", 1}}).has_value());

    auto bad = write_json_atomic(target, Json{{"v", std::nan("")}});
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message.find("keep.json"), std::string::npos);
    EXPECT_EQ(read_json_file(target.string()).value()["v"], 1);

    // A target that is a folder cannot be replaced: error, and no temp file left.
    fs::create_directories(dir / "taken.json" / "inner");
    auto blocked = write_json_atomic(dir / "taken.json", Json::array());
    ASSERT_FALSE(blocked.has_value());
    EXPECT_FALSE(fs::exists(dir / "taken.json.tmp"));
    fs::remove_all(dir);
}

TEST(AtomicJson, NeverWritesThroughALinkPlantedBesideTheTarget) {
    const auto dir = test::fresh_dir("test_atomic_link");
    const auto victim = dir / "victim.txt";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, dir / "side.json.tmp");
    EXPECT_FALSE(write_text_atomic(dir / "side.json", "{}").has_value());
    EXPECT_EQ(test::slurp(victim), "precious");
    EXPECT_FALSE(fs::exists(dir / "side.json"));
    // A target that is a link is replaced as a link, its file left alone.
    fs::remove(dir / "side.json.tmp");
    fs::create_symlink(victim, dir / "linked.json");
    ASSERT_TRUE(write_text_atomic(dir / "linked.json", "{}").has_value());
    EXPECT_EQ(test::slurp(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(dir / "linked.json"));
    fs::remove_all(dir);
}

// A folder swapped for a link to an outside folder while a write is under way: the write
// stays in the folder it opened (wherever that went), nothing lands outside and no
// temporary file is left anywhere. A folder the caller checked that is a link by the time
// the write starts is refused.
TEST(AtomicJson, AFolderSwappedForALinkNeverRedirectsTheWrite) {
    const auto dir = fs::canonical(test::fresh_dir("test_atomic_swap"));
    const auto outside = fs::canonical(test::fresh_dir("test_atomic_swap_out"));
    std::ofstream(outside / "s.json") << "precious";
    const auto mtime = fs::last_write_time(outside / "s.json");
    auto count = [](const fs::path& d) { return std::distance(fs::directory_iterator(d), fs::directory_iterator()); };
    for (bool checked : {false, true}) {
        fs::create_directories(dir / "real");
        AtomicTextWrite how;
        how.checked_folder = checked;
        how.before_replace = [&] {
            fs::rename(dir / "real", dir / "moved");
            fs::create_directory_symlink(outside, dir / "real");
        };
        auto written = write_text_atomic(dir / "real" / "s.json", "new", how);
        ASSERT_TRUE(written.has_value()) << written.error().message;
        EXPECT_EQ(test::slurp(dir / "moved" / "s.json"), "new");
        EXPECT_EQ(count(dir / "moved"), 1) << "a temporary file was left";
        // The folder is a link now: a checked folder is refused, a resolved one is followed
        // to where it leads only when the write starts (never part-way).
        how.before_replace = nullptr;
        if (checked) {
            auto refused = write_text_atomic(dir / "real" / "s.json", "again", how);
            ASSERT_FALSE(refused.has_value());
            EXPECT_NE(refused.error().message.find("symbolic link"), std::string::npos) << refused.error().message;
        }
        EXPECT_EQ(test::slurp(outside / "s.json"), "precious");
        EXPECT_EQ(fs::last_write_time(outside / "s.json"), mtime);
        EXPECT_EQ(count(outside), 1);
        fs::remove(dir / "real");
        fs::remove_all(dir / "moved");
    }
    fs::remove_all(dir);
    fs::remove_all(outside);
}

TEST(AtomicJson, ConcurrentWritersNeverTearTheFile) {
    const auto dir = test::fresh_dir("test_atomic_conc");
    const auto target = dir / "s.json";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                Json v = {{"writer", t}, {"i", i}, {"pad", std::string(1000 + t * 100, 'x')}};
                ASSERT_TRUE(write_json_atomic(target, v).has_value());
            }
        });
    }
    for (auto& th : threads) th.join();
    auto v = read_json_file(target.string());
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ((*v)["i"], 19);
    fs::remove_all(dir);
}

TEST(Json, DumpRefusesNonFinite) {
    EXPECT_FALSE(dump_json(Json{{"x", {1.0, INFINITY}}}).has_value());
    EXPECT_EQ(dump_json(Json{{"z", 1}, {"a", 2}}).value(), R"({"z":1,"a":2})");
    EXPECT_FALSE(parse_json("{\"a\":1,}").has_value());
}

TEST(TempName, UniqueAcrossThreadsAndPrefixed) {
    std::vector<std::string> names(8 * 500);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) names[t * 500 + i] = temp_file_name("fg", ".png");
        });
    for (auto& th : threads) th.join();
    std::set<std::string> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    EXPECT_EQ(names[0].rfind("velkaro_fg_", 0), 0u);
    EXPECT_TRUE(names[0].ends_with(".png"));

    std::set<long long> ids;
    for (int i = 0; i < 1000; ++i) ids.insert(unique_clock_id_ms());
    EXPECT_EQ(ids.size(), 1000u);
}

TEST(EventName, Table) {
    struct Case { const char* name; bool ok; };
    for (const auto& c : std::vector<Case>{{"export-progress", true}, {"log://log", true},
                                          {"a_b/C:9", true}, {"", false}, {"bad name", false},
                                          {"x.y", false}, {"\xE4\xB8\xAD", false}}) {
        EXPECT_EQ(is_valid_event_name(c.name), c.ok) << c.name;
    }
}

TEST(Runtime, TaskFailureEndsOnlyThatTask) {
    TaskRuntime rt(2, 2);
    std::atomic<int> done{0};
    rt.spawn([] { throw std::runtime_error("boom"); });
    for (int i = 0; i < 10; ++i) rt.spawn([&] { ++done; });
    rt.spawn_blocking([&] { ++done; });
    rt.shutdown();
    EXPECT_EQ(done.load(), 11);

    auto r = run_guarded([]() -> Result<int> { throw std::runtime_error("bad"); });
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().message.find("bad"), std::string::npos);
    // A command's own words lead the failure of its blocking work; a normal answer passes.
    auto led = run_guarded("paths_exist join failed: ", []() -> Result<int> { throw std::runtime_error("bad"); });
    ASSERT_FALSE(led.has_value());
    EXPECT_TRUE(led.error().message.starts_with("paths_exist join failed: ")) << led.error().message;
    EXPECT_NE(led.error().message.find("bad"), std::string::npos);
    EXPECT_EQ(run_guarded("x: ", []() -> Result<int> { return 7; }).value_or(0), 7);
}

// The number of threads this process has now.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Waits up to 60 s for `done` to hold.
template <typename F>
bool wait_until(F done) {
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// The pools start their threads as work comes, yet as many jobs as a pool's size run at
// once, and never more; the process-wide blocking pool takes 64.
TEST(Runtime, EachPoolRunsAsManyJobsAtOnceAsItsSizeAndNoMore) {
    TaskRuntime own(3, 5);
    struct Case {
        const char* name;
        std::function<void(std::function<void()>)> spawn;
        int size;
    };
    const Case cases[] = {
        {"workers", [&](std::function<void()> t) { own.spawn(std::move(t)); }, 3},
        {"blocking", [&](std::function<void()> t) { own.spawn_blocking(std::move(t)); }, 5},
        {"process blocking", [](std::function<void()> t) { task_runtime().spawn_blocking(std::move(t)); }, 64},
    };
    for (const auto& c : cases) {
        // A pool with an idle thread must still start more for a burst of jobs.
        std::atomic<bool> warmed{false};
        c.spawn([&] { warmed = true; });
        ASSERT_TRUE(wait_until([&] { return warmed.load(); })) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for that thread to wait idle

        std::mutex m;
        std::condition_variable open_cv;
        bool open = false;
        std::atomic<int> running{0}, peak{0}, done{0};
        const int jobs = c.size + 7;
        for (int i = 0; i < jobs; ++i) {
            c.spawn([&] {
                const int now = ++running;
                for (int seen = peak.load(); seen < now && !peak.compare_exchange_weak(seen, now);) {
                }
                std::unique_lock lock(m);
                open_cv.wait(lock, [&] { return open; });
                --running;
                ++done;
            });
        }
        EXPECT_TRUE(wait_until([&] { return running.load() == c.size; })) << c.name << ": " << running.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for one too many to start
        EXPECT_EQ(peak.load(), c.size) << c.name;
        {
            std::lock_guard lock(m);
            open = true;
        }
        open_cv.notify_all();
        EXPECT_TRUE(wait_until([&] { return done.load() == jobs; })) << c.name << ": " << done.load();
    }
}

TEST(Runtime, ThreadsStartOnlyWhenWorkNeedsThemAndShutdownRunsWorkQueuedOnTheWay) {
    const auto before = thread_count();
    {
        TaskRuntime rt(16, 64);
        EXPECT_EQ(thread_count(), before) << "a runtime that has run nothing holds no thread";
        std::atomic<int> done{0};
        rt.spawn_blocking([&] { ++done; });
        ASSERT_TRUE(wait_until([&] { return done.load() == 1; }));
        EXPECT_EQ(thread_count(), before + 1) << "one job starts one thread, which stays for more";

        // A job still running when the shutdown begins may queue more; the shutdown waits for all.
        std::atomic<bool> started{false};
        rt.spawn([&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (int i = 0; i < 3; ++i)
                rt.spawn([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    ++done;
                });
        });
        ASSERT_TRUE(wait_until([&] { return started.load(); }));
        rt.shutdown();
        EXPECT_EQ(done.load(), 4);
    }
    EXPECT_EQ(thread_count(), before);
}

TEST(Log, RedactsSecrets) {
    struct Case { const char* in; const char* secret; };
    for (const auto& c : std::vector<Case>{
             {"apiKey=sk-12345 done", "sk-12345"},
             {R"({"api_key": "abcDEF"})", "abcDEF"},
             {"Authorization: Bearer eyJhbGciOi.x.y", "eyJhbGciOi"},
             {"token:zzz999", "zzz999"}}) {
        const auto out = redact_secrets(c.in);
        EXPECT_EQ(out.find(c.secret), std::string::npos) << out;
    }
    EXPECT_EQ(redact_secrets("nothing secret here"), "nothing secret here");
}

TEST(Log, FileReceivesRecords) {
    const auto dir = test::fresh_dir("test_log");
    init_logging(dir, LogConsole::None);
    log_for("test")->warn("[Test] hello file");
    log_for("test")->flush();
    const auto text = test::slurp(dir / "velkaro.log");
    EXPECT_NE(text.find("[app_lib::test] [Test] hello file"), std::string::npos) << text;
}

// The console shows records from its level up, also after its target changes (as the
// protocol modes change it); the file keeps every record the loggers let through.
TEST(Log, TheConsoleShowsItsLevelAndTheFileEveryRecord) {
    const auto dir = test::fresh_dir("console_level");
    init_logging(dir, LogConsole::None);
    set_log_console_level(spdlog::level::warn);
    set_log_console(LogConsole::Stderr);
    ::testing::internal::CaptureStderr();
    log_for("test")->info("[Test] for the file alone");
    log_for("test")->warn("[Test] for the console too");
    const std::string console = ::testing::internal::GetCapturedStderr();
    set_log_console(LogConsole::Stdout);
    log_for("test")->flush();
    EXPECT_EQ(console.find("for the file alone"), std::string::npos) << console;
    EXPECT_NE(console.find("[warning] [app_lib::test] [Test] for the console too"), std::string::npos) << console;
    const auto text = test::slurp(dir / "velkaro.log");
    EXPECT_NE(text.find("[info] [app_lib::test] [Test] for the file alone"), std::string::npos) << text;
    EXPECT_NE(text.find("[Test] for the console too"), std::string::npos) << text;
}

}  // namespace
