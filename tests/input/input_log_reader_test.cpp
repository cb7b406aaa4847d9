#include <bit>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "full_event.h"
#include "input/input_log_reader.h"
#include "support/log_capture.h"
#include "util/temp_name.h"

namespace fs = std::filesystem;
using namespace velkaro;
using namespace velkaro::input;

namespace {

fs::path reader_dir() {
    auto dir = fs::temp_directory_path() / temp_file_name("inputlog_test");
    fs::create_directories(dir);
    return dir;
}
void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
// Sets the modification time to a whole second plus `ns`.
void set_mtime(const fs::path& p, long sec, long ns) {
    struct timespec ts[2] = {{sec, ns}, {sec, ns}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}
TEST(StrictLogRead, AcceptsTheLogAndNamesTheFirstFault) {
    struct Case { const char* text; bool ok; const char* error_part; };
    const Case cases[] = {
        {"[]", true, ""},
        {" \n[ {\"t\":1,\"x\":2,\"y\":3,\"type\":\"move\",\"cam_x\":960.0,\"uiv\":[{\"deep\":[1,2]}]} ]\r\n", true, ""},
        {R"([[5,1,2,"move",null,null,null]])", true, ""},
        {R"([{"t":1,"x":2,"y":3,"type":"m\u00e9\ud83d\ude00"}])", true, ""},
        {"", false, "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF[]", false, "at line 1 column 0"},
        {R"({"t":1})", false, ""},
        {R"([{"t":1,"x":2,"type":"move"}])", false, "missing field `y` at line 1 column"},
        {R"([{"t":1,"x":2,"x":3,"y":3,"type":"move"}])", false, "duplicate field `x`"},
        {R"([{"t":3.0,"x":2,"y":3,"type":"move"}])", false, "invalid type: floating point `3.0`, expected u64"},
        {R"([{"t":1,"x":2,"y":3,"type":"move","cam_x":1e999}])", false, "number out of range"},
        {R"([{"t":1,"x":2,"y":3,"type":"move"}] x)", false, "trailing characters"},
        {"[{\"t\":1,\"x\":2,\"y\":3,\"type\":\"\xC3\x28\"}]", false, "invalid unicode"},
        {R"([{"t":1,"x":2,"y":3,"type":"move"})", false, "EOF while parsing a list"},
    };
    for (const auto& c : cases) {
        auto r = parse_input_log_strict(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (!c.ok && !r) {
            EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << c.text << " -> " << r.error().message;
        }
    }
    auto r = parse_input_log_strict(R"([{"t":1,"x":2,"y":3,"type":"m\u00e9\ud83d\ude00"}])");
    EXPECT_EQ((*r)[0].type, "m\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(StrictLogRead, ReadsEveryFieldTheWriterWrites) {
    MouseEvent e = input_test::full_event();
    e.uin = "OK \"quoted\"";
    e.win = "Title\n2";
    MouseEvent plain;
    plain.t = 18446744073709551615ull; plain.x = -2147483648; plain.y = 2147483647; plain.type = "move";
    auto r = parse_input_log_strict(mouse_log_to_json({e, plain}).dump());
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0], e);
    EXPECT_EQ((*r)[1], plain);
}

// Records in the collector's compact form are read by a quick path; the same records
// with white space after each colon go the general way. Both must read alike: the same
// events, or the same fault (line and column aside, as the spacing moves them).
// A window title or cursor name repeated over a long log is kept once, by both reads and
// in both forms; an event given a text of its own later changes no other.
TEST(StrictLogRead, ARepeatedTextIsKeptOnceAndAWriteStaysWithItsEvent) {
    const std::string log = R"([{"t":1,"x":2,"y":3,"type":"move","cursor":"arrow","win":"Terminal - make -j8 build","proc":"xterm"},)"
                            R"({"t":2, "x":2, "y":3, "type":"move", "cursor":"arrow", "win":"Terminal - make -j8 build", "proc":"xterm"},)"
                            R"([3,2,3,"click","arrow",null,null,null,null,null,null,null,null,null,null,null,false,"Terminal - make -j8 build"],)"
                            R"({"t":4,"x":2,"y":3,"type":"move","cursor":"ibeam","win":"Editor","proc":"xterm"}])";
    auto strict = parse_input_log_strict(log);
    ASSERT_TRUE(strict) << strict.error().message;
    auto salvage = parse_input_log_salvage(log);
    ASSERT_TRUE(salvage) << salvage.error().message;
    for (auto* events : {&*strict, &salvage->events}) {
        ASSERT_EQ(events->size(), 4u);
        const auto& ev = *events;
        auto at = [](const OptionalText& f) { return &*f; };
        for (std::size_t i : {1, 2}) {
            EXPECT_EQ(at(ev[i].win), at(ev[0].win)) << i;
            EXPECT_EQ(at(ev[i].cursor), at(ev[0].cursor)) << i;
        }
        EXPECT_EQ(at(ev[3].proc), at(ev[0].proc));
        EXPECT_NE(at(ev[3].win), at(ev[0].win));
        EXPECT_EQ(*ev[3].win, "Editor");
        EXPECT_EQ(*ev[3].cursor, "ibeam");

        auto copy = *events;
        copy[1].win.edit().append(" (done)");
        copy[2].win.emplace("Other");
        copy[0].cursor = "hand";
        for (std::size_t i : {0, 1, 2}) {
            EXPECT_EQ(*ev[i].win, "Terminal - make -j8 build") << i;
            EXPECT_EQ(*ev[i].cursor, "arrow") << i;
        }
        EXPECT_EQ(*copy[0].win, "Terminal - make -j8 build");
        EXPECT_EQ(*copy[1].win, "Terminal - make -j8 build (done)");
        EXPECT_EQ(*copy[2].win, "Other");
        EXPECT_EQ(*copy[0].cursor, "hand");
        EXPECT_EQ(*copy[1].cursor, "arrow");
    }
}

TEST(StrictLogRead, CompactAndSpacedFormsReadAlike) {
    const char* records[] = {
        R"({"t":1,"x":-2,"y":3,"type":"move","cursor":"default","cam_x":960.0,"cam_y":-5.25e2})",
        R"({"type":"keydown","y":0,"x":-0,"t":18446744073709551615,"key_class":255,"mods":0,"ct":4294967295})",
        R"({"t":1,"x":-2147483648,"y":2147483647,"type":"move"})",
        R"({"t":1,"x":1,"y":1,"type":"move","ub":[-1,2,3,4],"fb":[0,0,1920,1080],"uia":true,"pw":false,"pen":true})",
        R"({"t":1,"x":1,"y":1,"type":"move","label":"h\u00e9","win":"窗口","proc":"a\"b"})",
        R"({"t":1,"x":1,"y":1,"type":"move","cursor":null,"uiv":{"a":[1,{"b":null}]}})",
        R"({"t":1,"x":1,"y":1,"type":"move","key_class":256})",
        R"({"t":1,"x":1,"y":1,"type":"move","key":-1})",
        R"({"t":01,"x":1,"y":1,"type":"move"})",
        R"({"t":1e3,"x":1,"y":1,"type":"move"})",
        R"({"t":1,"x":2147483648,"y":1,"type":"move"})",
        R"({"t":18446744073709551616,"x":1,"y":1,"type":"move"})",
        R"({"t":1,"x":1,"y":1,"type":"move","cam_x":.5})",
        R"({"t":1,"x":1,"y":1,"type":"move","cam_x":1.})",
        R"({"t":1,"x":1,"y":1,"type":"move","ub":[1,2,3]})",
        R"({"t":1,"x":1,"y":1,"type":"move","ub":[1,2,3,4,5]})",
        R"({"t":1,"x":1,"y":1,"type":"move","pen":tru})",
        R"({"t":1,"x":1,"y":1,"type":"move","t":2})",
        R"({"t":1,"x":1,"y":1})",
        R"({"t":1,"x":1,"y":1,"type":7})",
        R"({"t":1,"x":1,"y":1,"typ":"move","type":"move"})",
        R"({"t":1,"x":1,"y":1,"type":"move","cursorx":"a","ubc":2,"ub":[1,2,3,4],"u":1})",
        R"({"t":1,"x":1,"y":1,"type":"move","key_class":1,"key":2,"mods":3,"fx":4,"fy":5,"fw":6,"fh":7,"uin":"n","uir":"r","uia":true,"win":"w","label":"l","text":"t","ub":[1,2,3,4],"ubc":1,"pw":true,"fb":[5,6,7,8],"proc":"p","ct":9,"pen":true})",
        R"({"t":1,"y":1,"x":1,"y":2,"type":"move"})",
    };
    const auto spaced = [](std::string text) {
        for (std::size_t p = text.find("\":"); p != std::string::npos; p = text.find("\":", p + 3)) text.insert(p + 2, " ");
        return text;
    };
    const auto fault = [](const Result<MouseLog>& r) {
        const std::string& m = r.error().message;
        return m.substr(0, m.find(" at line"));
    };
    for (const char* record : records) {
        const std::string compact = std::string("[") + record + "]";
        const auto quick = parse_input_log_strict(compact);
        const auto general = parse_input_log_strict(spaced(compact));
        ASSERT_EQ(quick.has_value(), general.has_value()) << record;
        if (quick) {
            EXPECT_EQ(*quick, *general) << record;
        } else {
            EXPECT_EQ(fault(quick), fault(general)) << record;
        }
        const auto quick_salvage = parse_input_log_salvage(compact);
        const auto general_salvage = parse_input_log_salvage(spaced(compact));
        ASSERT_TRUE(quick_salvage && general_salvage) << record;
        EXPECT_EQ(quick_salvage->events, general_salvage->events) << record;
    }
    const auto r = parse_input_log_strict(std::string("[") + records[0] + "," + records[1] + "]");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].cam_y, -525.0);
    EXPECT_EQ((*r)[1].t, 18446744073709551615ull);
    EXPECT_EQ((*r)[1].key_class, 255);
}

// Camera points in the compact form are read by a quick decimal path; every one must
// give the very bits the general reader (from_chars) gives, sign of zero included.
TEST(StrictLogRead, QuickDecimalsGiveTheGeneralReadersBits) {
    const char* numbers[] = {
        "0.0", "-0.0", "0", "-0", "960.0", "0.1", "0.3", "-2.5", "1919.999", "9.999999999999999",
        "123456789012.345", "999999999999999", "0.00000000000001", "0.000000000000001", "1234567890123.4567",
        "9007199254740993", "4.35", "1e2", "0.1e1", "-7.25E-1", "17976931348623157.0", "0.12345678901234567890123",
    };
    const auto bits = [](std::string_view record) -> std::optional<std::uint64_t> {
        auto r = parse_input_log_strict(record);
        if (!r || r->size() != 1 || !(*r)[0].cam_x) return std::nullopt;
        return std::bit_cast<std::uint64_t>(*(*r)[0].cam_x);
    };
    for (const char* n : numbers) {
        const std::string compact = std::string(R"([{"t":1,"x":1,"y":1,"type":"move","cam_x":)") + n + "}]";
        const std::string spaced = std::string(R"([{"t": 1, "x": 1, "y": 1, "type": "move", "cam_x": )") + n + "}]";
        const auto quick = bits(compact);
        ASSERT_TRUE(quick) << n;
        EXPECT_EQ(quick, bits(spaced)) << n;
        double want = 0;
        std::from_chars(n, n + std::strlen(n), want);
        EXPECT_EQ(*quick, std::bit_cast<std::uint64_t>(want)) << n;
    }
}

TEST(SalvageLogRead, KeepsEveryReadableEventOfADamagedLog) {
    struct Case { std::string text; std::vector<std::uint64_t> kept_times; std::size_t elements; };
    const std::string a = R"({"t":1,"x":1,"y":1,"type":"move"})";
    const std::string b = R"({"t":2,"x":2,"y":2,"type":"click"})";
    const std::string c = R"({"t":3,"x":3,"y":3,"type":"move"})";
    const std::vector<Case> cases = {
        // second event lacks its type
        {"[" + a + R"(,{"t":2,"x":2,"y":2},)" + c + "]", {1, 3}, 3},
        // a key given twice keeps its later value
        {R"([{"t":1,"x":5,"x":9,"y":1,"type":"move"}])", {1}, 1},
        // truncated in the middle of the third event
        {"[" + a + "," + b + R"(,{"t":3,"x":3,"y)", {1, 2}, 3},
        // garbage between events
        {"[" + a + ",@@## not json ##@@," + b + "," + c + "]", {1, 2, 3}, 4},
        // non-finite numbers
        {"[" + a + R"(,{"t":2,"x":2,"y":2,"type":"move","cam_x":NaN},{"t":4,"x":2,"y":2,"type":"move","cam_y":-1e400},)" + c + "]",
         {1, 3}, 4},
        // garbage inside an event's string and after the last event
        {"[" + a + R"(,{"t":2,"x":2,"y":2,"type":"mo)" + std::string("\x01", 1) + R"(ve"},)" + c + "] trailing", {1, 3}, 3},
        {"[1, 2, 3]", {}, 3},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto r = parse_input_log_salvage(cases[i].text);
        ASSERT_TRUE(r) << i << r.error().message;
        std::vector<std::uint64_t> times;
        for (const auto& e : r->events) times.push_back(e.t);
        EXPECT_EQ(times, cases[i].kept_times) << i;
        EXPECT_EQ(r->elements, cases[i].elements) << i;
    }
    auto dup = parse_input_log_salvage(R"([{"t":1,"x":5,"x":9,"y":1,"type":"move"}])");
    EXPECT_EQ(dup->events[0].x, 9);
    for (const char* not_array : {"", "{\"t\":1}", "\xEF\xBB\xBF[]", "null"}) EXPECT_FALSE(parse_input_log_salvage(not_array)) << not_array;
}

TEST(LoadInputLog, CacheHitsMissesAndErrors) {
    auto dir = reader_dir();
    const auto p = (dir / "rec_mouse.json").string();
    const auto q = (dir / "other_mouse.json").string();
    write_text(p, R"([{"t":1,"x":1,"y":1,"type":"move"}])");
    write_text(q, R"([{"t":7,"x":1,"y":1,"type":"move"}])");
    set_mtime(p, 1700000000, 100);
    auto first = load_input_log(p);
    ASSERT_TRUE(first);
    auto again = load_input_log(p);
    ASSERT_TRUE(again);
    EXPECT_EQ(*first, *again);

    // Rewritten within the same second, same size: the nanoseconds tell it apart.
    write_text(p, R"([{"t":2,"x":1,"y":1,"type":"move"}])");
    set_mtime(p, 1700000000, 900);
    auto rewritten = load_input_log(p);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ((*rewritten)[0].t, 2u);

    // The caller's copy is its own.
    rewritten->clear();
    EXPECT_EQ(load_input_log(p)->size(), 1u);

    EXPECT_EQ((*load_input_log(q))[0].t, 7u);
    EXPECT_EQ((*load_input_log(p))[0].t, 2u);

    // Once the kept log is let go, the file is read again: a rewrite the size and time
    // cannot tell apart is seen only then.
    write_text(p, R"([{"t":6,"x":1,"y":1,"type":"move"}])");
    set_mtime(p, 1700000000, 900);
    EXPECT_EQ((*load_input_log(p))[0].t, 2u);
    forget_cached_input_log();
    EXPECT_EQ((*load_input_log(p))[0].t, 6u);

    // A long log is never kept: its rewrite is seen at once.
    const auto big = (dir / "long_mouse.json").string();
    auto long_log = [](int t) {
        // A thousand events spread over 34 MB of white space between them.
        const std::string gap(34 << 10, ' ');
        std::string text = "[";
        for (int i = 0; i < 1000; ++i)
            text += (i ? "," : "") + gap + R"({"t":)" + std::to_string(t) + R"(,"x":1,"y":1,"type":"move"})";
        return text + "]";
    };
    write_text(big, long_log(1));
    set_mtime(big, 1700000000, 0);
    ASSERT_GT(fs::file_size(big), std::uintmax_t{32} << 20);
    EXPECT_EQ((*load_input_log(big))[0].t, 1u);
    write_text(big, long_log(2));
    set_mtime(big, 1700000000, 0);
    EXPECT_EQ((*load_input_log(big))[0].t, 2u);
    forget_cached_input_log();
    EXPECT_EQ((*load_input_log(p))[0].t, 6u);

    // A damaged log read by the salvage pass reads the same from the cache.
    write_text(p, R"([{"t":3,"x":1,"y":1,"type":"move"},{"t":4},{"t":5,"x":1,"y":1,"type":"move"}])");
    set_mtime(p, 1700000001, 0);
    const auto salvaged = load_input_log(p);
    ASSERT_TRUE(salvaged);
    ASSERT_EQ(salvaged->size(), 2u);
    EXPECT_EQ(*load_input_log(p), *salvaged);

    auto missing = load_input_log((dir / "nope.json").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message.rfind("Metadata: ", 0), 0u);
    EXPECT_EQ(load_input_log(dir.string()).error().message.rfind("Read: ", 0), 0u);
    // A FIFO named as a log is refused at once, not waited on.
    const auto fifo = dir / "pipe_mouse.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(load_input_log(fifo.string()).error().message, "Read: " + fifo.string() + ": is a FIFO");

    struct Bad { const char* text; const char* prefix; const char* suffix; };
    const Bad bad[] = {
        {"", "Parse: ", ""},
        {"{\"t\":1}", "Parse: ", ""},
        {"\xEF\xBB\xBF[]", "Parse: ", ""},
        {"[1,2,3]", "Parse: ", "none of its 3 events could be read"},
    };
    for (const auto& b : bad) {
        write_text(p, b.text);
        auto r = load_input_log(p);
        ASSERT_FALSE(r) << b.text;
        EXPECT_EQ(r.error().message.rfind(b.prefix, 0), 0u) << r.error().message;
        EXPECT_NE(r.error().message.find(b.suffix), std::string::npos) << r.error().message;
    }
    write_text(p, "[]");
    EXPECT_TRUE(load_input_log(p)->empty());
    fs::remove_all(dir);
}

// A log with events that do not read (a coordinate out of range, an event without its y,
// garbage between events) gives every event that reads, and the log line counts those
// skipped; a log of which no event reads is refused in plain English.
TEST(LoadInputLog, BadEventsAreSkippedAndCountedAndAnUnreadableLogSaysWhy) {
    auto dir = reader_dir();
    const auto p = (dir / "rec_mouse.json").string();
    write_text(p, R"([{"t":1,"x":10,"y":10,"type":"move"},{"t":2,"x":99999999999,"y":5,"type":"move"},)"
                  R"({"t":3,"x":1,"type":"move"},@@,{"t":4,"x":5,"y":5,"type":"click"}])");
    {
        test::LogCapture log("auto_zoom");
        auto events = load_input_log(p);
        ASSERT_TRUE(events) << events.error().message;
        std::vector<std::uint64_t> times;
        for (const auto& e : *events) times.push_back(e.t);
        EXPECT_EQ(times, (std::vector<std::uint64_t>{1, 4}));
        EXPECT_TRUE(log.contains("3 of 5 events skipped")) << fmt::format("{}", fmt::join(log.lines(), "\n"));
    }
    for (const auto& [text, said] : std::vector<std::pair<std::string, std::string>>{
             {R"([{"t":1,"x":99999999999,"y":1,"type":"move"}])", "Parse: its one event could not be read (invalid value: integer"},
             {R"([{"t":1,"x":99999999999,"y":1,"type":"move"},{"t":2}])", "Parse: none of its 2 events could be read (the first: "}}) {
        write_text(p, text);
        auto none = load_input_log(p);
        ASSERT_FALSE(none) << text;
        const std::string& why = none.error().message;
        EXPECT_TRUE(why.starts_with(said)) << why;
        for (const unsigned char c : why) EXPECT_LT(c, 0x80) << "only English in: " << why;
    }
    fs::remove_all(dir);
}

// The records as the file holds them: its array, or its "events" member when asked for,
// each record whole; anything else is refused.
// A log too long to be kept gives its text back as it is read: it still reads as the text
// does, and a fault far into it is named at its own line and column, its other events
// kept by the salvage pass.
TEST(LoadInputLog, ALongLogReadsAsItsTextAndNamesAFarFaultWhereItIs) {
    auto dir = reader_dir();
    const auto p = (dir / "long_mouse.json").string();
    std::string text = "[";
    for (std::size_t i = 0; text.size() < (std::size_t{40} << 20); ++i)
        text += fmt::format(R"({}{{"t":{},"x":{},"y":{},"type":"{}","win":"Terminal - ~/work/project {}","proc":"xterm"}})"
                            "{}",
                            i ? "," : "", i * 7, 200 + i % 1500, 150 + i % 800, i % 500 ? "move" : "click", i % 97, i % 1000 ? "" : "\n");
    const std::string good = text + "]";
    write_text(p, good);
    const auto want = parse_input_log_strict(good);
    ASSERT_TRUE(want) << want.error().message;
    const auto got = load_input_log(p);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, *want);

    // The same with an event missing its position near the end.
    const std::string damaged = text + R"(,{"t":1,"type":"move"},{"t":2,"x":5,"y":6,"type":"click"}])";
    const auto fault = parse_input_log_strict(damaged);
    ASSERT_FALSE(fault);
    ASSERT_NE(fault.error().message.find("at line "), std::string::npos) << fault.error().message;
    write_text(p, damaged);
    test::LogCapture log("auto_zoom");
    const auto salvaged = load_input_log(p);
    ASSERT_TRUE(salvaged) << salvaged.error().message;
    EXPECT_EQ(salvaged->size(), want->size() + 1);
    EXPECT_EQ(salvaged->back().t, 2u);
    EXPECT_TRUE(log.contains(fault.error().message)) << fault.error().message;
    fs::remove_all(dir);
}

TEST(InputLogRecords, TheArrayOrTheEventsMemberAsTheyStand) {
    const auto dir = reader_dir();
    struct Case { const char* text; bool events_member; int count; };  // count -1: refused
    const Case cases[] = {
        {R"([{"t":1,"extra":[1]},{"t":2}])", false, 2},
        {R"({"events":[{"t":1}]})", false, -1},
        {R"({"events":[{"t":1}]})", true, 1},
        {R"({"events":{"t":1}})", true, -1},
        {R"("text")", true, -1},
        {R"([{"t":1},)", false, -1},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto path = dir / fmt::format("c{}_mouse.json", i);
        write_text(path, cases[i].text);
        auto r = read_input_log_records(path, cases[i].events_member);
        if (cases[i].count < 0) {
            EXPECT_FALSE(r) << i;
            continue;
        }
        ASSERT_TRUE(r) << i << ": " << r.error().message;
        EXPECT_EQ(r->size(), static_cast<std::size_t>(cases[i].count)) << i;
    }
    // The records are passed on whole: keys the event reader does not know stay.
    EXPECT_EQ((*read_input_log_records(dir / "c0_mouse.json"))[0]["extra"], Json::array({1}));
    EXPECT_EQ(read_input_log_records(dir / "c1_mouse.json").error().message, "not a JSON array (" + (dir / "c1_mouse.json").string() + ")");
    EXPECT_FALSE(read_input_log_records(dir / "missing_mouse.json"));
    fs::remove_all(dir);
}

// Real broken and edge-case JSON files: the readers never crash, and the strict reader
// refuses every file that is not valid JSON.
TEST(LoadInputLog, JsonTestSuiteCorpus) {
    const fs::path corpus = fs::path(VELKARO_SOURCE_DIR).parent_path().parent_path() / "shared/testdata/json-broken/JSONTestSuite-test_parsing";
    fs::path dir = corpus;
    if (!fs::exists(dir)) dir = "/work/shared/testdata/json-broken/JSONTestSuite-test_parsing";
    if (!fs::exists(dir)) GTEST_SKIP() << "corpus not present";
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), {}};
        auto strict = parse_input_log_strict(text);
        auto salvage = parse_input_log_salvage(text);
        (void)salvage;
        const auto name = entry.path().filename().string();
        if (name.rfind("n_", 0) == 0) { EXPECT_FALSE(strict) << name; }
        ++files;
    }
    EXPECT_GT(files, 300u);
}

}  // namespace

// A log larger than any recording's is refused with the limit it passed, the events
// beyond the limit counted but never kept; a truncated one still gives what it holds.
TEST(LoadInputLog, ALogOverALimitIsRefusedWithItsLimit) {
    auto events = [](int n, bool closed) {
        std::string s = "[";
        for (int i = 0; i < n; ++i) s += (i ? "," : "") + fmt::format(R"({{"t":{},"x":1,"y":2,"type":"move"}})", i * 10);
        return closed ? s + "]" : s + ",{\"t\":";
    };
    const struct {
        std::string text;
        std::string strict, salvage;  // "" when the read succeeds
    } cases[] = {
        {events(3, true), "", ""},
        {events(4, true), "TOO_LARGE: input log holds 4 events, over the limit of 3", "TOO_LARGE: input log holds 4 events, over the limit of 3"},
        {events(3, false), "EOF while parsing", ""},
        {events(5, false), "EOF while parsing", "TOO_LARGE: input log holds 5 events, over the limit of 3"},
    };
    for (const auto& c : cases) {
        auto strict = parse_input_log_strict(c.text, 3);
        EXPECT_TRUE(c.strict.empty() ? strict.has_value() : !strict && strict.error().message.starts_with(c.strict))
            << c.text << " -> " << (strict ? "ok" : strict.error().message);
        if (strict) EXPECT_LE(strict->size(), 3u);
        auto salvage = parse_input_log_salvage(c.text, 3);
        EXPECT_TRUE(c.salvage.empty() ? salvage.has_value() : !salvage && salvage.error().message == c.salvage)
            << c.text << " -> " << (salvage ? "ok" : salvage.error().message);
    }

    // Through the loader: a strict read over the limit is not salvaged; a file over the
    // size limit is refused before it is read (sparse: it costs no disk).
    const auto dir = reader_dir();
    write_text(dir / "big_mouse.json", "[");
    fs::resize_file(dir / "big_mouse.json", kInputLogJsonLimits.max_bytes + 1);
    auto big = load_input_log((dir / "big_mouse.json").string());
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message, fmt::format("TOO_LARGE: input log is {} bytes, over the limit of {} bytes",
                                               kInputLogJsonLimits.max_bytes + 1, kInputLogJsonLimits.max_bytes));
    EXPECT_EQ(kInputLogMaxEvents, 3'000'000u);
    fs::remove_all(dir);
}
