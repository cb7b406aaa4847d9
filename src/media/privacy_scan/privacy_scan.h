// The privacy scan of a video: frames sampled with FFmpeg (the whole video in one pass, or
// one grab per sample inside the ranges the film keeps), their text read on worker
// threads, the detectors run over it, and detections of one text at one place in
// consecutive samples merged into findings with a time span. The matched text never
// leaves this module: findings carry a masked preview and a stable id.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/privacy_scan/privacy_detect.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::privacy_scan {

using Range = std::pair<double, double>;

struct PrivacySample {
    double time = 0;
    std::size_t range = 0;
    double spacing = 0;
};

struct PrivacyFinding {
    double time = 0;
    double end_time = 0;
    std::string kind;
    std::string preview;
    std::string id;
    Box box;
};

struct FrameResult {
    std::size_t frame = 0;
    std::vector<PrivacyCandidate> candidates;
};

// The recognised lines of one image file, boxes as fractions of the image.
using FrameLineReader = std::function<Result<std::vector<OcrLine>>(const std::filesystem::path&)>;
void set_frame_line_reader(FrameLineReader reader);
FrameLineReader frame_line_reader();

// The OCR seam's reading of an image file, enlarged twice (terminal-size text reads as
// it is written only so), with every box turned into fractions of the image: a word's box from its pixel rectangle, a line's box the union of its words'
// rectangles; lines without words are left out. A line that may hold a key, a token, an
// address or a long number is read a second time on its own (cut out, enlarged when small,
// English only), and that reading replaces it when it finds more private data. Slips
// of the reading are mended on the words: a space inside a word, look-alike signs for a
// token's "J", a check letter read twice.
// Errors are the seam's texts.
Result<std::vector<OcrLine>> ocr_frame_lines(const std::filesystem::path& image);

// Kept ranges clamped to [0, D], those of 0.2 s or less dropped, sorted and joined.
std::vector<Range> clean_keep_ranges(const std::vector<Range>& ranges, double duration);
// Samples inside the ranges at interval `interval` (at least one per range), thinned
// towards 150 in at most 8 rebuilds.
std::vector<PrivacySample> plan_range_samples(const std::vector<Range>& ranges, double interval);

std::string privacy_preview(const std::string& kind, const std::string& text);
std::string privacy_id(const std::string& kind, const std::string& text);

std::vector<PrivacyFinding> merge_privacy_findings(const std::vector<FrameResult>& results,
                                                   const std::vector<PrivacySample>& samples,
                                                   const std::vector<Range>& ranges);
Json to_json(const PrivacyFinding& f);

Result<std::vector<PrivacyFinding>> scan_privacy(const std::string& video, const std::optional<std::vector<Range>>& keep,
                                                 const FrameLineReader& reader);

Result<void> register_privacy_scan_commands();

}  // namespace velkaro::privacy_scan
