// The evidence check on the facts of a timeline made from a real WoW arena log: the
// program's own parser reads the log, the facts block is built from its events, and the
// review's criticisms are checked against it.
#include <gtest/gtest.h>

#include "director/film_review/claim_check.h"
#include "director/film_review/film_review.h"
#include "director/prompt_parts/facts.h"
#include "game_parsers/common/game_event.h"
#include "game_parsers/wow/wow_facts.h"
#include "game_parsers/wow_combat_log.h"
#include "support/files.h"

namespace velkaro::film_review {
namespace {

using film_check::FilmInput;
using film_check::Span;

const std::filesystem::path kLog = "/work/shared/testdata/wow-combat-log/hunter_priest_match.txt";

Json projected_from_log() {
    const auto facts = test::wow_log_facts(kLog);
    const auto events = game_parsers::parse_wow_combat_log(test::slurp(kLog), std::stoull(facts.at("base")),
                                                           std::stoull(facts.at("duration")), facts.at("player"), 0);
    Json out = Json::array();
    for (const auto& e : game_parsers::game_highlight_events_to_json(events)) {
        Json g = Json::object();
        g["t"] = e["t_ms"].get<double>() / 1000.0;
        g["type"] = e["event_type"];
        g["desc"] = e["description"];
        out.push_back(std::move(g));
    }
    return Json{{"gameEvents", out}, {"stalls", Json::array()}};
}

Span log_line(double s, std::string text) {
    Span x;
    x.start = s;
    x.end = s + 3;
    x.text = std::move(text);
    return x;
}

TEST(RealLogReview, VerdictsOnTheFactsOfTheLog) {
    const auto dir = test::fresh_dir("real_log_review");
    const Json projected = projected_from_log();
    ASSERT_FALSE(projected["gameEvents"].empty());
    test::write(dir / "arena_draft_trace.json", Json{{"projected", projected}, {"style", "game_story"}}.dump());
    FilmInput in;
    in.lang = "zh";
    in.tracePath = (dir / "arena_draft_trace.json").string();
    in.lines = {log_line(0, "开局先给猎人套盾"), log_line(3, "这一架交战打了40秒"), log_line(6, "一共打满38秒钟"), log_line(9, "我们去钓鱼了五条"),
                log_line(12, "对面鸟德把我控住了"), log_line(15, "那个德鲁伊一直在打我")};
    const Json reply = {
        {"issues",
         {{{"line", 1}, {"kind", "wrong"}, {"claim", "打了40秒"}, {"record", "交战 38 秒"}},        // Conflict: high
          {{"line", 2}, {"kind", "wrong"}, {"claim", "打满38秒钟"}, {"record", "交战 38 秒"}},      // Agree: dropped
          {{"line", 3}, {"kind", "wrong"}, {"claim", "钓鱼了五条"}, {"record", "交战 38 秒"}},      // Unrelated: dropped
          {{"line", 4}, {"kind", "wrong"}, {"claim", "鸟德把我控住"}, {"record", "把你控住了"}},     // NoNumbers: mid
          {{"line", 5}, {"kind", "wrong"}, {"claim", "德鲁伊"}, {"record", "Pepeggas"}, {"rewrite", "那个鸟德一直在打我"}}}}};
    const auto ctx = resolve_review_input(in);
    const std::string facts = review_facts(ctx);
    ASSERT_NE(facts.find("交战 38 秒"), std::string::npos) << facts.substr(0, 400);
    EXPECT_EQ(check_wrong_claim("这一架交战打了40秒", "打了40秒", "交战 38 秒", facts), EvidenceVerdict::Conflict);
    EXPECT_EQ(check_wrong_claim("一共打满38秒钟", "打满38秒钟", "交战 38 秒", facts), EvidenceVerdict::Agree);
    // Two characters apart with digits on both sides: a near miss, whatever the numbers say.
    EXPECT_EQ(check_wrong_claim("一共打了38秒", "打了38秒", "交战 38 秒", facts), EvidenceVerdict::Conflict);
    EXPECT_EQ(check_wrong_claim("我们去钓鱼了五条", "钓鱼了五条", "交战 38 秒", facts), EvidenceVerdict::Unrelated);
    EXPECT_EQ(check_wrong_claim("对面鸟德把我控住了", "鸟德把我控住", "把你控住了", facts), EvidenceVerdict::NoNumbers);
    EXPECT_EQ(check_wrong_claim("那个德鲁伊一直在打我", "德鲁伊", "Pepeggas", facts), std::nullopt);

    auto r = build_narration_review_issues(in, reply.dump());
    ASSERT_TRUE(r) << r.error().message;
    std::vector<std::string> got;
    for (const auto& i : r->issues) got.push_back(fmt::format("{}/{}/{}", i.at, i.severity, i.fix->dump()));
    EXPECT_EQ(got, (std::vector<std::string>{R"(3/high/{"op":"rewrite_line","at":3.0})", R"(12/mid/{"op":"rewrite_line","at":12.0})",
                                             R"(15/mid/{"op":"rewrite_line","at":15.0})"}));
}

}  // namespace
}  // namespace velkaro::film_review
