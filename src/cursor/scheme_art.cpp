// The built-in schemes' art: signed-distance shapes of every role rasterised in a theme's
// colours.
#include "cursor/scheme_art.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velkaro::cursor {
namespace {

struct Vec {
    float x = 0, y = 0;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator*(Vec a, float s) { return {a.x * s, a.y * s}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
float len(Vec a) { return std::sqrt(dot(a, a)); }

enum class Kind { Polygon, Circle, Capsule, Arc };

struct Prim {
    Kind kind = Kind::Circle;
    std::vector<Vec> pts;  // polygon vertices; capsule ends
    Vec c;                 // circle / arc centre
    float r = 0;           // circle radius, capsule half-width, arc radius
    float t = 0;           // arc thickness
    float a0 = 0, span = 0;  // arc start and sweep (radians)
};

float sd_polygon(const std::vector<Vec>& v, Vec p) {
    float d = dot(p - v[0], p - v[0]);
    float s = 1;
    for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i, ++i) {
        Vec e = v[j] - v[i];
        Vec w = p - v[i];
        float h = std::clamp(dot(w, e) / dot(e, e), 0.0f, 1.0f);
        Vec b = w - e * h;
        d = std::min(d, dot(b, b));
        bool c1 = p.y >= v[i].y, c2 = p.y < v[j].y, c3 = e.x * w.y > e.y * w.x;
        if ((c1 && c2 && c3) || (!c1 && !c2 && !c3)) s = -s;
    }
    return s * std::sqrt(d);
}

float sd_capsule(Vec a, Vec b, float r, Vec p) {
    Vec pa = p - a, ba = b - a;
    float h = std::clamp(dot(pa, ba) / dot(ba, ba), 0.0f, 1.0f);
    return len(pa - ba * h) - r;
}

float sd_arc(const Prim& pr, Vec p) {
    Vec q = p - pr.c;
    float ang = std::atan2(q.y, q.x) - pr.a0;
    const float two_pi = 2 * std::numbers::pi_v<float>;
    ang = std::fmod(std::fmod(ang, two_pi) + two_pi, two_pi);
    if (ang <= pr.span) return std::fabs(len(q) - pr.r) - pr.t / 2;
    Vec e0 = pr.c + Vec{std::cos(pr.a0), std::sin(pr.a0)} * pr.r;
    Vec e1 = pr.c + Vec{std::cos(pr.a0 + pr.span), std::sin(pr.a0 + pr.span)} * pr.r;
    return std::min(len(p - e0), len(p - e1)) - pr.t / 2;
}

float sd(const Prim& pr, Vec p) {
    switch (pr.kind) {
        case Kind::Polygon: return sd_polygon(pr.pts, p);
        case Kind::Circle: return len(p - pr.c) - pr.r;
        case Kind::Capsule: return sd_capsule(pr.pts[0], pr.pts[1], pr.r, p);
        case Kind::Arc: return sd_arc(pr, p);
    }
    return 1e9f;
}

Prim poly(std::vector<Vec> pts) { return Prim{Kind::Polygon, std::move(pts)}; }
Prim circle(Vec c, float r) {
    Prim p;
    p.kind = Kind::Circle;
    p.c = c;
    p.r = r;
    return p;
}
Prim capsule(Vec a, Vec b, float half) {
    Prim p;
    p.kind = Kind::Capsule;
    p.pts = {a, b};
    p.r = half;
    return p;
}
Prim arc(Vec c, float r, float t, float a0, float span) {
    Prim p;
    p.kind = Kind::Arc;
    p.c = c;
    p.r = r;
    p.t = t;
    p.a0 = a0;
    p.span = span;
    return p;
}

// A layer is a union of primitives drawn in one colour with the theme's outline;
// `cut` primitives are carved out of it (they show what lies below).
struct Layer {
    std::vector<Prim> prims;
    bool accent = false;
    std::vector<Prim> cut;
};

std::vector<Vec> arrow_points(int variant, float s, Vec at) {
    std::vector<Vec> v;
    switch (variant % 4) {
        case 0: v = {{0, 0}, {0, 21}, {5, 16.5f}, {8.5f, 24}, {12, 22.5f}, {8.7f, 15.2f}, {15, 15}}; break;
        case 1: v = {{0, 0}, {4.5f, 21}, {8, 13.5f}, {17, 11}}; break;
        case 2: v = {{0, 0}, {0, 19}, {5.5f, 15}, {10, 22}, {14, 20}, {9.8f, 13.2f}, {17, 13}}; break;
        default: v = {{0, 0}, {1.5f, 20}, {6, 14}, {13, 19}, {14.5f, 16}, {8.5f, 11.5f}, {16, 9}}; break;
    }
    for (auto& p : v) p = at + p * s;
    return v;
}

std::vector<Vec> rotate(std::vector<Vec> pts, Vec c, float ang) {
    const float cs = std::cos(ang), sn = std::sin(ang);
    for (auto& p : pts) {
        Vec q = p - c;
        p = c + Vec{q.x * cs - q.y * sn, q.x * sn + q.y * cs};
    }
    return pts;
}

// A double-headed arrow through (16,16) at angle `ang`.
std::vector<Layer> double_arrow(float ang) {
    const Vec c{16, 16};
    auto shaft = rotate({{16, 9}, {16, 23}}, c, ang);
    auto head1 = rotate({{16, 2.5f}, {22, 10}, {10, 10}}, c, ang);
    auto head2 = rotate({{16, 29.5f}, {10, 22}, {22, 22}}, c, ang);
    return {Layer{{capsule(shaft[0], shaft[1], 2.2f), poly(head1), poly(head2)}}};
}

struct Drawing {
    std::vector<Layer> layers;
    Vec hotspot;
};

Drawing role_drawing(const SchemeTheme& th, std::string_view role, int frame) {
    const float phase = 2 * std::numbers::pi_v<float> * static_cast<float>(frame) / kAnimationFrames;
    const Vec tip{3, 3};
    if (role == "Normal") return {{Layer{{poly(arrow_points(th.arrow_variant, 1.0f, tip))}}}, tip};
    if (role == "Help") {
        return {{Layer{{poly(arrow_points(th.arrow_variant, 0.8f, tip))}},
                 Layer{{arc({23, 14}, 4, 2.6f, -std::numbers::pi_v<float>, 1.5f * std::numbers::pi_v<float>),
                        capsule({23, 18}, {23, 21}, 1.3f), circle({23, 25.5f}, 1.6f)},
                       true}},
                tip};
    }
    if (role == "Working") {
        return {{Layer{{poly(arrow_points(th.arrow_variant, 0.8f, tip))}},
                 Layer{{arc({22, 22}, 6, 3, phase, 1.4f * std::numbers::pi_v<float>)}, true}},
                tip};
    }
    if (role == "Busy") {
        return {{Layer{{arc({16, 16}, 11, 3, 0, 2 * std::numbers::pi_v<float>)}},
                 Layer{{arc({16, 16}, 11, 3.2f, phase, 0.6f * std::numbers::pi_v<float>)}, true}},
                {16, 16}};
    }
    if (role == "Text") {
        return {{Layer{{capsule({16, 6}, {16, 26}, 1.3f), capsule({12, 5}, {20, 5}, 1.3f), capsule({12, 27}, {20, 27}, 1.3f)}}},
                {16, 16}};
    }
    if (role == "No") {
        return {{Layer{{arc({16, 16}, 10, 3.6f, 0, 2 * std::numbers::pi_v<float>), capsule({9, 9}, {23, 23}, 1.8f)}}},
                {16, 16}};
    }
    if (role == "Hand") {  // handwriting: a pen
        auto body = rotate({{14, 2}, {18, 2}, {18, 22}, {16, 27}, {14, 22}}, {16, 16}, 0.7854f);
        return {{Layer{{poly(body)}}, Layer{{circle(rotate({{16, 26}}, {16, 16}, 0.7854f)[0], 1.2f)}, true}},
                rotate({{16, 27}}, {16, 16}, 0.7854f)[0]};
    }
    if (role == "Move") {
        std::vector<Prim> prims{capsule({16, 7}, {16, 25}, 1.6f), capsule({7, 16}, {25, 16}, 1.6f)};
        for (int k = 0; k < 4; ++k) prims.push_back(poly(rotate({{16, 2}, {21, 8}, {11, 8}}, {16, 16}, k * 1.5708f)));
        return {{Layer{prims}}, {16, 16}};
    }
    if (role == "Link") {  // pointing hand
        return {{Layer{{capsule({12, 4.5f}, {12, 15}, 2.4f), capsule({16.5f, 12}, {16.5f, 16}, 2.2f),
                        capsule({20.5f, 13}, {20.5f, 17}, 2.1f), capsule({24, 14.5f}, {24, 18}, 1.9f),
                        poly({{9.6f, 14}, {26, 16}, {25, 24}, {21, 28.5f}, {13, 28.5f}, {8, 21}})}}},
                {12, 2}};
    }
    if (role == "SizeNS") return {double_arrow(0), {16, 16}};
    if (role == "SizeWE") return {double_arrow(1.5708f), {16, 16}};
    if (role == "SizeNWSE") return {double_arrow(-0.7854f), {16, 16}};
    if (role == "SizeNESW") return {double_arrow(0.7854f), {16, 16}};
    if (role == "Cross") {
        return {{Layer{{capsule({16, 3}, {16, 12}, 1.2f), capsule({16, 20}, {16, 29}, 1.2f), capsule({3, 16}, {12, 16}, 1.2f),
                        capsule({20, 16}, {29, 16}, 1.2f)}},
                 Layer{{circle({16, 16}, 1.6f)}, true}},
                {16, 16}};
    }
    if (role == "Up") return {{Layer{{poly({{16, 3}, {25, 13}, {7, 13}}), capsule({16, 12}, {16, 28}, 2.3f)}}}, {16, 3}};
    if (role == "Pin") {
        return {{Layer{{circle({16, 12}, 8), poly({{9, 15}, {23, 15}, {16, 29}})}, false, {circle({16, 12}, 3)}},
                 Layer{{circle({16, 12}, 2.2f)}, true}},
                {16, 29}};
    }
    if (role == "Person") {
        return {{Layer{{poly(arrow_points(th.arrow_variant, 0.75f, tip))}},
                 Layer{{circle({23, 17}, 3.2f), arc({23, 28.5f}, 5, 3, std::numbers::pi_v<float>, std::numbers::pi_v<float>)}, true}},
                tip};
    }
    return {{Layer{{poly(arrow_points(th.arrow_variant, 1.0f, tip))}}}, tip};
}

void blend(float* dst, const float* src) {  // premultiplied "over"
    const float a = src[3];
    for (int i = 0; i < 4; ++i) dst[i] = src[i] + dst[i] * (1 - a);
}

}  // namespace

const std::vector<SchemeTheme>& builtin_scheme_themes() {
    static const std::vector<SchemeTheme> themes{
        {"gaming-red", "Gaming Red", "电竞红", {220, 30, 45, 255}, {20, 10, 10, 255}, {255, 210, 60, 255}, {255, 40, 40, 110}, 1.6f, 1},
        {"sakura-pink", "Sakura Pink", "樱花粉", {255, 183, 207, 255}, {150, 60, 100, 255}, {255, 255, 255, 255}, {0, 0, 0, 0}, 1.4f, 2},
        {"cyber-blue", "Cyber Blue", "赛博蓝", {30, 140, 255, 255}, {230, 250, 255, 255}, {0, 255, 230, 255}, {0, 160, 255, 120}, 1.3f, 0},
        {"eastern-zodiac", "Eastern Zodiac", "东方生肖", {196, 30, 36, 255}, {240, 190, 60, 255}, {250, 220, 120, 255}, {0, 0, 0, 0}, 1.8f, 3},
        {"mystic-astrolabe", "Mystic Astrolabe", "神秘星盘", {60, 40, 120, 255}, {210, 180, 255, 255}, {255, 230, 140, 255}, {140, 90, 255, 100}, 1.4f, 2},
        {"stealth-bomber", "Stealth Bomber", "隐形轰炸机", {45, 48, 52, 255}, {150, 155, 160, 255}, {200, 60, 40, 255}, {0, 0, 0, 0}, 1.2f, 1},
        {"kitty-paw", "Kitty Paw", "猫爪", {255, 240, 225, 255}, {120, 80, 60, 255}, {255, 140, 160, 255}, {0, 0, 0, 0}, 1.7f, 0},
        {"cyber-neon-blade", "Cyber Neon Blade", "霓虹之刃", {10, 10, 20, 255}, {255, 0, 200, 255}, {0, 255, 120, 255}, {255, 0, 200, 120}, 1.5f, 1},
        {"sketch-concept", "Sketch Concept", "素描概念", {250, 250, 245, 255}, {40, 40, 40, 255}, {110, 110, 110, 255}, {0, 0, 0, 0}, 1.1f, 3},
        {"magic-star-wand", "Magic Star Wand", "魔法星杖", {255, 220, 90, 255}, {140, 60, 200, 255}, {255, 120, 230, 255}, {255, 230, 120, 90}, 1.5f, 2},
        {"b2", "B2", "B2", {95, 105, 115, 255}, {20, 24, 28, 255}, {120, 200, 255, 255}, {0, 0, 0, 0}, 1.3f, 1},
        {"fighter", "Fighter", "战机", {70, 120, 60, 255}, {235, 240, 220, 255}, {255, 150, 30, 255}, {0, 0, 0, 0}, 1.4f, 3},
        {"contributor-gold", "Contributor Gold", "贡献者金", {240, 190, 40, 255}, {90, 60, 10, 255}, {255, 255, 230, 255}, {255, 200, 60, 100}, 1.6f, 0},
    };
    return themes;
}

bool role_is_animated(std::string_view role) { return role == "Working" || role == "Busy"; }

RoleArt render_role(const SchemeTheme& th, std::string_view role, std::uint32_t size, int frame) {
    const Drawing drawing = role_drawing(th, role, frame);
    const float scale = static_cast<float>(size) / 32.0f;
    RoleArt art;
    art.image.width = size;
    art.image.height = size;
    art.image.pixels.assign(static_cast<std::size_t>(size) * size * 4, 0);
    auto premul = [](Rgba c, float cover) {
        const float a = c.a / 255.0f * cover;
        return std::array<float, 4>{c.r / 255.0f * a, c.g / 255.0f * a, c.b / 255.0f * a, a};
    };
    constexpr int kSub = 4;
    const float ow = th.outline_width;
    const float glow = th.halo.a ? 2.5f : 0.0f;
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            float px[4] = {0, 0, 0, 0};
            for (const auto& layer : drawing.layers) {
                float acc[4] = {0, 0, 0, 0};
                for (int sy = 0; sy < kSub; ++sy) {
                    for (int sx = 0; sx < kSub; ++sx) {
                        Vec p{(static_cast<float>(x) + (sx + 0.5f) / kSub) / scale,
                              (static_cast<float>(y) + (sy + 0.5f) / kSub) / scale};
                        float d = 1e9f;
                        for (const auto& pr : layer.prims) d = std::min(d, sd(pr, p));
                        for (const auto& cut : layer.cut) d = std::max(d, -sd(cut, p));
                        std::array<float, 4> c{0, 0, 0, 0};
                        if (d <= 0) c = premul(layer.accent ? th.accent : th.fill, 1);
                        else if (d <= ow) c = premul(th.outline, 1);
                        else if (glow > 0 && d <= ow + glow) c = premul(th.halo, 1 - (d - ow) / glow);
                        for (int i = 0; i < 4; ++i) acc[i] += c[i];
                    }
                }
                for (float& v : acc) v /= kSub * kSub;
                blend(px, acc);  // the later layer goes on top
            }
            std::uint8_t* out = art.image.pixels.data() + (static_cast<std::size_t>(y) * size + x) * 4;
            const float a = std::clamp(px[3], 0.0f, 1.0f);
            if (a > 0) {
                for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(std::lround(std::clamp(px[i] / a, 0.0f, 1.0f) * 255));
            }
            out[3] = static_cast<std::uint8_t>(std::lround(a * 255));
        }
    }
    art.hotspot_x = static_cast<std::uint16_t>(std::clamp(std::lround(drawing.hotspot.x * scale), 0L, static_cast<long>(size) - 1));
    art.hotspot_y = static_cast<std::uint16_t>(std::clamp(std::lround(drawing.hotspot.y * scale), 0L, static_cast<long>(size) - 1));
    return art;
}

}  // namespace velkaro::cursor
