// A caption as the benches' edits place it: white 48 px text near the picture's foot.
#pragma once

#include "export_options/export_options.h"

namespace velkaro::bench {

inline export_options::TextExportConfig caption(double start, double end, const char* text) {
    export_options::TextExportConfig t;
    t.start = start;
    t.end = end;
    t.text = text;
    t.font_size = 48;
    t.color = "#ffffff";
    t.pos_x = 0.5;
    t.pos_y = 0.85;
    return t;
}

}  // namespace velkaro::bench
