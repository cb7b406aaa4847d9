// The director prompt pack: sealed at build time, loaded once, damaged packs are empty.
#include <fstream>

#include "fixture.h"
#include "settings/prompt_pack.h"

using namespace velkaro;
using namespace velkaro::settings;
using namespace velkaro::settings::test;

TEST(PromptPack, TheSealedPackIsTheRepositoryPackAndTheBinaryHoldsNoPlainText) {
    auto source = read_json_file(std::string(VELKARO_SOURCE_DIR) + "/src/settings/prompt_pack/director_pack.json");
    ASSERT_TRUE(source.has_value()) << source.error().message;
    const Json& pack = director_pack();
    EXPECT_EQ(pack, *source);
    ASSERT_TRUE(pack.contains("storyPlanPrompt"));
    for (const auto& [key, value] : pack.items()) EXPECT_TRUE(value.is_string() || key.starts_with("_")) << key;

    // No template text appears in the program as plain bytes.
    std::ifstream exe("/proc/self/exe", std::ios::binary);
    const std::string image{std::istreambuf_iterator<char>(exe), {}};
    ASSERT_GT(image.size(), 100'000u);
    int checked = 0;
    for (const auto& [key, value] : pack.items()) {
        if (!value.is_string() || value.get_ref<const std::string&>().size() < 30) continue;
        EXPECT_EQ(image.find(value.get<std::string>()), std::string::npos) << key;
        ++checked;
    }
    EXPECT_GT(checked, 10);
}

TEST(PromptPack, LoadsOnceForEveryThread) {
    std::vector<const Json*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &director_pack(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_FALSE(seen[0]->empty());
}

TEST(PromptPack, DamagedPacksGiveAnEmptyObjectAndOneLogLine) {
    VK_PROTECTED_LITERAL(not_json, "{\"storyPlanPrompt\": \"unterminated");
    VK_PROTECTED_LITERAL(an_array, "[\"a\", \"b\"]");
    VK_PROTECTED_LITERAL(fine, "{\"a\": \"{{x}}\"}");
    LogCapture log("prompt_pack");
    EXPECT_EQ(load_prompt_pack(not_json), Json::object());
    EXPECT_EQ(log.count("[PromptPack] director pack corrupt: "), 1);
    EXPECT_EQ(load_prompt_pack(an_array), Json::object());
    EXPECT_EQ(log.count("[PromptPack] director pack is not an object"), 1);
    EXPECT_EQ(load_prompt_pack(fine), (Json{{"a", "{{x}}"}}));
}
