#include "director/beat_story/replies.h"

#include <cmath>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

TEST(BeatScript, ReadsTheObjectInProseFencesAndCutReplies) {
    const std::string prose =
        "Here is my draft:\n{\"title\":\"old\",\"lines\":[{\"beat\":0,\"text\":\"draft\"}]}\nAnd the final one:\n```json\n"
        "{\"title\": \" 湖边 \", \"intent\": \"calm\", \"lines\": [{\"beat\": 0, \"text\": \"  第一竿   甩出去\n\"},"
        " {\"stretch\": \"S2\", \"text\": \"浮漂\n没动\"}]}\n```";
    const auto script = parse_beat_script(prose);
    ASSERT_TRUE(script);
    EXPECT_EQ(script->title, " 湖边 ");  // kept as written
    EXPECT_EQ(script->intent, "calm");
    ASSERT_EQ(script->lines.size(), 2u);
    EXPECT_EQ(script->lines[0].text, "第一竿 甩出去");
    EXPECT_EQ(script->lines[0].beat, 0u);
    EXPECT_EQ(script->lines[1].stretch, 2u);
    EXPECT_EQ(script->lines[1].text, "浮漂 没动");  // a raw line break inside the string

    const auto cut = parse_beat_script("{\"title\":\"t\",\"lines\":[{\"beat\":1,\"text\":\"到了湖边\"},{\"beat\":2,\"text\":\"第二");
    ASSERT_TRUE(cut);  // the entry cut off in the middle is left out
    ASSERT_EQ(cut->lines.size(), 1u);
    EXPECT_EQ(cut->lines[0].text, "到了湖边");
}

TEST(BeatScript, EntryRule) {
    struct Case {
        const char* entry;
        std::optional<std::uint64_t> beat, stretch;
    };
    for (const Case& c : std::vector<Case>{{R"({"beat":"S2","text":"a"})", 2, {}},
                                           {R"({"beat":"#3","text":"a"})", 3, {}},
                                           {R"({"beat":"+4","text":"a"})", 4, {}},
                                           {R"({"beat":" s5 ","text":"a"})", 5, {}},
                                           {R"({"beat":"sS#7","text":"a"})", 7, {}},
                                           {R"({"beat":-1,"stretch":5,"text":"a"})", {}, 5},
                                           {R"({"beat":"x","stretch":"6","text":"a"})", {}, 6}}) {
        const auto s = parse_beat_script(std::string(R"({"lines":[)") + c.entry + "]}");
        ASSERT_TRUE(s) << c.entry;
        EXPECT_EQ(s->lines[0].beat, c.beat) << c.entry;
        EXPECT_EQ(s->lines[0].stretch, c.stretch) << c.entry;
    }
    for (const char* bad : {R"({"lines":[]})", R"({"lines":[{"beat":1,"text":"……——"}]})",
                            R"({"lines":[{"beat":2.0,"stretch":"x","text":"a"}]})", R"({"lines":[{"beat":"-1","text":"a"}]})",
                            R"({"lines":[{"beat":"1 2","text":"a"}]})", R"({"lines":[{"beat":"+","text":"a"}]})",
                            R"({"lines":[{"beat":1,"text":5}]})", R"({"lines":"x"})", "no json here", ""})
        EXPECT_FALSE(parse_beat_script(bad)) << bad;
    const auto missing_title = parse_beat_script(R"({"title":5,"lines":[{"beat":0,"text":"a"}]})");
    ASSERT_TRUE(missing_title);
    EXPECT_EQ(missing_title->title, "");
}

TEST(BeatScript, JoinsContinuationsOfOneSlot) {
    const auto join = [](const char* a, const char* b, const char* slot_a = "\"beat\":1", const char* slot_b = "\"beat\":1") {
        const auto s = parse_beat_script(std::string("{\"lines\":[{") + slot_a + ",\"text\":\"" + a + "\"},{" + slot_b +
                                         ",\"text\":\"" + b + "\"}]}");
        return s ? s->lines : std::vector<Line>{};
    };
    // Ends with the suffix (soft punctuation aside).
    auto l = join("收竿的时候。", "鱼跑了");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].text, "收竿的时候，鱼跑了");
    // Begins with a lead word and has no comma.
    EXPECT_EQ(join("虽然没上钩", "还是很开心").size(), 1u);
    EXPECT_EQ(join("虽然没上钩，有点失落", "还是很开心").size(), 2u);
    // The next entry opens with a follow word.
    EXPECT_EQ(join("甩出一竿", "  然后静静等着").size(), 1u);
    EXPECT_EQ(join("甩出一竿", "静静等着").size(), 2u);
    // Slots: beat 1 then beat 2 never; stretch 3 then beat 3 never; beat 3 then stretch 3 yes.
    EXPECT_EQ(join("收竿的时候", "鱼跑了", "\"beat\":1", "\"beat\":2").size(), 2u);
    EXPECT_EQ(join("收竿的时候", "鱼跑了", "\"stretch\":3", "\"beat\":3").size(), 2u);
    l = join("收竿的时候", "鱼跑了", "\"beat\":3", "\"stretch\":3");
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].beat, 3u);
    // Three entries of one slot can end as one line.
    const auto three = parse_beat_script(
        R"({"lines":[{"beat":0,"text":"抛竿的时候"},{"beat":0,"text":"然后等"},{"beat":0,"text":"然后收"}]})");
    ASSERT_TRUE(three);
    ASSERT_EQ(three->lines.size(), 1u);
    EXPECT_EQ(three->lines[0].text, "抛竿的时候，然后等，然后收");
}

TEST(SoftPunct, TrimsOnlyTheSet) {
    const std::pair<const char*, const char*> cases[] = {{"好。。 ", "好"},    {"what?!", "what"}, {"note: ", "note:"},
                                                         {"tab\t", "tab\t"}, {"、，…", ""},       {"「好」", "「好」"}};
    for (const auto& [text, want] : cases) EXPECT_EQ(trim_end_soft_punct(text), want) << text;
}

TEST(CriticReply, IssuesKindsLinesAndOrder) {
    const auto r = parse_critic_reply(
        "Sure. ```json\n{\"issues\":[{\"line\":\"L2\",\"kind\":\"invented\",\"why\":\"no such fish\"},"
        "{\"line\":5,\"kind\":\"style\",\"why\":\"out of range\"},"
        "{\"line\":\"#0\",\"kind\":\" repetition \",\"why\":\"same as before\"},"
        "{\"line\":1.0,\"kind\":\"style\"},{\"line\":\"-1\",\"kind\":\"style\"},"
        "{\"line\":\"l3\",\"kind\":\"Style\",\"why\":\"a\"},{\"line\":3,\"kind\":\"STYLE\",\"why\":\"b\"},"
        "{\"line\":\"+1\",\"kind\":\"FACTUAL\",\"why\":\"x\"},{\"line\":1,\"kind\":\"fact\",\"why\":\"y\"},"
        "{\"line\":4},{\"line\":4,\"kind\":\"  \"},\"junk\"],\"story\":7,\"storyWhy\":\"fine\"}\n```",
        5);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->issues.size(), 5u);
    EXPECT_EQ(r->issues[0].line, 0u);
    EXPECT_EQ(r->issues[0].kind, "style");
    EXPECT_TRUE(r->issues[0].msg.starts_with("REPETITION (editor): "));
    EXPECT_EQ(r->issues[1].line, 1u);
    EXPECT_EQ(r->issues[1].msg, "FACTUAL (editor): x");
    EXPECT_EQ(r->issues[2].msg, "FACT (editor): y");  // a kind of its own on the same line
    EXPECT_EQ(r->issues[3].line, 2u);
    EXPECT_EQ(r->issues[3].kind, "invented");
    EXPECT_EQ(r->issues[3].msg, "INVENTED (editor): no such fish");
    EXPECT_EQ(r->issues[4].line, 3u);  // STYLE on line 3 once: the first entry wins
    EXPECT_EQ(r->issues[4].msg, "STYLE (editor): a");
    EXPECT_EQ(r->story, 7);
    EXPECT_EQ(r->story_why, "fine");
    EXPECT_FALSE(r->issues[0].stretch);
}

TEST(CriticReply, StoryAndLimits) {
    struct Case {
        const char* story;
        double value;
    };
    for (const Case& c : std::vector<Case>{{"\"8.5\"", 8.5}, {"14", 10}, {"-3", 0}, {"\"abc\"", 0}, {"true", 0},
                                           {"\" +2e0 \"", 2}, {"\"inf\"", 10}, {"null", 0}}) {
        const auto r = parse_critic_reply(std::string("{\"issues\":[],\"story\":") + c.story + "}", 3);
        ASSERT_TRUE(r) << c.story;
        EXPECT_EQ(r->story, c.value) << c.story;
    }
    EXPECT_TRUE(std::isnan(parse_critic_reply(R"({"issues":[],"story":"NaN"})", 3)->story));
    const auto no_array = parse_critic_reply(R"({"issues":"none","story":4,"storyWhy":"ok"})", 3);
    ASSERT_TRUE(no_array);
    EXPECT_TRUE(no_array->issues.empty());
    EXPECT_EQ(no_array->story, 4);
    EXPECT_FALSE(parse_critic_reply("the script is fine", 3));

    std::string why;
    for (int i = 0; i < 300; ++i) why += "字";
    const auto r = parse_critic_reply(R"({"issues":[{"line":0,"kind":"style","why":")" + why + R"("}],"storyWhy":")" + why + "\"}", 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->issues[0].msg, "STYLE (editor): " + why.substr(0, 160 * 3));
    EXPECT_EQ(r->story_why, why.substr(0, 200 * 3));
    const auto lesson = parse_critic_reply(R"({"issues":[{"line":0,"kind":"lesson","why":"slow down"}]})", 1);
    ASSERT_TRUE(lesson);
    EXPECT_NE(lesson->issues[0].msg.find("slow down"), std::string::npos);
    EXPECT_EQ(parse_critic_reply(R"({"issues":[{"line":0,"kind":"straße","why":"w"}]})", 1)->issues[0].msg,
              "STRASSE (editor): w");
}

}  // namespace
}  // namespace velkaro::director
