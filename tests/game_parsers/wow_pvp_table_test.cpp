#include <gtest/gtest.h>

#include <map>
#include <set>

#include "game_parsers/wow_pvp_table.h"
#include "util/text.h"

namespace velkaro::game_parsers {
namespace {

TEST(PvpSpellTable, EditionsByExactVersion) {
    EXPECT_EQ(load_pvp_spell_table("retail").size(), 204u);
    EXPECT_EQ(load_pvp_spell_table("titan").size(), 129u);
    for (const char* v : {"", "Retail", "TITAN", "classic", "retail "}) EXPECT_TRUE(load_pvp_spell_table(v).empty()) << v;
}

TEST(PvpSpellTable, RowsAreWellFormed) {
    const std::set<std::string> classes{"warrior", "paladin", "hunter",  "rogue", "priest", "deathknight", "shaman",
                                        "mage",    "warlock", "monk",    "druid", "demonhunter", "evoker", "any"};
    const std::set<std::string> roles{"burst", "cc", "defense", "immunity", "escape", "interrupt", "trinket", "heal_cd"};
    for (const char* v : {"retail", "titan"}) {
        for (const auto& r : load_pvp_spell_table(v)) {
            EXPECT_TRUE(classes.contains(r.class_key)) << r.zh_name;
            EXPECT_TRUE(roles.contains(r.role)) << r.zh_name;
            EXPECT_FALSE(r.zh_name.empty());
            EXPECT_EQ(r.en_name, unicode_lower(r.en_name)) << r.zh_name;
            EXPECT_FALSE(r.note.empty()) << r.zh_name;
            EXPECT_TRUE(is_valid_utf8(r.note));
        }
    }
    // No monk, demon hunter or evoker rows on the time server, and its racial rows come first.
    const auto titan = load_pvp_spell_table("titan");
    EXPECT_EQ(titan.front().class_key, "any");
    for (const auto& r : titan) EXPECT_TRUE(r.class_key != "monk" && r.class_key != "demonhunter" && r.class_key != "evoker");
}

TEST(PvpSpellTable, TellingRows) {
    struct Row {
        const char* version;
        const char* zh;
        const char* en;
        const char* cls;
        const char* role;
        const char* note;
    };
    const Row rows[] = {
        {"titan", "PvP饰品", "pvp trinket", "any", "trinket",
         "解昏迷、恐惧、变形这类失控和减速定身,解不了沉默和缴械;2分钟;也有写作PVP饰品"},
        {"titan", "战争践踏", "war stomp", "any", "cc", "牛头人:范围昏迷2秒,时光服90秒CD"},
        {"titan", "祈求圣光", "[titan-only; no official en]", "paladin", "burst", "时光服:引导5秒开圣光裁决"},
        {"titan", "死从天降", "[titan-only; no official en]", "deathknight", "cc", "时光服:范围昏迷3秒"},
        {"retail", "巨人打击", "colossus smash", "warrior", "burst", "对目标增伤30%,已并入灭战者"},
        {"retail", "角斗士的勋章", "gladiator's medallion", "any", "trinket", "PvP 饰品,解所有失控,2分钟"},
        {"retail", "变形术", "polymorph", "mage", "cc", "读条变羊,受伤解除"},
    };
    for (const auto& want : rows) {
        bool found = false;
        for (const auto& r : load_pvp_spell_table(want.version)) {
            if (r.zh_name != want.zh) continue;
            found = true;
            EXPECT_EQ(r.en_name, want.en);
            EXPECT_EQ(r.class_key, want.cls);
            EXPECT_EQ(r.role, want.role);
            EXPECT_EQ(r.note, want.note);
            break;
        }
        EXPECT_TRUE(found) << want.zh;
    }
}

TEST(PvpSpellTable, RowParsing) {
    const auto rows = parse_pvp_spell_rows(
        "class\tzh_name\ten_name\trole\tnote\n"
        "mage\t变形术\tPolymorph\tcc\n"               // four fields
        "mage\t\tPolymorph\tcc\tx\n"                  // empty Chinese name
        "mage\t变形术\tPolyMORPH\tcc\t\textra\r\n"    // six fields, empty note, CR
        "\n");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].en_name, "polymorph");
    EXPECT_EQ(rows[0].note, "");
    EXPECT_EQ(rows[0].role, "cc");
    EXPECT_TRUE(parse_pvp_spell_rows("mage\t变形术\tPolymorph\tcc\tnote").empty());  // header only
}

TEST(PvpSpellTable, ClassNames) {
    const std::pair<const char*, const char*> cases[] = {
        {" 冰DK\u3000", "deathknight"}, {"恶魔猎手", "demonhunter"}, {"复仇DH", "demonhunter"},
        {"死亡骑士", "deathknight"},    {"圣骑士", "paladin"},       {"术士", "warlock"},
        {"法师", "mage"},               {"唤魔师", "evoker"},        {"织雾武僧", "monk"},
        {"酒仙", "monk"},               {"恢复德", "druid"},         {"武器战", "warrior"},
        {"野兽控制猎人", "hunter"},      {"敏锐贼", "rogue"},         {"戒律牧", "priest"},
        {"元素萨", "shaman"},           {"Mage", nullptr},           {"", nullptr},
        {"dk", nullptr},
    };
    for (const auto& [text, key] : cases) {
        const auto got = normalize_wow_class(text);
        if (key) {
            EXPECT_EQ(got.value_or("<none>"), key) << text;
        } else {
            EXPECT_FALSE(got) << text;
        }
    }
}

TEST(PvpSpellTable, ControlCategoryLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"stun", "昏迷类"},           {"opener_stun", "潜行起手昏迷类"}, {"incapacitate", "瘫痪类"},
        {"counterattack", "反击类"},  {"scatter", "驱散射击类"},          {"Stun", "控制"},
        {"", "控制"},                 {"stun ", "控制"},
    };
    for (const auto& [key, label] : cases) EXPECT_EQ(cc_category_label(key), label) << key;
}

TEST(PvpSpellTable, CastSpellName) {
    const std::pair<const char*, const char*> cases[] = {
        {"施放: 变形术", "变形术"},
        {"对手 [冰法·X] 施放: 变形术 (对你)", "变形术"},
        {"施放: 脚踢(按 Q)", "脚踢"},
        {"施放: 脚踢(鼠标点左键)", "脚踢"},
        {"场上敌方 [Y] 施放: 闪现术(未与你交手)", "闪现术"},
        {"施放: 致盲(对 Z)", "致盲"},
        {"a: b: 暗言术：灭", "暗言术：灭"},
        {"没有冒号的描述", nullptr},
        {"施放: ", nullptr},
        {"施放: (对你)", nullptr},
    };
    for (const auto& [desc, name] : cases) {
        const auto got = cast_spell_name(desc);
        if (name) {
            EXPECT_EQ(got.value_or("<none>"), name) << desc;
        } else {
            EXPECT_FALSE(got) << desc;
        }
    }
}

}  // namespace
}  // namespace velkaro::game_parsers
