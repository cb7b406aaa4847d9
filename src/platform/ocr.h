// Text recognition in image files. On Linux: tesseract with leptonica, the languages a
// setting ("eng+chi_sim" unless changed). Each thread keeps its own engine and reuses it
// for every image it reads; calls on different threads run side by side.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velkaro::platform {

// One recognised word: its text and box in the decoded image's pixels (origin top left).
struct OcrWord {
    std::string text;
    double left = 0, top = 0, width = 0, height = 0;
};

// One recognised line in the engine's reading order. `text` is the engine's text of the
// line as it stands (not cleaned); `words` may be empty.
struct OcrLine {
    std::string text;
    std::vector<OcrWord> words;
};

struct OcrPage {
    std::uint32_t width = 0;  // the decoded image's size in pixels
    std::uint32_t height = 0;
    std::string text;         // the whole recognised text as the engine gives it
    std::vector<OcrLine> lines;
};

// The default language list: English, then Simplified Chinese. The first language leads
// where the two read a shape differently; with Chinese first, Latin text on screens (code,
// commands, keys) came out with letters swapped for look-alikes.
inline constexpr const char* kDefaultOcrLanguages = "eng+chi_sim";

// The language list the engines use ("+"-separated tesseract language names). A change
// takes effect at each thread's next call. Blank text restores the default.
void set_ocr_languages(std::string languages);
std::string ocr_languages();

// The longest one image may take to recognise (two minutes unless changed); a change takes
// effect at the next call.
void set_ocr_time_limit(std::chrono::milliseconds limit);

// How the engine lays the image out before reading it.
enum class OcrLayout {
    Screen,  // scattered pieces of text (menus, labels, panels): each found on its own
    Auto,    // the engine's automatic page layout: columns and blocks of lines
    Block,   // one uniform block of lines, such as a chat column or a dialog's text
    Line,    // a single line of text
};

// Reads one image file. Errors: "ocr open: <reason>" (the file cannot be opened),
// "ocr decode: <reason>" (it holds no picture the decoder knows), "ocr engine: <reason>"
// (no language data for the list), "ocr run: <reason>" (recognition failed or ran past the
// time limit). An image
// without text gives a page without lines.
// `languages` overrides the setting's list for this call (a reader of one known script
// reads it far better without the others); empty means the setting's.
Result<OcrPage> ocr_read_page(const std::filesystem::path& image, OcrLayout layout = OcrLayout::Screen,
                              std::string_view languages = {});

// A part of an image, in the decoded image's pixels, enlarged `scale` times before it is
// read (1 to 4).
struct OcrRegion {
    int left = 0, top = 0, width = 0, height = 0;
    double scale = 1;
};

// Reads one region of an image file on its own, as a second, closer look at text that a
// reading of the whole page may get wrong. The page's size and every box are in the whole
// image's pixels. The region is cut to the image; one that holds no pixel gives a page
// without lines. Errors as ocr_read_page.
Result<OcrPage> ocr_read_region(const std::filesystem::path& image, const OcrRegion& region,
                                OcrLayout layout = OcrLayout::Line, std::string_view languages = {});

}  // namespace velkaro::platform
