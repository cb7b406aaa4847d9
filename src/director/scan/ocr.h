// The program's text reader for image files (through the OCR seam) and the small text
// functions its callers apply to the results.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ocr.h"
#include "util/result.h"

namespace velkaro::director {

// A recognised line with the box around its words, in the image's pixels.
struct OcrLineBox {
    std::string text;  // cleaned (clean_ocr_text)
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct OcrLineCentre {
    std::string text;
    double cx = 0, cy = 0;
};

// Lines with boxes, in reading order; lines without a word box of some width are left out.
// Errors as the seam gives them ("ocr open: ", "ocr decode: ", "ocr engine: ", "ocr run: ").
// `layout` and `languages` as the seam takes them: the scattered text of whole screens
// in the setting's languages by default.
Result<std::vector<OcrLineBox>> ocr_recognize(const std::filesystem::path& image,
                                              platform::OcrLayout layout = platform::OcrLayout::Screen,
                                              std::string_view languages = {});

// The cleaned text of every line, in reading order (empty texts included).
Result<std::vector<std::string>> ocr_image_text(const std::filesystem::path& image);

// White space runs become one space, a space between two wide characters (CJK, full-width
// forms) goes, and the text is cut to 1500 characters.
std::string clean_ocr_text(std::string_view text);

std::vector<OcrLineCentre> line_centres(std::vector<OcrLineBox> lines);

// At least two CJK ideographs, or at least three other letters.
bool has_word_content(std::string_view text);

// CJK unified ideographs U+4E00..U+9FFF.
bool is_cjk_ideograph(char32_t c);

}  // namespace velkaro::director
