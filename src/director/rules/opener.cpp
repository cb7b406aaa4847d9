// Placing the opening line of a narration plan and giving it the time it needs.
#include "director/rules/utf8_step.h"
#include "director/rules/opener.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "director/rules/text_forms.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

VK_PROTECTED_TEXT(kHookLabel, "hook opener");
VK_PROTECTED_TEXT(kUserLabel, "own opener");
VK_PROTECTED_TEXT(kMusingHead, "[opener] the first line now speaks the opener instead of「");
VK_PROTECTED_TEXT(kQuoteClose, "」");
VK_PROTECTED_TEXT(kKindHead, "[opener] placed ");
VK_PROTECTED_TEXT(kKindReplaced, " in the first segment, replacing「");
VK_PROTECTED_TEXT(kKindInserted, " as a new first segment from 0.2 s to ");
VK_PROTECTED_TEXT(kSeconds, "s");
VK_PROTECTED_TEXT(kSlotHead, "[opener slot] the opener needs ");
VK_PROTECTED_TEXT(kSlotMoved, "s; the next line now starts at ");
VK_PROTECTED_TEXT(kSlotMovedTail, "s");
VK_PROTECTED_TEXT(kSlotGapFrom, "s, silence ");
VK_PROTECTED_TEXT(kSlotGapTo, "s to ");
VK_PROTECTED_TEXT(kSlotGapTail, "s before an anchored line");

constexpr std::string_view kUncountedMarks[] = {"，", "。", "、", "？", "！", "：", "；", "「",
                                                "」", "『", "』", "（", "）", "—", "…"};


bool has_finite_numeric_pre(const DirSeg& s) {
    const Json* v = s.extra_value("pre");
    return v && v->is_number() && std::isfinite(v->get<double>());
}

std::string one_decimal(double x) { return fmt::format("{:.1f}", x); }

// Position of the earliest kept segment (smallest tStart, first in list order on ties).
std::optional<std::size_t> earliest_kept(const std::vector<DirSeg>& segs) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < segs.size(); ++i)
        if (segs[i].keep && (!best || segs[i].t_start < segs[*best].t_start)) best = i;
    return best;
}

bool is_opener(const DirSeg& s) {
    const Json* v = s.extra_value("opener");
    return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

double opener_speech_need(std::string_view text, std::string_view lang) {
    bool char_mode = lang.size() >= 2 && (lang.starts_with("zh") || lang.starts_with("ja") || lang.starts_with("ko"));
    std::size_t counted = 0, words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t len = utf8_step(text, i, c);
        const std::string_view ch = text.substr(i, len);
        i += len;
        if ((c >= 0x3400 && c <= 0x9FFF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF))
            char_mode = true;
        const bool white = is_unicode_white_space(c);
        if (!white && !in_word) ++words;
        in_word = !white;
        const bool ascii_mark = (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
                                (c >= 0x7B && c <= 0x7E);
        const bool mark = std::find(std::begin(kUncountedMarks), std::end(kUncountedMarks), ch) != std::end(kUncountedMarks);
        if (!white && !ascii_mark && !mark) ++counted;
    }
    const double seconds = char_mode ? static_cast<double>(counted) / 4.2 : static_cast<double>(words) / 2.6;
    return seconds + 0.4;
}

void drop_silent_between(std::vector<DirSeg>& segs, double low, double high) {
    std::erase_if(segs, [&](const DirSeg& s) {
        return s.t_start > low && s.t_start < high - 0.000001 && is_unicode_blank(s.narration);
    });
}

void fit_opener_slot(std::vector<DirSeg>& segs, std::size_t opener_pos, std::string_view opener,
                     std::string_view lang, std::vector<std::string>& log) {
    if (opener_pos >= segs.size()) return;
    const double need = opener_speech_need(opener, lang);
    const double s = segs[opener_pos].t_start;
    const double e = s + need;
    std::optional<std::size_t> next;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (i == opener_pos || !is_spoken(segs[i]) || !(segs[i].t_start > s)) continue;
        if (!next || segs[i].t_start < segs[*next].t_start) next = i;
    }
    if (!next) return;
    const double n = segs[*next].t_start;
    if (n - e < 2.5) return;
    segs[opener_pos].t_end = e;
    const std::string remembered = segs[*next].narration;
    drop_silent_between(segs, s, n);
    std::size_t h = 0;
    while (h < segs.size() && !(segs[h].t_start == n && segs[h].narration == remembered)) ++h;
    if (h == segs.size()) return;
    DirSeg& nx = segs[h];
    if (!nx.at && !has_finite_numeric_pre(nx)) {
        nx.t_start = e + 0.2;
        log.push_back(std::string(kSlotHead.get()) + one_decimal(need) + std::string(kSlotMoved.get()) +
                      one_decimal(nx.t_start) + std::string(kSlotMovedTail.get()));
        return;
    }
    DirSeg gap = new_dir_seg(e, n, std::string());
    gap.keep = false;
    segs.insert(segs.begin() + static_cast<std::ptrdiff_t>(h), std::move(gap));
    log.push_back(std::string(kSlotHead.get()) + one_decimal(need) + std::string(kSlotGapFrom.get()) + one_decimal(e) +
                  std::string(kSlotGapTo.get()) + one_decimal(n) + std::string(kSlotGapTail.get()));
}

void place_opener(const PostprocessReq& req, std::vector<DirSeg>& segs, std::vector<std::string>& log) {
    const std::string opener(trim_unicode_white(req.opener));
    if (opener.empty()) return;
    const bool musing = req.style == "game_musing";

    std::optional<std::size_t> musing_seg;
    if (musing) {
        if (auto k = earliest_kept(segs)) {
            DirSeg& seg = segs[*k];
            if (trim_unicode_white(seg.narration) != opener)
                log.push_back(std::string(kMusingHead.get()) + note_excerpt(seg.narration) + std::string(kQuoteClose.get()));
            seg.narration = opener;
            seg.set_extra("opener", true);
            musing_seg = k;
        }
    }

    const std::string_view key = hold_key();
    if (req.opener_kind == key || req.opener_kind == "user") {
        const bool is_hook = req.opener_kind == key;
        const std::string label(is_hook ? kHookLabel.get() : kUserLabel.get());
        std::size_t pos;
        // The musing opener already speaks the line: that segment becomes the opener
        // segment. A second segment inserted at 0.2 s would voice the same line twice, a
        // few seconds apart, since the musing segment keeps its narration and its time.
        auto k = musing_seg ? musing_seg : earliest_kept(segs);
        const double s = k ? segs[*k].t_start : 4.0;
        if (k && (musing_seg || s <= 1.0)) {
            pos = *k;
            DirSeg& seg = segs[pos];
            if (trim_unicode_white(seg.narration) != opener)
                log.push_back(std::string(kKindHead.get()) + label + std::string(kKindReplaced.get()) +
                              note_excerpt(seg.narration) + std::string(kQuoteClose.get()));
            seg.narration = opener;
            if (s <= 1.0) seg.t_start = std::min(seg.t_start, 0.2);
        } else {
            // At least 1.5 s long, even when the first kept segment starts sooner.
            const double end = std::max(s, 1.5);
            segs.insert(segs.begin(), new_dir_seg(0.2, end, opener));
            pos = 0;
            log.push_back(std::string(kKindHead.get()) + label + std::string(kKindInserted.get()) + one_decimal(end) +
                          std::string(kSeconds.get()));
        }
        DirSeg& seg = segs[pos];
        seg.at.reset();
        seg.ev.reset();
        seg.set_extra("opener", true);
        seg.set_extra(key, true);
        if (is_hook) {
            if (req.hook_at && std::isfinite(*req.hook_at)) seg.set_extra("hookAt", *req.hook_at);
        } else {
            fit_opener_slot(segs, pos, opener, req.lang, log);
        }
    }

    if (musing) {
        for (std::size_t i = 0; i < segs.size(); ++i)
            if (is_opener(segs[i])) {
                fit_opener_slot(segs, i, opener, req.lang, log);
                break;
            }
    }
}

}  // namespace velkaro::director
