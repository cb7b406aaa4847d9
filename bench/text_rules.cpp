// The director's text-rules pass over four hours of narration (3,200 segments, mostly
// Chinese with some English, written with the claims, counts, repeats and echoes the rules
// look for), style "game_musing", with the evidence of the longest real WoW log of the test
// data (beta.txt, parsed by the WoW parser, played back to back over the four hours). The
// evidence is built outside the timing. Against it, a plain scan of the same texts: decode
// the UTF-8, split at the clause marks, count letters and digits, with the character classes
// looked up in a table made before the clock starts (the floor reads at memory-scan speed).
// Best of five, each run on a fresh copy of the plan. Prints:
//   segments          plan size
//   text_kb           narration bytes / 1024
//   scan_mb_s         plain scan speed
//   scan_ms           plain scan time
//   pass_ms           run_text_rules over the whole plan
//   log_lines         change-log lines of one pass (one per rule that changed something)
//   changed_segments  segments whose narration, keep or `at` the pass changed
//   result_digest     FNV-1a of the pass's segments and change log (equal before and after a speed-up)
//   growth_4x         pass over the whole plan / pass over its first quarter
//   text_rules_ratio  pass_ms / scan_ms (headline)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "director/rules/text_rules.h"
#include "director/rules/utf8_step.h"
#include "game_parsers/wow/line_reader.h"
#include "game_parsers/wow_combat_log.h"
#include "util/text.h"
#include "wow_log_source.h"

namespace fs = std::filesystem;
using namespace velkaro;
using namespace velkaro::director;

namespace {

constexpr std::size_t kSegments = 3200;
constexpr double kSlot = 4.5;  // 3,200 × 4.5 s = four hours

// Neutral sentences that carry the claims to their length.
const char* kFill[] = {"我们继续往前走吧。", "队友们都在后面跟着。", "先看看四周的风景吧。", "今天的海面很平静。",
                       "我们换了一条更远的路线继续走。", "后面我们慢慢打回来。", "天色暗下来了。",
                       "大家再坚持一下，马上就到了。", "这一段路其实挺长的，慢慢走。", "我们先稳住阵型。"};

// Sentences the rules look at: claims, counts, sayings, posture, preaching, repeats.
const char* kClaims[] = {"你好!全服第一。", "今天打得很顺利。总而言之，我们赢了，对吧。", "我们已经拿到了4个，继续加油吧。",
                         "已经看到三只了。", "这已经是我第3次阵亡了。", "他被带走了。", "刚才冲得太猛，结果我挂了。",
                         "对面只剩一丝血，他被带走了。", "我开始读条。站好位置吧。", "我们坐下歇口气，坐一会儿再走。",
                         "上马，准备出发。", "我又站起身，看看四周。", "鱼很多，人生就像钓鱼。", "好。120秒，继续往前推进。",
                         "我刚剥了皮。收获不错呢。", "刷了三个钟头的本。", "我们玩了这好几个钟头了。",
                         "冲进去又被击杀了。", "好好刷本吧。深夜了。", "如果你提前交，冷却时间是30秒。",
                         "寒冰屏障赶紧开，对面要爆发了。", "我全程都在输出。", "回头看，我们在这里甩竿。",
                         "已经试了十次了。", "总共第3个了，继续找下一个吧。"};

const char* kEnglish[] = {"I cast {own} and he went down, then we regroup at the pillar and wait for the next pull.",
                          "We push into the arena again, the healer runs behind the pillar, and I keep casting {own}.",
                          "They used {foe} on me early, so I trinket out and we reset the fight at the middle."};

const char* kPersona = "一个喜欢钓鱼的老渔夫，也爱在竞技场里打架";

std::string replace_all(std::string s, std::string_view key, std::string_view by) {
    for (std::size_t p = s.find(key); p != std::string::npos; p = s.find(key, p + by.size())) s.replace(p, key.size(), by);
    return s;
}

struct LogEvidence {
    TextRulesEvidence ev;
    std::vector<std::string> own_spells, foe_spells;
};

// The spell a cast text names after its ": ", without what follows the name.
std::optional<std::string> plain_spell(std::string_view desc) {
    const auto colon = desc.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = desc.substr(colon + 2, desc.find("(", colon) - colon - 2);
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

std::optional<LogEvidence> read_evidence(const fs::path& log) {
    const std::string text = bench::read_all(log);
    LogEvidence out;
    std::uint64_t first = 0, last = 0;
    {
        namespace wow = velkaro::game_parsers::wow;
        wow::LineCutter cut(text);
        wow::StampReader stamps(0, 1720000000000);
        for (std::string_view line; cut.next(line);) {
            wow::StampedLine s;
            if (!wow::read_stamped_line(line, stamps, s)) continue;
            if (first == 0) first = s.abs_ms;
            last = std::max(last, s.abs_ms);
        }
    }
    if (first == 0 || last <= first) return std::nullopt;
    const auto events = velkaro::game_parsers::parse_wow_combat_log(text, first, last - first, "Lavablurst-TheseGoToEleven-TR", 0, 1);
    const double span = (last - first) / 1000.0;
    TextRulesEvidence& ev = out.ev;
    ev.own_casts.emplace();
    ev.foe_casts.emplace();
    ev.kill_times.emplace();
    ev.death_times.emplace();
    ev.heal_times.emplace();
    std::map<std::string, int> own_seen, foe_seen;
    const int rounds = static_cast<int>(kSegments * kSlot / span) + 1;
    for (int round = 0; round < rounds; ++round) {  // the log played back to back over the plan
        for (const auto& e : events) {
            const double t = e.t_ms / 1000.0 + round * span;
            const std::string& d = e.description;
            if (e.event_type == "kill") ev.kill_times->push_back(t);
            else if (e.event_type == "death") ev.death_times->push_back(t);
            else if (e.event_type == "heal") ev.heal_times->push_back(t);
            else if (e.event_type == "spell_cast" && (d.starts_with("施放: ") || d.starts_with("开启大招: "))) {
                ev.own_casts->emplace_back(t, d);
                if (auto s = plain_spell(d); s && round == 0 && own_seen[*s]++ == 0) out.own_spells.push_back(*s);
            } else if (e.event_type == "spell_cast" && d.starts_with("对手 [")) {
                ev.foe_casts->emplace_back(t, d);
                if (auto s = plain_spell(d); s && round == 0 && foe_seen[*s]++ == 0) out.foe_spells.push_back(*s);
            }
        }
    }
    ev.out_dur = kSegments * kSlot;
    ev.theme_text = std::string("钓鱼和竞技场");
    ev.daypart = std::string("深夜");
    ev.brief = "竞技场单人混战，四个小时";
    if (out.own_spells.empty() || out.foe_spells.empty()) {
        std::fprintf(stderr, "%zu events, %zu own and %zu enemy casts\n", events.size(), ev.own_casts->size(),
                     ev.foe_casts->size());
        return std::nullopt;
    }
    return out;
}

std::vector<DirSeg> build_plan(const LogEvidence& le) {
    std::vector<DirSeg> segs;
    segs.reserve(kSegments);
    for (std::size_t i = 0; i < kSegments; ++i) {
        const double s = i * kSlot;
        const std::string& own = le.own_spells[i % le.own_spells.size()];
        const std::string& foe = le.foe_spells[(i * 7) % le.foe_spells.size()];
        std::string text;
        if (i % 9 == 4) {
            text = replace_all(replace_all(kEnglish[i % 3], "{own}", own), "{foe}", foe);
        } else if (i % 10 == 7 && i >= 7) {
            text = segs[i - 6].narration;  // said again a little later
        } else {
            text = kFill[i % 10];
            switch (i % 6) {
                case 0: text += "对面放了" + foe + "。"; break;
                case 1: text += "我一发" + own + "控住了他。"; break;
                case 2: text += "作为喜欢钓鱼的老渔夫，我很开心。"; break;
                default: text += kClaims[(i * 3) % std::size(kClaims)];
            }
            text += kFill[(i * 7 + 3) % 10];
            if (text.size() < 100) text += kFill[(i + 5) % 10];
        }
        DirSeg seg = new_dir_seg(s, s + kSlot - 0.3, text);
        if (i == 0) seg.set_extra("opener", Json(true));
        if (i % 25 == 11) seg.set_extra("keyWord", Json("不在这里"));
        segs.push_back(std::move(seg));
    }
    return segs;
}

template <class F>
double best_of_five(F&& f) {
    double best = 1e300;
    for (int k = 0; k < 5; ++k) best = std::min(best, f());
    return best;
}

double since_ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// One pass over a fresh copy of `plan`, timed; the copy is made before the clock starts.
double pass_ms(const std::vector<DirSeg>& plan, const TextRulesEvidence& ev, std::vector<DirSeg>* out,
               std::vector<std::string>* log_out) {
    std::vector<DirSeg> segs = plan;
    std::vector<std::string> log;
    const auto t0 = std::chrono::steady_clock::now();
    run_text_rules(segs, "game_musing", "zh", kPersona, "mage", "正式服", ev, log);
    const double ms = since_ms(t0);
    if (out) *out = std::move(segs);
    if (log_out) *log_out = std::move(log);
    return ms;
}

// Character classes of the plain scan: 1 a clause mark, 2 a letter or digit, 0 else; one
// byte for every scalar of the Basic Multilingual Plane, others asked of the library.
enum : unsigned char { kOther = 0, kMark = 1, kAlnum = 2 };

bool is_clause_mark(char32_t c);

unsigned char bmp_class_of(char32_t c) {
    return is_clause_mark(c) ? kMark : is_unicode_alnum(c) ? kAlnum : kOther;
}

std::vector<unsigned char> bmp_classes() {
    std::vector<unsigned char> t(0x10000);
    for (char32_t c = 0; c < 0x10000; ++c) t[c] = bmp_class_of(c);
    return t;
}

bool is_clause_mark(char32_t c) {
    switch (c) {
        case U'，': case U',': case U'。': case U'.': case U'；': case U';': case U'！': case U'!': case U'？': case U'?':
            return true;
        default: return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path log = argc > 1 ? argv[1] : "/work/shared/testdata/wow-combat-log/beta.txt";
    const auto le = read_evidence(log);
    if (!le) {
        std::fprintf(stderr, "no casts in %s\n", log.c_str());
        return 1;
    }
    const std::vector<DirSeg> plan = build_plan(*le);
    const std::vector<DirSeg> quarter(plan.begin(), plan.begin() + plan.size() / 4);
    std::size_t bytes = 0;
    for (const auto& s : plan) bytes += s.narration.size();

    std::size_t sink = 0;
    const std::vector<unsigned char> classes = bmp_classes();
    const double scan_ms = best_of_five([&] {
        const auto t0 = std::chrono::steady_clock::now();
        std::size_t clauses = 0, alnum = 0;
        for (const auto& s : plan) {
            const std::string_view t = s.narration;
            for (std::size_t i = 0; i < t.size();) {
                char32_t c;
                i += utf8_step(t, i, c);
                const unsigned char k = c < 0x10000 ? classes[c] : bmp_class_of(c);
                clauses += k == kMark;
                alnum += k == kAlnum;
            }
            ++clauses;
        }
        sink += clauses + alnum;
        return since_ms(t0);
    });

    std::vector<DirSeg> result;
    std::vector<std::string> rule_log;
    const double whole_ms = best_of_five([&] { return pass_ms(plan, le->ev, &result, &rule_log); });
    const double quarter_ms = best_of_five([&] { return pass_ms(quarter, le->ev, nullptr, nullptr); });

    std::size_t changed = 0;
    for (std::size_t i = 0, j = 0; i < plan.size() && j < result.size(); ++j) {
        if (result[j].t_start != plan[i].t_start) continue;  // a segment the pass inserted
        changed += result[j].narration != plan[i].narration || result[j].keep != plan[i].keep || result[j].at != plan[i].at;
        ++i;
    }

    std::printf("segments: %zu\n", plan.size());
    std::printf("text_kb: %.1f\n", bytes / 1024.0);
    std::printf("scan_mb_s: %.1f\n", bytes / 1e6 / (scan_ms / 1000.0));
    std::printf("scan_ms: %.3f\n", scan_ms);
    std::printf("pass_ms: %.1f\n", whole_ms);
    std::printf("log_lines: %zu\n", rule_log.size());
    std::printf("changed_segments: %zu\n", changed);
    std::uint64_t digest = 14695981039346656037ULL;
    const auto mix = [&](std::string_view bytes) {
        for (const unsigned char b : bytes) digest = (digest ^ b) * 1099511628211ULL;
        digest = (digest ^ 0xFF) * 1099511628211ULL;
    };
    if (const auto dumped = dump_json(write_dir_segs(result))) mix(*dumped);
    for (const auto& l : rule_log) mix(l);
    std::printf("result_digest: %016llx\n", static_cast<unsigned long long>(digest));
    std::printf("growth_4x: %.2f\n", whole_ms / quarter_ms);
    std::printf("text_rules_ratio: %.1f\n", whole_ms / scan_ms);
    return sink == 0;
}
