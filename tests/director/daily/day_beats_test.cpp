#include "director/daily/day_beats.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace velkaro::daily {
namespace {

using K = DayEventKind;

DayEvent day_event(std::uint64_t t, K kind) {
    DayEvent e;
    e.t = t;
    e.kind = kind;
    return e;
}
DayEvent focus_event(std::uint64_t t, std::string win, std::optional<std::string> proc = std::nullopt) {
    DayEvent e = day_event(t, K::Focus);
    e.win = std::move(win);
    e.proc = std::move(proc);
    return e;
}
DayEvent target_event(std::uint64_t t, std::string name, std::optional<std::string> role = std::nullopt, std::int32_t ct = 0,
                bool uia = false) {
    DayEvent e = day_event(t, K::Target);
    e.uin = std::move(name);
    e.uir = std::move(role);
    e.ct = ct;
    e.uia = uia;
    return e;
}
// Activity in one window: focus, then `n` clicks 1 s apart.
void work_events(std::vector<DayEvent>& out, std::uint64_t t, const std::string& win, int n) {
    out.push_back(focus_event(t, win));
    for (int i = 1; i <= n; ++i) out.push_back(day_event(t + static_cast<std::uint64_t>(i) * 1000, K::Click));
}

TEST(DayBeats, AppFromTitle) {
    struct Case {
        const char* title;
        const char* want;
    };
    for (const auto& c : std::vector<Case>{{"Report.docx - Word", "Word"},
                                           {"a - b - Editor ", "Editor"},
                                           {"Inbox — Mail", "Mail"},
                                           {"x | Board", "Board"},
                                           {"Title – Viewer", "Viewer"},
                                           {"Trailing - ", "Trailing -"},
                                           {"  plain  ", "plain"}})
        EXPECT_EQ(app_from_title(c.title), c.want) << c.title;
}

TEST(DayBeats, GroupingJoiningAndDropping) {
    struct Case {
        const char* what;
        std::vector<DayEvent> events;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> want;  // start, end of each beat
    };
    std::vector<Case> cases;
    {
        // A pause of exactly 60000 ms splits; the two halves of one program join again.
        std::vector<DayEvent> e;
        work_events(e, 0, "Doc - Word", 5);
        e.push_back(day_event(65000, K::Click));
        cases.push_back({"split then joined (same program)", e, {{0, 65000}}});
    }
    {
        std::vector<DayEvent> e;
        work_events(e, 0, "Doc - Word", 5);                // 0..5000
        work_events(e, 5000 + 180000, "Sheet - Calc", 5);  // another program 180000 later
        work_events(e, 5000 + 180000 + 5000 + 180001, "Doc - Word", 5);
        cases.push_back({"A, B, A too far apart", e, {{0, 5000}, {185000, 190000}, {370001, 375001}}});
    }
    {
        std::vector<DayEvent> e;
        work_events(e, 0, "Doc - Word", 5);
        work_events(e, 70000, "Page - Browser", 5);
        work_events(e, 140000, "Doc - Word", 5);
        cases.push_back({"A, B, A detour joins", e, {{0, 145000}}});
    }
    {
        std::vector<DayEvent> e;
        work_events(e, 0, "Doc - Word", 5);
        work_events(e, 70000, "Page - Browser", 5);
        work_events(e, 140000, "Chat - Talk", 5);
        cases.push_back({"A, B, C stay apart", e, {{0, 5000}, {70000, 75000}, {140000, 145000}}});
    }
    {
        std::vector<DayEvent> e = {focus_event(0, "Doc - Word"), day_event(2000, K::Click), day_event(4999, K::Key)};
        cases.push_back({"4999 ms with 2 inputs dropped", e, {}});
        e.push_back(day_event(4999, K::Key));
        cases.push_back({"4999 ms with 3 inputs kept", e, {{0, 4999}}});
        cases.push_back({"5000 ms kept", {focus_event(0, "Doc - Word"), day_event(5000, K::Move)}, {{0, 5000}}});
    }
    {
        cases.push_back({"own window 60000 ms dropped", {focus_event(0, "Velkaro Daily"), day_event(60000 - 1, K::Click), day_event(59999, K::Key), day_event(59999, K::Key)}, {}});
        std::vector<DayEvent> e = {focus_event(0, "Velkaro Daily"), day_event(30000, K::Key), day_event(30000, K::Key), day_event(60001, K::Key)};
        cases.push_back({"own window 60001 ms kept", e, {{0, 60001}}});
        e.insert(e.begin() + 1, target_event(1000, "Start Recording", "button", 0, true));
        e.insert(e.begin() + 1, target_event(1000, "≈停止全天记录(按钮)"));
        cases.push_back({"own window of recording controls dropped", e, {}});
    }
    for (const auto& c : cases) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> got;
        for (const auto& b : build_daily_beats(c.events)) got.emplace_back(b.start_ms, b.end_ms);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(DayBeats, NamesCountsAndText) {
    std::vector<DayEvent> e = {focus_event(0, "Doc - Word", "winword")};
    e[0].app = "Word";
    e[0].host = "a.example";
    const std::string sixty(60, 'n');
    e.push_back(target_event(1000, sixty));
    e.push_back(target_event(1001, sixty + "x"));              // 61 characters: no name
    e.push_back(target_event(1002, "Picture", "image", 50006));  // excluded type
    e.push_back(target_event(1003, "Save", "button", 0, true));
    for (int i = 0; i < 10; ++i) e.push_back(target_event(1100 + i, "n" + std::to_string(i)));
    e.push_back(day_event(2000, K::Click));
    e.push_back(day_event(2000, K::Click));  // the same millisecond counts once
    e.push_back(day_event(2500, K::Key));
    DayEvent mark = day_event(3000, K::Mark);
    mark.uin = "  shipped  ";
    e.push_back(mark);
    DayEvent h = day_event(90000, K::Move);
    for (const char* host : {"b.example", "c.example", "d.example"}) {
        h.host = host;
        e.push_back(h);
    }
    auto beats = build_daily_beats(e);
    ASSERT_EQ(beats.size(), 1u);
    const auto& b = beats[0];
    EXPECT_EQ(b.clicks, 1u);
    EXPECT_EQ(b.keys, 1u);
    ASSERT_EQ(b.names.size(), 9u);  // the mark in front, then eight names
    EXPECT_EQ(b.names[0], "★ shipped");
    EXPECT_EQ(b.names[1], sixty);
    EXPECT_EQ(b.names[2], "≈Save(button)");
    EXPECT_EQ(b.labels, (std::vector<std::pair<std::string, std::string>>{{"winword", "Word"}}));
    EXPECT_EQ(beat_app_keys(b), std::vector<std::string>{"Word"});
    std::string names_en, names_zh;
    for (std::size_t i = 0; i < b.names.size(); ++i) {
        names_en += (i ? ", " : "") + b.names[i];
        names_zh += (i ? "、" : "") + b.names[i];
    }
    EXPECT_EQ(describe_clicked_labels(b, false),
              "Word (a.example / b.example / c.example +1) · 2 min · clicked " + names_en + " · 1 keystrokes");
    EXPECT_EQ(describe_clicked_labels(b, true),
              "Word (a.example / b.example / c.example 等 4 个站) · 2 分钟 · 点了 " + names_zh + " · 1 次击键");

    struct Dur {
        std::uint64_t ms;
        const char *en, *zh;
    };
    for (const auto& d : std::vector<Dur>{{29999, "unknown window · 29s", "未知窗口 · 29 秒"},
                                          {30000, "unknown window · 1 min", "未知窗口 · 1 分钟"},
                                          {90000, "unknown window · 2 min", "未知窗口 · 2 分钟"}}) {
        DayBeat x;
        x.end_ms = d.ms;
        EXPECT_EQ(describe_clicked_labels(x, false), d.en);
        EXPECT_EQ(describe_clicked_labels(x, true), d.zh);
    }
    DayBeat two;
    two.apps = {"a - One", "b - Two"};
    EXPECT_EQ(describe_clicked_labels(two, false), "One / Two · 0s");
    EXPECT_EQ(describe_clicked_labels(two, true), "One / Two 等 2 个程序 · 0 秒");
    DayBeat three = two;
    three.apps.push_back("c - Three");
    EXPECT_EQ(describe_clicked_labels(three, false), "One / Two and 1 more apps · 0s");
}

TEST(DayBeats, LabelChoice) {
    DayBeat b;
    b.start_ms = 100;
    b.end_ms = 200;
    EXPECT_EQ(pick_beat_label(b, {{0, 100, "touch"}, {200, 300, "touch2"}}), std::nullopt);
    EXPECT_EQ(pick_beat_label(b, {{0, 150, "first"}, {150, 300, "second"}}), "second");  // a tie: the later
    EXPECT_EQ(pick_beat_label(b, {{0, 160, "more"}, {150, 300, "less"}}), "more");
}

DayBeat beat(std::uint64_t start, std::uint64_t dur, std::vector<std::string> names, std::uint64_t inputs = 40,
             std::vector<std::string> apps = {"x - A"}) {
    DayBeat b;
    b.start_ms = start;
    b.end_ms = start + dur;
    b.names = std::move(names);
    b.clicks = inputs;
    b.apps = std::move(apps);
    return b;
}

TEST(DayStory, Scores) {
    // The worked example: 900000 ms, 4 names of which 3 are new, 7 samples with median
    // 300000, two programs.
    std::vector<DayBeat> history;
    for (std::uint64_t d : {100000, 200000, 250000, 300000, 350000, 400000, 500000})
        history.push_back(beat(0, d, {"known"}));
    auto day = beat(1000, 900000, {"known", "new1", "new2", "new3"}, 40, {"x - A", "y - B"});
    auto s = score_day_story({day}, history, 6, false);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_DOUBLE_EQ(s[0].score, 3.0);
    EXPECT_EQ(s[0].reasons, (std::vector<std::string>{"75% of what you touched is new", "3x longer than usual"}));
    EXPECT_EQ(score_day_story({day}, history, 6, true)[0].reasons,
              (std::vector<std::string>{"用到的东西有 75% 是新的", "比平时久 3 倍"}));

    struct Share {
        std::size_t fresh, total;
        const char* want;  // "" for no novelty reason
    };
    for (const auto& c : std::vector<Share>{{3, 5, "60% of what you touched is new"},
                                            {19, 20, "95% of what you touched is new"},
                                            {5, 8, "62% of what you touched is new"},
                                            {20, 20, "first time doing this"},
                                            {2, 5, ""}}) {
        std::vector<std::string> names;
        std::vector<DayBeat> h;
        for (std::size_t i = 0; i < c.total; ++i) {
            names.push_back("n" + std::to_string(i));
            if (i >= c.fresh) h.push_back(beat(0, 60000, {names.back()}));
        }
        if (h.empty()) h.push_back(beat(0, 1000, {"other"}));
        auto r = score_day_story({beat(0, 60000, names, 10, {})}, h, 6, false);
        if (*c.want == 0) {
            EXPECT_TRUE(r.empty()) << c.fresh;
        } else {
            ASSERT_EQ(r.size(), 1u) << c.fresh;
            EXPECT_EQ(r[0].reasons.front(), c.want);
        }
    }
    // No history: the fixed reason and 2.0.
    auto none = score_day_story({beat(0, 600000, {"a"})}, {}, 6, false);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].reasons, std::vector<std::string>{"no history to compare against yet"});
    EXPECT_DOUBLE_EQ(none[0].score, 2.5);
    // Too short, too few inputs.
    EXPECT_TRUE(score_day_story({beat(0, 59999, {"a"}), beat(0, 60000, {"a"}, 9)}, {}, 6, false).empty());

    struct Ratio {
        std::uint64_t dur;
        const char* reason;
        double bonus;
    };
    for (const auto& c : std::vector<Ratio>{{200000, "2x longer than usual", 0.5},
                                            {250000, "2x longer than usual", 0.75},
                                            {900000, "9x longer than usual", 2.5}}) {
        std::vector<DayBeat> h(3, beat(0, 100000, {"k"}));
        auto r = score_day_story({beat(0, c.dur, {"k"})}, h, 6, false);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].reasons, std::vector<std::string>{c.reason});
        EXPECT_DOUBLE_EQ(r[0].score, 0.5 * std::min(static_cast<double>(c.dur) / 600000.0, 1.0) + c.bonus);
    }
    // Switching between programs, without names; equal scores keep the day's order; at
    // most six.
    std::vector<DayBeat> many;
    for (int i = 0; i < 8; ++i)
        many.push_back(beat(static_cast<std::uint64_t>(i), 60000, {}, 10,
                            i == 5 ? std::vector<std::string>{"a - A", "b - B", "c - C", "d - D", "e - E", "f - F"}
                                   : std::vector<std::string>{"a - A", "b - B", "c - C"}));
    auto r = score_day_story(many, {}, 6, false);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].start_ms, 5u);
    EXPECT_EQ(r[0].reasons, std::vector<std::string>{"bounced between 6 apps"});
    EXPECT_DOUBLE_EQ(r[0].score, 0.05 + 1.6);
    EXPECT_EQ(r[1].start_ms, 0u);
    EXPECT_DOUBLE_EQ(r[1].score, 0.05 + 0.4);
    EXPECT_EQ(r[5].start_ms, 4u);
}

TEST(LabelStats, SpansMergeAndDays) {
    const std::uint64_t nine = 1'800'000'000'000ull, min = 60000;
    LabelProfile p;
    p.apps = {"Word"};
    p.names = {"Save", "Print"};
    auto b = [&](std::uint64_t s, std::uint64_t e, std::vector<std::string> names, std::string app = "Doc - Word") {
        DayBeat x;
        x.start_ms = s;
        x.end_ms = e;
        x.app = std::move(app);
        x.names = std::move(names);
        return x;
    };
    auto spans = find_similar_spans(p,
                                    {b(nine, nine + 10 * min, {"Save"}), b(nine + 14 * min, nine + 20 * min, {"Save", "Print"}),
                                     b(nine + 40 * min, nine + 41 * min, {}),                // no names: 0.34
                                     b(nine + 50 * min, nine + 51 * min, {"Save"}, "Other")},  // another program
                                    0.5, 300000);
    EXPECT_EQ(spans, (std::vector<LabelSpan>{{nine, nine + 20 * min, 1.0}}));
    spans = find_similar_spans(p, {b(nine, nine + 10 * min, {"Save"}), b(nine + 15 * min + 1000, nine + 20 * min, {"Save"})},
                               0.5, 300000);
    EXPECT_EQ(spans.size(), 2u);

    // Three days, two stretches a day; one label text with evidence and stretches, one
    // whose beats do not recur, one under no beat at all.
    std::vector<RecordedDay> days;
    for (int d = 0; d < 3; ++d) {
        std::uint64_t base = nine - static_cast<std::uint64_t>(d) * 86400000ull;
        RecordedDay day;
        day.date = "2026-12-1" + std::to_string(8 - d);
        day.beats = {b(base, base + 10 * min, {"Save", "Print"}), b(base + 60 * min, base + 70 * min, {"Save"}),
                     b(base + 120 * min, base + 125 * min, {"Lonely"}, "x - Chat")};
        if (d == 2) {
            day.labels = {{base, base + 5 * min, "report"}, {base + 121 * min, base + 122 * min, "chat"},
                          {base + 500 * min, base + 501 * min, "nothing"}};
        }
        days.push_back(std::move(day));
    }
    auto stats = label_statistics_over(days);
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_EQ(stats[0].text, "report");
    EXPECT_EQ(stats[0].count, 6u);
    EXPECT_EQ(stats[0].days, 3u);
    EXPECT_EQ(stats[0].total_ms, 6 * 10 * min);
    EXPECT_EQ(stats[0].avg_ms, 10 * min);
    EXPECT_EQ(stats[0].evidence, 2u);
    ASSERT_EQ(stats[0].recent.size(), 5u);
    EXPECT_EQ(stats[0].recent[0].start_ms, nine + 60 * min);
    EXPECT_EQ(label_stat_json(stats[0]).begin().key(), "text");
    EXPECT_EQ(stats[1].text, "chat");  // its own beats recur: three stretches of 5 minutes
    EXPECT_EQ(stats[1].count, 3u);
}

TEST(DaySteps, Sentences) {
    auto click = [](std::uint64_t t) { return day_event(t, K::Click); };
    auto fctl = [](std::uint64_t t, std::string name, std::optional<std::string> role) {
        DayEvent e = day_event(t, K::FocusControl);
        e.uin = std::move(name);
        e.uir = std::move(role);
        return e;
    };
    DayEvent copy1 = day_event(90000, K::Clipboard);
    copy1.n = 12;
    copy1.win = "Notes";
    DayEvent copy2 = day_event(91000, K::Clipboard);
    copy2.n = 3;
    copy2.uin = "abc";
    std::vector<DayEvent> events = {
        focus_event(0, ""),  // an empty title before any switch: no step
        focus_event(1, "A"),
        target_event(1000, "Save", "button"), click(1000), day_event(1500, K::Move), target_event(2000, "Save", "button"), click(2000),
        target_event(3000, "Save", "button"), click(3000),
        fctl(4000, "Name", "edit"), day_event(4000, K::Key), day_event(6000, K::Key),  // 2000 ms apart: one burst
        day_event(8001, K::Key),                                               // 2001 ms: another
        target_event(8002, "Lbl", "text", 50020), click(8002),                // a static text: role only
        click(9000), click(9500),                                        // no target
        focus_event(10000, "A"), focus_event(11000, "B"),
        day_event(12000, K::Scroll), day_event(12100, K::Move), day_event(12200, K::Scroll),
        day_event(13000, K::PasswordField), day_event(13100, K::PasswordField),
        target_event(14000, "Menu", std::nullopt, 0, true), click(14000),
        copy1, copy2};
    auto steps = build_action_steps(events);
    std::vector<std::string> en, zh;
    for (const auto& s : steps) {
        en.push_back(phrase_step(s, false));
        zh.push_back(phrase_step(s, true));
    }
    EXPECT_EQ(en, (std::vector<std::string>{"Switched to A", "Clicked Save (button), 3 times",
                                            "Typed 2 characters into Name(edit)", "Typed 1 characters", "Clicked a text",
                                            "Clicked something (no control name)", "Switched to B", "Scrolled 2 times",
                                            "Typed into a password field (content and length not recorded)",
                                            "Clicked once somewhere around Menu",
                                            "Copied 12 characters from Notes (content not recorded)",
                                            "Copied \"abc\" (3 chars)"}));
    EXPECT_EQ(zh[1], "点了『Save』(button),连点 3 下");
    EXPECT_EQ(zh[9], "在『Menu』那一带点了一下");
    EXPECT_EQ(zh[10], "从《Notes》复制了 12 个字符(内容未记录)");

    ClickStep approx{"Save", "button", 2, true};
    EXPECT_EQ(phrase_step(approx, false), "Clicked 2 times somewhere in the button around Save");
    EXPECT_EQ(phrase_step(approx, true), "在『Save』那一带的button上点了 2 下");
    // A move 1500 ms after a key keeps the burst; a key 1900 ms after the move starts
    // another; a target closes a burst at once.
    auto b = build_action_steps({day_event(0, K::Key), day_event(1500, K::Move), day_event(3400, K::Key), target_event(3401, "x"), day_event(3402, K::Key)});
    EXPECT_EQ(b, (std::vector<ActionStep>{TypingStep{std::nullopt, 1}, TypingStep{std::nullopt, 1}, TypingStep{std::nullopt, 1}}));
    EXPECT_TRUE(build_action_steps({day_event(0, K::Move), day_event(1, K::Move)}).empty());
}

TEST(DaySummaries, Language) {
    struct Case {
        std::optional<std::string> lang;
        bool zh;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, true}, {"zh-CN", true}, {"zh", true}, {"en", false},
                                           {"ZH", false}, {"z", false}, {"", false}})
        EXPECT_EQ(lang_is_chinese(c.lang), c.zh) << c.lang.value_or("(none)");
}

}  // namespace
}  // namespace velkaro::daily
