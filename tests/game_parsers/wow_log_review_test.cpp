#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <fmt/format.h>

#include "game_parsers/common/log_time.h"
#include "game_parsers/wow_combat_log.h"
#include "game_parsers/wow_review.h"

namespace velkaro::game_parsers {
namespace {

std::string read_whole_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The instant of a line's stamp (dates with or without the year, near `reference`).
std::optional<std::uint64_t> line_instant(std::string_view line, std::uint64_t reference) {
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos) return std::nullopt;
    auto rest = line.substr(sp + 1);
    const auto sp2 = rest.find(' ');
    return parse_log_datetime_near(line.substr(0, sp), rest.substr(0, sp2), 0, reference);
}

TEST(WowLogReview, RealLogsOverTheirWholeSpan) {
    const std::filesystem::path dir = "/work/shared/testdata/wow-combat-log";
    for (const char* name : {"hunter_priest_match.txt", "beta.txt", "shuffle_reloads.txt", "classic_matches.txt",
                             "3v3_tww_1120_reduced.txt", "no_advanced.txt", "double_start.txt"}) {
        const auto text = read_whole_file(dir / name);
        ASSERT_FALSE(text.empty()) << name;
        const std::uint64_t reference = 1735689600000;  // 2025-01-01
        std::optional<std::uint64_t> first, last;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (const auto t = line_instant(line, reference)) {
                if (!first) first = t;
                last = std::max(last.value_or(0), *t);
            }
        }
        ASSERT_TRUE(first) << name;
        const auto review = review_wow_log(text, *first, *last - *first, 0);
        ASSERT_TRUE(review) << name;
        EXPECT_NE(review->player, "0") << name;
        EXPECT_NE(review->player, "1") << name;
        for (const auto& d : review->death_recaps)
            for (const auto& [who, dmg] : d.by_source) EXPECT_TRUE(who != "0" && who != "1") << name;
        EXPECT_FALSE(review->player.empty()) << name;
        EXPECT_GE(review->fights, 1u) << name;
        EXPECT_LE(review->death_recaps.size(), 3u);
        EXPECT_GT(review->total_dmg + review->dmg_taken, 0u) << name;
        double share = 0;
        for (const auto& s : review->skills) share += s.share;
        if (review->total_dmg) EXPECT_NEAR(share, 1.0, 1e-9) << name;
        ASSERT_FALSE(review->moments.empty());
        EXPECT_TRUE(review->moments.back().text.starts_with("战斗日志复盘:") || review->moments.back().score != 70) << name;
        EXPECT_TRUE(std::is_sorted(review->moments.begin(), review->moments.end(),
                                   [](const auto& a, const auto& b) { return a.t_ms < b.t_ms; }));
    }
}


constexpr std::uint64_t kBase = 1745263925000;  // 2025-04-21 19:32:05 UTC
constexpr const char* kMeGuid = "Player-1-0000000A";

std::string stamp_line(std::uint64_t t, const std::string& event) {
    const std::uint64_t ms = kBase + t;
    const std::uint64_t day = ms % 86400000;
    return fmt::format("4/21/2025 {:02}:{:02}:{:02}.{:03}  {}\n", day / 3600000, day / 60000 % 60, day / 1000 % 60, day % 1000, event);
}
// A damage line with the advanced block describing `info` (power type 3 = energy).
std::string hit(const std::string& src, const std::string& dst, std::uint64_t amount, std::int64_t overkill = -1,
                const std::string& info = "", int hp = 100, int energy = 50) {
    return fmt::format("SPELL_DAMAGE,{},\"{}\",{},0x0,{},\"{}\",0x548,0x0,1752,\"Sinister, Strike\",0x1,{},0000000000000000,{},100,0,0,0,0,"
                       "3,{},100,0,1.00,2.00,0,0.5,70,{},{},{},1,0,0,0,nil,nil,nil",
                       src, src == kMeGuid ? "Me-Realm" : "Foe-Realm", src == kMeGuid ? "0x511" : "0x548", dst,
                       dst == kMeGuid ? "Me-Realm" : "Foe-Realm", info.empty() ? src : info, hp, energy, amount, amount,
                       overkill);
}

TEST(WowLogReview, FightsKillsAndWindow) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::string>> lines;
        std::uint32_t fights, kills;
        std::uint64_t fight_ms;
    };
    const std::string foe = "Player-2-0000000C";
    const Case cases[] = {
        {"6000 apart: one fight", {{1000, hit(kMeGuid, foe, 10)}, {7000, hit(kMeGuid, foe, 10)}}, 1, 0, 6000},
        {"6001 apart: two", {{1000, hit(kMeGuid, foe, 10)}, {7001, hit(kMeGuid, foe, 10)}}, 2, 0, 2000},
        {"kill 10000 after", {{1000, hit(kMeGuid, foe, 10)}, {11000, "UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000," + foe + ",\"Foe\",0x548,0x0"}}, 1, 1, 1000},
        {"not 10001", {{1000, hit(kMeGuid, foe, 10)}, {11001, "UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000," + foe + ",\"Foe\",0x548,0x0"}}, 1, 0, 1000},
        {"window ends count", {{0, hit(kMeGuid, foe, 10)}, {60000, hit(kMeGuid, foe, 10)}, {60001, hit(kMeGuid, foe, 10)}}, 2, 0, 2000},
    };
    for (const auto& c : cases) {
        std::string text = stamp_line(0, "ZONE_CHANGE,1,\"Arena, Ring\",0") ;
        text = "4/21/2025 19:30:00.000  ZONE_CHANGE,1,\"Old\",0\n" + text;
        for (const auto& [t, l] : c.lines) text += stamp_line(t, l);
        const auto r = review_wow_log(text, kBase, 60000, 0);
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->fights, c.fights) << c.name;
        EXPECT_EQ(r->kills, c.kills) << c.name;
        EXPECT_EQ(r->fight_ms, c.fight_ms) << c.name;
        EXPECT_EQ(r->player, "Me");
        EXPECT_EQ(r->zone, "Arena, Ring");
        ASSERT_FALSE(r->skills.empty());
        EXPECT_EQ(r->skills[0].name, "Sinister, Strike") << "a quoted name with a comma stays one field";
    }
    // No own unit, or no line with the block: no review.
    EXPECT_FALSE(review_wow_log(stamp_line(1000, hit(foe, foe, 10)), kBase, 60000, 0));
    EXPECT_FALSE(review_wow_log(stamp_line(1000, "SPELL_CAST_SUCCESS,Player-1-0000000A,\"Me\",0x511,0x0,x,\"y\",0x0,0x0,1,\"A\",0x1"),
                                kBase, 60000, 0));
}

// A death recap names whoever hit the player by the name of that unit's first line of
// any event (the source before the target), and a summoned unit by its owner's.
TEST(WowLogReview, DeathRecapNamesAttackersByTheirFirstLine) {
    const std::string pet = "Creature-0-1-2-3-4-00000000AA", owner = "Player-2-0000000C";
    const auto energize = [](const std::string& guid, const std::string& name) {
        return "SPELL_ENERGIZE," + guid + ",\"" + name + "\",0x1148,0x0,0000000000000000,nil,0x80000000,0x80000000,1,\"x\",0x1";
    };
    const std::string summon = "SPELL_SUMMON," + owner + ",\"Summoner-Realm\",0x548,0x0," + pet + ",\"Pet\",0xa28,0x0,1,\"Call\",0x1";
    const std::string died = "UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000," + std::string(kMeGuid) + ",\"Me-Realm\",0x511,0x0";
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::string>> lines;
        std::string killer;
    };
    const Case cases[] = {
        {"first named on a line of another event",
         {{100, energize(pet, "Wolf-Realm")}, {900, hit(kMeGuid, owner, 10)}, {1000, hit(pet, kMeGuid, 50, 5)}, {1100, died}},
         "Wolf"},
        {"named as target before its own lines",
         {{100, "SPELL_ENERGIZE," + owner + ",\"Other-Realm\",0x548,0x0," + pet + ",\"Cub\",0xa28,0x0,1,\"x\",0x1"},
          {900, hit(kMeGuid, owner, 10)}, {1000, hit(pet, kMeGuid, 50, 5)}, {1100, died}},
         "Cub"},
        {"a summoned unit by its owner",
         {{100, energize(owner, "Hunter-Realm")}, {200, summon}, {900, hit(kMeGuid, owner, 10)}, {1000, hit(pet, kMeGuid, 50, 5)},
          {1100, died}},
         "Hunter"},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const auto& [t, l] : c.lines) text += stamp_line(t, l);
        const auto r = review_wow_log(text, kBase, 60000, 0);
        ASSERT_TRUE(r) << c.name;
        ASSERT_EQ(r->death_recaps.size(), 1u) << c.name;
        const auto& d = r->death_recaps[0];
        ASSERT_TRUE(d.killer) << c.name;
        EXPECT_EQ(std::get<0>(*d.killer), c.killer) << c.name;
        ASSERT_EQ(d.by_source.size(), 1u) << c.name;
        EXPECT_EQ(d.by_source[0].first, c.killer) << c.name;
    }
}

TEST(WowLogReview, EnergyAndEnemyCasts) {
    const std::string foe = "Player-2-0000000C";
    struct Case {
        int energy;
        std::uint64_t gap;
        std::uint64_t capped;
    };
    for (const auto& c : {Case{90, 3000, 3000}, Case{89, 3000, 0}, Case{95, 3001, 0}}) {
        std::string text = stamp_line(1000, hit(kMeGuid, foe, 10, -1, "", 100, c.energy)) +
                           stamp_line(1000 + c.gap, hit(kMeGuid, foe, 10, -1, "", 100, c.energy));
        const auto r = review_wow_log(text, kBase, 60000, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->capped_ms, c.capped) << c.energy << " " << c.gap;
    }
    for (const auto& [gap, counted] : {std::pair{1000u, 1u}, std::pair{1001u, 2u}}) {
        const std::string start = "SPELL_CAST_START," + foe + ",\"Foe\",0x548,0x0,0000000000000000,nil,0x80000000,0x80000000,1,\"Fear\",0x20";
        std::string text = stamp_line(1000, hit(kMeGuid, foe, 10)) + stamp_line(2000, start) + stamp_line(2000 + gap, start) +
                           stamp_line(30000, "SPELL_CAST_START,Player-3-0000000D,\"X\",0x548,0x0,0000000000000000,nil,0x80000000,0x80000000,1,\"Fear\",0x20");
        const auto r = review_wow_log(text, kBase, 60000, 0);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->enemy_casts, counted) << gap;
    }
}

TEST(WowLogReview, RecordText) {
    EXPECT_EQ(write_wow_log_review(std::nullopt), "null");
    WowLogReview r;
    r.player = "A\"\\\x01";
    r.dps = 3;
    r.skills.push_back({"x", 0, 0.0, 1, 1e-7, 0});
    r.skills.push_back({"y", 0, std::nan(""), 1, 0.1, 0});
    r.openers = {{"普攻", 2}};
    WowDeathRecap d;
    d.killer = std::tuple{std::string("B"), std::string("C"), std::int64_t{-1}};
    d.from_hp = 1e21;
    r.death_recaps.push_back(d);
    EXPECT_EQ(write_wow_log_review(r),
              R"J({"player":"A\"\\\u0001","zone":null,"span_ms":0,"fight_ms":0,"fights":0,"kills":0,"deaths":0,"total_dmg":0,)J"
              R"J("dps":3.0,"dmg_taken":0,"interrupts":0,"enemy_casts":0,"multi_pulls":0,"low_hp_fights":0,"capped_ms":null,)J"
              R"J("openers":[["普攻",2]],"finisher_cp":[],"evisc_kills":[0,0],"skills":[{"name":"x","dmg":0,"share":0.0,"hits":1,)J"
              R"J("crit_pct":1e-7,"casts":0},{"name":"y","dmg":0,"share":null,"hits":1,"crit_pct":0.1,"casts":0}],"findings":[],)J"
              R"J("moments":[],"death_recaps":[{"t_ms":0,"ttd_ms":0,"from_hp":1e21,"by_source":[],"killer":["B","C",-1],"heals":0,)J"
              R"J("cc":[],"my_casts":[]}]})J");
}


TEST(WowLogReview, DeathRecapTexts) {
    WowDeathRecap d;
    d.t_ms = 65000;
    d.ttd_ms = 4250;
    d.from_hp = 0.92;
    struct Case {
        std::vector<std::pair<std::string, std::uint64_t>> by;
        std::vector<std::tuple<std::string, std::string, std::uint64_t>> cc;
        std::uint64_t heals;
        std::optional<std::tuple<std::string, std::string, std::int64_t>> killer;
        std::string detail;
    };
    const Case cases[] = {
        {{{"A", 500}}, {}, 0, std::nullopt, "A 500；期间没有吃到治疗"},
        {{{"A", 500}, {"B", 400}, {"C", 300}, {"D", 1}}, {{"肾击", "昏迷类", 4000}}, 120, std::tuple{std::string("A"), std::string("刺骨"), std::int64_t{0}},
         "A 500、B 400、C 300（4 个来源同时在打）；其中 4.0 秒被控（肾击）；期间吃到治疗 120；致命一击：A·刺骨"},
        {{}, {{"a", "", 200}, {"b", "", 200}, {"c", "", 200}}, 0, std::tuple{std::string("A"), std::string("x"), std::int64_t{-1}},
         "其中 0.6 秒被控（）；期间没有吃到治疗；最后一下：A·x"},
        {{}, {{"a", "", 400}}, 0, std::nullopt, "期间没有吃到治疗"},
    };
    for (const auto& c : cases) {
        d.by_source = c.by;
        d.cc = c.cc;
        d.heals = c.heals;
        d.killer = c.killer;
        const auto [headline, detail] = death_recap_text(d);
        EXPECT_EQ(headline, "1:05 阵亡：4.2 秒从 92% 血掉到 0");
        EXPECT_EQ(detail, c.detail);
    }
}

TEST(WowLogReview, Findings) {
    WowLogReview r;
    r.fight_ms = 100000;
    r.capped_ms = 10000;
    r.finisher_cp = {{1, 3}, {3, 2}};  // n 5, avg 1.8
    r.evisc_kills = {1, 4};
    r.openers = {{"普攻", 3}, {"偷袭", 2}};
    r.low_hp_fights = 1;
    WowDeathRecap d;
    for (int i = 0; i < 3; ++i) r.death_recaps.push_back(d);
    auto f = build_review_findings(r, 3);
    std::vector<std::string> kinds;
    for (const auto& x : f) kinds.push_back(fmt::format("{}:{}", x.kind, x.severity));
    EXPECT_EQ(kinds, (std::vector<std::string>{"death:95", "death:95", "finisherCp:72", "swingOpener:70", "energyCapped:60",
                                              "lowHp:60"}));
    EXPECT_EQ(f[2].title, "终结技平均 1.8 星就打出去");
    EXPECT_EQ(f[2].detail, "5 次里 3 次是 1 星，刺骨收人头 1 / 4 次");
    EXPECT_EQ(f[2].args.dump(), R"({"avg":"1.8","n":5,"ones":3,"k":1,"h":4})");
    EXPECT_EQ(f[3].title, "60% 的战斗是普攻起手");
    EXPECT_EQ(f[5].detail, "");
    EXPECT_EQ(f[0].args.dump(),
              R"({"m":0,"s":"00","ttd":"0.0","hp":"0","sources":[],"nSources":0,"ccSec":null,"ccKinds":[],"heals":0,"killer":null})");
    // Below the thresholds: nothing but the deaths.
    r.finisher_cp = {{1, 2}, {3, 2}};
    r.capped_ms = 9999;
    r.low_hp_fights = 0;
    EXPECT_EQ(build_review_findings(r, 2).size(), 2u);
}

}  // namespace
}  // namespace velkaro::game_parsers
