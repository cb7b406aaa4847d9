// Mapping output time back to film time across inserted cards.
#include "export_options/sfx_cue.h"

#include <algorithm>

namespace velkaro::export_options {

double output_to_source_time(double x, std::vector<std::pair<double, double>> spans) {
    std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double s = 0;
    for (const auto& [start, end] : spans) {
        if (!(x >= start - s)) break;
        s += std::max(end - start, 0.0);
    }
    return x + s;
}

}  // namespace velkaro::export_options
