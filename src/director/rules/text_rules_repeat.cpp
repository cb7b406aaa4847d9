// The repeat rules of the text-rules pass, coarsest first: whole narrations said again,
// near duplicates of an earlier narration, neighbours of which one holds the other, and
// sentences repeated from the segment just before.
#include "director/rules/utf8_step.h"
#include "director/rules/text_rules_repeat.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "director/rules/clauses.h"
#include "director/rules/compare_forms.h"
#include "director/rules/text_forms.h"
#include "director/rules/text_rules_pass.h"
#include "director/rules/word_utils.h"
#include "director/rules/wording.h"
#include "util/protected.h"
#include "util/regex.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

VK_PROTECTED_PATTERN(kTally, R"((?:第|击杀|杀了|拿下|打了|还剩)\s*([0-9]+|[零一二两三四五六七八九十百]+)\s*(?:个|次|名|人|波|只|杀|层))");

VK_PROTECTED_TEXT(kSameLeadIn, "重复旁白 (");
VK_PROTECTED_TEXT(kSameLabelMusing, "闲聊的风格");
VK_PROTECTED_TEXT(kSameLabelOther, "其他风格");
VK_PROTECTED_TEXT(kSameMiddle, ") 同前文已删去，共");
VK_PROTECTED_TEXT(kFive, "段: ");
VK_PROTECTED_TEXT(kNearLeadIn, "删去和前文几乎一样的段，共 ");
VK_PROTECTED_TEXT(kNearMiddle, "段(编号「摘录」≈先说编号): ");
VK_PROTECTED_TEXT(kOverlapLeadIn, "相邻两段说同一件事，删较短的，共 ");
VK_PROTECTED_TEXT(kOverlapMiddle, "段(被包含者⊂保留): ");
VK_PROTECTED_TEXT(kSentenceChanged, "「");
VK_PROTECTED_TEXT(kSentenceDropped, "『");
VK_PROTECTED_TEXT(kSentenceChangedTail, "」删去重复句");
VK_PROTECTED_TEXT(kSentenceDroppedTail, "』全重复");
VK_PROTECTED_TEXT(kSentenceLeadIn, "删去紧接上一段又说一遍的句子，共");
VK_PROTECTED_WORDS(kSentenceExempt, "再来一次", "又来了", "还是那句话", "重要的事情说三遍", "once again",
                   "here we go again", "same as before");

bool has_extra(const DirSeg& seg, std::string_view key) { return seg.extra_value(key) != nullptr; }

// The first capture group of each tally in the text, in order.
std::vector<std::string_view> tally_captures(std::string_view text) {
    std::vector<std::string_view> out;
    for (const RegexMatch& m : kTally.get().find_all(text)) out.push_back(m.group(1).value_or(std::string_view()));
    return out;
}

bool tally_lists_differ(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    return !a.empty() && !b.empty() && a != b;
}

// Appends "「" + first_chars(text, n) + "」".
void append_quoted_opening(std::string& out, std::string_view text, std::size_t n) {
    constexpr std::string_view kOpen = "「", kClose = "」";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t end = 0;
    for (std::size_t k = 0; k < n && end < text.size(); ++k) {
        // an ASCII character, or an ideograph or mark of three bytes (lead E1-EC or EE-EF,
        // every such sequence valid), told without decoding it
        const unsigned char b = p[end];
        if (b < 0x80) {
            ++end;
        } else if (b >= 0xE1 && b <= 0xEF && b != 0xED && end + 2 < text.size() && (p[end + 1] & 0xC0) == 0x80 &&
                   (p[end + 2] & 0xC0) == 0x80) {
            end += 3;
        } else {
            char32_t c;
            end += utf8_step(text, end, c);
        }
    }
    out.append(kOpen).append(text.substr(0, end)).append(kClose);
}

// The letters and digits of a narration not counted by the repeated-narration rule.
constexpr std::size_t kUncounted = static_cast<std::size_t>(-1);

// 66. Narrations whose letters and digits repeat the previous recorded one (or, musing, any
// recent or often-said one).
void drop_repeated_narrations(TextRulesRun& run, bool musing, std::vector<std::size_t>& letters) {
    // One entry per distinct key; `count` is 0 until a segment with the key is recorded.
    struct Seen {
        std::uint64_t count = 0;
        double last = 0;
        std::size_t chars = 0;  // the key's characters
    };
    std::vector<Seen> keys;
    std::unordered_map<std::string, std::uint32_t> by_key;
    // The key of each narration text met, so a narration said word for word again is not
    // read for its letters again (no narration changes here, so the views hold).
    std::unordered_map<std::string_view, std::uint32_t> by_text;
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    std::uint32_t previous = kNone;  // the key last recorded
    std::string key;                 // one buffer for every narration's key
    std::string notes;               // the notes, joined by " | "
    std::size_t noted = 0;
    letters.assign(run.segs.size(), kUncounted);
    for (std::size_t at = 0; at < run.segs.size(); ++at) {
        DirSeg& seg = run.segs[at];
        if (!seg.keep || is_unicode_blank(seg.narration)) continue;
        const std::string_view text = seg.narration;
        auto known = by_text.find(text);
        if (known == by_text.end()) {
            key.clear();
            const std::size_t chars = append_letters_and_digits(text, key);
            std::uint32_t k = kNone;
            if (!key.empty()) {
                const auto [entry, added] = by_key.try_emplace(key, static_cast<std::uint32_t>(keys.size()));
                if (added) keys.push_back(Seen{0, 0, chars});
                k = entry->second;
            }
            known = by_text.emplace(text, k).first;
        }
        const std::uint32_t k = known->second;
        letters[at] = k == kNone ? 0 : keys[k].chars;
        if (k == kNone) continue;  // no letters or digits
        Seen& it = keys[k];
        bool repeated = false;
        if (it.count > 0) {
            const double gap = seg.t_start - it.last;
            repeated = it.count >= 2 || it.chars >= 5 || std::isnan(gap) || gap < 120;
        }
        const bool again = previous == k || (musing && repeated && !has_extra(seg, "keyWord"));
        if (again && !has_extra(seg, "opener")) {
            seg.keep = false;
            if (noted++ > 0) notes.append(" | ");
            append_quoted_opening(notes, seg.narration, 12);
            continue;
        }
        ++it.count;
        it.last = seg.t_start;
        previous = k;
    }
    if (noted == 0) return;
    run.log.push_back(fmt::format("{}{}{}{}{}{}", kSameLeadIn.get(),
                                  musing ? kSameLabelMusing.get() : kSameLabelOther.get(), kSameMiddle.get(), noted,
                                  kFive.get(), notes));
}

// A narration's unit pairs and count of letters and digits, made once for the near-duplicate
// and overlap rules (neither changes a narration).
struct PairRecord {
    bool made = false;
    std::vector<std::uint64_t> pairs;  // sorted, each once
    std::size_t alnum_count = 0;
};

// 67. Near duplicates of an earlier narration within the style's look-back. Earlier
// segments sharing a unit pair are found through an index of the pairs, so a long plan
// with an unbounded look-back costs the pairs it shares, not a comparison of every pair of
// segments; a segment sharing any pair also walks a bitmap of the earlier segments in its
// look-back, one word per 64 of them. Only segments still kept enter the index (a dropped
// one is never a candidate), and only those kept when the rule starts are read.
void drop_near_duplicates(TextRulesRun& run, double window, const std::vector<std::size_t>& letters,
                          std::vector<PairRecord>& rec) {
    auto& segs = run.segs;
    using Record = PairRecord;
    rec.assign(segs.size(), {});
    // the counts of letters and digits the repeated-narration rule made (no narration changed since)
    for (std::size_t i = 0; i < segs.size(); ++i)
        if (segs[i].keep)
            rec[i] = {true, bigram_keys_of(segs[i].narration),
                      i < letters.size() && letters[i] != kUncounted ? letters[i] : count_alphanumeric(segs[i].narration)};
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> postings;
    std::vector<std::uint32_t> shared(segs.size(), 0);
    std::vector<std::uint32_t> touched;
    std::vector<std::uint64_t> met((segs.size() + 63) / 64, 0);  // the bits of the segments in `touched`
    // each narration's tallies, read when first compared (no narration changes here)
    std::vector<std::optional<std::vector<std::string_view>>> tallies(segs.size());
    const auto tallies_of = [&](std::size_t k) -> const std::vector<std::string_view>& {
        if (!tallies[k]) tallies[k] = tally_captures(segs[k].narration);
        return *tallies[k];
    };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const Record& ri = rec[i];
        if (segs[i].keep && ri.alnum_count >= 6 && !has_extra(segs[i], "keyWord")) {
            // the look-back ends at the first earlier segment beyond the window
            std::size_t floor = 0;
            if (std::isfinite(window)) {
                for (std::size_t j = i; j-- > 0;) {
                    if (segs[i].t_start - segs[j].t_start > window) {
                        floor = j + 1;
                        break;
                    }
                }
            }
            touched.clear();
            for (const auto p : ri.pairs) {
                const auto it = postings.find(p);
                if (it == postings.end()) continue;
                for (std::uint32_t j : it->second) {
                    if (shared[j]++ == 0) {
                        touched.push_back(j);
                        met[j / 64] |= std::uint64_t{1} << (j % 64);
                    }
                }
            }
            // nearest first: the segments met, read off their bits from the highest down (a
            // segment sharing no pair has neither overlap nor containment: never a candidate)
            bool dropped = false;
            for (std::size_t w = touched.empty() ? 0 : i / 64 + 1; w-- > floor / 64 && !dropped;) {
                for (std::uint64_t bits = met[w]; bits != 0 && !dropped;) {
                    const int top = 63 - std::countl_zero(bits);
                    bits &= ~(std::uint64_t{1} << top);
                    const auto j = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(top));
                    if (j < floor) break;
                    const Record& rj = rec[j];
                    const double common = shared[j];
                    const bool both = !ri.pairs.empty() && !rj.pairs.empty();
                    const double jaccard =
                        both ? common / (static_cast<double>(ri.pairs.size() + rj.pairs.size()) - common) : 0.0;
                    bool candidate = both && jaccard >= 0.6;
                    if (!candidate) {
                        const Record& smaller = ri.alnum_count < rj.alnum_count ? ri : rj;
                        candidate = smaller.alnum_count >= 10 && !smaller.pairs.empty() &&
                                    common / static_cast<double>(smaller.pairs.size()) >= 0.75;
                    }
                    if (!candidate) continue;
                    const bool strong = both && jaccard >= 0.9;
                    const bool far_apart = segs[j].at && segs[i].at && std::abs(*segs[j].at - *segs[i].at) > 3;
                    const bool drop = (far_apart ? strong : true) && !tally_lists_differ(tallies_of(j), tallies_of(i));
                    if (drop) {
                        segs[i].keep = false;
                        pairs.emplace_back(j, i);
                        dropped = true;
                    }
                }
            }
            for (std::uint32_t j : touched) met[j / 64] = 0;
            for (std::uint32_t j : touched) shared[j] = 0;
        }
        if (segs[i].keep && ri.alnum_count >= 6) {
            for (const auto p : ri.pairs) postings[p].push_back(static_cast<std::uint32_t>(i));
        }
    }
    if (pairs.empty()) return;
    run.log.push_back(fmt::format("{}{}{}{}", kNearLeadIn.get(), pairs.size(), kNearMiddle.get(),
                                  fmt::join(format_collapsed_narrations(pairs, segs, 6), " | ")));
}

// The line kept of a pair takes the seconds of the one dropped beside it when no pause lay
// between them: a draft that tiles the film is not left silent where the dropped line was
// (the kept one says what it said, and more).
void take_slot_of(DirSeg& kept, const DirSeg& dropped) {
    constexpr double kTouch = 0.5;
    const bool finite = std::isfinite(kept.t_start) && std::isfinite(kept.t_end) && std::isfinite(dropped.t_start) &&
                        std::isfinite(dropped.t_end);
    if (!finite || dropped.t_end + kTouch < kept.t_start || kept.t_end + kTouch < dropped.t_start) return;
    kept.t_start = std::min(kept.t_start, dropped.t_start);
    kept.t_end = std::max(kept.t_end, dropped.t_end);
}

// 68. Adjacent kept narrations (20 s apart at most) that open alike or of which one holds the other.
void drop_overlapping_neighbours(TextRulesRun& run, const std::vector<PairRecord>& known) {
    auto& segs = run.segs;
    const std::vector<std::size_t> idx = kept_segment_indices(segs, 0, segs.size());
    // Each kept narration's forms, made when first needed (or taken from the near-duplicate
    // rule's records): one is read as the second of a pair and then as the first of the
    // next, and no narration changes here.
    struct Forms {
        bool made = false, pairs_made = false;
        std::optional<std::string> opening;
        std::size_t alnum = 0;
        std::vector<std::uint64_t> pairs;  // the unit pairs, sorted, each once
    };
    std::vector<Forms> forms(idx.size());
    const auto forms_of = [&](std::size_t k) -> const Forms& {
        Forms& f = forms[k];
        if (!f.made) {
            f.made = true;
            f.opening = opening_key(segs[idx[k]].narration);
            const bool recorded = idx[k] < known.size() && known[idx[k]].made;
            f.alnum = recorded ? known[idx[k]].alnum_count : count_alphanumeric(segs[idx[k]].narration);
        }
        return f;
    };
    const auto pairs_of = [&](std::size_t k) -> const std::vector<std::uint64_t>& {
        if (idx[k] < known.size() && known[idx[k]].made) return known[idx[k]].pairs;
        Forms& f = forms[k];
        if (!f.pairs_made) {
            f.pairs_made = true;
            f.pairs = bigram_keys_of(segs[idx[k]].narration);
        }
        return f.pairs;
    };
    const auto shared_pairs = [](const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
        std::size_t n = 0;
        for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
            if (a[i] < b[j]) ++i;
            else if (b[j] < a[i]) ++j;
            else ++n, ++i, ++j;
        }
        return n;
    };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
    std::size_t k = 0;
    while (k + 1 < idx.size()) {
        DirSeg& a = segs[idx[k]];
        DirSeg& b = segs[idx[k + 1]];
        if (!a.keep || b.t_start - a.t_start > 20) {
            ++k;
            continue;
        }
        const Forms& fa = forms_of(k);
        const Forms& fb = forms_of(k + 1);
        const std::size_t na = fa.alnum;
        const std::size_t nb = fb.alnum;
        if (fa.opening && fb.opening && *fa.opening == *fb.opening) {
            const bool drop_a = na <= nb;
            (drop_a ? a : b).keep = false;
            take_slot_of(drop_a ? b : a, drop_a ? a : b);
            pairs.emplace_back(drop_a ? idx[k + 1] : idx[k], drop_a ? idx[k] : idx[k + 1]);
            k += 2;
            continue;
        }
        const auto& sa = pairs_of(k);
        const auto& sb = pairs_of(k + 1);
        const bool a_smaller = sa.size() <= sb.size();
        const auto& small = a_smaller ? sa : sb;
        const auto& other = a_smaller ? sb : sa;
        const std::size_t small_count = a_smaller ? na : nb;
        if (!sa.empty() && !sb.empty() && small_count >= 6 &&
            static_cast<double>(shared_pairs(small, other)) / static_cast<double>(small.size()) >= 0.7) {
            (a_smaller ? a : b).keep = false;
            take_slot_of(a_smaller ? b : a, a_smaller ? a : b);
            pairs.emplace_back(a_smaller ? idx[k + 1] : idx[k], a_smaller ? idx[k] : idx[k + 1]);
            k += 2;
            continue;
        }
        ++k;
    }
    if (pairs.empty()) return;
    run.log.push_back(fmt::format("{}{}{}{}", kOverlapLeadIn.get(), pairs.size(), kOverlapMiddle.get(),
                                  fmt::join(format_collapsed_narrations_b(pairs, segs, 6), " | ")));
}

bool sentence_is_exempt(const DirSeg& seg, const std::vector<std::string_view>& clauses, std::size_t first,
                        std::size_t last) {
    const auto key = key_word_of(seg);
    const auto exempt = kSentenceExempt.get();
    for (std::size_t c = first; c < last; ++c) {
        if (key && clauses[c].find(*key) != std::string_view::npos) return true;
        for (std::string_view w : exempt)
            if (!w.empty() && clauses[c].find(w) != std::string_view::npos) return true;
    }
    return false;
}

// 69. Sentences of five units or more that the previous kept segment (20 s at most before) said.
void drop_sentences_said_just_before(TextRulesRun& run) {
    // The previous kept segment and its comparable form, made when a segment close enough
    // after it asks (no segment but the one being read changes, so its narration stays).
    struct Previous {
        const DirSeg* seg = nullptr;
        std::optional<std::string> form;
    };
    std::optional<Previous> previous;
    const auto previous_form = [&previous]() -> const std::string& {
        if (!previous->form) previous->form = tokenize_mixed_script(previous->seg->narration).text;
        return *previous->form;
    };
    std::vector<std::string> notes;
    for (DirSeg& seg : run.segs) {
        if (!seg.keep || is_unicode_blank(seg.narration)) continue;
        const double gap = previous ? seg.t_start - previous->seg->t_start : std::numeric_limits<double>::quiet_NaN();
        if (previous && gap <= 20) {
            const auto& clauses = run.clauses_of(seg);
            std::vector<bool> flags(clauses.size(), false);
            bool any = false;
            std::size_t first = 0;
            for (std::size_t c = 0; c < clauses.size(); ++c) {
                const bool last_clause = c + 1 == clauses.size();
                if (!closes_sentence(clauses[c]) && !last_clause) continue;
                if (!sentence_is_exempt(seg, clauses, first, c + 1)) {
                    // the sentence's clauses lie side by side in the narration
                    const std::string_view joined(clauses[first].data(),
                                                  static_cast<std::size_t>(clauses[c].data() + clauses[c].size() -
                                                                           clauses[first].data()));
                    const ComparableForm f = tokenize_mixed_script(joined);
                    if (f.units >= 5 && previous_form().find(f.text) != std::string::npos) {
                        for (std::size_t k = first; k <= c; ++k) flags[k] = true;
                        any = true;
                    }
                }
                first = c + 1;
            }
            if (any) {
                std::string text = rejoin_clauses(drop_flagged_clauses(clauses, flags));
                const std::string old16 = first_chars(seg.narration, 16);
                if (rewrite_or_drop(seg, std::move(text)))
                    notes.push_back(fmt::format("{}{}{}", kSentenceChanged.get(), old16, kSentenceChangedTail.get()));
                else
                    notes.push_back(fmt::format("{}{}{}", kSentenceDropped.get(), old16, kSentenceDroppedTail.get()));
            }
        }
        if (seg.keep) previous = Previous{&seg, std::nullopt};
    }
    append_rule_summary(run.log, kSentenceLeadIn.get(), notes, kFive.get(), 6);
}

}  // namespace

bool capture_lists_differ(const DirSeg& a, const DirSeg& b) {
    return tally_lists_differ(tally_captures(a.narration), tally_captures(b.narration));
}

void run_repeat_rules(TextRulesRun& run) {
    const bool musing = run.style == "game_musing";
    const bool unbounded = run.style == "game" || run.style == "game_fun" || musing;
    std::vector<std::size_t> letters;  // each narration's letters and digits, as the first rule counted them
    drop_repeated_narrations(run, musing, letters);
    std::vector<PairRecord> pairs;
    drop_near_duplicates(run, unbounded ? std::numeric_limits<double>::infinity() : 120.0, letters, pairs);
    drop_overlapping_neighbours(run, pairs);
    drop_sentences_said_just_before(run);
}

// Decodes every protected text of the group and compiles its patterns.
std::size_t build_repeat_literals() {
    return build_cells(kTally, kSameLeadIn, kSameLabelMusing, kSameLabelOther, kSameMiddle, kFive, kNearLeadIn,
                       kNearMiddle, kOverlapLeadIn, kOverlapMiddle, kSentenceChanged, kSentenceDropped,
                       kSentenceChangedTail, kSentenceDroppedTail, kSentenceLeadIn, kSentenceExempt);
}

}  // namespace velkaro::director
