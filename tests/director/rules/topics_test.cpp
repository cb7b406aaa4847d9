#include "director/rules/topics.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velkaro::director {
namespace {

TEST(TopicClassifier, GuardsAroundOccurrences) {
    struct Row {
        std::string text;
        int topic;     // 0: no topic at all
        bool present;
    };
    const std::vector<Row> rows = {
        {"", 0, false},
        {"如果抛竿就好了", 0, false},           // an exemption phrase clears every topic
        {"抛弃了旧装备", 1, false},             // the compound voids that place
        {"抛弃了旧装备然后抛", 1, true},        // another place still counts
        {"别去抛", 1, false},                   // a guard two characters before
        {"别看看抛", 1, false},                 // three characters before
        {"别去看看抛", 1, true},                // four characters before: no guard
        {"抛了吗", 1, false},                   // 了 then a guard character
        {"抛了一下午", 1, false},               // 了 then a guard phrase
        {"抛了鱼竿", 1, true},                  // 了 then an ordinary character
        {"我抛了", 1, true},                    // 了 at the very end
        {"风景很漂亮", 2, false},
        {"鱼漂动了", 2, true},
        {"我们一路狂奔", 3, true},
        {"打算冲刺", 3, false},                 // a left guard phrase
        {"去交任务", 6, true},
    };
    for (const auto& r : rows) {
        const auto flags = classify_text_topics(r.text);
        if (r.topic == 0)
            EXPECT_EQ(flags, 0u) << r.text;
        else
            EXPECT_EQ(has_topic(flags, r.topic), r.present) << r.text;
    }
    EXPECT_EQ(classify_text_topics("鱼漂动了，我们停下来游泳") & ~0x0101010101ull, 0u);
}

TEST(TopicClassifier, ClauseFlags) {
    EXPECT_EQ(flag_clauses_by_topic({"抛！", "我们开始抛竿钓大鱼。", "鱼漂。", "去交任务。"}),
              (std::vector<bool>{true, false, false, false}));
    // a topic word with nothing but empty words around it, in both scripts; a clause that says more stays
    EXPECT_EQ(flag_clauses_by_topic({"咱们继续抛吧。", "他又甩了啊。", "我們現在還在抛", "我们马上停下", "我们抛竿钓到大鱼"}),
              (std::vector<bool>{true, true, true, false, false}));
    std::array<bool, 8> s{};
    s[0] = true;
    s[1] = s[2] = true;
    s[7] = true;
    EXPECT_EQ(flag_clauses_by_topic_b({"我们飞奔。", "边走边聊。"}, s), (std::vector<bool>{false, true}));
    s[0] = false;
    EXPECT_EQ(flag_clauses_by_topic_b({"我们一路狂奔。", "随便说说。"}, s), (std::vector<bool>{true, false}));
    std::array<bool, 8> t{};
    t[3] = true;
    EXPECT_EQ(flag_clauses_by_topic_b({"去交任务。"}, t), (std::vector<bool>{true}));
}

}  // namespace
}  // namespace velkaro::director
