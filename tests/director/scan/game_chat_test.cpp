#include "director/scan/game_chat.h"

#include <gtest/gtest.h>

#include "scan_media.h"

namespace velkaro::director {
namespace {

using Msgs = std::vector<SystemMessage>;

TEST(ChatPatterns, SystemMessagesOfALine) {
    struct Case {
        const char* line;
        Msgs want;
    };
    const Case cases[] = {
        {"你的钓鱼技能提高到了 75", {SkillUp{"钓鱼", 75}}},
        {"Your skill in First Aid has increased to 150.", {SkillUp{"First Aid", 150}}},
        {"你的潜行技能提高到了 5", {SkillUp{"", 5}}},
        {"你的采矿技能提高了 12", {SkillUp{"采矿", 12}}},
        {"你的钓鱼技能提高到了 ７５", {}},  // full-width digits match \d but do not parse
        {"你获得了物品：[炉石]", {ItemReceived{"炉石"}}},
        {"You receive loot: [ Linen  Cloth ]", {ItemReceived{"Linen Cloth"}}},
        {"你获得了物品：【亚麻 布】你拾取了物品:[铜矿石]", {ItemReceived{"亚麻布"}, ItemReceived{"铜矿石"}}},
        {"[Thrall] has earned the achievement [Level 10]!", {AchievementEarned{"Level 10"}}},
        {"你获得了成就【探索 艾尔文森林】", {AchievementEarned{"探索艾尔文森林"}}},
        {"just chatting", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(system_messages_in(c.line), c.want) << c.line;
}

TEST(ChatPatterns, ShapesInputsAndSpeakers) {
    for (const char* chat : {"[2. 交易] [Bob]: WTS", "[1.General] hi", "Bob 说：你好", "Alice 悄悄地对你说: hey",
                             "Carl 加入了队伍", "\u3000[3．寻求组队] x"})
        EXPECT_TRUE(chat_shape_re().is_match(chat)) << chat;
    EXPECT_FALSE(chat_shape_re().is_match("Quest: kill 10 wolves"));
    EXPECT_TRUE(chat_channel_re().is_match("General] hello"));
    EXPECT_TRUE(chat_channel_re().is_match("交易 】 买"));

    struct Input {
        const char* line;
        std::optional<std::string> channel, message;
    };
    const Input inputs[] = {
        {"说：大家好", "说", "大家好"},
        {"SAY: hello world|", "SAY", "hello world|"},
        {"2. 交易: 收矿", "2. 交易", "收矿"},
        {"Tell Bob: meet me", "Tell Bob", "meet me"},
        {"random text", std::nullopt, std::nullopt},
    };
    for (const auto& c : inputs) {
        auto m = chat_input_re().find(c.line);
        if (!c.channel) {
            EXPECT_FALSE(m) << c.line;
            continue;
        }
        ASSERT_TRUE(m) << c.line;
        EXPECT_EQ(std::string(*m->group(1)), *c.channel);
        EXPECT_EQ(std::string(*m->group(2)), *c.message);
    }
    auto s = speaker_line_re().find("[Bob] 说: 来打本吗");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->group(1), "Bob");
    EXPECT_EQ(*s->group(3), "来打本吗");
    EXPECT_TRUE(speaker_line_re().find("Alice says: hi"));
}

TEST(ChatLines, BoxSharesTheLeftEdge) {
    const std::vector<ChatLine> lines = {
        {"[1. General] [Bob]: hi", 20, 700, 720},   // candidate
        {"continued message", 22, 722, 742},        // aligned, inside the box
        {"[Amy] says: yo", 21, 744, 764},           // candidate
        {"Quest tracker text", 900, 710, 730},      // elsewhere
        {"far below", 20, 900, 920},                // aligned but beyond three line heights
    };
    EXPECT_EQ(mark_chat_lines(lines, 1920), (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(mark_chat_lines({{"plain", 0, 0, 10}}, 1920), std::vector<bool>{false});
    // one candidate: the box is that line widened by three line heights
    EXPECT_EQ(mark_chat_lines({{"Bob 说：好", 100, 500, 520}, {"x", 104, 570, 579}, {"y", 104, 581, 590}}, 400),
              (std::vector<bool>{true, true, false}));
}

TEST(ChatLines, ItemNames) {
    EXPECT_EQ(clean_item_name(" Linen   Cloth "), "Linen Cloth");
    EXPECT_EQ(clean_item_name("亚麻 布 x"), "亚麻布x");
}

TEST(ChatScreen, DropsTheChatBoxAndKeepsItsSystemLines) {
    const test::ScopedDir scoped_dir("game_chat");
    const auto& dir = scoped_dir.path;
    const auto image = dir / "frame.png";
    ASSERT_TRUE(test::make_text_image(image, 1280, 720,
                                      {{0, 0, 700, 100, 30, "Defeat the Murlocs 3/8"},
                                       {0, 0, 20, 420, 24, "[2. 交易] [Bob]: 收铜矿"},
                                       {0, 0, 20, 456, 26, "你获得了物品：[亚麻布]"},
                                       {0, 0, 20, 492, 26, "你的钓鱼技能提高到了 75"},
                                       {0, 0, 20, 600, 24, "Low line here"}}));
    auto r = read_chat_screen(image, true);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(r->text.find("Defeat the Murlocs"), std::string::npos) << r->text;
    EXPECT_EQ(r->text.find("收铜矿"), std::string::npos) << r->text;
    EXPECT_EQ(r->text.find("亚麻布"), std::string::npos) << r->text;
    EXPECT_EQ(r->messages, (Msgs{ItemReceived{"亚麻布"}, SkillUp{"钓鱼", 75}}));
    // text amount counts only the upper three quarters (the low line at y 600 of 720 is out)
    auto whole = read_chat_screen(image, false);
    ASSERT_TRUE(whole);
    EXPECT_NE(whole->text.find("收铜矿"), std::string::npos) << whole->text;
    EXPECT_TRUE(whole->messages.empty());
    EXPECT_EQ(whole->text_amount, r->text_amount);
    EXPECT_LT(r->text_amount, 60u);
    EXPECT_GT(r->text_amount, 30u);
    auto missing = read_chat_screen(dir / "none.png", true);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("ocr open: "));
}

}  // namespace
// The lines in the program's own windows leave the screen's text and its amount: a line
// whose middle lies in a hidden rectangle goes, one beside it stays.
TEST(ChatScreen, LinesInsideTheProgramsOwnWindowsAreNoneOfTheText) {
    const test::ScopedDir scoped_dir("game_chat_hidden");
    const auto image = scoped_dir.path / "frame.png";
    ASSERT_TRUE(test::make_text_image(image, 1280, 720,
                                      {{0, 0, 60, 100, 30, "Quarterly figures ready"},
                                       {0, 0, 760, 100, 30, "Recording settings"},
                                       {0, 0, 760, 300, 30, "Microphone none"}}));
    const auto whole = read_chat_screen(image, false);
    ASSERT_TRUE(whole) << whole.error().message;
    ASSERT_NE(whole->text.find("Recording"), std::string::npos) << whole->text;
    const auto r = read_chat_screen(image, false, {PixelRect{700, 60, 1280, 400}});
    ASSERT_TRUE(r);
    EXPECT_NE(r->text.find("Quarterly figures"), std::string::npos) << r->text;
    EXPECT_EQ(r->text.find("Recording"), std::string::npos) << r->text;
    EXPECT_EQ(r->text.find("Microphone"), std::string::npos) << r->text;
    EXPECT_LT(r->text_amount, whole->text_amount);
    // A rectangle over nothing changes nothing.
    const auto same = read_chat_screen(image, false, {PixelRect{0, 600, 100, 700}});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->text_amount, whole->text_amount);
}

}  // namespace
