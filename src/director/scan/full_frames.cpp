// Planning the full-frame moments of a recording from its input log and duration.
#include "director/scan/full_frames.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "camera/agent_focus.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "director/scan/ocr.h"
#include "util/text.h"
#include "input/mouse_event.h"
#include "director/scan/scan_log.h"

namespace velkaro::director {
namespace {

constexpr double kMarkLen = 3.5;

struct Mark {
    double t, dur;
    std::string why;
    double end() const { return t + dur; }
};

double event_time(const Json& e) {
    auto it = e.find("t");
    if (it == e.end() || !it->is_number()) return 0.0;
    return it->get<double>() / 1000.0;
}

std::string event_type(const Json& e) {
    auto it = e.find("type");
    return it != e.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> string_member(const Json& e, const char* key) {
    auto it = e.find(key);
    if (it == e.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void stable_sort_marks(std::vector<Mark>& m) {
    std::stable_sort(m.begin(), m.end(), [](const Mark& a, const Mark& b) { return a.t < b.t; });
}

}  // namespace

Json read_input_log_json(const std::string& video_path) {
    const auto log = input::locate_input_log(video_path);
    if (!log) return nullptr;
    auto records = input::read_input_log_records(log.path);
    if (!records) return nullptr;
    return std::move(*records);
}

std::vector<FullFrameMark> plan_full_frame_marks(const std::string& video_path, double d) {
    if (!(d >= 8)) return {};
    // The planner reads the screen recorder's log only.
    Json log = nullptr;
    if (const auto found = input::locate_input_log(video_path, input::InputLogKind::ScreenInput)) {
        if (auto records = input::read_input_log_records(found.path)) log = std::move(*records);
    }
    return plan_full_frame_marks_from(log, video_path, d);
}

std::vector<FullFrameMark> plan_full_frame_marks_from(const Json& log, const std::string& video_path, double d) {
    if (!(d >= 8)) return {};
    std::vector<double> activity, labelled, scrolls;
    std::vector<std::pair<double, std::string>> nav, windows;
    if (log.is_array()) {
        for (const auto& e : log) {
            if (!e.is_object()) continue;
            const std::string type = event_type(e);
            const double t = event_time(e);
            if (type == "click" || type == "rclick") {
                activity.push_back(t);
                if (auto win = string_member(e, "win"); win && !trim_unicode_white(*win).empty()) windows.emplace_back(t, *win);
            } else if (type == "mousedown") {
                activity.push_back(t);
            } else if (type == "scroll") {
                activity.push_back(t);
                scrolls.push_back(t);
            } else if (type == "ctrl_scroll") {
                activity.push_back(t);
                nav.emplace_back(t, "canvas-nav");
            } else if (type == "keydown") {
                activity.push_back(t);
                auto kc = e.find("key_class");
                if (kc != e.end() && (kc->is_number_unsigned() || kc->is_number_integer())) {
                    const auto v = kc->get<std::int64_t>();
                    if (v == 1) nav.emplace_back(t, "esc");
                    else if (v == 3) nav.emplace_back(t, "page-jump");
                }
            } else if (type == "mclick") {
                nav.emplace_back(t, "canvas-nav");
            } else if (type == "mark") {
                if (auto label = string_member(e, "label"); label && !trim_unicode_white(*label).empty()) labelled.push_back(t);
            }
        }
    }

    if (!labelled.empty()) {
        if (const auto found = input::locate_input_log(video_path, input::InputLogKind::ScreenInput)) {
            if (auto events = input::load_input_log(found.path.string())) {
                auto spans = collect_mark_spans(*events, video_path);
                for (auto ms : sample_span_times(spans, 2000)) activity.push_back(double(ms) / 1000.0);
            }
        }
    }

    std::stable_sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::sort(activity.begin(), activity.end());

    std::vector<Mark> marks{{0.4, kMarkLen, "opening"}};
    for (std::size_t i = 1; i < windows.size(); ++i)
        if (windows[i].second != windows[i - 1].second)
            marks.push_back({std::max(windows[i].first - 0.8, 0.4), kMarkLen, "context-switch"});
    for (const auto& [t, kind] : nav) marks.push_back({std::min(t + 0.3, d - 1), kMarkLen, "exit-" + kind});

    for (std::size_t i = 0; i < scrolls.size();) {
        std::size_t j = i;
        while (j + 1 < scrolls.size() && scrolls[j + 1] - scrolls[j] <= 1.2) ++j;
        const double first = scrolls[i], last = scrolls[j];
        if (j - i + 1 >= 6 && last - first >= 2.0) {
            const double s = std::max(first - 0.3, 0.4);
            marks.push_back({s, std::max(last + 0.5 - s, kMarkLen), "scroll-burst"});
        }
        i = j + 1;
    }

    {
        double u = 0;
        auto visit = [&](double v) {
            if (u > 0.5 && v - u >= 9) {
                const double s = u + 1.5;
                const double dd = std::max(v - 0.5 - s, kMarkLen);
                if (s + dd < d) marks.push_back({s, dd, "idle-gap"});
            }
            u = std::max(u, v);
        };
        for (double v : activity) visit(v);
        visit(d);
    }

    stable_sort_marks(marks);

    std::vector<Mark> breaths;
    {
        double w = marks.front().end();
        auto visit = [&](double x, const Mark* m) {
            while (x - w > 28) {
                w += 28;
                if (x - w > 12 && w < d - kMarkLen) {
                    breaths.push_back({w, kMarkLen, "breath"});
                    w += kMarkLen;
                }
            }
            if (m) w = std::max(w, m->end());
        };
        for (std::size_t i = 1; i < marks.size(); ++i) visit(marks[i].t, &marks[i]);
        visit(d, nullptr);
    }
    marks.insert(marks.end(), breaths.begin(), breaths.end());

    for (std::size_t i = 0; i + 1 < labelled.size(); ++i) {
        const double z = labelled[i] + 0.3;
        bool covered = std::any_of(marks.begin(), marks.end(),
                                   [&](const Mark& m) { return m.t < z + 7.5 && m.end() > z - 4.0; });
        if (!covered && z + kMarkLen < d) marks.push_back({z, kMarkLen, "milestone"});
    }
    stable_sort_marks(marks);

    std::vector<Mark> kept;
    for (const auto& m : marks) {
        if (m.t < 0 || m.t > d - 1) continue;
        if (!kept.empty() && m.t < kept.back().end() + kMarkLen) {
            Mark& k = kept.back();
            const double new_end = std::max(k.end(), m.end());
            if (m.dur > k.dur) k.why = m.why;
            k.dur = new_end - k.t;
            continue;
        }
        kept.push_back(m);
    }

    std::vector<FullFrameMark> out;
    std::size_t switches = 0, idles = 0, breaths_n = 0, exits = 0, bursts = 0;
    for (const auto& m : kept) {
        const double h = std::min(m.dur / 2, d / 2);
        const double t = std::clamp(m.t + m.dur / 2, h, std::max(d - h, h));
        out.push_back({t, m.dur, m.why});
        if (m.why == "context-switch") ++switches;
        else if (m.why == "idle-gap") ++idles;
        else if (m.why == "breath") ++breaths_n;
        else if (m.why.starts_with("exit-")) ++exits;
        else if (m.why == "scroll-burst") ++bursts;
    }
    scan_log()->info("[AI-Director] planned {} full-frame marks (switch {} / idle-gap {} / breath {} / semantic-exit {} / scroll-burst {})",
              out.size(), switches, idles, breaths_n, exits, bursts);
    return out;
}

Json full_frame_marks_json(const std::vector<FullFrameMark>& marks) {
    Json arr = Json::array();
    auto num = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    for (const auto& m : marks) {
        Json o = Json::object();
        o["t"] = num(m.t);
        o["dur"] = num(m.dur);
        o["why"] = m.why;
        arr.push_back(std::move(o));
    }
    return arr;
}

}  // namespace velkaro::director
