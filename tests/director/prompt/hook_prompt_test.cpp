#include "director/prompt/hook_prompt.h"

#include <gtest/gtest.h>

#include "director/prompt/commands.h"

namespace velkaro::director {
namespace {

std::string reply(const Result<Json>& r) { return r ? r->get<std::string>() : "ERR " + r.error().message; }

TEST(HookKindCommand, ReadsItsThreeKeysFromThePayload) {
    const Json projected = {{"gameEvents", {{{"t", 10}, {"type", "death"}, {"desc", "玩家死亡"}}}}};
    struct Case {
        Json payload;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{{"at", 12}, {"projected", projected}, {"style", "game"}}, "death"},
        {{{"at", 12.5}, {"projected", projected}, {"style", "game_epic"}}, "death"},
        {{{"at", 13}, {"projected", projected}, {"style", "game"}}, ""},
        {{{"at", 12}, {"projected", projected}, {"style", "hype"}}, ""},
        {{{"at", 12}, {"projected", projected}, {"style", "game_musing"}}, ""},
        {{{"at", 12}, {"projected", projected}}, ""},
        {{{"at", 12}, {"projected", projected}, {"style", 7}}, ""},
        {{{"at", 12}, {"projected", "nonsense"}, {"style", "game"}}, ""},
        {{{"at", 12}}, ""},
        {{{"at", "12"}, {"projected", projected}, {"style", "game"}}, "ERR director_hook_kind: at"},
        {{{"projected", projected}, {"style", "game"}}, "ERR director_hook_kind: at"},
        {{{"at", nullptr}}, "ERR director_hook_kind: at"},
        {Json::array({12}), "ERR director_hook_kind: at"},
        {Json(), "ERR director_hook_kind: at"},
        {{{"at", std::numeric_limits<double>::infinity()}}, "ERR director_hook_kind: at"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reply(run_prompt_command("director_hook_kind", c.payload, Json::object())), c.want) << c.payload.dump();
}

}  // namespace
}  // namespace velkaro::director
