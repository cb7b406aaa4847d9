// Focus spans from per-second change masks.
#include <algorithm>
#include <cmath>
#include <limits>

#include "camera/agent_focus.h"

namespace velkaro {
namespace {

struct CellBox {
    int min_col = 0, min_row = 0, max_col = 0, max_row = 0;
    long long area() const { return (long long)(max_col - min_col + 1) * (max_row - min_row + 1); }
};
CellBox box_of(const ChangeBlob& b) { return {b.min_col, b.min_row, b.max_col, b.max_row}; }

enum class RegionKind { None, Settled, Moving };
struct FrameRegion {
    CellBox box;
    RegionKind kind = RegionKind::None;
};

std::int32_t to_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// A candidate settles when the masks after it change little inside its box.
bool region_settles(const ChangeBlob& blob, std::size_t i, const std::vector<std::vector<ChangeBlob>>& filtered) {
    for (std::size_t k = i + 1; k <= i + 2 && k < filtered.size(); ++k) {
        if (filtered[k].empty()) continue;
        std::size_t inside = 0;
        for (const auto& b : filtered[k])
            for (auto cell : b.cells) {
                const int col = int(cell % kFocusCols), row = int(cell / kFocusCols);
                if (col >= blob.min_col && col <= blob.max_col && row >= blob.min_row && row <= blob.max_row) ++inside;
            }
        if (double(inside) > 0.35 * double(blob.cell_count)) return false;
    }
    return true;
}

}  // namespace

ChangeMask change_mask(const std::uint8_t* a, const std::uint8_t* b) {
    ChangeMask m(kFocusCells);
    for (int i = 0; i < kFocusCells; ++i) m[i] = std::abs(int(a[i]) - int(b[i])) > 5 ? 1 : 0;
    return m;
}

std::vector<std::uint32_t> find_hot_cells(const std::vector<std::uint32_t>& counts, std::size_t mask_count) {
    std::vector<std::uint32_t> hot;
    if (mask_count < 60) return hot;
    for (std::uint32_t c = 0; c < counts.size(); ++c)
        if (double(counts[c]) >= 0.9 * double(mask_count)) hot.push_back(c);
    return hot;
}

std::vector<ChangeBlob> find_change_blobs(const ChangeMask& mask) {
    std::vector<ChangeBlob> blobs;
    std::vector<std::uint8_t> dil(kFocusCells, 0), seen(kFocusCells, 0);
    bool any = false;
    for (int i = 0; i < kFocusCells; ++i) {
        if (!mask[i]) continue;
        any = true;
        const int r = i / kFocusCols, c = i % kFocusCols;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                const int rr = r + dr, cc = c + dc;
                if (rr >= 0 && rr < kFocusRows && cc >= 0 && cc < kFocusCols) dil[rr * kFocusCols + cc] = 1;
            }
    }
    if (!any) return blobs;
    std::vector<std::uint32_t> stack;
    for (int start = 0; start < kFocusCells; ++start) {
        if (!dil[start] || seen[start]) continue;
        ChangeBlob blob;
        blob.min_col = kFocusCols; blob.min_row = kFocusRows; blob.max_col = -1; blob.max_row = -1;
        stack.clear();
        stack.push_back(std::uint32_t(start));
        seen[start] = 1;
        while (!stack.empty()) {
            const std::uint32_t cell = stack.back();
            stack.pop_back();
            const int r = int(cell / kFocusCols), c = int(cell % kFocusCols);
            if (mask[cell]) {
                blob.cells.push_back(cell);
                blob.min_col = std::min(blob.min_col, c); blob.max_col = std::max(blob.max_col, c);
                blob.min_row = std::min(blob.min_row, r); blob.max_row = std::max(blob.max_row, r);
            }
            auto visit = [&](int rr, int cc) {
                const int n = rr * kFocusCols + cc;
                if (dil[n] && !seen[n]) { seen[n] = 1; stack.push_back(std::uint32_t(n)); }
            };
            if (c > 0) visit(r, c - 1);
            if (c < kFocusCols - 1) visit(r, c + 1);
            if (r > 0) visit(r - 1, c);
            if (r < kFocusRows - 1) visit(r + 1, c);
        }
        if (!blob.cells.empty()) {
            blob.cell_count = blob.cells.size();
            blobs.push_back(std::move(blob));
        }
    }
    return blobs;
}

std::vector<bool> flag_big_changes(const std::vector<ChangeMask>& masks) {
    std::vector<bool> big(masks.size(), false);
    for (std::size_t i = 0; i < masks.size(); ++i) {
        std::size_t n = 0;
        for (auto v : masks[i]) n += v;
        big[i] = double(n) > 0.4 * kFocusCells;
    }
    return big;
}

Rect4 scale_span_rect(int min_col, int min_row, int max_col, int max_row, std::uint32_t video_w, std::uint32_t video_h) {
    const double sx = double(video_w) / kFocusCols, sy = double(video_h) / kFocusRows;
    const std::int32_t x0 = to_i32(std::max(min_col - 1, 0) * sx), x1 = to_i32(std::min(max_col + 2, kFocusCols) * sx);
    const std::int32_t y0 = to_i32(std::max(min_row - 1, 0) * sy), y1 = to_i32(std::min(max_row + 2, kFocusRows) * sy);
    const auto half = [](std::int64_t s) { return std::int32_t(s / 2); };
    return {half(std::int64_t(x0) + x1), half(std::int64_t(y0) + y1), x1 - x0, y1 - y0};
}

std::pair<std::vector<FocusSpan>, std::vector<std::uint8_t>> analyse_change_masks(std::vector<ChangeMask> masks,
                                                                                  std::uint32_t video_w, std::uint32_t video_h) {
    const std::size_t n = masks.size();
    for (auto& m : masks) m.resize(kFocusCells, 0);
    // 1. still map and counts
    std::vector<std::uint8_t> still(kFocusCells, 1);
    std::vector<std::uint32_t> counts(kFocusCells, 0);
    for (const auto& m : masks)
        for (int c = 0; c < kFocusCells; ++c)
            if (m[c]) { still[c] = 0; ++counts[c]; }
    // 2. hot cells
    for (auto c : find_hot_cells(counts, n))
        for (auto& m : masks) m[c] = 0;
    // 3, 4. blobs and big changes
    std::vector<std::vector<ChangeBlob>> blobs(n);
    for (std::size_t i = 0; i < n; ++i) blobs[i] = find_change_blobs(masks[i]);
    const auto big = flag_big_changes(masks);
    // 5, 6. window counts and filtering
    std::vector<std::vector<ChangeBlob>> filtered(n);
    std::vector<std::uint16_t> win(kFocusCells, 0);
    auto add = [&](std::size_t k, int d) {
        for (int c = 0; c < kFocusCells; ++c)
            if (masks[k][c]) win[c] = std::uint16_t(win[c] + d);
    };
    for (std::size_t k = 0; k < n && k <= 15; ++k) add(k, 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (i >= 1) {
            if (i + 15 < n) add(i + 15, 1);
            if (i >= 16) add(i - 16, -1);
        }
        const std::size_t lo = i >= 15 ? i - 15 : 0, hi = std::min(n - 1, i + 15);
        const double wsize = double(hi - lo + 1);
        for (auto& b : blobs[i]) {
            bool pass = b.cell_count > 400;
            if (!pass && b.cell_count > 23) {
                double sum = 0;
                for (auto c : b.cells) sum += win[c];
                pass = (sum / double(b.cell_count)) / wsize < 0.4;
            }
            if (pass) filtered[i].push_back(std::move(b));
        }
        blobs[i].clear();
        blobs[i].shrink_to_fit();
    }
    // 7. regions
    std::vector<FrameRegion> regions(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (big[i]) continue;
        const ChangeBlob* best = nullptr;
        for (const auto& b : filtered[i])
            if (b.cell_count >= 150 && region_settles(b, i, filtered) && (!best || b.cell_count >= best->cell_count)) best = &b;
        if (best) {
            regions[i] = {box_of(*best), RegionKind::Settled};
            continue;
        }
        for (const auto& b : filtered[i])
            if (!best || b.cell_count >= best->cell_count) best = &b;
        if (best) regions[i] = {box_of(*best), RegionKind::Moving};
    }
    // 8. span state machine
    struct Open {
        std::string kind;
        std::uint64_t start = 0, deadline = 0, landed = 0;
        CellBox box;
        int count = 0;
    };
    struct RawSpan {
        FocusSpan span;
        CellBox box;
    };
    std::vector<RawSpan> raw;
    std::optional<Open> open;
    auto S = [](std::size_t i) { return std::uint64_t(i) * 1000; };
    auto T = [](std::size_t i) { return std::uint64_t(i + 1) * 1000; };
    auto close = [&](std::uint64_t E, bool cut) {
        const std::uint64_t end = std::max(E, open->start + 1000);
        if (!(open->kind == "stream" && open->count < 2)) {
            FocusSpan s;
            s.kind = open->kind;
            s.start_ms = open->start;
            s.end_ms = end;
            if (open->kind == "swap" && open->landed < end) s.landed_ms = open->landed;
            s.cut_after = cut;
            raw.push_back({s, open->box});
        }
        open.reset();
    };
    auto open_from = [&](const FrameRegion& r, std::size_t i) {
        Open o;
        o.start = S(i);
        o.box = r.box;
        o.landed = T(i);
        o.count = 1;
        if (r.kind == RegionKind::Settled) { o.kind = "swap"; o.deadline = S(i) + 11000; }
        else { o.kind = "stream"; o.deadline = S(i) + 3000; }
        open = o;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (big[i]) {
            if (open) close(std::min(S(i), open->deadline), true);
            while (i < n && big[i]) ++i;
            if (i >= n) break;
        }
        if (open && T(i) > open->deadline) close(open->deadline, false);
        const auto& r = regions[i];
        if (r.kind == RegionKind::None) continue;
        if (!open) { open_from(r, i); continue; }
        const int ox0 = std::max(r.box.min_col, open->box.min_col), ox1 = std::min(r.box.max_col, open->box.max_col);
        const int oy0 = std::max(r.box.min_row, open->box.min_row), oy1 = std::min(r.box.max_row, open->box.max_row);
        const long long overlap = (ox1 >= ox0 && oy1 >= oy0) ? (long long)(ox1 - ox0 + 1) * (oy1 - oy0 + 1) : 0;
        const long long smaller = std::min(r.box.area(), open->box.area());
        const bool differ = double(overlap) < 0.3 * double(smaller);
        if (differ) {
            if (r.kind == RegionKind::Moving && open->kind == "swap" && T(i) < open->landed + 4000) continue;
            close(std::min(open->deadline, S(i)), false);
            open_from(r, i);
            continue;
        }
        if (r.kind == RegionKind::Moving && open->kind == "stream") {
            CellBox u{std::min(r.box.min_col, open->box.min_col), std::min(r.box.min_row, open->box.min_row),
                      std::max(r.box.max_col, open->box.max_col), std::max(r.box.max_row, open->box.max_row)};
            open->box = u.area() > 8294 ? r.box : u;
            open->deadline = S(i) + 3000;
            ++open->count;
        } else if (open->kind == "swap" && (r.kind == RegionKind::Moving || T(i) < open->landed + 2000)) {
            open->deadline = std::min(std::max(open->deadline, T(i)), open->landed + 10000);
            ++open->count;
        } else if (r.kind == RegionKind::Settled && open->kind == "swap") {
            close(std::min(open->deadline, S(i)), false);
            open_from(r, i);
        } else {  // settled region on a stream: the content landed
            open->kind = "swap";
            open->landed = T(i);
            open->deadline = S(i) + 11000;
            ++open->count;
        }
    }
    if (open) close(open->deadline, false);
    // 9. short spans followed closely by another go
    for (std::size_t k = 0; k + 1 < raw.size();) {
        const auto& s = raw[k].span;
        if (s.end_ms - s.start_ms < 3000 && raw[k + 1].span.start_ms <= s.end_ms + 1000) raw.erase(raw.begin() + std::ptrdiff_t(k));
        else ++k;
    }
    // 10. cut marking, 11. scaling
    std::vector<FocusSpan> spans;
    spans.reserve(raw.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
        auto s = raw[k].span;
        const std::uint64_t lo = s.end_ms >= 1000 ? s.end_ms - 1000 : 0;
        const std::uint64_t next = k + 1 < raw.size() ? raw[k + 1].span.start_ms : std::numeric_limits<std::uint64_t>::max();
        for (std::size_t j = 0; j < n && !s.cut_after; ++j)
            if (big[j] && T(j) >= lo && T(j) <= next) s.cut_after = true;
        const auto& b = raw[k].box;
        s.rect = scale_span_rect(b.min_col, b.min_row, b.max_col, b.max_row, video_w, video_h);
        spans.push_back(s);
    }
    return {std::move(spans), std::move(still)};
}

std::string pack_still_cells(const std::vector<std::uint8_t>& still) {
    static const char* hex = "0123456789abcdef";
    std::string out(kFocusCells / 4, '0');
    for (int i = 0; i < kFocusCells / 4; ++i) {
        int v = 0;
        for (int k = 0; k < 4; ++k)
            if (std::size_t(4 * i + k) < still.size() && still[4 * i + k]) v |= 1 << k;
        out[i] = hex[v];
    }
    return out;
}

}  // namespace velkaro
