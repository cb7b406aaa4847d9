// The collector's journal: what it holds while a recording runs, and the input log
// rebuilt from it when the program died before the stop.
#include "input/input_journal.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "hook_event_support.h"
#include "support/files.h"

#include "input/mouse_hook.h"
#include "util/temp_name.h"

namespace fs = std::filesystem;
using namespace velkaro;
using namespace velkaro::input;
using namespace std::chrono_literals;

namespace {

fs::path journal_dir() { return test::fresh_dir("input_journal_test"); }
using test::slurp;
using test::write;

std::uint64_t unix_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

using test::hev;

// Names every clicked element after its position, so click targets reach the log.
class NamingSource final : public UiElementSource {
public:
    void click(UiaTarget& t, std::int32_t x, std::int32_t y) override {
        t.name = "button at " + std::to_string(x) + "," + std::to_string(y);
        t.role = "button";
        t.bounds = std::array<std::int32_t, 4>{-5, -5, 5, 5};
        t.bounds_source = 2;
    }
    void focus(UiaTarget& t, bool) override { t.from_focus = true; }
};

// The whole family of files one log has, by name.
std::map<std::string, std::string> log_family(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = slurp(e.path());
    return files;
}

}  // namespace

TEST(InputJournal, LogRebuiltFromTheJournalIsTheOneTheStopWrites) {
    const fs::path dir = journal_dir();
    const fs::path settings = dir / "settings.json";
    write(settings, R"({"cursorSize":40,"trailEnabled":true})");
    const fs::path stopped = dir / "stopped";
    const fs::path rebuilt = dir / "rebuilt";
    fs::create_directories(stopped);
    fs::create_directories(rebuilt);
    set_capture_cells({true, false, true});

    auto hook = std::make_shared<HookChannel>();
    CollectorParams p;
    p.log_path = stopped / "clip_mouse.json";
    p.stop = std::make_shared<std::atomic<bool>>(false);
    p.hook = hook;
    p.base_time_ms = unix_ms();
    p.settings_candidates = std::vector<fs::path>{settings};
    p.element_source = [] { return std::make_unique<NamingSource>(); };
    p.journal = true;
    p.journal_append_every = 50ms;
    p.journal_sync_every = 100ms;
    std::optional<std::size_t> written;
    std::thread collector([&] { written = save_input_log(p); });

    // A pointer trip with a click, keys and a mark made during the recording.
    std::this_thread::sleep_for(50ms);
    for (const auto& e : {hev(10, kHookMove, 100, 100), hev(20, kHookMove, 400, 300), hev(30, kHookLeftDown, 400, 300),
                          hev(90, kHookLeftUp, 400, 300), hev(150, kHookKeyDown, 400, 300, 30),
                          hev(160, kHookKeyDown, 400, 300, 28), hev(200, kHookWheel, 410, 300)})
        ASSERT_TRUE(hook->try_send(e));
    LiveMark mark;
    mark.label = "chapter";
    mark.epoch_ms = p.base_time_ms + 120;
    push_live_mark(mark);

    // What reached the journal is what a crash at this moment leaves behind.
    const fs::path journal = journal_path_for(p.log_path);
    EXPECT_EQ(journal, stopped / "clip_mouse.journal");
    bool complete = false;
    for (int i = 0; i < 200 && !complete; ++i) {
        std::this_thread::sleep_for(20ms);
        auto c = read_input_journal(journal);
        complete = c && c->hook.size() == 8 && c->marks.size() == 1 && !c->targets.empty();
    }
    ASSERT_TRUE(complete) << slurp(journal);
    fs::copy_file(journal, rebuilt / "clip_mouse.journal");

    p.stop->store(true);
    collector.join();
    ASSERT_EQ(written, 8u);
    EXPECT_FALSE(fs::exists(journal)) << "the finished log replaces the journal";

    auto count = rebuild_input_log(rebuilt / "clip_mouse.journal", rebuilt / "clip_mouse.json", {settings});
    ASSERT_TRUE(count) << count.error().message;
    EXPECT_EQ(*count, 8u);
    EXPECT_FALSE(fs::exists(rebuilt / "clip_mouse.journal"));
    const auto want = log_family(stopped);
    EXPECT_EQ(log_family(rebuilt), want);
    // The family holds what the collector writes: the log with its click target and
    // mark, the base time and the effect snapshot with the recording's capture cells.
    ASSERT_TRUE(want.contains("clip_mouse.json") && want.contains("clip_mouse.basetime") &&
                want.contains("clip_mouse.effects.json"));
    const std::string& log = want.at("clip_mouse.json");
    EXPECT_NE(log.find(R"("uin":"button at 400,300")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("type":"mark","label":"chapter")"), std::string::npos) << log;
    EXPECT_NE(want.at("clip_mouse.effects.json").find("\"cursor_baked\": true"), std::string::npos);
    set_capture_cells({});
    fs::remove_all(dir);
}

TEST(InputJournal, ReadingSkipsALineCutShortAndNeedsAHeader) {
    const fs::path dir = journal_dir();
    const std::string header =
        R"({"velkaro_input_journal":1,"base_time_ms":5000,"fidelity":2,"pen_logging":false,"cells":{}})"
        "\n";
    const std::string move = R"({"h":{"t":5,"x":1,"y":2,"type":"move","cursor":"default"}})"
                              "\n";
    struct Case {
        const char* name;
        std::string text;
        bool readable;
        std::size_t events;
        std::size_t unreadable;
    };
    const std::vector<Case> cases = {
        {"whole", header + move + move, true, 2, 0},
        {"last line cut by the end of the program", header + move + R"({"h":{"t":9,"x)", true, 1, 1},
        {"an unknown record", header + R"({"zz":1})" "\n" + move, true, 1, 1},
        {"header only", header, true, 0, 0},
        {"no header", move, false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path j = dir / "x_mouse.journal";
        write(j, c.text);
        auto r = read_input_journal(j);
        ASSERT_EQ(r.has_value(), c.readable) << (r ? "" : r.error().message);
        if (!r) continue;
        EXPECT_EQ(r->hook.size(), c.events);
        EXPECT_EQ(r->unreadable_lines, c.unreadable);
        EXPECT_EQ(r->header.base_time_ms, 5000u);
        EXPECT_EQ(r->header.fidelity, Fidelity::Full);
    }
    fs::remove_all(dir);
}

TEST(InputJournal, RebuildNeverReplacesALog) {
    const fs::path dir = journal_dir();
    write(dir / "x_mouse.journal",
          R"({"velkaro_input_journal":1,"base_time_ms":5000,"fidelity":1,"pen_logging":false,"cells":{}})"
          "\n");
    write(dir / "x_mouse.json", "[1]");
    auto r = rebuild_input_log(dir / "x_mouse.journal", dir / "x_mouse.json", {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("exists already"), std::string::npos);
    EXPECT_EQ(slurp(dir / "x_mouse.json"), "[1]");
    EXPECT_TRUE(fs::exists(dir / "x_mouse.journal"));
    fs::remove_all(dir);
}

TEST(InputJournal, AFullDiskIsReportedAndTheCollectorGoesOn) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    auto j = InputJournal::open("/dev/full", {}, {1ms, 1ms});
    ASSERT_TRUE(j) << j.error().message;
    MouseEvent e;
    e.type = "move";
    (*j)->hook_event(e);
    std::this_thread::sleep_for(5ms);
    (*j)->maybe_hand_over();
    auto closed = (*j)->close();
    ASSERT_FALSE(closed);
    EXPECT_NE(closed.error().message.find("No space left on device"), std::string::npos) << closed.error().message;
}
