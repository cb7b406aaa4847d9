// Regenerates digit_font_data.cpp: the Bold digits of the Inter typeface flattened into
// polygons, cap height 1, y down, origin at the left of the advance on the cap line.
//
//   g++ -std=c++20 -O2 make_digit_font.cpp $(pkg-config --cflags --libs freetype2) -o make_digit_font
//   ./make_digit_font /usr/share/fonts/opentype/inter/Inter-Bold.otf   (then paste into digit_font_data.cpp)
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Pt {
    double x, y;
};
struct Ctx {
    std::vector<std::vector<Pt>> contours;
    Pt last{};
    double scale = 1;
};

// Advances of the table the badges are laid out with.
const double kAdvance[10] = {0.9463, 0.6729, 0.8662, 0.9067, 0.9321, 0.8862, 0.9077, 0.8179, 0.9087, 0.9077};

Pt conv(const FT_Vector* v, double s) { return {v->x * s, -v->y * s}; }

int move_to(const FT_Vector* to, void* u) {
    auto* c = static_cast<Ctx*>(u);
    c->contours.emplace_back();
    c->last = conv(to, c->scale);
    c->contours.back().push_back(c->last);
    return 0;
}
int line_to(const FT_Vector* to, void* u) {
    auto* c = static_cast<Ctx*>(u);
    c->last = conv(to, c->scale);
    c->contours.back().push_back(c->last);
    return 0;
}
int conic_to(const FT_Vector* ctl, const FT_Vector* to, void* u) {
    auto* c = static_cast<Ctx*>(u);
    const Pt p0 = c->last, p1 = conv(ctl, c->scale), p2 = conv(to, c->scale);
    for (int i = 1; i <= 4; ++i) {
        const double t = i / 4.0, m = 1 - t;
        c->contours.back().push_back({m * m * p0.x + 2 * m * t * p1.x + t * t * p2.x, m * m * p0.y + 2 * m * t * p1.y + t * t * p2.y});
    }
    c->last = p2;
    return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
    auto* c = static_cast<Ctx*>(u);
    const Pt p0 = c->last, p1 = conv(c1, c->scale), p2 = conv(c2, c->scale), p3 = conv(to, c->scale);
    for (int i = 1; i <= 16; ++i) {
        const double t = i / 16.0, m = 1 - t;
        c->contours.back().push_back({m * m * m * p0.x + 3 * m * m * t * p1.x + 3 * m * t * t * p2.x + t * t * t * p3.x,
                                      m * m * m * p0.y + 3 * m * m * t * p1.y + 3 * m * t * t * p2.y + t * t * t * p3.y});
    }
    c->last = p3;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FT_Library lib;
    FT_Face face;
    if (FT_Init_FreeType(&lib) || FT_New_Face(lib, argv[1], 0, &face)) return 1;
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const double cap = os2 && os2->sCapHeight ? os2->sCapHeight : face->units_per_EM * 0.727;
    std::string out = "{\"note\":\"Inter Bold digits, curves flattened; units: cap height 1, y down\",\"digits\":{";
    for (int d = 0; d <= 9; ++d) {
        FT_Load_Char(face, '0' + d, FT_LOAD_NO_SCALE);
        Ctx ctx;
        ctx.scale = 1.0 / cap;
        FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
        FT_Outline_Decompose(&face->glyph->outline, &funcs, &ctx);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s\"%d\":{\"adv\":%.4f,\"contours\":[", d ? "," : "", d, kAdvance[d]);
        out += buf;
        // Centre the glyph's ink in its advance as the font does, shifting by the left
        // side bearing difference between the font's advance and ours.
        const double shift = (kAdvance[d] - face->glyph->metrics.horiAdvance / cap) / 2;
        for (std::size_t i = 0; i < ctx.contours.size(); ++i) {
            auto& pts = ctx.contours[i];
            // The closing point repeats the first one.
            if (pts.size() > 1 && std::hypot(pts.front().x - pts.back().x, pts.front().y - pts.back().y) < 1e-9) pts.pop_back();
            out += i ? ",[" : "[";
            for (std::size_t j = 0; j < pts.size(); ++j) {
                std::snprintf(buf, sizeof buf, "%s[%.4f,%.4f]", j ? "," : "", pts[j].x + shift, pts[j].y + 1.0);
                out += buf;
            }
            out += "]";
        }
        out += "]}";
    }
    out += "}}";
    std::puts(out.c_str());
    return 0;
}
