// The word each pointer points at, read from the frame around it.
#include "director/scan/pointer_targets.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "director/scan/frame_tools.h"
#include "director/scan/ocr.h"
#include "util/text.h"
#include "director/scan/scan_log.h"
#include "media_io/ffmpeg_child.h"

namespace velkaro::director {
namespace {

Result<double> number_field(const Json& v, const char* key) {
    if (!v.is_number()) return fail("invalid type: {}, expected f64", describe_json_value(v));
    (void)key;
    return v.get<double>();
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += Json(items[i]).dump();
    }
    return out + "]";
}

}  // namespace

Result<PointerItem> pointer_item_from_json(const Json& value) {
    static constexpr const char* kKeys[] = {"t", "x", "y", "w", "h"};
    PointerItem item;
    double* fields[] = {&item.t, &item.x, &item.y, &item.w, &item.h};
    if (value.is_array()) {
        if (value.size() != 5)
            return fail("invalid length {}, expected struct PointerItem with 5 elements", value.size());
        for (std::size_t i = 0; i < 5; ++i) {
            auto n = number_field(value[i], kKeys[i]);
            if (!n) return std::unexpected(n.error());
            *fields[i] = *n;
        }
        return item;
    }
    if (!value.is_object()) return fail("invalid type: {}, expected struct PointerItem", describe_json_value(value));
    // Parsed objects keep one value per key, so a key given twice cannot be seen here.
    for (std::size_t i = 0; i < 5; ++i) {
        auto it = value.find(kKeys[i]);
        if (it == value.end()) return fail("missing field `{}`", kKeys[i]);
        auto n = number_field(*it, kKeys[i]);
        if (!n) return std::unexpected(n.error());
        *fields[i] = *n;
    }
    return item;
}

std::optional<std::string> pointer_word_of_line(std::string_view line) {
    std::vector<std::vector<char32_t>> pieces(1);
    for (char32_t c : utf8_code_points(line)) {
        if (is_unicode_alnum(c)) pieces.back().push_back(c);
        else pieces.emplace_back();
    }
    std::optional<std::vector<char32_t>> best;
    for (auto& p : pieces) {
        while (!p.empty() && p.front() == U'一') p.erase(p.begin());
        while (!p.empty() && p.back() == U'一') p.pop_back();
        const std::string s = utf8_from_code_points(p);
        if (!has_word_content(s)) continue;
        if (!best || p.size() >= best->size()) best = p;
    }
    if (!best) return std::nullopt;
    return utf8_from_code_points(*best);
}

PointerCrop pointer_crop(const PointerItem& it) {
    double s = std::isnan(it.w) ? it.h * 9 / 16 : std::max(it.w, it.h * 9 / 16);
    s = std::max(s, 0.03) * 2.5;
    PointerCrop c;
    c.cw = std::min(2 * s, 1.0);
    c.ch = std::min(2 * s * 16 / 9, 1.0);
    c.cx = std::clamp(it.x - c.cw / 2, 0.0, 1 - c.cw);
    c.cy = std::clamp(it.y - c.ch / 2, 0.0, 1 - c.ch);
    c.filter = fmt::format("crop=iw*{:.4f}:ih*{:.4f}:iw*{:.4f}:ih*{:.4f},scale='min(2400,iw*2)':-2", c.cw, c.ch, c.cx, c.cy);
    return c;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char h[24];
    if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return std::nullopt;
    static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!std::equal(kSig, kSig + 8, h) || std::string_view(reinterpret_cast<char*>(h + 12), 4) != "IHDR") return std::nullopt;
    auto be = [&](int o) { return std::uint32_t(h[o]) << 24 | std::uint32_t(h[o + 1]) << 16 | std::uint32_t(h[o + 2]) << 8 | h[o + 3]; };
    return std::pair{be(16), be(20)};
}

std::optional<std::string> read_pointer_target_text(const std::string& ffmpeg, const std::string& video,
                                                    const PointerItem& item, const std::string& frame) {
    if (!std::isfinite(item.t) || !std::isfinite(item.x) || !std::isfinite(item.y)) return std::nullopt;
    const auto crop = pointer_crop(item);
    if (!extract_frame_to_file(ffmpeg, video, item.t, crop.filter, frame)) return std::nullopt;
    const auto size = png_size(frame);
    if (!size) return std::nullopt;
    auto lines = ocr_recognize(frame);
    if (!lines) return std::nullopt;
    auto centres = line_centres(std::move(*lines));
    std::vector<std::string> texts;
    for (const auto& c : centres) texts.push_back(c.text);
    scan_log()->debug("[Pointer] text lines read: {}", quoted_list(texts));
    const double px = (item.x - crop.cx) / crop.cw * size->first;
    const double py = (item.y - crop.cy) / crop.ch * size->second;
    std::optional<std::string> best;
    double best_d = std::numeric_limits<double>::infinity();
    for (const auto& c : centres) {
        auto word = pointer_word_of_line(c.text);
        if (!word) continue;
        const double d2 = (c.cx - px) * (c.cx - px) + (c.cy - py) * (c.cy - py);
        if (d2 < best_d) {
            best_d = d2;
            best = std::move(word);
        }
    }
    return best;
}

Result<Json> pointer_targets(const Json& payload) {
    if (!payload.is_object() || !payload.contains("video") || !payload["video"].is_string())
        return fail_text("pointer_targets: video is missing");
    const std::string video = payload["video"].get<std::string>();
    const Json items_json = payload.contains("items") ? payload["items"] : Json(nullptr);
    if (!items_json.is_array())
        return fail("pointer_targets: invalid type: {}, expected a sequence", describe_json_value(items_json));
    std::vector<PointerItem> items;
    for (const auto& v : items_json) {
        auto it = pointer_item_from_json(v);
        if (!it) return fail("pointer_targets: {}", it.error().message);
        items.push_back(*it);
    }
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    std::vector<std::string> words;
    {
        // A folder of its own per call, so calls at the same time keep their frames apart.
        auto folder = PrivateTempDir::create("pointer");
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::optional<std::string> word;
            if (folder) {
                const auto frame = (folder->path() / fmt::format("p{}.png", i)).string();
                word = read_pointer_target_text(*ffmpeg, video, items[i], frame);
                std::error_code ec;
                std::filesystem::remove(frame, ec);
            }
            words.push_back(word.value_or(""));
        }
    }
    scan_log()->info("[Pointer] {} arrows: {}", words.size(), quoted_list(words));
    Json out = Json::array();
    for (auto& w : words) out.push_back(std::move(w));
    return out;
}

}  // namespace velkaro::director
