// The program's own windows during a screen recording: the track and its side file.
#include "input/own_windows.h"

#include <algorithm>
#include <cmath>

#include "input/input_log_files.h"
#include "util/atomic_json.h"
#include "util/json.h"

namespace velkaro::input {

std::vector<OwnWindowRect> uncovered_parts(const OwnWindowRect& r, const std::vector<OwnWindowRect>& covers) {
    std::vector<OwnWindowRect> parts;
    if (r.w > 0 && r.h > 0) parts.push_back(r);
    for (const auto& c : covers) {
        if (c.w <= 0 || c.h <= 0) continue;
        std::vector<OwnWindowRect> next;
        for (const auto& p : parts) {
            const int x0 = std::max(p.x, c.x), y0 = std::max(p.y, c.y);
            const int x1 = std::min(p.x + p.w, c.x + c.w), y1 = std::min(p.y + p.h, c.y + c.h);
            if (x0 >= x1 || y0 >= y1) {
                next.push_back(p);
                continue;
            }
            // The bands above and below the cover, then the pieces left and right of it.
            const auto add = [&](int x, int y, int w, int h) {
                if (w > 0 && h > 0) next.push_back({p.label, x, y, w, h});
            };
            add(p.x, p.y, p.w, y0 - p.y);
            add(p.x, y1, p.w, p.y + p.h - y1);
            add(p.x, y0, x0 - p.x, y1 - y0);
            add(x1, y0, p.x + p.w - x1, y1 - y0);
        }
        parts = std::move(next);
    }
    return parts;
}

void OwnWindowsTrack::note(std::uint64_t unix_ms, const std::vector<OwnWindowRect>& shown) {
    std::lock_guard lk(mutex_);
    for (auto it = open_.begin(); it != open_.end();) {
        if (std::find(shown.begin(), shown.end(), it->rect) != shown.end()) {
            it->last_ms = unix_ms;
            ++it;
        } else {
            // Gone (or moved) since the last look: shown until now.
            it->last_ms = unix_ms;
            closed_.push_back(*it);
            it = open_.erase(it);
        }
    }
    for (const auto& r : shown)
        if (std::none_of(open_.begin(), open_.end(), [&](const Open& o) { return o.rect == r; }))
            open_.push_back({r, unix_ms, unix_ms});
}

std::vector<OwnWindowSpan> OwnWindowsTrack::spans(double first_unix_ms) const {
    std::lock_guard lk(mutex_);
    std::vector<OwnWindowSpan> out;
    const auto seconds = [&](std::uint64_t ms) { return std::max(0.0, (static_cast<double>(ms) - first_unix_ms) / 1000.0); };
    for (const auto* list : {&closed_, &open_})
        for (const auto& o : *list) out.push_back({o.rect, seconds(o.from_ms), seconds(o.last_ms)});
    std::sort(out.begin(), out.end(), [](const OwnWindowSpan& a, const OwnWindowSpan& b) { return a.from_s < b.from_s; });
    return out;
}

bool click_on_record_hud(const std::vector<OwnWindowSpan>& spans, double t, std::int64_t x, std::int64_t y) {
    return std::any_of(spans.begin(), spans.end(), [&](const OwnWindowSpan& s) {
        const auto& r = s.rect;
        return r.label == kRecordHudLabel && t >= s.from_s - 0.35 && t <= s.to_s + 1.0 && x >= r.x && x < r.x + r.w &&
               y >= r.y && y < r.y + r.h;
    });
}

Result<void> write_own_windows(const std::filesystem::path& log, const std::vector<OwnWindowSpan>& spans) {
    Json windows = Json::array();
    for (const auto& s : spans)
        windows.push_back(Json{{"label", s.rect.label},
                               {"from", std::round(s.from_s * 1000) / 1000},
                               {"to", std::round(s.to_s * 1000) / 1000},
                               {"rect", Json::array({s.rect.x, s.rect.y, s.rect.w, s.rect.h})}});
    const Json doc{{"version", 1}, {"clock", "video"}, {"windows", std::move(windows)}};
    return write_text_atomic(input_log_side_file(log, InputLogSide::OwnWindows), doc.dump());
}

std::vector<OwnWindowSpan> read_own_windows(const std::filesystem::path& video) {
    std::vector<OwnWindowSpan> out;
    const auto log = locate_input_log(video, InputLogKind::ScreenInput);
    if (!log) return out;
    auto doc = read_json_file(input_log_side_file(log.path, InputLogSide::OwnWindows).string(),
                              {.what = "own windows record"});
    if (!doc || !doc->is_object()) return out;
    const auto it = doc->find("windows");
    if (it == doc->end() || !it->is_array()) return out;
    for (const auto& w : *it) {
        if (!w.is_object()) continue;
        const auto from = w.find("from"), to = w.find("to"), rect = w.find("rect");
        if (from == w.end() || to == w.end() || rect == w.end() || !from->is_number() || !to->is_number() ||
            !rect->is_array() || rect->size() != 4)
            continue;
        if (!std::all_of(rect->begin(), rect->end(), [](const Json& v) { return v.is_number_integer(); })) continue;
        OwnWindowSpan s;
        s.from_s = from->get<double>();
        s.to_s = to->get<double>();
        s.rect.x = (*rect)[0].get<int>();
        s.rect.y = (*rect)[1].get<int>();
        s.rect.w = (*rect)[2].get<int>();
        s.rect.h = (*rect)[3].get<int>();
        if (const auto label = w.find("label"); label != w.end() && label->is_string()) s.rect.label = label->get<std::string>();
        if (s.rect.w > 0 && s.rect.h > 0 && s.to_s >= s.from_s) out.push_back(std::move(s));
    }
    return out;
}

}  // namespace velkaro::input
