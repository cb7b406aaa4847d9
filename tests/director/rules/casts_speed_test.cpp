// The run's word sets the cast rules share: every answer, about a narration or a part of
// one, must be what searching the text as it stands now for each word gives, whatever
// happened to the narration since it was read.
#include "director/rules/run_word_sets.h"

#include <algorithm>
#include <map>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "director/rules/word_search.h"

#include "director/rules/cast_text_numbers.h"
#include "director/rules/text_rules_flags_casts.h"
#include "director/rules/text_rules_group.h"
#include "util/json.h"

namespace velkaro::director {
namespace {

using Sets = std::vector<std::vector<std::string>>;

using test::searched;

struct SetsCase {
    const char* name;
    Sets sets;
    std::vector<std::string> narrations;
    // what happens to the segments between reading them and asking
    std::function<void(std::vector<DirSeg>&)> change;
};

void PrintTo(const SetsCase& c, std::ostream* os) { *os << c.name; }

class RunWordSetsTable : public ::testing::TestWithParam<SetsCase> {};

using PlaceList = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>;

PlaceList place_list(const std::vector<RunWordSets::Place>& places) {
    PlaceList out;
    for (const auto& p : places) out.emplace_back(p.begin, p.end, std::string(p.word));
    std::sort(out.begin(), out.end());
    return out;
}

// Every place a distinct non-empty word of `words` lies in `text`, sorted.
PlaceList searched_places(std::string_view text, std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    PlaceList out;
    for (const auto& w : words)
        for (std::size_t at = w.empty() ? std::string_view::npos : text.find(w); at != std::string_view::npos;
             at = text.find(w, at + 1))
            out.emplace_back(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + w.size()), w);
    std::sort(out.begin(), out.end());
    return out;
}

// Each set over each narration, and over every part of it (the part viewing the
// narration's own bytes, and a copy of the part), as searching gives.
TEST_P(RunWordSetsTable, AnswersAsSearchingTheTextAsItStandsNow) {
    const auto& c = GetParam();
    std::vector<DirSeg> segs;
    for (const auto& n : c.narrations) segs.push_back(new_dir_seg(0, 1, n));
    RunWordSets sets;
    for (const auto& s : c.sets) sets.add(s);
    sets.read(segs);
    if (c.change) c.change(segs);
    // twice: an answer given once must not change the next
    for (int round = 0; round < 2; ++round)
        for (const DirSeg& seg : segs)
            for (std::size_t k = 0; k < c.sets.size(); ++k) {
                const std::string_view text = seg.narration;
                ASSERT_EQ(sets.in_narration(k, segs, seg), searched(text, c.sets[k])) << c.name << ": " << text;
                for (std::size_t a = 0; a < text.size(); ++a)
                    for (std::size_t b = a + 1; b <= text.size(); ++b) {
                        const std::string_view part = text.substr(a, b - a);
                        const std::string copy(part);
                        ASSERT_EQ(sets.in_span(k, segs, seg, part), searched(part, c.sets[k]))
                            << c.name << ": set " << k << " over [" << a << ", " << b << ") of " << text;
                        ASSERT_EQ(sets.in_span(k, segs, seg, copy), searched(copy, c.sets[k])) << c.name;
                        // the places of the set's words inside the part, as searching finds them
                        std::vector<RunWordSets::Place> places;
                        ASSERT_TRUE(sets.places_in_span(k, segs, seg, part, places)) << c.name;
                        ASSERT_EQ(place_list(places), searched_places(part, c.sets[k]))
                            << c.name << ": set " << k << " over [" << a << ", " << b << ") of " << text;
                        ASSERT_TRUE(std::is_sorted(places.begin(), places.end(),
                                                   [](const auto& x, const auto& y) { return x.begin < y.begin; }));
                        // a copy is not a part of the narration: the reading cannot tell
                        places.clear();
                        ASSERT_FALSE(sets.places_in_span(k, segs, seg, copy, places)) << c.name;
                        ASSERT_TRUE(places.empty());
                    }
            }
}

const Sets kNames = {{"冲锋", "寒冰锁链"}, {"锁链", "fade"}, {"ad", "e"}};

INSTANTIATE_TEST_SUITE_P(
    Changes, RunWordSetsTable,
    ::testing::Values(
        SetsCase{"as read", kNames, {"对面开了冲锋，我被寒冰锁链定住。", "fade then shade", "", "nothing here"}, {}},
        // the same size in the same memory: only the bytes tell the change
        SetsCase{"rewritten in place",
                 kNames,
                 {"对面开了冲锋，好的。", "fade!"},
                 [](std::vector<DirSeg>& s) {
                     s[0].narration.replace(s[0].narration.find("冲锋"), 6, "冲刺");
                     s[1].narration[1] = 'x';
                 }},
        SetsCase{"a word appears",
                 kNames,
                 {"对面开了冲刺，好的。", "faxe!"},
                 [](std::vector<DirSeg>& s) {
                     s[0].narration.replace(s[0].narration.find("冲刺"), 6, "冲锋");
                     s[1].narration[2] = 'd';
                 }},
        SetsCase{"shortened and lengthened",
                 kNames,
                 {"寒冰锁链打中了我，后面我们慢慢打回来。", "ok"},
                 [](std::vector<DirSeg>& s) {
                     s[0].narration = "锁链。";
                     s[1].narration = "a long narration that holds fade at last, far longer than the first";
                 }},
        // each narration now lies where the other was read
        SetsCase{"swapped between segments",
                 kNames,
                 {"对面开了冲锋，我被寒冰锁链定住了很久很久。", "没有什么可以说的，队友们都在后面跟着。"},
                 [](std::vector<DirSeg>& s) { std::swap(s[0].narration, s[1].narration); }},
        SetsCase{"cleared", kNames, {"冲锋", "fade"}, [](std::vector<DirSeg>& s) { s[0].narration.clear(); }},
        // a set with the empty word holds every text, the empty one too
        SetsCase{"the empty word", {{"", "冲锋"}, {"锁链"}}, {"对面开了冲锋。", "", "fade"}, {}}));

TEST(RunWordSets, ASegmentOutsideTheListOrBeforeTheReadingIsScanned) {
    std::vector<DirSeg> segs{new_dir_seg(0, 1, "对面开了冲锋。")};
    RunWordSets sets;
    const auto k = sets.add({"冲锋"});
    EXPECT_TRUE(sets.in_narration(k, segs, segs[0]));  // not read yet
    sets.read(segs);
    const DirSeg other = new_dir_seg(0, 1, "我开了闪现。");
    EXPECT_FALSE(sets.in_narration(k, segs, other));
    EXPECT_FALSE(sets.in_span(k, segs, other, other.narration));
    // the list grew since it was read: its segments are scanned
    segs.push_back(new_dir_seg(1, 2, "没有。"));
    EXPECT_TRUE(sets.in_narration(k, segs, segs[0]));
    EXPECT_FALSE(sets.in_narration(k, segs, segs[1]));
}

// A clause the cast rules judge, said with a neutral sentence after it.
struct JudgedClause {
    const char* clause;
    bool change_first;  // an earlier rule of the group cut a sentence of the narration
    bool cut;
};

constexpr const char* kTail = "队友们都在后面跟着。";

// The narration after the flag and cast rules ran over one segment [t_start, t_end] saying
// the clause, with the given own casts; with change_first, an enemy spell named long before
// its cast leads the narration, and the enemy-cast rule cuts that sentence first. A callback
// line is passed over by the rule for own spells named without a cast.
std::string judged(const JudgedClause& c, double t_start, double t_end, std::vector<TimedText> own, bool callback) {
    test::TextRulesGroup g;
    const std::string lead = c.change_first ? "一二三四五六七八九十寒冰锁链打中了我。" : "";
    g.segs = {new_dir_seg(t_start, t_end, lead + c.clause + kTail)};
    if (callback) g.segs[0].set_extra("callback", Json(true));
    g.ev.own_casts = std::move(own);
    if (c.change_first) g.ev.foe_casts = std::vector<TimedText>{{t_start + 200, "对手 [某人] 施放: 寒冰锁链"}};
    auto run = g.run_record();
    run_flag_and_cast_rules(run);
    return g.segs[0].narration;
}

// The opening-cast rule passes over narrations naming none of the kept casts, as a name or
// as the last two characters of a four-character one; a narration naming one only so is
// still judged, and one that changed since the names were read is judged as it stands.
TEST(OpeningCastsRead, ANameByItsLastTwoCharactersOrInAChangedNarrationIsStillJudged) {
    const JudgedClause cases[] = {{"起手先屏障。", false, true},
                                  {"起手先寒冰屏障。", false, true},
                                  {"起手先冰霜新星。", false, false},
                                  {"起手先屏障。", true, true},
                                  {"起手先吃了个面包。", false, false}};
    // A 0 s, B 3 s, C 8 s: the openers are A and B
    const std::vector<TimedText> own{{0, "施放: 火球术"}, {3, "施放: 冰霜新星"}, {8, "施放: 寒冰屏障"}};
    for (const auto& c : cases)
        EXPECT_EQ(judged(c, 5, 6, own, true), c.cut ? kTail : std::string(c.clause) + kTail)
            << c.clause << (c.change_first ? " after a cut" : "");
}

// The rule for own spells named without a cast judges a narration naming one spell by that
// spell alone: the spell it names as it stands, after an earlier rule of the group cut a
// sentence of it, and every spell it names when it names more than one.
TEST(OwnCastsNamedRead, ANarrationIsJudgedByTheSpellsItNamesNow) {
    const JudgedClause cases[] = {{"我开了火球术。", false, true},
                                  {"我开了冰霜新星。", false, false},
                                  {"我开了冰霜新星又开了火球术。", false, true},
                                  {"我开了火球术又开了冰霜新星。", false, true},
                                  {"我开了火球术。", true, true},
                                  {"我开了冰霜新星。", true, false}};
    // the fireball was cast long before the line, the frost nova just before it
    const std::vector<TimedText> own{{0, "施放: 火球术"}, {298, "施放: 冰霜新星"}};
    for (const auto& c : cases)
        EXPECT_EQ(judged(c, 300, 304, own, false), c.cut ? kTail : std::string(c.clause) + kTail)
            << c.clause << (c.change_first ? " after a cut" : "");
}

// Equal texts share a number, given in order of first appearance, and texts the hash
// windows cannot tell apart (the same length, first, middle and last eight bytes) are
// still told apart by their bytes.
TEST(CastTextNumbers, NumbersAsAMapOfTheTextsInOrderOfFirstAppearance) {
    const std::string a(40, 'a');
    std::string b = a, c = a;
    b[10] = 'b';
    c[30] = 'c';
    std::vector<std::vector<std::string>> logs = {
        {},
        {"", "", "x", ""},
        {a, b, c, a, c, b, b},
        {"施放: 冲锋", "对手 [某人] 施放: 寒冰锁链", "施放: 冲锋", "施放: 冲"},
    };
    std::vector<std::string> many;  // more texts than the first table holds
    for (int k = 0; k < 300; ++k) many.push_back("施放: 法术" + std::to_string(k % 150));
    logs.push_back(many);
    for (const auto& texts : logs) {
        std::vector<TimedText> casts;
        for (std::size_t i = 0; i < texts.size(); ++i) casts.emplace_back(static_cast<double>(i), texts[i]);
        std::map<std::string, std::uint32_t> seen;
        std::vector<std::uint32_t> expected;
        for (const auto& t : texts) expected.push_back(seen.try_emplace(t, static_cast<std::uint32_t>(seen.size())).first->second);
        const auto ids = number_cast_texts(casts);
        EXPECT_EQ(ids.of_cast, expected) << texts.size();
        EXPECT_EQ(ids.distinct, seen.size());
    }
}

// A sighting text met again later is a sighting at each of its times: the one near the line
// counts though the same text was first read far from it.
TEST(SightingsRead, EveryCastOfARepeatedTextIsASightingAtItsOwnTime) {
    struct Case {
        std::vector<TimedText> casts;
        bool dropped;
    };
    const Case cases[] = {{{{10, "目标:霍格【首领】"}, {95, "目标:霍格【首领】"}}, true},
                          {{{95, "目标:霍格【首领】"}, {10, "目标:霍格【首领】"}}, true},
                          {{{10, "目标:霍格【首领】"}, {95, "施放: 冲锋"}, {300, "目标:霍格【首领】"}}, false}};
    for (const auto& c : cases) {
        test::TextRulesGroup g;
        const std::string text = "我们在这里埋伏一下。队友们都在后面跟着。";
        g.segs = {new_dir_seg(100, 104, text)};
        g.ev.foe_casts = c.casts;
        auto run = g.run_record();
        run_flag_and_cast_rules(run);
        EXPECT_EQ(g.segs[0].narration, c.dropped ? "队友们都在后面跟着。" : text) << c.casts.size();
    }
}

}  // namespace
}  // namespace velkaro::director
