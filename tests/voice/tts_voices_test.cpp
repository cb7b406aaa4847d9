// The custom voice list, cloning and designing with the stand-in Qwen engine.
#include <gtest/gtest.h>

#include "voice/tts_voices.h"
#include "voice_fixture.h"

namespace velkaro::voice::test {
namespace {

class Voices : public VoiceTest {
protected:
    // A reference recording of `seconds` of tone.
    fs::path make_reference(double seconds) {
        const fs::path ref = home / fmt::format("ref_{}.m4a", seconds);
        platform::Command c(ffmpeg(), {"-y", "-v", "error", "-f", "lavfi", "-i",
                                       fmt::format("sine=frequency=220:duration={}", seconds), "-c:a", "aac",
                                       ref.string()});
        c.stdin_mode = platform::Stdio::Null;
        auto child = platform::spawn(c);
        EXPECT_TRUE(child);
        (void)child->wait_with_output({.timeout = std::chrono::seconds(30)});
        return ref;
    }
};

TEST_F(Voices, LegacyVoiceIsAdoptedAndListed) {
    touch(tts_voices_dir() / "my_voice.qvoice", "QVOICE1\n");
    auto list = dispatch("tts_list_voices", Json::object());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->dump(), R"([{"id":"my_voice","name":"我的声音"}])");
    EXPECT_EQ(slurp(tts_voices_dir() / "voices.json"), R"([{"id":"my_voice","name":"我的声音"}])");
}

TEST_F(Voices, ListRenameDelete) {
    touch(tts_voices_dir() / "v1.qvoice");
    touch(tts_voices_dir() / "v1_preview.wav");
    touch(tts_voices_dir() / "voices.json",
          R"([{"id":"v1","name":"one","extra":1},{"id":"v2","name":"gone"},{"id":"hqv_3","name":"designed","instruct":"calm","seed":1234}])");
    auto list = dispatch("tts_list_voices", Json::object());
    EXPECT_EQ(list->dump(), R"([{"id":"v1","name":"one"},{"id":"hqv_3","name":"designed","instruct":"calm","seed":1234}])");

    const std::string thirty = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十";
    EXPECT_TRUE(dispatch("tts_rename_voice", Json{{"id", "v1"}, {"name", "  " + thirty + " "}}));
    EXPECT_EQ((*dispatch("tts_list_voices", Json::object()))[0]["name"], "一二三四五六七八九十一二三四五六七八九十");
    const std::string before = slurp(tts_voices_dir() / "voices.json");
    auto blank = dispatch("tts_rename_voice", Json{{"id", "v1"}, {"name", "   "}});
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message, "the name must not be empty");
    auto missing = dispatch("tts_rename_voice", Json{{"id", "v9"}, {"name", "x"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "no such voice");
    EXPECT_EQ(slurp(tts_voices_dir() / "voices.json"), before);

    EXPECT_TRUE(dispatch("tts_delete_voice", Json{{"id", "v1"}}));
    EXPECT_TRUE(dispatch("tts_delete_voice", Json{{"id", "v1"}}));
    EXPECT_FALSE(fs::exists(tts_voices_dir() / "v1.qvoice"));
    EXPECT_FALSE(fs::exists(tts_voices_dir() / "v1_preview.wav"));
    EXPECT_EQ(dispatch("tts_list_voices", Json::object())->dump(),
              R"([{"id":"hqv_3","name":"designed","instruct":"calm","seed":1234}])");
}

TEST_F(Voices, DeleteTouchesNothingOutsideTheVoicesFolder) {
    touch(tts_dir() / "victim.qvoice");
    touch(tts_dir() / "victim_preview.wav");
    EXPECT_TRUE(dispatch("tts_delete_voice", Json{{"id", "../victim"}}));
    EXPECT_TRUE(fs::exists(tts_dir() / "victim.qvoice"));
    EXPECT_TRUE(fs::exists(tts_dir() / "victim_preview.wav"));
}

TEST_F(Voices, AnUnreadableListIsSetAsideBeforeItIsReplaced) {
    touch(tts_voices_dir() / "voices.json", R"([{"id":"v1"}])");  // no name: unreadable
    EXPECT_EQ(dispatch("tts_list_voices", Json::object())->dump(), "[]");
    touch(tts_voices_dir() / "v5.qvoice");
    ASSERT_TRUE(update_voices([](std::vector<ClonedVoice>& l) -> Result<void> {
        l.push_back({"v5", "five", {}, {}});
        return {};
    }));
    EXPECT_EQ(slurp(tts_voices_dir() / "voices.json.broken"), R"([{"id":"v1"}])");
    EXPECT_EQ(slurp(tts_voices_dir() / "voices.json"), R"([{"id":"v5","name":"five"}])");
}

TEST_F(Voices, ConcurrentChangesAreNotLost) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i] {
            (void)update_voices([i](std::vector<ClonedVoice>& l) -> Result<void> {
                l.push_back({fmt::format("hqv_{}", i), "n", "calm voice", 1});
                return {};
            });
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(load_voices().size(), 8u);
}

TEST_F(Voices, CloneThenSpeakWithTheClonedVoice) {
    install_qwen();
    auto short_ref = dispatch("tts_clone_voice", Json{{"refPath", make_reference(4.4).string()}});
    ASSERT_FALSE(short_ref);
    EXPECT_EQ(short_ref.error().message, "the reference sound lasts 4 s; cloning needs at least 5 s (10–20 s is best)");

    auto cloned = dispatch("tts_clone_voice", Json{{"refPath", make_reference(6).string()}, {"lang", "en-US"}});
    ASSERT_TRUE(cloned) << cloned.error().message;
    const std::string id = (*cloned)["id"];
    EXPECT_TRUE(id.starts_with("v"));
    EXPECT_EQ((*cloned)["name"], "我的声音 1");
    EXPECT_TRUE(fs::exists((*cloned)["previewPath"].get<std::string>()));
    EXPECT_TRUE(fs::exists(tts_voices_dir() / (id + ".qvoice")));

    auto spoken = dispatch("tts_generate", Json{{"text", "My own voice reads this."}, {"engine", "qwen"},
                                                {"voice", "clone:" + id}, {"videoPath", (videos / "v.mp4").string()}});
    ASSERT_TRUE(spoken) << spoken.error().message;
    EXPECT_EQ(audio_format((*spoken)["path"].get<std::string>()), "s16,24000,1");
}

TEST_F(Voices, DesignedVoicesGetAStableSeedAndSpeak) {
    install_qwen();
    EXPECT_EQ(design_seed(""), 17261u);
    auto too_short = dispatch("tts_add_hq_voice", Json{{"name", "x"}, {"instruct", "  seven c  "}});
    ASSERT_FALSE(too_short);
    EXPECT_EQ(too_short.error().message, "the voice description is too short");
    auto designed = dispatch("tts_add_hq_voice", Json{{"name", ""}, {"instruct", "A calm low narrator"}});
    ASSERT_TRUE(designed) << designed.error().message;
    EXPECT_EQ((*designed)["name"], "我的音色 1");
    EXPECT_TRUE(fs::exists((*designed)["previewPath"].get<std::string>()));
    const auto record = find_voice_by_id((*designed)["id"]);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->seed, design_seed("A calm low narrator"));
    auto spoken = dispatch("tts_generate", Json{{"text", "Designed voice."}, {"voice", "clone:" + record->id},
                                                {"videoPath", (videos / "v.mp4").string()}});
    ASSERT_TRUE(spoken) << spoken.error().message;
    auto presets = dispatch("tts_hq_presets", Json::object());
    ASSERT_EQ(presets->size(), 4u);
    EXPECT_EQ((*presets)[0].dump(), R"({"id":"hq_news_m","name":"新闻播音·男","speaker":"hq:hq_news_m"})");
}

// Each preset speaks in the voice its description names, word for word.
TEST_F(Voices, PresetDescriptions) {
    struct Case {
        const char* id;
        const char* starts;
        const char* ends;
    } cases[] = {{"hq_news_m", "A male news anchor with an authoritative", "NOT relaxed, NOT conversational."},
                 {"hq_know_f", "A female knowledge presenter with a warm", "channel host. Composed and credible."},
                 {"hq_doc_m", "A male documentary narrator with a deep, rich", "Serious and authoritative, NOT casual."},
                 {"hq_lively_f", "A young female voice, energetic", "friendly and clear, with natural momentum."}};
    for (const auto& c : cases) {
        const std::string text = hq_preset_instruct(c.id);
        EXPECT_TRUE(text.starts_with(c.starts)) << c.id << ": " << text;
        EXPECT_TRUE(text.ends_with(c.ends)) << c.id << ": " << text;
    }
    EXPECT_EQ(hq_preset_instruct("hq_none"), "");
}

}  // namespace
}  // namespace velkaro::voice::test
