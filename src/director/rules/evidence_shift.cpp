// The evidence-led start shift: keywords of each line found on screen, and the line moved
// to start after its evidence shows.
#include "director/rules/utf8_step.h"
#include "director/rules/evidence_shift.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// Words that make an on-screen text the marker scene (a boss encounter showing).
// A bare "encounter" is no marker: quest and zone texts use it for anything.
VK_PROTECTED_WORDS(kMarkerWords, "首领", "遭遇战", "boss fight");
VK_WORD_LIST_VIEW(kMarkerWordView, kMarkerWords);
// Narration words that point at the marker scene: first the direct ones, then the looser ones.
VK_PROTECTED_WORDS(kMarkerCue1, "首领", "老板", "boss", "Boss", "BOSS", "首領", "头目", "頭目", "老大", "魔王", "领主", "領主");
VK_WORD_LIST_VIEW(kMarkerCue1View, kMarkerCue1);
VK_PROTECTED_WORDS(kMarkerCue2, "开打", "开战", "登场", "现身", "出场", "正式开始", "fight begins", "encounter", "shows up",
                   "appears", "出现", "降临", "拉怪", "开怪", "上场", "開打", "開戰", "登場", "現身", "engage", "arrives");
VK_WORD_LIST_VIEW(kMarkerCue2View, kMarkerCue2);
VK_PROTECTED_TEXT(kMarkerLabel, "首领");

constexpr std::string_view kStopWords[] = {
    "about",    "after",    "again",     "there",      "these",    "those",   "which",    "would",   "could",
    "should",   "their",    "other",     "where",      "while",    "right",   "first",    "level",   "start",
    "click",    "press",    "boss",      "buff",       "crit",     "heal",    "tank",     "loot",    "quest",
    "mana",     "kill",     "team",      "item",       "character", "settings", "options", "continue", "cancel",
    "accept",   "decline",  "inventory", "objectives", "campaign", "search",  "create",   "delete",  "enter",
    "window",   "button",   "default",   "select",     "confirm",  "close",   "world",    "level"};

bool ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_word(char c) { return ascii_alpha(c) || (c >= '0' && c <= '9') || c == '_'; }
bool is_han(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

bool blank(std::string_view s) { return is_unicode_blank(s); }

std::uint64_t window_key(const char32_t* p) {
    return (std::uint64_t{p[0] & 0xFFFF} << 48) | (std::uint64_t{p[1] & 0xFFFF} << 32) |
           (std::uint64_t{p[2] & 0xFFFF} << 16) | std::uint64_t{p[3] & 0xFFFF};
}

bool all_han(const char32_t* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (!is_han(p[k])) return false;
    return true;
}

std::u32string u32(std::string_view s) {
    auto v = utf8_code_points(s);
    return {v.begin(), v.end()};
}

bool has_numeric_pre(const DirSeg& s) {
    const Json* v = s.extra_value("pre");
    return v && v->is_number();
}

std::string narration_and_ev(const DirSeg& s) { return s.narration + " " + s.ev.value_or(std::string()); }

double round_tenth(double x) { return std::round(x * 10.0) / 10.0; }

// Buckets for `keys` keys, repeats included (texts on screen repeat a lot, so the distinct
// ones are far fewer): a power of two from 2^10 to 2^16, small enough that the bucket
// tables stay in cache while they are filled.
unsigned bucket_bits(std::size_t keys) {
    unsigned bits = 10;
    while (bits < 16 && (std::size_t{1} << bits) < keys / 8) ++bits;
    return bits;
}

}  // namespace

std::vector<std::string> extract_keywords(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!ascii_alpha(text[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && ascii_word(text[j]) && j - i < 24) ++j;
        std::string word(text.substr(i, j - i));
        i = j;
        if (word.size() < 5) continue;
        const std::string low = ascii_lower(word);
        if (std::ranges::find(kStopWords, std::string_view(low)) != std::end(kStopWords)) continue;
        if (std::ranges::find(out, word) != out.end()) continue;
        out.push_back(std::move(word));
    }
    return out;
}

std::vector<SceneText> lowercased_scene_texts(const std::vector<VisibleScene>& scenes) {
    std::vector<SceneText> out;
    for (const auto& s : scenes)
        if (std::isfinite(s.t) && s.text && !s.text->empty()) out.push_back({lower_full(*s.text), s.t});
    return out;
}

EvidenceTimeline::EvidenceTimeline(const PostprocessReq& req, const std::vector<DirSeg>& segs) {
    scenes_ = lowercased_scene_texts(req.scenes_raw);
    std::ranges::stable_sort(scenes_, {}, &SceneText::t);
    if (scenes_.empty()) return;

    std::vector<std::pair<const std::string*, double>> evidence;
    for (const auto& d : req.dense_evid)
        if (d.text) evidence.push_back({&*d.text, d.t});
    for (const auto& m : req.ev_index) evidence.push_back({&m.label, m.t});
    // What the person typed shows the moment it is typed, often long before a screen
    // text repeats it: a line naming it after that moment names nothing too early.
    if (req.typed_at)
        for (const auto& [t, text] : *req.typed_at)
            if (std::isfinite(t) && !blank(text)) typed_.push_back({lower_full(text), t});
    std::ranges::stable_sort(typed_, {}, &SceneText::t);
    if (!blank(req.brief)) evidence.push_back({&req.brief, 0.0});
    if (!blank(req.opener)) evidence.push_back({&req.opener, 0.0});

    timeline_ = scenes_;
    timeline_.insert(timeline_.end(), typed_.begin(), typed_.end());
    for (const auto& [text, t] : evidence) {
        std::string low = lower_full(*text);
        const auto cps = u32(low);
        if (std::isfinite(t) && !text->empty()) timeline_.push_back({std::move(low), t});
        for (std::size_t k = 0; k + 4 <= cps.size(); ++k)
            if (all_han(&cps[k], 4)) evidence_windows_.push_back(window_key(&cps[k]));
    }
    std::ranges::sort(evidence_windows_);
    evidence_windows_.erase(std::unique(evidence_windows_.begin(), evidence_windows_.end()), evidence_windows_.end());
    std::ranges::stable_sort(timeline_, {}, &SceneText::t);
    timeline_grams_ = index_grams(timeline_);
    scene_grams_ = index_grams(scenes_);

    // Each run of four ideographs, read in place (a broken byte ends a run, as any other
    // character that is not an ideograph does).
    std::vector<std::pair<std::uint64_t, std::uint32_t>> windows;
    for (std::uint32_t si = 0; si < scenes_.size(); ++si) {
        const std::string_view text = scenes_[si].text;
        char32_t last[4] = {};
        std::size_t run = 0;
        for (std::size_t i = 0; i < text.size();) {
            char32_t c;
            i += utf8_step(text, i, c);
            if (!is_han(c)) {
                run = 0;
                continue;
            }
            last[0] = last[1];
            last[1] = last[2];
            last[2] = last[3];
            last[3] = c;
            if (++run >= 4) windows.push_back({window_key(last), si});
        }
    }
    scene_windows_ = KeyBuckets(bucket_bits(windows.size()), [&](auto&& emit) {
        for (const auto& [key, si] : windows) emit(key, si);
    });

    const double n = static_cast<double>(scenes_.size());
    for (const auto& s : segs) {
        if (!s.keep) continue;
        for (const auto& w : extract_keywords(narration_and_ev(s))) {
            std::string low = ascii_lower(w);
            if (rarity_.contains(low)) continue;
            const std::size_t count = scenes_with_word(low);
            rarity_.emplace(std::move(low), static_cast<double>(count) / n);
        }
    }

    const auto markers = kMarkerWordView.get();
    for (const auto& sc : scenes_)
        if (contains_any_word(sc.text, markers)) {
            marker_t_ = sc.t;
            break;
        }
}

std::optional<double> EvidenceTimeline::rarity(std::string_view word) const {
    auto it = rarity_.find(std::string(word));
    if (it == rarity_.end()) return std::nullopt;
    return it->second;
}

// Only words are looked up here (lower-case ASCII letters, digits and "_"), so only the
// sequences of four such bytes are indexed; a run of them shorter than four gives none.
KeyBuckets EvidenceTimeline::index_grams(const std::vector<SceneText>& items) {
    static constexpr auto kWordByte = [] {
        std::array<bool, 256> t{};
        for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
        for (int c = '0'; c <= '9'; ++c) t[c] = true;
        t['_'] = true;
        return t;
    }();
    const auto each_gram = [&](auto&& emit) {
        for (std::uint32_t i = 0; i < items.size(); ++i) {
            const std::string_view text = items[i].text;
            std::size_t run = 0;  // word bytes ending at k
            for (std::size_t k = 0; k < text.size(); ++k) {
                run = kWordByte[static_cast<unsigned char>(text[k])] ? run + 1 : 0;
                if (run < 4) continue;
                std::uint32_t key;
                std::memcpy(&key, text.data() + k - 3, 4);
                emit(key, i);
            }
        }
    };
    std::size_t grams = 0;
    each_gram([&](std::uint64_t, std::uint32_t) { ++grams; });
    return KeyBuckets(bucket_bits(grams), each_gram);
}

std::optional<std::span<const std::uint32_t>> EvidenceTimeline::rarest_gram(const KeyBuckets& index,
                                                                           std::string_view word, bool& absent) {
    absent = false;
    std::optional<std::span<const std::uint32_t>> best;
    for (std::size_t k = 0; k + 4 <= word.size(); ++k) {
        std::uint32_t key;
        std::memcpy(&key, word.data() + k, 4);
        const auto list = index.find(key);
        if (!list) {
            absent = true;
            return std::nullopt;
        }
        if (!best || list->size() < best->size()) best = list;
    }
    return best;
}

std::size_t EvidenceTimeline::scenes_with_word(const std::string& word) const {
    bool absent = false;
    const auto list = rarest_gram(scene_grams_, word, absent);
    if (absent) return 0;
    std::size_t count = 0;
    if (!list) {
        for (const auto& sc : scenes_) count += sc.text.find(word) != std::string::npos ? 1 : 0;
        return count;
    }
    for (std::uint32_t k : *list) count += scenes_[k].text.find(word) != std::string::npos ? 1 : 0;
    return count;
}

std::optional<double> EvidenceTimeline::first_in_timeline(const std::string& word) {
    auto [it, fresh] = first_seen_.try_emplace(word);
    if (!fresh) return it->second;
    bool absent = false;
    const auto list = rarest_gram(timeline_grams_, word, absent);
    if (absent) return it->second;
    if (!list) {
        for (const auto& item : timeline_)
            if (item.text.find(word) != std::string::npos) return it->second = item.t;
        return it->second;
    }
    for (std::uint32_t k : *list)
        if (timeline_[k].text.find(word) != std::string::npos) return it->second = timeline_[k].t;
    return it->second;
}

bool EvidenceTimeline::evidence_holds_window(const std::u32string& phrase) const {
    for (std::size_t k = 0; k + 4 <= phrase.size(); ++k)
        if (std::binary_search(evidence_windows_.begin(), evidence_windows_.end(), window_key(&phrase[k]))) return true;
    return false;
}

EvidenceTimeline::PhraseHit EvidenceTimeline::scenes_holding(const std::u32string& phrase,
                                                             const std::string& utf8) const {
    // Only scenes that hold every four-character window of the phrase can hold it: take the
    // shortest of their lists and test those scenes.
    std::optional<std::span<const std::uint32_t>> shortest;
    for (std::size_t k = 0; k + 4 <= phrase.size(); ++k) {
        const auto list = scene_windows_.find(window_key(&phrase[k]));
        if (!list) return {};
        if (!shortest || list->size() < shortest->size()) shortest = list;
    }
    PhraseHit hit;
    if (!shortest) return hit;
    for (std::uint32_t si : *shortest)
        if (scenes_[si].text.find(utf8) != std::string::npos) {
            if (hit.count++ == 0) hit.first_t = scenes_[si].t;
        }
    return hit;
}

std::optional<EvidenceTime> EvidenceTimeline::evidence_time(const DirSeg& seg) {
    EvidenceTime best;
    auto offer = [&](double t, std::string_view text) {
        if (t > seg.t_start && t > best.t) {
            best.t = t;
            best.text = std::string(text);
        }
    };
    const bool rare_filter = scenes_.size() >= 8;
    const double n = static_cast<double>(scenes_.size());

    for (const auto& w : extract_keywords(narration_and_ev(seg))) {
        const std::string low = ascii_lower(w);
        if (rare_filter) {
            auto r = rarity(low);
            if (!r) {
                r = static_cast<double>(scenes_with_word(low)) / n;
                rarity_.emplace(low, *r);
            }
            if (*r > 0.25) continue;
        }
        if (auto t = first_in_timeline(low)) offer(*t, w);
    }

    const auto cps = u32(seg.narration);
    for (std::size_t i = 0; i < cps.size();) {
        if (!is_han(cps[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < cps.size() && is_han(cps[j])) ++j;
        const std::size_t len = j - i;
        bool done = len < 5;
        for (std::size_t m = std::min<std::size_t>(len, 12); !done && m >= 5; --m)
            for (std::size_t s = 0; !done && s + m <= len; ++s) {
                const std::u32string phrase(cps.begin() + static_cast<std::ptrdiff_t>(i + s),
                                            cps.begin() + static_cast<std::ptrdiff_t>(i + s + m));
                if (evidence_holds_window(phrase)) continue;
                const std::string utf8 = utf8_from_code_points(std::span<const char32_t>(phrase.data(), phrase.size()));
                const auto hit = scenes_holding(phrase, utf8);
                if (hit.count == 0) continue;
                if (rare_filter && static_cast<double>(hit.count) / n > 0.25) continue;
                double first = hit.first_t;
                for (const auto& typed : typed_)
                    if (typed.t < first && typed.text.find(utf8) != std::string::npos) {
                        first = typed.t;
                        break;
                    }
                offer(first, utf8);
                done = true;
            }
        i = j;
    }

    if (marker_t_ && !(seg.t_start < *marker_t_ - 25.0) &&
        (contains_any_word(seg.narration, kMarkerCue1View.get()) || contains_any_word(seg.narration, kMarkerCue2View.get())))
        offer(*marker_t_, kMarkerLabel.get());

    if (best.t < 0) return std::nullopt;
    return best;
}

void move_start_to_evidence(std::vector<DirSeg>& segs, std::size_t i, const EvidenceTime& ev, double min_slot,
                            EvidenceShiftOutcome& out) {
    const double t = ev.t;
    const double s_new = t + 0.5;
    DirSeg& seg = segs[i];
    const double e = seg.t_end;
    const double d = min_slot;
    auto later_at = [&](const std::optional<double>& at) {
        return (at && std::isfinite(*at)) ? std::max(t, *at) : t;
    };
    double need = 0;
    double borrow = 0;
    if (s_new > e - d) {
        need = s_new - (e - d);
        double slack = 0;
        if (i + 1 < segs.size()) {
            slack = segs[i + 1].t_end - d - segs[i + 1].t_start;
            if (!(slack > 0)) slack = 0;
        }
        borrow = std::min(slack, need);
        if (s_new <= e - d + borrow) {
            if (borrow > 0) {
                seg.t_end += borrow;
                segs[i + 1].t_start += borrow;
            }
        } else {
            // Relocation into a later free slot.
            if (i + 1 < segs.size()) {
                double len = e - seg.t_start;
                len = std::isnan(len) ? d : std::max(d, len);
                const double limit = s_new + 4.0;
                for (std::size_t k = i + 1; k < segs.size(); ++k) {
                    const DirSeg& slot = segs[k];
                    const double start_k = std::isnan(slot.t_start) ? s_new : std::max(s_new, slot.t_start);
                    if (start_k > limit) continue;
                    if (slot.keep && !blank(slot.narration)) continue;
                    if (!(slot.t_end - start_k >= len)) continue;
                    DirSeg copy = segs[i];
                    copy.t_start = start_k;
                    copy.t_end = slot.t_end;
                    copy.at = later_at(copy.at);
                    if (start_k > slot.t_start && segs[k - 1].t_start <= start_k) segs[k - 1].t_end = start_k;
                    segs[k] = std::move(copy);
                    DirSeg& old = segs[i];
                    old.narration.clear();
                    old.keep = false;
                    old.ev.reset();
                    old.at.reset();
                    old.extra.clear();
                    ++out.shifts;
                    return;
                }
            }
            out.lags.push_back({ev.text, i, t, seg.t_start, round_tenth(need - borrow)});
            return;
        }
    }
    seg.t_start = s_new;
    // Only the segment that plays before this one ends at the new start.
    if (i > 0 && segs[i - 1].t_start <= s_new) segs[i - 1].t_end = s_new;
    seg.at = later_at(seg.at);
    ++out.shifts;
}

EvidenceShiftOutcome shift_starts_to_evidence(const PostprocessReq& req, std::vector<DirSeg>& segs) {
    EvidenceShiftOutcome out;
    EvidenceTimeline tl(req, segs);
    if (tl.empty()) return out;
    const std::size_t n = segs.size();
    for (std::size_t i = 0; i < n && i < segs.size(); ++i) {
        const DirSeg& s = segs[i];
        if (!s.keep || blank(s.narration) || has_numeric_pre(s)) continue;
        if (auto ev = tl.evidence_time(s)) move_start_to_evidence(segs, i, *ev, req.min_slot, out);
    }
    return out;
}

}  // namespace velkaro::director

#include <fmt/format.h>

namespace velkaro::director {

namespace {

// Chat lines (channel-tagged, or someone saying something): a player typing a marker word
// is no marker scene.
VK_PROTECTED_PATTERN(kSceneNoise, R"(^(?:\[[^\]]{0,24}\]\s*)+.*|^[^:：\s]{1,24}\s*(?:说|喊道|says|yells|whispers)\s*[:：].*)");

VK_PROTECTED_TEXT(kDigestHead, "[evidence] lines with evidence words: ");
VK_PROTECTED_TEXT(kDigestOf, "/");
VK_PROTECTED_TEXT(kDigestNotes, " voiced; with a note: ");
VK_PROTECTED_TEXT(kDigestWords, "; with a specific word in the note: ");
VK_PROTECTED_TEXT(kDigestTail, " lines");
VK_PROTECTED_TEXT(kShiftHead, "[evidence shift] lines moved after what they name: ");
VK_PROTECTED_TEXT(kShiftTail, " (started before it showed)");
VK_PROTECTED_TEXT(kMarkerHead, "[marker scene] the first boss encounter shows on screen at ");
VK_PROTECTED_TEXT(kMarkerTail, "s");
VK_PROTECTED_TEXT(kNoMarkerHead, "[marker scene] no boss encounter on screen; on-screen texts looked at: ");
VK_PROTECTED_TEXT(kNoMarkerTail, " (lines about one have nothing to anchor)");

VK_PROTECTED_TEXT(kLagOpen, "#");
VK_PROTECTED_TEXT(kLagAt, " ");
VK_PROTECTED_TEXT(kLagTo, "s-");
VK_PROTECTED_TEXT(kLagText, "s「");
VK_PROTECTED_TEXT(kLagShows, "」 at ");
VK_PROTECTED_TEXT(kLagShort, "s +");
VK_PROTECTED_TEXT(kLagNext, "s next ");
VK_PROTECTED_TEXT(kLagSays, " 「");
VK_PROTECTED_TEXT(kLagClose, "」");
VK_PROTECTED_TEXT(kLagHead, "[evidence lag] named too early: ");
VK_PROTECTED_TEXT(kLagDropped, "[evidence lag] muted ");
VK_PROTECTED_TEXT(kLagRewritten, " line(s), cut clauses from ");
VK_PROTECTED_TEXT(kLagTolerated, " line(s), tolerated ");
VK_PROTECTED_TEXT(kLagProof, " short lag(s), left in quest windows ");
VK_PROTECTED_TEXT(kLagOfTotal, " line(s), of ");
VK_PROTECTED_TEXT(kLagTotalTail, " lag(s)");

bool voiced(const DirSeg& s) { return s.keep && !blank(s.narration); }

std::string one_decimal(double x) { return fmt::format("{:.1f}", x); }

}  // namespace

std::optional<double> first_scene_phrase_time(const std::vector<VisibleScene>& scenes) {
    // The scenes in time order, each lower-cased only when its turn comes.
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < scenes.size(); ++k)
        if (std::isfinite(scenes[k].t) && scenes[k].text && !scenes[k].text->empty()) order.push_back(k);
    std::ranges::stable_sort(order, {}, [&](std::size_t k) { return scenes[k].t; });
    const auto markers = kMarkerWordView.get();
    const Regex& noise = kSceneNoise.get();
    for (const std::size_t k : order)
        if (contains_any_word(noise.replace_all(lower_full(*scenes[k].text), ""), markers)) return scenes[k].t;
    return std::nullopt;
}

void write_evidence_digest(const PostprocessReq& req, const std::vector<DirSeg>& segs, std::size_t shifts,
                           std::vector<std::string>& log) {
    std::size_t s_count = 0, e_count = 0, w_count = 0;
    for (const auto& s : segs) {
        if (!voiced(s)) continue;
        ++s_count;
        const std::string note = s.ev.value_or(std::string());
        if (!blank(note)) ++e_count;
        if (!extract_keywords(note).empty()) ++w_count;
    }
    log.push_back(fmt::format("{}{}{}{}{}{}{}{}{}", kDigestHead.get(), w_count, kDigestOf.get(), s_count,
                              kDigestNotes.get(), e_count, kDigestWords.get(), w_count, kDigestTail.get()));
    if (shifts != 0) log.push_back(fmt::format("{}{}{}", kShiftHead.get(), shifts, kShiftTail.get()));
    if (req.style.size() >= 4 && req.style.starts_with("game")) {
        if (auto t = first_scene_phrase_time(req.scenes_raw))
            log.push_back(fmt::format("{}{}{}", kMarkerHead.get(), one_decimal(*t), kMarkerTail.get()));
        else
            log.push_back(fmt::format("{}{}{}", kNoMarkerHead.get(), req.scenes_raw.size(), kNoMarkerTail.get()));
    }
}

void settle_evidence_lags(const PostprocessReq& req, const std::vector<EvidenceLag>& lags, std::vector<DirSeg>& segs,
                          std::vector<std::string>& log) {
    if (lags.empty()) return;
    std::string summary;
    for (std::size_t r = 0; r < lags.size() && r < 8; ++r) {
        const auto& lag = lags[r];
        const DirSeg& s = segs[lag.seg_index];
        std::string next = lag.seg_index + 1 < segs.size()
                               ? one_decimal(segs[lag.seg_index + 1].t_start) + "→" +
                                     one_decimal(segs[lag.seg_index + 1].t_end)
                               : std::string("无");
        if (r > 0) summary += " | ";
        summary += fmt::format("{}{}{}{}{}{}{}{}{}{}{}{}{}{}{}{}{}", kLagOpen.get(), lag.seg_index, kLagAt.get(),
                               one_decimal(s.t_start), kLagTo.get(), one_decimal(s.t_end), kLagText.get(), lag.text,
                               kLagShows.get(), lag.evidence_at, kLagShort.get(), lag.shortfall, kLagNext.get(), next,
                               kLagSays.get(), note_excerpt(s.narration), kLagClose.get());
    }
    log.push_back(std::string(kLagHead.get()) + summary);

    std::size_t dropped = 0, rewritten = 0, tolerated = 0, proof = 0;
    for (const auto& lag : lags) {
        DirSeg& s = segs[lag.seg_index];
        if (!s.keep) continue;
        if (req.tol_sec >= lag.shortfall) {
            ++tolerated;
            continue;
        }
        bool in_window = false;
        for (double t : req.quest_dialog_times) in_window = in_window || (t <= s.t_start && s.t_start <= t + req.proof_win);
        if (in_window) {
            ++proof;
            continue;
        }
        const std::string needle = lower_full(lag.text);
        const auto clauses = split_clauses(s.narration);
        std::vector<bool> flags;
        std::size_t flagged = 0;
        for (auto c : clauses) {
            const bool f = !needle.empty() && lower_full(c).find(needle) != std::string::npos;
            flags.push_back(f);
            flagged += f ? 1 : 0;
        }
        if (!needle.empty() && flagged > 0 && flagged < clauses.size()) {
            std::string rebuilt = rejoin_clauses(drop_flagged_clauses(clauses, flags));
            if (narration_still_meaningful(s, rebuilt)) {
                s.narration = std::move(rebuilt);
                ++rewritten;
                continue;
            }
        }
        s.keep = false;
        ++dropped;
    }
    log.push_back(fmt::format("{}{}{}{}{}{}{}{}{}{}{}", kLagDropped.get(), dropped, kLagRewritten.get(), rewritten,
                              kLagTolerated.get(), tolerated, kLagProof.get(), proof, kLagOfTotal.get(), lags.size(),
                              kLagTotalTail.get()));
}

}  // namespace velkaro::director
