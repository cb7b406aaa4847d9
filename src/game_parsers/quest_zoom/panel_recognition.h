// Recognising a quest dialog in the OCR lines of one enlarged crop around a click: did
// the click land on the text of a quest button ("accept" / "complete"), and which lines
// stacked above it form the panel, with its title, quest name, text lines and place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "director/scan/ocr.h"

namespace velkaro::quest_zoom {

using OcrLine = director::OcrLineBox;

struct Point {
    double x = 0, y = 0;
};

// Lower case, every white-space character removed.
std::string normalize_quest_text(std::string_view text);

// "turnin", "accept" or nothing: a button word with at most 3 characters around it.
std::optional<std::string> button_kind(std::string_view text);

// The nearest line to `p` (the first among equal distances) and its distance.
std::optional<std::pair<std::size_t, double>> nearest_line(const std::vector<OcrLine>& lines, Point p);

// The button line under `p` (within twice its height, at least 8) and its kind.
std::optional<std::pair<std::size_t, std::string>> button_at(const std::vector<OcrLine>& lines, Point p);

struct Box {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct Grown {
    std::vector<std::size_t> members;
    Box box;
};
Grown grow_panel(const std::vector<OcrLine>& lines, std::size_t seed, double W, double H);

std::optional<std::size_t> pick_quest_line(const std::vector<OcrLine>& lines, const std::vector<std::size_t>& members);

bool reading_order(const OcrLine& a, const OcrLine& b);

struct PanelOutcome {
    std::string kind, title, quest;
    std::vector<std::string> lines;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // fractions of W and H
};

// `p` in enlarged pixels of the crop whose origin is (cx, cy) in video pixels.
std::optional<PanelOutcome> recognize_panel(const std::vector<OcrLine>& lines, Point p, double cx, double cy, double W,
                                            double H);

}  // namespace velkaro::quest_zoom
