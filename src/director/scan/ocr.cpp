// Reading an image's text through the OCR seam, and cleaning the results.
#include "director/scan/ocr.h"

#include <limits>

#include <unicode/uchar.h>

#include "platform/ocr.h"
#include "util/text.h"

namespace velkaro::director {
namespace {

constexpr std::size_t kMaxCleanChars = 1500;

bool is_wide(char32_t c) {
    return (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

}  // namespace

bool is_cjk_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

std::string clean_ocr_text(std::string_view text) {
    const auto cps = utf8_code_points(text);
    std::u32string joined;
    bool pending_space = false;
    for (char32_t c : cps) {
        if (is_unicode_white_space(c)) {
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space) joined.push_back(U' ');
        pending_space = false;
        joined.push_back(c);
    }
    std::u32string out;
    out.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size(); ++i) {
        if (joined[i] == U' ' && i > 0 && i + 1 < joined.size() && is_wide(joined[i - 1]) && is_wide(joined[i + 1]))
            continue;
        out.push_back(joined[i]);
    }
    if (out.size() > kMaxCleanChars) out.resize(kMaxCleanChars);
    return utf8_from_code_points(out);
}

bool has_word_content(std::string_view text) {
    std::size_t ideographs = 0, letters = 0;
    for (char32_t c : utf8_code_points(text)) {
        if (is_cjk_ideograph(c)) ++ideographs;
        else if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) ++letters;
    }
    return ideographs >= 2 || letters >= 3;
}

std::vector<OcrLineCentre> line_centres(std::vector<OcrLineBox> lines) {
    std::vector<OcrLineCentre> out;
    out.reserve(lines.size());
    for (auto& l : lines) out.push_back({std::move(l.text), (l.x0 + l.x1) / 2, (l.y0 + l.y1) / 2});
    return out;
}

Result<std::vector<OcrLineBox>> ocr_recognize(const std::filesystem::path& image, platform::OcrLayout layout,
                                              std::string_view languages) {
    auto page = platform::ocr_read_page(image, layout, languages);
    if (!page) return std::unexpected(page.error());
    std::vector<OcrLineBox> out;
    for (const auto& line : page->lines) {
        if (line.words.empty()) continue;
        double x0 = std::numeric_limits<double>::max(), y0 = x0;
        double x1 = -std::numeric_limits<double>::max(), y1 = x1;
        for (const auto& w : line.words) {
            x0 = std::min(x0, w.left);
            y0 = std::min(y0, w.top);
            x1 = std::max(x1, w.left + w.width);
            y1 = std::max(y1, w.top + w.height);
        }
        if (!(x1 > x0)) continue;
        out.push_back({clean_ocr_text(line.text), x0, y0, x1, y1});
    }
    return out;
}

Result<std::vector<std::string>> ocr_image_text(const std::filesystem::path& image) {
    auto page = platform::ocr_read_page(image);
    if (!page) return std::unexpected(page.error());
    std::vector<std::string> out;
    out.reserve(page->lines.size());
    for (const auto& line : page->lines) out.push_back(clean_ocr_text(line.text));
    return out;
}

}  // namespace velkaro::director
