// The scan's OCR workers reading its frames into their result slots.
#include "director/scan/ocr_worker.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <exception>
#include <thread>

#include "director/prompt_parts/game_events.h"
#include "director/rules/text_forms.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

constexpr std::size_t kMaskCells = 192 * 108;

bool blank(std::string_view s) { return trim_unicode_white(s).empty(); }

OcrJobResult chat_or_empty(const std::string& path, bool drop_chat, const std::vector<PixelRect>& hidden = {}) {
    auto r = read_chat_screen(path, drop_chat, hidden);
    return r ? std::move(*r) : OcrJobResult{};
}

}  // namespace

std::vector<PixelRect> own_window_rects(const std::vector<input::OwnWindowSpan>& spans, double t, double scale) {
    constexpr double kSlack = 0.35;
    std::vector<PixelRect> out;
    for (const auto& s : spans)
        // The HUD is left out of the picture: what shows at its place is the desktop.
        if (s.rect.label != input::kRecordHudLabel && t >= s.from_s - kSlack && t <= s.to_s + kSlack)
            out.push_back({s.rect.x * scale, s.rect.y * scale, (s.rect.x + s.rect.w) * scale, (s.rect.y + s.rect.h) * scale});
    return out;
}

std::optional<std::size_t> click_job_index(std::string_view kind) {
    if (!kind.starts_with("click:")) return std::nullopt;
    return read_plus_count<std::size_t>(kind.substr(6));
}

std::pair<std::optional<std::string>, std::string> pick_click_label(const std::vector<OcrLineCentre>& centres,
                                                                    double x, double y) {
    std::vector<std::pair<double, const OcrLineCentre*>> by_distance;
    for (const auto& c : centres)
        if (!blank(c.text)) by_distance.emplace_back(std::hypot(c.cx - x, c.cy - y), &c);
    std::stable_sort(by_distance.begin(), by_distance.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    const OcrLineCentre* anchor = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const auto& c : centres) {
        if (!has_word_content(c.text)) continue;
        const double d2 = (c.cx - x) * (c.cx - x) + (c.cy - y) * (c.cy - y);
        if (d2 < best) {
            best = d2;
            anchor = &c;
        }
    }
    auto join = [](const std::vector<std::string>& parts) {
        std::string out;
        for (const auto& p : parts) {
            if (!out.empty()) out += ' ';
            out += p;
        }
        return out;
    };
    if (!anchor) {
        std::vector<std::string> texts;
        for (const auto& [d, c] : by_distance) texts.push_back(c->text);
        return {std::nullopt, join(texts)};
    }

    std::vector<const OcrLineCentre*> column;
    for (const auto& c : centres)
        if (std::fabs(c.cx - anchor->cx) < 120) column.push_back(&c);
    std::stable_sort(column.begin(), column.end(), [](auto* a, auto* b) { return a->cy < b->cy; });
    const std::size_t at = std::size_t(std::find(column.begin(), column.end(), anchor) - column.begin());
    std::size_t lo = at, hi = at;
    while (lo > 0 && column[lo]->cy - column[lo - 1]->cy < 60) --lo;
    while (hi + 1 < column.size() && column[hi + 1]->cy - column[hi]->cy < 60) ++hi;

    std::string label;
    std::vector<std::string_view> block;
    for (std::size_t i = lo; i <= hi; ++i) {
        label += column[i]->text;
        block.push_back(column[i]->text);
    }
    std::vector<std::string> context{label};
    for (const auto& [d, c] : by_distance)
        if (std::find(block.begin(), block.end(), std::string_view(c->text)) == block.end()) context.push_back(c->text);
    return {label, join(context)};
}

std::string filter_still_text(const std::vector<OcrLineCentre>& centres, const std::vector<std::uint8_t>& mask,
                              double fw, double fh) {
    std::string out;
    auto add = [&](const std::string& t) {
        if (!out.empty()) out += ' ';
        out += t;
    };
    if (mask.size() != kMaskCells || !(fw > 0) || !(fh > 0)) {
        for (const auto& c : centres) add(c.text);
        return out;
    }
    for (const auto& c : centres) {
        if (blank(c.text)) continue;
        const int gx = std::min(int(std::floor(std::max(c.cx, 0.0) / fw * 192)), 191);
        const int gy = std::min(int(std::floor(std::max(c.cy, 0.0) / fh * 108)), 107);
        auto cell = [&](int x) { return mask[std::size_t(gy) * 192 + std::size_t(x)]; };
        if (cell(gx) == 0 || cell(std::max(gx - 1, 0)) == 0 || cell(std::min(gx + 1, 191)) == 0) add(c.text);
    }
    return out;
}

void ocr_scan_worker(OcrJobs& jobs) {
    const auto& frames = *jobs.frames;
    const std::uint64_t count = frames.size();
    while (true) {
        const std::uint64_t i = jobs.next.fetch_add(1);
        if (i >= count) return;
        const ScanFrame& frame = frames[i];
        OcrJobResult result;
        std::optional<std::string> label;
        const auto click = click_job_index(frame.kind);
        if (click && *click < jobs.click_positions->size()) {
            auto lines = ocr_recognize(frame.path);
            if (!lines) {
                result = chat_or_empty(frame.path, jobs.drop_chat);
            } else {
                const auto [px, py] = (*jobs.click_positions)[*click];
                auto [l, context] = pick_click_label(line_centres(std::move(*lines)), px, py);
                label = std::move(l);
                result.text_amount = char_count(context);
                result.text = std::move(context);
            }
        } else if (frame.kind == "scene") {
            // Scene frames are the video scaled to 2560 pixels wide.
            const double w = jobs.width == 0 ? 1.0 : double(jobs.width);
            const auto hidden =
                jobs.own_windows ? own_window_rects(*jobs.own_windows, frame.t, 2560.0 / w) : std::vector<PixelRect>{};
            auto lines = jobs.still_mask ? ocr_recognize(frame.path) : Result<std::vector<OcrLineBox>>{};
            if (!jobs.still_mask || !lines) {
                result = chat_or_empty(frame.path, jobs.drop_chat, hidden);
            } else {
                auto centres = line_centres(std::move(*lines));
                std::erase_if(centres, [&](const OcrLineCentre& c) {
                    return std::any_of(hidden.begin(), hidden.end(), [&](const PixelRect& r) { return r.holds(c.cx, c.cy); });
                });
                std::string filtered = filter_still_text(centres, *jobs.still_mask, 2560.0, 2560.0 * double(jobs.height) / w);
                if (char_count(filtered) > 19) {
                    result.text_amount = char_count(filtered);
                    result.text = std::move(filtered);
                } else {
                    result = chat_or_empty(frame.path, jobs.drop_chat, hidden);
                }
            }
        } else {
            result = chat_or_empty(frame.path, jobs.drop_chat);
        }
        {
            auto& slot = (*jobs.slots)[i];
            std::lock_guard lk(slot.m);
            slot.result = std::move(result);
            slot.label = std::move(label);
        }
        const std::uint64_t done = jobs.done.fetch_add(1) + 1;
        if (jobs.progress && (done % 8 == 0 || done == count)) jobs.progress("ocr", done, count);
    }
}

void run_ocr_workers(OcrJobs& jobs, unsigned threads) {
    threads = std::max(1u, threads);
    std::mutex failure_m;
    std::exception_ptr failure;
    {
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        for (unsigned i = 0; i < threads; ++i)
            pool.emplace_back([&] {
                try {
                    ocr_scan_worker(jobs);
                } catch (...) {
                    // stop the others at their next job; the caller gets the first failure
                    jobs.next.store(std::numeric_limits<std::uint64_t>::max() / 2);
                    std::lock_guard lk(failure_m);
                    if (!failure) failure = std::current_exception();
                }
            });
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace velkaro::director
