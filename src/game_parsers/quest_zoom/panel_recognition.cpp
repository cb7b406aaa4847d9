// Recognising a quest dialog in the OCR lines around a click: the button, the panel above
// it and its quest name.
#include "game_parsers/quest_zoom/panel_recognition.h"

#include <algorithm>
#include <cmath>

#include "util/text.h"

namespace velkaro::quest_zoom {
namespace {

constexpr std::string_view kTurninWords[] = {"完成任务", "完成任務", "complete quest", "complete"};
constexpr std::string_view kAcceptWords[] = {"接受", "accept"};
constexpr std::string_view kPanelWords[] = {"任务目标", "任務目標", "奖励", "獎勵", "objectives",
                                            "rewards", "你将得到", "你將得到", "you will receive", "reward"};

std::size_t chars(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

template <std::size_t N>
bool has_button_word(const std::string& t, const std::string_view (&words)[N]) {
    for (auto w : words) {
        const std::string nw = normalize_quest_text(w);
        if (t.find(nw) != std::string::npos && chars(t) <= chars(nw) + 3) return true;
    }
    return false;
}

double eh(const OcrLine& l) { return std::max(l.y1 - l.y0, 8.0); }

double distance(const OcrLine& l, Point p) {
    const double dx = std::max({l.x0 - p.x, p.x - l.x1, 0.0});
    const double dy = std::max({l.y0 - p.y, p.y - l.y1, 0.0});
    return std::sqrt(dx * dx + dy * dy);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Box unite(const Box& b, const OcrLine& l) {
    return {std::min(b.x0, l.x0), std::min(b.y0, l.y0), std::max(b.x1, l.x1), std::max(b.y1, l.y1)};
}

bool contains(const std::vector<std::size_t>& v, std::size_t i) { return std::find(v.begin(), v.end(), i) != v.end(); }

}  // namespace

std::string normalize_quest_text(std::string_view text) {
    std::string out;
    for (char32_t c : utf8_code_points(unicode_lower(text))) {
        if (!is_unicode_white_space(c)) append_utf8(out, c);
    }
    return out;
}

std::optional<std::string> button_kind(std::string_view text) {
    const std::string t = normalize_quest_text(text);
    if (has_button_word(t, kTurninWords)) return "turnin";
    if (has_button_word(t, kAcceptWords)) return "accept";
    return std::nullopt;
}

std::optional<std::pair<std::size_t, double>> nearest_line(const std::vector<OcrLine>& lines, Point p) {
    std::optional<std::pair<std::size_t, double>> best;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const double d = distance(lines[i], p);
        if (!best || d < best->second) best = {i, d};
    }
    return best;
}

std::optional<std::pair<std::size_t, std::string>> button_at(const std::vector<OcrLine>& lines, Point p) {
    const auto near = nearest_line(lines, p);
    if (!near || near->second > 2 * eh(lines[near->first])) return std::nullopt;
    auto kind = button_kind(lines[near->first].text);
    if (!kind) return std::nullopt;
    return std::pair{near->first, *kind};
}

Grown grow_panel(const std::vector<OcrLine>& lines, std::size_t seed, double W, double H) {
    Grown g{{seed}, {lines[seed].x0, lines[seed].y0, lines[seed].x1, lines[seed].y1}};
    bool bridged = false;
    const double bridge_base = 12 * eh(lines[seed]);
    while (true) {
        std::vector<double> heights;
        for (auto m : g.members) heights.push_back(eh(lines[m]));
        const double mh = median(heights);
        const double tol = 0.15 * std::max(12 * mh, g.box.x1 - g.box.x0);
        const double left = g.box.x0 - tol, right = g.box.x1 + tol, gap_limit = 7 * mh;
        bool added = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (contains(g.members, i)) continue;
            const OcrLine& l = lines[i];
            if (!(l.x1 > left && l.x0 < right)) continue;
            const double gap = l.y1 < g.box.y0 ? g.box.y0 - l.y1 : l.y0 > g.box.y1 ? l.y0 - g.box.y1 : 0;
            if (gap > gap_limit) continue;
            const Box u = unite(g.box, l);
            if (u.x1 - u.x0 > 0.8 * W || u.y1 - u.y0 > 1.4 * H) continue;
            g.members.push_back(i);
            g.box = u;
            added = true;
        }
        if (added) continue;
        if (bridged || g.members.size() >= 4) break;
        const double margin = 0.5 * std::max(bridge_base, g.box.x1 - g.box.x0);
        std::optional<std::size_t> pick;
        double best_gap = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (contains(g.members, i)) continue;
            const OcrLine& l = lines[i];
            if (!(l.y1 <= g.box.y0)) continue;
            if (!(l.x1 > g.box.x0 - margin && l.x0 < g.box.x1 + margin)) continue;
            const double gap = g.box.y0 - l.y1;
            if (gap > 0.84 * H) continue;
            if (std::max(l.x1, g.box.x1) - std::min(l.x0, g.box.x0) > 0.8 * W) continue;
            if (g.box.y1 - l.y0 > 1.4 * H) continue;
            if (!pick || gap < best_gap) {
                pick = i;
                best_gap = gap;
            }
        }
        if (!pick) break;
        g.members.push_back(*pick);
        g.box = unite(g.box, lines[*pick]);
        bridged = true;
    }
    return g;
}

std::optional<std::size_t> pick_quest_line(const std::vector<OcrLine>& lines, const std::vector<std::size_t>& members) {
    std::vector<std::size_t> cand;
    for (auto m : members) {
        if (!button_kind(lines[m].text) && !trim_unicode_white(lines[m].text).empty()) cand.push_back(m);
    }
    if (cand.empty()) return std::nullopt;
    std::vector<double> heights;
    for (auto c : cand) heights.push_back(eh(lines[c]));
    const double m = median(heights);
    std::optional<double> edge;
    std::size_t best_support = 0;
    for (auto c : cand) {
        const double x = lines[c].x0;
        std::size_t support = 0;
        for (auto o : cand) support += std::abs(lines[o].x0 - x) <= 0.6 * m;
        if (!edge || support > best_support || (support == best_support && x < *edge)) {
            edge = x;
            best_support = support;
        }
    }
    std::optional<std::size_t> quest;
    for (auto c : cand) {
        if (std::abs(lines[c].x0 - *edge) > m) continue;
        if (!quest || lines[c].y0 < lines[*quest].y0) quest = c;
    }
    return quest;
}

bool reading_order(const OcrLine& a, const OcrLine& b) {
    const double hm = std::min(a.y1 - a.y0, b.y1 - b.y0);
    if (std::abs(a.y0 - b.y0) < 0.5 * std::max(hm, 8.0)) return a.x0 < b.x0;
    return a.y0 < b.y0;
}

std::optional<PanelOutcome> recognize_panel(const std::vector<OcrLine>& lines, Point p, double cx, double cy, double W,
                                            double H) {
    const auto seed = button_at(lines, p);
    if (!seed) return std::nullopt;
    const Grown g = grow_panel(lines, seed->first, W, H);
    if (g.members.size() < 4) return std::nullopt;
    std::string joined;
    for (std::size_t i = 0; i < g.members.size(); ++i) {
        if (i) joined += ' ';
        joined += lines[g.members[i]].text;
    }
    const std::string norm = normalize_quest_text(joined);
    if (std::none_of(std::begin(kPanelWords), std::end(kPanelWords),
                     [&](std::string_view w) { return norm.find(normalize_quest_text(w)) != std::string::npos; })) {
        return std::nullopt;
    }
    PanelOutcome out;
    std::size_t top = g.members.front();
    for (auto m : g.members) {
        if (lines[m].y0 < lines[top].y0) top = m;
    }
    out.title = lines[top].text;
    if (const auto q = pick_quest_line(lines, g.members)) out.quest = std::string(trim_unicode_white(lines[*q].text));
    std::vector<std::size_t> ordered;
    for (auto m : g.members) {
        if (trim_unicode_white(lines[m].text).empty()) continue;
        // Insertion: the new line goes in front of the lines it reads before.
        auto at = ordered.end();
        while (at != ordered.begin() && reading_order(lines[m], lines[*(at - 1)])) --at;
        ordered.insert(at, m);
    }
    for (std::size_t i = 0; i < ordered.size() && i < 40; ++i) {
        out.lines.emplace_back(trim_unicode_white(lines[ordered[i]].text));
    }
    out.kind = button_kind(lines[nearest_line(lines, p)->first].text).value_or("accept");
    const double L = cx + g.box.x0 / 2, T = cy + g.box.y0 / 2, R = cx + g.box.x1 / 2, B = cy + g.box.y1 / 2;
    const double mx = 0.08 * (R - L) + 0.01 * W, my = 0.08 * (B - T) + 0.012 * H;
    out.x0 = std::max((L - mx) / W, 0.0);
    out.y0 = std::max((T - my) / H, 0.0);
    out.x1 = std::min((R + mx) / W, 1.0);
    out.y1 = std::min((B + my) / H, 1.0);
    return out;
}

}  // namespace velkaro::quest_zoom
