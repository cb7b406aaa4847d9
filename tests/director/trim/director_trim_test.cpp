#include "director/trim/director_trim.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "settings/prompt_pack.h"

namespace velkaro::director {
namespace {

// A segment from a JSON object as the pages send it.
DirSeg seg(const Json& j) {
    auto r = read_dir_seg(j);
    EXPECT_TRUE(r) << j.dump();
    return r ? *r : DirSeg{};
}
DirSeg line(std::string text, double t0 = 0, double t1 = 1) {
    return seg(Json{{"tStart", t0}, {"tEnd", t1}, {"narration", std::move(text)}});
}
std::vector<DirSeg> script(const std::vector<std::string>& texts) {
    std::vector<DirSeg> out;
    for (std::size_t i = 0; i < texts.size(); ++i) out.push_back(line(texts[i], double(i), double(i) + 1));
    return out;
}
std::string error_of(const Result<Json>& r) { return r ? std::string("<ok>") : r.error().message; }

TEST(TrimRecords, ReadsDefaultsAndRefusesBadShapes) {
    const Json base = {{"segments", Json::array()}, {"secs", Json::array()}, {"needSec", 1},
                       {"overSec", 0.5},            {"outDur", 60}};
    auto req = read_trim_req(base);
    ASSERT_TRUE(req);
    EXPECT_TRUE(req->lang.empty());
    EXPECT_TRUE(req->avoid.empty());
    EXPECT_TRUE(req->feedback.empty());
    EXPECT_FALSE(req->range);
    EXPECT_EQ(req->late_sec, 0);

    struct Case {
        const char* name;
        Json payload;
        const char* error;  // empty: reads
    };
    auto with = [&](const char* key, Json v) {
        Json j = base;
        j[key] = std::move(v);
        return j;
    };
    Json no_over = base;
    no_over.erase("overSec");
    const std::vector<Case> cases = {
        {"missing overSec", no_over, "missing field `overSec`"},
        {"null range", with("range", nullptr), ""},
        {"reversed range", with("range", {5, 2}), ""},
        {"short range", with("range", {5}), "invalid length 1, expected a tuple of size 2"},
        {"long range", with("range", {1, 2, 3}), "invalid length 3, expected fewer elements in array"},
        {"float avoid", with("avoid", {1.0}), "invalid type: floating point `1`, expected usize"},
        {"null lang", with("lang", nullptr), "invalid type: null, expected a string"},
        {"string secs", with("secs", {"1"}), "invalid type: string \"1\", expected f64"},
        {"unknown key", with("other", 1), ""},
        {"short array", Json::array({Json::array(), Json::array(), 1}), "invalid length 3, expected struct TrimReq with 10 elements"},
        {"a number", Json(3), "invalid type: integer `3`, expected struct TrimReq"},
    };
    for (const auto& c : cases) {
        auto r = director_trim_prompt(c.payload, Json{{"narrationTrim", "x"}});
        if (*c.error == 0)
            EXPECT_TRUE(r) << c.name << ": " << error_of(r);
        else
            EXPECT_EQ(error_of(r), std::string("director_trim_prompt: ") + c.error) << c.name;
    }
    auto rng = read_trim_req(with("range", {5, 2}));
    ASSERT_TRUE(rng && rng->range);
    EXPECT_EQ(*rng->range, (LineRange{5, 2}));
}

TEST(TrimRecords, ReplyAndRewriteForms) {
    for (const Json& empty : {Json::object(), Json::array()}) {
        auto r = read_trim_resp(empty);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->del.empty() && r->rewrite.empty() && r->why.empty());
    }
    auto twice = read_trim_resp(Json{{"delete", {1, 1}}});
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->del, (std::vector<std::uint64_t>{1, 1}));
    EXPECT_FALSE(read_trim_resp(Json{{"delete", {1.0}}}));
    auto no_text = read_rewrite(Json{{"i", 3}});
    ASSERT_TRUE(no_text);
    EXPECT_EQ(no_text->text, "");
    auto no_i = read_rewrite(Json{{"text", "x"}});
    ASSERT_FALSE(no_i);
    EXPECT_EQ(no_i.error().message, "missing field `i`");
    auto short_arr = read_rewrite(Json::array());
    ASSERT_FALSE(short_arr);
    EXPECT_EQ(short_arr.error().message, "invalid length 0, expected struct Rewrite with 2 elements");
    auto apply = director_apply_trim(Json{{"segments", Json::array()}, {"secs", Json::array()}, {"needSec", 1}});
    EXPECT_EQ(error_of(apply), "director_apply_trim: missing field `resp`");
    auto apply_arr = director_apply_trim(Json::array({Json::array(), Json::array(), 1}));
    EXPECT_EQ(error_of(apply_arr), "director_apply_trim: invalid length 3, expected struct ApplyTrimReq with 6 elements");
}

TEST(TrimProtection, RulesInOrder) {
    const std::string flag(hold_key());
    struct Case {
        Json extra;
        std::size_t n;
        bool want;
    };
    const std::vector<Case> cases = {
        {Json::object(), 0, true},
        {Json::object(), 3, false},
        {{{flag, true}}, 3, true},
        {{{flag, false}}, 3, false},
        {{{"opener", true}}, 3, true},
        {{{"opener", false}}, 3, false},
        {{{"opener", "true"}}, 3, false},
        {{{"opener", 1}}, 3, false},
        {{{"keyWord", "龙"}}, 3, true},
        {{{"keyWord", "   "}}, 3, false},
        {{{"keyWord", 5}}, 3, false},
        {{{"pre", 0}}, 3, true},
        {{{"pre", -2.5}}, 3, true},
        {{{"pre", "1.5"}}, 3, false},
    };
    for (const auto& c : cases) {
        Json j = {{"tStart", 0}, {"tEnd", 1}, {"narration", "x"}, {"keep", false}};
        for (auto it = c.extra.begin(); it != c.extra.end(); ++it) j[it.key()] = it.value();
        EXPECT_EQ(is_trim_protected(seg(j), c.n), c.want) << j.dump() << " line " << c.n;
    }
}

TEST(TrimSeconds, HalvesGoUp) {
    const std::vector<std::pair<double, const char*>> cases = {
        {1.25, "1.3"}, {0.15, "0.2"}, {2.25, "2.3"}, {2, "2.0"},   {7, "7.0"},
        {3.14159, "3.1"}, {0.04, "0.0"}, {-1.25, "-1.2"}, {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& [x, want] : cases) EXPECT_EQ(format_trim_seconds(x), want) << x;
}

const Json kPack = {{"narrationTrim", "O={{outDur}}|V={{overSec}}|N={{needSec}}|F={{feedback}}|S={{script}}|L={{langName}}"},
                    {"trimReview", "B={{before}}|A={{after}}|L={{langName}}"}};

TEST(TrimPrompt, ScriptLinesMarksAndParagraphs) {
    TrimReq req;
    req.segments = {line("  We start at the gate. ", 0, 3), line("gone"), line("   "), line("The boss goes down.", 12.5, 15),
                    line("Loot time.", 1.25, 2.15)};
    req.segments[1].keep = false;
    req.secs = {2.0, 1.0, 0.0, 2.4};
    req.avoid = {4};
    req.need_sec = 1.25;
    req.over_sec = 0.15;
    req.out_dur = 60;
    auto p = build_trim_prompt(kPack, req);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p,
              "O=60.0|V=0.2|N=1.3|F=|S=#0 [0.0–3.0s] (2.0s) [KEEP] We start at the gate.\n"
              "#3 [12.5–15.0s] (2.4s) The boss goes down.\n"
              "#4 [1.3–2.2s] (0.0s) [KEEP] Loot time.|L=English");

    req.range = LineRange{3, 7};
    req.late_sec = 4.25;
    req.feedback = {"#4 needs #3", "the name is lost"};
    req.lang = "zh";
    p = build_trim_prompt(kPack, req);
    ASSERT_TRUE(p);
    const std::string late =
        "LATE LINES: lines #3–#7 are spoken back to back, each pushed by the one before, and the last of them starts "
        "about 4.3 seconds after the moment it describes. Only deleting lines INSIDE #3–#7 brings them back on time — "
        "choose your deletions from that range.\n";
    const std::string prev =
        "PREVIOUS ATTEMPT REJECTED — the reviewer found that these deletions broke the script:\n- #4 needs #3\n- the "
        "name is lost\nThe lines those problems depend on are now marked [KEEP]. Choose a DIFFERENT set of lines.\n";
    EXPECT_NE(p->find("|F=" + late + prev + "|S="), std::string::npos) << *p;
    EXPECT_TRUE(p->ends_with("|L=Simplified Chinese"));

    TrimReq none;
    p = build_trim_prompt(kPack, none);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, "O=0.0|V=0.0|N=0.0|F=|S=|L=English");
    auto missing = build_trim_prompt(Json::object(), none);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.ends_with("narrationTrim"));
}

TEST(TrimPrompt, PackTemplatesCarryEveryValue) {
    TrimReq req;
    req.segments = {line("Opening words here"), line("Second line spoken")};
    req.secs = {1.5, 2.5};
    req.need_sec = 3.33;
    req.over_sec = 4.44;
    req.out_dur = 55.55;
    req.lang = "ja";
    req.feedback = {"distinct feedback entry"};
    auto p = build_trim_prompt(settings::director_pack(), req);
    ASSERT_TRUE(p) << p.error().message;
    for (const char* want : {"3.3", "4.4", "55.6", "Japanese", "distinct feedback entry", "#1 [0.0–1.0s] (2.5s) Second line spoken",
                             "\"delete\"", "\"rewrite\"", "\"why\""})
        EXPECT_NE(p->find(want), std::string::npos) << want;
    EXPECT_EQ(p->find("{{"), std::string::npos);

    TrimReviewReq rv;
    rv.before = {line("Alpha line"), line("Beta line")};
    rv.after = {line("Alpha line"), line("")};
    rv.lang = "de";
    auto r = build_trim_review_prompt(settings::director_pack(), rv);
    ASSERT_TRUE(r) << r.error().message;
    for (const char* want : {"#1 ✂ Beta line", "#0 [KEEP] Alpha line", "German", "\"problems\"", "\"restore\"", "\"severity\""})
        EXPECT_NE(r->find(want), std::string::npos) << want;
    EXPECT_EQ(r->find("{{"), std::string::npos);
}

TEST(TrimApply, DeletionLimitsAndLog) {
    struct Case {
        const char* name;
        std::size_t lines;
        std::vector<double> secs;
        double need;
        Json resp;
        std::vector<std::uint64_t> avoid;
        std::optional<LineRange> range;
        std::vector<std::uint64_t> deleted;
        double freed;
        std::vector<std::string> log;
    };
    const std::vector<double> ones(10, 1.0);
    const std::vector<Case> cases = {
        {"needSec 0 deletes nothing", 10, ones, 0, {{"delete", {3}}, {"rewrite", {{{"i", 2}, {"text", "x"}}}}}, {}, {}, {}, 0, {}},
        {"limit a third", 10, ones, 100, {{"delete", {1, 2, 3, 4, 5, 6}}}, {}, {}, {1, 2, 3, 4}, 4,
         {"#1「line 1 text」删(1.0s)", "#2「line 2 text」删(1.0s)", "#3「line 3 text」删(1.0s)", "#4「line 4 text」删(1.0s)"}},
        {"line 0 protected, twice once", 4, ones, 100, {{"delete", {0, 2, 2, 9}}}, {}, {}, {2}, 1,
         {"#0 受保护,不删", "#2「line 2 text」删(1.0s)"}},
        {"target reached", 10, {0, 0, 0, 0, 2.0, 3.0}, 4, {{"delete", {4, 5, 6}}}, {}, {}, {4, 5}, 5,
         {"#4「line 4 text」删(2.0s)", "#5「line 5 text」删(3.0s)"}},
        {"no secs entry", 3, {}, 1, {{"delete", {2}}}, {}, {}, {2}, 0, {"#2「line 2 text」删(0.0s)"}},
        {"avoid before range", 6, ones, 100, {{"delete", {1, 5, 3}}}, {1, 5}, LineRange{2, 4}, {3}, 1,
         {"#1 上次删了它后面接不上,不删", "#5 上次删了它后面接不上,不删", "#3「line 3 text」删(1.0s)"}},
        {"outside range", 6, ones, 100, {{"delete", {5}}}, {}, LineRange{2, 4}, {}, 0,
         {"#5 不在被挤晚的那一串(#2–#4)里,删了也不顶用"}},
        {"reversed range", 6, ones, 100, {{"delete", {3}}}, {}, LineRange{4, 2}, {}, 0,
         {"#3 不在被挤晚的那一串(#4–#2)里,删了也不顶用"}},
        {"negative seconds", 3, {1, 1, -2}, 1, {{"delete", {2}}}, {}, {}, {2}, 0, {"#2「line 2 text」删(0.0s)"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < c.lines; ++i) texts.push_back("line " + std::to_string(i) + " text");
        auto segs = script(texts);
        auto resp = read_trim_resp(c.resp);
        ASSERT_TRUE(resp) << c.name;
        const auto out = apply_trim_reply(segs, c.secs, c.need, *resp, c.avoid, c.range);
        EXPECT_EQ(out.deleted, c.deleted) << c.name;
        EXPECT_DOUBLE_EQ(out.freed, c.freed) << c.name;
        EXPECT_EQ(out.log, c.log) << c.name;
        for (std::size_t i = 0; i < segs.size(); ++i)
            EXPECT_EQ(segs[i].keep, std::ranges::find(c.deleted, i) == c.deleted.end()) << c.name << " line " << i;
    }
}

TEST(TrimApply, ReasonAndRewrites) {
    // Lines 1 and 3 border the deleted line 2; line 7 borders nothing.
    auto segs = script({"zero", "Alpha one two", "Beta three", "Gamma four five", "x4", "x5", "x6", "Delta six seven"});
    std::string why(100, 'w');
    const Json resp_json = {
        {"delete", {2}},
        {"why", "  " + why + "  "},
        {"rewrite",
         {{{"i", 7}, {"text", "Delta six"}},
          {{"i", 1}, {"text", "Alpha one two"}},           // unchanged
          {{"i", 1}, {"text", "Alpha one two three"}},     // five more
          {{"i", 1}, {"text", "Al"}},                      // under 40 %
          {{"i", 1}, {"text", "Gamma, four five!"}},       // repeats line 3
          {{"i", 1}, {"text", "  Alpha, one two  "}},      // accepted, adds nothing
          {{"i", 1}, {"text", "Alpha again"}},             // already rewritten: silent
          {{"i", 3}, {"text", "Gamma four five six"}}}}};  // grows 3 chars at the line's rate
    auto resp = read_trim_resp(resp_json);
    ASSERT_TRUE(resp);
    const std::vector<double> secs = {1, 1, 4.0, 10.0};
    const auto out = apply_trim_reply(segs, secs, 100, *resp, {}, {});
    const std::vector<std::string> want = {
        "理由:" + std::string(60, 'w'),
        "#2「Beta three」删(4.0s)",
        "#1 改写不收(多出 4 字以上 / 受保护 / 重复)",
        "#1 改写不收(多出 4 字以上 / 受保护 / 重复)",
        "#1 改写不收(多出 4 字以上 / 受保护 / 重复)",
        "#1 改写不收(多出 4 字以上 / 受保护 / 重复)",
        "#1「Alpha one two」→「Alpha, one two」(接话)",
        "#3 改写不收(变长超出预算 1.00s)",
    };
    EXPECT_EQ(out.log, want);
    EXPECT_EQ(out.rewritten, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(segs[1].narration, "Alpha, one two");
    EXPECT_EQ(segs[7].narration, "Delta six seven");
    const Json reply = write_trim_apply_reply(segs, out);
    EXPECT_EQ(reply["freed"], 4.0);
    EXPECT_EQ(reply["growBudget"], 1.0);
    EXPECT_EQ(reply["grown"], 0.0);
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"segments", "deleted", "rewritten", "freed", "grown", "growBudget", "log"}));
}

TEST(TrimRewrite, GrowthAtTheLinesOwnRate) {
    // 20 letters spoken in 5 s: 4 more letters take 1 s.
    auto segs = script({"zero", "abcdefghij klmnopqrst", "other"});
    auto g = check_trim_rewrite(segs, {0, 5.0}, 1, "abcdefghij klmnopqrst uvwx");
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(*g, 1.0);
    // Without a usable entry the rate is 4 per second.
    g = check_trim_rewrite(segs, {0, 0.04}, 1, "abcdefghij klmnopqrst uv");
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(*g, 0.5);
    g = check_trim_rewrite(segs, {}, 1, "abcdefghij");
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(*g, 0.0);
    EXPECT_FALSE(check_trim_rewrite(segs, {}, 0, "zero two"));   // protected
    EXPECT_FALSE(check_trim_rewrite(segs, {}, 9, "anything"));   // no such line
    EXPECT_FALSE(check_trim_rewrite(segs, {}, 1, "   "));
    EXPECT_FALSE(check_trim_rewrite(segs, {}, 1, "O-T-H-E-R"));  // the same as line 2 in letters
    // Chinese counts one per ideograph.
    auto zh = script({"开场", "我们打掉了第一个首领", "下一句"});
    EXPECT_TRUE(check_trim_rewrite(zh, {}, 1, "我们终于打掉了第一个大首领啊"));
    EXPECT_FALSE(check_trim_rewrite(zh, {}, 1, "我们终于打掉了第一个大首领啊呀"));
    EXPECT_EQ(count_alnum("a1 中,文!"), 4u);
    EXPECT_EQ(alnum_only("Gamma, four-5!"), "Gammafour5");

    // With a budget of 0.5 s the 1 s growth is refused with the budget shown.
    auto budget_segs = script({"zero", "abcdefghij klmnopqrst", "gone"});
    TrimResp resp;
    resp.del = {2};
    resp.rewrite = {{1, "abcdefghij klmnopqrst uvwx"}};
    const auto out = apply_trim_reply(budget_segs, {0, 5.0, 2.0}, 100, resp, {}, {});
    EXPECT_EQ(out.log.back(), "#1 改写不收(变长超出预算 0.50s)");
}

TEST(TrimReviewPrompt, BeforeAndAfterLines) {
    TrimReviewReq req;
    req.before = script({"a0", "a1", "a2", "a3", " a4 ", "a5"});
    req.after = script({"a0", "a1 new", "", "a3", " a4 "});
    req.after[3].keep = false;
    req.before[5].keep = true;
    DirSeg only_after = line("fresh");
    req.before.push_back(line("   "));
    req.after.push_back(line("x"));
    req.after.push_back(only_after);
    req.after[5].keep = false;
    auto p = build_trim_review_prompt(kPack, req);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p,
              "B=#0 [KEEP] a0\n#1 a1\n#2 ✂ a2\n#3 ✂ a3\n#4 a4\n#5 ✂ a5|A=#0 [KEEP] a0\n#1 a1 new\n#4 a4\n#6 fresh|L=English");
    TrimReviewReq empty;
    p = build_trim_review_prompt(kPack, empty);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, "B=|A=|L=English");
    auto bad = director_trim_review_prompt(Json{{"before", Json::array()}}, kPack);
    EXPECT_EQ(error_of(bad), "director_trim_review_prompt: missing field `after`");
    bad = director_trim_review_prompt(Json::array({Json::array()}), kPack);
    EXPECT_EQ(error_of(bad), "director_trim_review_prompt: invalid length 1, expected struct TrimReviewReq with 3 elements");
    bad = director_trim_review_prompt(Json{{"before", nullptr}, {"after", Json::array()}}, kPack);
    EXPECT_EQ(error_of(bad), "director_trim_review_prompt: invalid type: null, expected a sequence");
}

TEST(TrimReview, LineIndexAndProblemForms) {
    const std::vector<std::pair<Json, std::optional<std::uint64_t>>> cases = {
        {5, 5},       {"#5", 5},      {" 5 ", 5},      {"+5", 5},   {"##7", 7},     {"-5", std::nullopt},
        {"5a", std::nullopt}, {5.0, std::nullopt}, {-1, std::nullopt}, {"+", std::nullopt}, {"", std::nullopt},
        {"99999999999999999999999", std::nullopt}, {true, std::nullopt}, {nullptr, std::nullopt},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(parse_line_index(Json{{"deleted", v}}, "deleted"), want) << v.dump();
    EXPECT_EQ(parse_line_index(Json::object(), "deleted"), std::nullopt);

    const std::vector<std::pair<Json, bool>> severities = {
        {" Minor ", true}, {"MINOR", true}, {"minor!", false}, {"major", false}, {1, false}};
    for (const auto& [s, want] : severities)
        EXPECT_EQ(read_review_problem(Json{{"issue", "x"}, {"severity", s}}).minor, want) << s.dump();
    auto bare = read_review_problem(Json("  the hook is gone "));
    EXPECT_EQ(bare.issue, "  the hook is gone ");
    EXPECT_FALSE(bare.deleted || bare.line || bare.minor);
    EXPECT_EQ(write_review_problem(bare).dump(), R"({"deleted":null,"line":null,"issue":"  the hook is gone ","minor":false})");
}

TEST(TrimReview, SplitPassAndRepair) {
    const auto before = script({"l0", "line one here", "line two here", "line three here", "line four here"});
    auto after = before;
    after[2].keep = false;  // deleted: 2
    const std::vector<Json> problems = {
        Json("bare text blocks"),
        Json{{"deleted", 2}, {"issue", "needs #2"}},
        Json{{"line", "#2"}, {"issue", "line 2 gone"}},
        Json{{"deleted", 3}, {"issue", "blames a kept line"}},
        Json{{"deleted", 2}, {"issue", "small"}, {"severity", "minor"}},
        Json{{"deleted", 2}, {"issue", "   "}},
        Json{{"deleted", 2}},
        Json(7),
        Json{{"line", 4}, {"issue", "kept line, no deleted"}},
    };
    const auto split = split_review_problems(before, after, problems);
    std::vector<std::string> blocking, ignored;
    for (const auto& p : split.blocking) blocking.push_back(p.issue);
    for (const auto& p : split.ignored) ignored.push_back(p.issue);
    EXPECT_EQ(blocking, (std::vector<std::string>{"bare text blocks", "needs #2", "line 2 gone", "kept line, no deleted"}));
    EXPECT_EQ(ignored, (std::vector<std::string>{"blames a kept line", "small"}));

    auto to_json = [](const std::vector<DirSeg>& segs) {
        Json a = Json::array();
        for (const auto& s : segs) a.push_back(write_dir_seg(s));
        return a;
    };
    // Only minor problems: passes unchanged, rewrites and restores not looked at.
    const Json pass_payload = {{"before", to_json(before)},
                               {"after", to_json(after)},
                               {"resp",
                                {{"problems", {{{"issue", "meh"}, {"severity", "minor"}}}},
                                 {"rewrite", {{{"i", 1}, {"text", "line one again"}}}},
                                 {"restore", {2}}}}};
    auto pass = director_apply_trim_review(pass_payload);
    ASSERT_TRUE(pass);
    EXPECT_EQ((*pass)["pass"], true);
    EXPECT_EQ((*pass)["segments"], to_json(after));
    EXPECT_EQ((*pass)["grown"].dump(), "0.0");
    EXPECT_EQ((*pass)["ignored"], 1);
    EXPECT_TRUE((*pass)["log"].empty() && (*pass)["restored"].empty() && (*pass)["rewritten"].empty());
    std::vector<std::string> keys;
    for (auto it = pass->begin(); it != pass->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"segments", "pass", "blocking", "ignored", "ignoredProblems", "restored",
                                              "rewritten", "grown", "log"}));

    // Two deleted lines (1 and 3): restore the first deleted one named, at most four rewrites.
    const auto before2 = script({"l0", "  restored words  ", "line two here", "line three here", "line four here", "five five"});
    auto after2 = before2;
    after2[1].keep = false;
    after2[3].narration = " ";
    const Json repair = {
        {"before", to_json(before2)},
        {"after", to_json(after2)},
        {"secs", {1, 1, 1, 1, 1, 1}},
        {"growLeft", 0.5},
        {"resp",
         {{"problems", {{{"deleted", 1}, {"issue", "hook lost"}}}},
          {"restore", {2, 9, 1, 3}},
          {"rewrite",
           {{{"i", 1}, {"text", "restored again"}},           // restored line: silent
            {{"i", 2}, {"text", "line two here now now"}},    // 5 more letters: refused
            {{"i", 2}, {"text", "  line 2 here "}},           // accepted
            {{"i", 2}, {"text", "line 2 here again"}},        // silent
            {{"i", 4}, {"text", "line four here ok"}},        // grows 2 letters: 2/12 s
            {{"i", 5}, {"text", "five five five"}},           // 4 more at 8 per second: 0.5 s, over the rest
            {{"i", 0}, {"text", "opener changed"}},           // protected: refused
            {{"i", 5}, {"text", "five, five!"}},              // accepted (no growth)
            {{"i", 5}, {"text", "never looked at"}},
            {{"i", 4}, {"text", "x"}}}}}}};
    auto rep = director_apply_trim_review(repair);
    ASSERT_TRUE(rep) << rep.error().message;
    EXPECT_EQ((*rep)["pass"], false);
    EXPECT_EQ((*rep)["restored"], Json::array({1}));
    EXPECT_EQ((*rep)["rewritten"], Json::array({2, 4, 5}));
    EXPECT_EQ((*rep)["segments"][1]["narration"], "  restored words  ");
    EXPECT_EQ((*rep)["segments"][1]["keep"], true);
    EXPECT_EQ((*rep)["segments"][2]["narration"], "line 2 here");
    const double grow4 = 2.0 / 12.0;
    const std::vector<std::string> log = {
        "#1「  restored wor」救回(删了故事接不上)",
        "#2 审核改写不收(多出 4 字以上 / 受保护 / 重复)",
        "#2「line two here」→「line 2 here」(审核)",
        "#4「line four here」→「line four here」(审核)",
        fmt::format("#5 审核改写不收(变长超出剩余预算 {:.2f}s)", 0.5 - grow4),
        "#0 审核改写不收(多出 4 字以上 / 受保护 / 重复)",
        "#5「five five」→「five, five!」(审核)",
    };
    EXPECT_EQ((*rep)["log"], Json(log));
    EXPECT_NEAR((*rep)["grown"].get<double>(), grow4, 1e-12);

    // A negative budget refuses any growth but takes a rewrite that adds nothing.
    Json neg = repair;
    neg["growLeft"] = -3;
    neg["resp"]["restore"] = Json::array();
    neg["resp"]["rewrite"] = {{{"i", 4}, {"text", "line four here ok"}}, {{"i", 4}, {"text", "line four"}}};
    auto n = director_apply_trim_review(neg);
    ASSERT_TRUE(n);
    EXPECT_EQ((*n)["log"][0], "#4 审核改写不收(变长超出剩余预算 0.00s)");
    EXPECT_EQ((*n)["rewritten"], Json::array({4}));

    Json bad = repair;
    bad["resp"]["restore"] = {1, -1};
    EXPECT_EQ(error_of(director_apply_trim_review(bad)),
              "director_apply_trim_review: invalid value: integer `-1`, expected usize");
    EXPECT_EQ(error_of(director_apply_trim_review(Json::array({Json::array(), Json::array(), Json::array(), 0}))),
              "director_apply_trim_review: invalid length 4, expected struct ApplyTrimReviewReq with 5 elements");
}

}  // namespace
}  // namespace velkaro::director
