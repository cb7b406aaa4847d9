#include "director/prompt_parts/shown_facts.h"

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

// A terminal session as the scan reads it (its screen text, the commands typed) and what a
// narration may say of it: a fact the screen shows in another form is supported, an
// ordinary word is no name, what nothing shows is named as the line writes it.
TEST(ShownFacts, LinesAgainstWhatATerminalShows) {
    const Json projected = Json::parse(R"J({
        "events": [{"t": 1, "type": "typed", "text": "ls"}, {"t": 7, "type": "typed", "text": "date"}],
        "scenes": [{"t": 8.2, "text": "marla@desk:~$ Ls notes.txt report.pdf photos maria@desk:~$ du -sh photos 14M photos marla@desk:~$ date Sun Jan 3 13:20:27 UTC 2027"},
                   {"t": 15.8, "text": "maria@desk:~$ python3 --version Python 3.12.1 1,024 files"}],
        "speech": [{"t": 20, "text": "and that backup was 2.5 GB last time"}]
    })J");
    const std::string_view brief[] = {"a tour for Ada"};
    const ShownFacts facts = read_shown_facts(projected, brief);
    struct Row {
        const char* line;
        std::vector<std::string> unsupported;
    };
    const std::vector<Row> rows = {
        {"It is a Sunday in January.", {}},
        {"It is a Monday in March.", {"Monday", "March"}},
        {"The date says January 3, at 13:20.", {}},
        {"The date says January 4.", {"January 4"}},
        {"今天是 2027 年 1 月 3 日，星期天。", {}},
        {"今天是星期五。", {"星期五"}},
        {"三月的一个周日。", {"三月"}},
        {"The photos take 14 MB.", {}},
        {"The photos take 40 MB.", {"40 MB"}},
        {"The backup was 2500 MB.", {}},
        {"Python 3.12 is installed.", {}},
        {"We have 1024 files and version 3.13.", {"3.13"}},
        {"Here are the files. This folder holds notes.", {}},
        {"“This is the folder,” I say, then we check UTC.", {}},
        {"Then 250 dollars go to Kovacs at the bank.", {"250", "Kovacs"}},
        {"然后给 Kovacs 转了 250 块钱。", {"Kovacs", "250"}},
        {"We show this to Ada.", {}},
        {"The mp4 and python3 files.", {}},
    };
    for (const auto& r : rows) EXPECT_EQ(unsupported_claims(r.line, facts), r.unsupported) << r.line;
}

// Dates in the forms screens write them, each giving its month, day and weekday.
TEST(ShownFacts, DatesInTheirWrittenForms) {
    struct Row {
        const char* shown;
        const char* line;
        bool supported;
    };
    const Row rows[] = {
        {"2027-01-03", "It is a Sunday in January.", true},
        {"2027/1/3 09:00", "It is a Sunday.", true},
        {"03/01/2027", "It is January 3.", true},
        {"03/01/2027", "It is March 1.", true},
        {"3 Jan 2027", "It is a Sunday.", true},
        {"2027年1月3日", "今天星期天。", true},
        {"2027年1月3日", "It is a Sunday in January.", true},
        {"周三 例会", "It is a Wednesday.", true},
        {"the sun is out", "It is a Sunday.", false},
        {"2027-01-04", "It is a Sunday.", false},
        {"Mon Feb 1", "It is a Sunday in February.", false},
    };
    for (const auto& r : rows) {
        const std::vector<std::string> shown = {r.shown};
        EXPECT_EQ(unsupported_claims(r.line, shown_facts_of(shown)).empty(), r.supported) << r.shown << " / " << r.line;
    }
}

TEST(ShownFacts, WhatTheRecordingShowsForAReviewer) {
    const Json projected = Json::parse(R"J({
        "scenes": [{"t": 1, "text": "$ ls"}, {"t": 2.4, "text": "$ ls notes.txt"}, {"t": 4, "text": "Settings"}],
        "speech": [{"t": 3, "text": "here we go"}]
    })J");
    EXPECT_EQ(shown_text_block(projected), "SCREEN TEXT: t=1 $ ls | t=2 notes.txt | t=4 Settings\nSPEECH: t=3 here we go");
    EXPECT_EQ(shown_text_block(Json::object()), "");
}

}  // namespace
}  // namespace velkaro::director
