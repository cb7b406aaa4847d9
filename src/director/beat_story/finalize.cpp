// Checked beat lines turned into the director's narration segments.
#include "director/beat_story/finalize.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "director/beat_story/helpers.h"
#include "director/beat_story/line_checks.h"
#include "director/beat_story/placement.h"
#include "director/rules/game_text.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::director {

namespace {

// What the opener segment was made from.
VK_PROTECTED_TEXT(kOpenerMarker, "开场白:作者自己写好的第一句话");

double hundredths(double x) { return std::round(x * 100) / 100; }

std::string preview(std::string_view text) { return first_chars(text, 16); }

}  // namespace

FinalizedLines finalize_beat_lines(const Sheet& sheet, const std::vector<Line>& lines, const std::vector<Issue>& issues,
                                   double cps, std::string_view opener, std::string_view context) {
    FinalizedLines out;
    const std::size_t n_stretches = sheet.stretches.size();

    // 1-2. Lines the checks find a fact issue on.
    const Placement first = place_beat_lines(sheet, lines, cps, opener);
    std::set<std::uint64_t> fact_lines;
    for (const Issue& i : check_beat_lines(sheet, first.placed, context))
        if (i.kind == "fact" && i.line) fact_lines.insert(*i.line);

    // 3. Lines per stretch key: the beat, else the stretch, else one shared key.
    using Key = std::optional<std::uint64_t>;
    const auto key_of = [](const Line& l) -> Key { return l.beat ? l.beat : l.stretch; };
    std::map<Key, std::uint64_t> counts;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!fact_lines.contains(i)) ++counts[key_of(lines[i])];

    // 4. Editor notes, from the last line up, the first note of a line kept.
    std::vector<std::pair<std::uint64_t, std::string>> notes;
    for (const Issue& i : issues) {
        if (!i.line || i.msg.find("(editor)") == std::string::npos) continue;
        notes.emplace_back(*i.line, i.msg.substr(0, std::min(i.msg.find(':'), i.msg.size())));
    }
    sort_notes_from_last_line(notes);
    notes.erase(std::unique(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                notes.end());

    // 5. Drop a flagged line when its stretch can spare it.
    const double longest_silence = std::min(std::max(0.1 * sheet.out_dur, 3.5), 12.0);
    std::set<std::uint64_t> dropped;
    for (const auto& [i, label] : notes) {
        if (i >= lines.size() || lines[i].beat || fact_lines.contains(i)) continue;
        const Key k = lines[i].stretch;
        const Stretch* s = k && *k < n_stretches ? &sheet.stretches[*k] : nullptr;
        const std::uint64_t min = s ? s->lines_min : 0;
        const auto count = counts.find(k);
        if (count == counts.end() || count->second <= min) continue;
        double gap = 0;
        if (s && s->state != "stopped" && s->state != "riding") {
            std::vector<Line> trial;
            for (std::size_t j = 0; j < lines.size(); ++j)
                if (j != i && !fact_lines.contains(j) && !dropped.contains(j)) trial.push_back(lines[j]);
            const Placement p = place_beat_lines(sheet, trial, cps, opener);
            std::vector<const PlacedLine*> rest;
            for (const PlacedLine& pl : p.placed)
                if (pl.stretch == *k && !pl.dropped) rest.push_back(&pl);
            sort_placed_by_start(rest);
            if (rest.empty()) gap = s->t1 - s->t0;
            else
                for (std::size_t r = 0; r < rest.size(); ++r) {
                    const double next = r + 1 < rest.size() ? rest[r + 1]->t0 : s->t1;
                    gap = std::max(gap, next - (rest[r]->t0 + spoken_duration(rest[r]->text, cps)));
                }
        }
        if (gap > longest_silence) continue;
        --count->second;
        dropped.insert(i);
        out.log.push_back(VK_FORMAT("L{}「{}」按{}删去了", i, preview(lines[i].text), label));
    }

    // 6. The lines that stay.
    std::vector<Line> kept;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (fact_lines.contains(i)) {
            out.log.push_back(VK_FORMAT("L{}「{}」和画面记录对不上,删去了", i, preview(lines[i].text)));
            continue;
        }
        if (!dropped.contains(i)) kept.push_back(lines[i]);
    }

    // 7-8. Final timing and the segments.
    const Placement final_placement = place_beat_lines(sheet, kept, cps, opener);
    for (const PlacedLine& p : final_placement.placed)
        if (p.dropped) out.log.push_back(VK_FORMAT("「{}」在这一段里放不下,删去了", preview(p.text)));
    for (const PlacedLine& p : final_placement.placed) {
        if (p.dropped) continue;
        DirSeg seg = new_dir_seg(hundredths(p.t0), hundredths(p.t1), p.text);
        seg.c = "medium";
        seg.set_extra("passage", Json(p.stretch));
        if (p.opener) {
            seg.set_extra("opener", Json(true));
            seg.ev = std::string(kOpenerMarker.get());
        } else if (p.beat && *p.beat < sheet.beats.size()) {
            const Beat& b = sheet.beats[*p.beat];
            std::string ev;
            for (std::size_t f = 0; f < b.facts.size(); ++f) ev += (f ? ";" : "") + b.facts[f];
            seg.ev = std::move(ev);
            seg.at = b.t;
        }
        out.segments.push_back(std::move(seg));
    }
    // 9.
    widen_cjk_punct(out.segments);
    return out;
}

}  // namespace velkaro::director
