// tesseract behind the OCR seam: one engine per thread, initialised for the current
// language list and kept until the list changes or the thread ends.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include <omp.h>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "platform/ocr.h"

namespace velkaro::platform {
namespace {

std::mutex g_lang_mutex;
std::string g_languages = kDefaultOcrLanguages;
std::atomic<std::int64_t> g_time_limit_ms{120'000};

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

struct Engine {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    std::string languages;
    ~Engine() {
        if (api) api->End();
    }
};

// Screen frames hold scattered text (menus, labels, panels, a chat box) rather than one
// column of prose: the sparse-text mode finds every piece of text and gives each its
// own block, where the automatic page layout drops or merges pieces.
constexpr tesseract::PageSegMode kScreenSegmentation = tesseract::PSM_SPARSE_TEXT;

// tesseract's recogniser opens OpenMP thread teams of its own for every line. Our callers
// already read images on several threads, and idle team members spin: on a busy machine
// that costs many times the work itself. Every OpenMP region entered from a reading thread
// runs on that thread alone. The limit is an OpenMP setting of the calling thread (a thread
// the OpenMP runtime did not start gets its own copy of the settings when it changes one),
// so every reading thread sets it once for itself.
void single_threaded_openmp() {
    static std::once_flag once;
    std::call_once(once, [] { setMsgSeverity(L_SEVERITY_NONE); });  // the decoder's complaints reach callers as error texts
    thread_local bool limited = false;
    if (!limited) {
        omp_set_max_active_levels(0);
        omp_set_num_threads(1);
        limited = true;
    }
}

Result<tesseract::TessBaseAPI*> thread_engine(std::string_view languages) {
    single_threaded_openmp();
    thread_local Engine engine;
    const std::string wanted = languages.empty() ? ocr_languages() : std::string(languages);
    if (engine.api && engine.languages == wanted) return engine.api.get();
    engine.api.reset();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, wanted.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        api->End();
        return fail("ocr engine: no recogniser data for \"{}\"", wanted);
    }
    api->SetPageSegMode(kScreenSegmentation);
    api->SetVariable("debug_file", "/dev/null");  // no per-image notes on standard error
    // Keep spaces between words as the engine sees them; clean-up happens later.
    api->SetVariable("preserve_interword_spaces", "0");
    engine.api = std::move(api);
    engine.languages = wanted;
    return engine.api.get();
}

std::string take_text(char* raw) {
    std::string out = raw ? raw : "";
    delete[] raw;
    return out;
}

}  // namespace

void set_ocr_languages(std::string languages) {
    std::lock_guard lk(g_lang_mutex);
    bool blank = languages.find_first_not_of(" \t\r\n+") == std::string::npos;
    g_languages = blank ? std::string(kDefaultOcrLanguages) : std::move(languages);
}

void set_ocr_time_limit(std::chrono::milliseconds limit) { g_time_limit_ms = limit.count(); }

std::string ocr_languages() {
    std::lock_guard lk(g_lang_mutex);
    return g_languages;
}

namespace {

Result<PixPtr> decode(const std::filesystem::path& image) {
    {
        std::ifstream probe(image, std::ios::binary);
        if (!probe) return fail("ocr open: {}: {}", image.string(), std::strerror(errno ? errno : ENOENT));
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(image, ec))
        return fail("ocr open: {}: not a regular file", image.string());
    PixPtr pix(pixRead(image.c_str()));
    if (!pix) return fail("ocr decode: {}: not a readable image", image.string());
    return pix;
}

// The picture decoded, with its size written into `page`.
Result<PixPtr> decode_into(const std::filesystem::path& image, OcrPage& page) {
    auto pix = decode(image);
    if (!pix) return pix;
    page.width = std::uint32_t(pixGetWidth(pix->get()));
    page.height = std::uint32_t(pixGetHeight(pix->get()));
    return pix;
}

// Where a box of the picture read lies in the whole image.
struct Placement {
    double left = 0, top = 0, scale = 1;
};

// Recognises `picture` into `page` (lines and text), boxes placed in the whole image.
Result<void> recognise(const std::filesystem::path& image, Pix* picture, OcrLayout layout, std::string_view languages,
                       const Placement& at, OcrPage& page) {
    auto api = thread_engine(languages);
    if (!api) return std::unexpected(api.error());
    tesseract::TessBaseAPI& tess = **api;
    switch (layout) {
        case OcrLayout::Screen: tess.SetPageSegMode(kScreenSegmentation); break;
        case OcrLayout::Auto: tess.SetPageSegMode(tesseract::PSM_AUTO); break;
        case OcrLayout::Block: tess.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK); break;
        case OcrLayout::Line: tess.SetPageSegMode(tesseract::PSM_SINGLE_LINE); break;
    }
    tess.SetImage(picture);
    tesseract::ETEXT_DESC monitor;
    const std::int64_t limit = g_time_limit_ms.load();
    monitor.set_deadline_msecs(static_cast<std::int32_t>(std::clamp<std::int64_t>(limit, 1, INT32_MAX)));
    if (tess.Recognize(&monitor) != 0) {
        tess.Clear();
        if (monitor.deadline_exceeded()) return fail("ocr run: {} took longer than {} ms", image.string(), limit);
        return fail("ocr run: recognition failed on {}", image.string());
    }

    std::unique_ptr<tesseract::ResultIterator> it(tess.GetIterator());
    if (it) {
        do {
            if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
            OcrLine line;
            line.text = take_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            // Words of this line, until the iterator reaches the next line.
            do {
                if (it->Empty(tesseract::RIL_WORD)) continue;
                OcrWord w;
                w.text = take_text(it->GetUTF8Text(tesseract::RIL_WORD));
                int l = 0, t = 0, r = 0, b = 0;
                if (it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) {
                    w.left = at.left + l / at.scale;
                    w.top = at.top + t / at.scale;
                    w.width = (r - l) / at.scale;
                    w.height = (b - t) / at.scale;
                    line.words.push_back(std::move(w));
                }
            } while (!it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) &&
                     it->Next(tesseract::RIL_WORD));
            if (!page.text.empty() && page.text.back() != '\n') page.text += '\n';
            page.text += line.text;
            page.lines.push_back(std::move(line));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    tess.Clear();
    tess.ClearAdaptiveClassifier();  // each image on its own: nothing learnt carries over
    return {};
}

}  // namespace

Result<OcrPage> ocr_read_page(const std::filesystem::path& image, OcrLayout layout, std::string_view languages) {
    single_threaded_openmp();
    OcrPage page;
    auto pix = decode_into(image, page);
    if (!pix) return std::unexpected(pix.error());
    // The picture goes to the engine as decoded: its own thresholding picks the channel
    // with the best contrast, which a grey conversion beforehand would take away (a dark
    // title on a parchment-coloured dialog came out as Latin look-alikes).
    if (auto done = recognise(image, pix->get(), layout, languages, {}, page); !done)
        return std::unexpected(done.error());
    return page;
}

Result<OcrPage> ocr_read_region(const std::filesystem::path& image, const OcrRegion& region, OcrLayout layout,
                                std::string_view languages) {
    single_threaded_openmp();
    OcrPage page;
    auto pix = decode_into(image, page);
    if (!pix) return std::unexpected(pix.error());
    const int W = static_cast<int>(page.width), H = static_cast<int>(page.height);
    const int x0 = std::clamp(region.left, 0, W), y0 = std::clamp(region.top, 0, H);
    const int x1 = static_cast<int>(std::clamp<long long>(static_cast<long long>(region.left) + std::max(region.width, 0), 0, W));
    const int y1 = static_cast<int>(std::clamp<long long>(static_cast<long long>(region.top) + std::max(region.height, 0), 0, H));
    if (x1 <= x0 || y1 <= y0) return page;
    BOX* box = boxCreate(x0, y0, x1 - x0, y1 - y0);
    PixPtr cut(pixClipRectangle(pix->get(), box, nullptr));
    boxDestroy(&box);
    if (!cut) return page;
    PixPtr picture = std::move(cut);
    const double scale = std::isfinite(region.scale) ? std::clamp(region.scale, 1.0, 4.0) : 1.0;
    if (scale > 1.0) {
        PixPtr larger(pixScale(picture.get(), static_cast<float>(scale), static_cast<float>(scale)));
        if (!larger) return fail("ocr run: cannot enlarge a region of {}", image.string());
        picture = std::move(larger);
    }
    // The scaled picture's own size over the cut's gives the exact factor.
    const double exact = static_cast<double>(pixGetWidth(picture.get())) / (x1 - x0);
    if (auto done = recognise(image, picture.get(), layout, languages, {double(x0), double(y0), exact}, page); !done)
        return std::unexpected(done.error());
    return page;
}

}  // namespace velkaro::platform
