// panel_composite: yuv420p -> rgb24, bilinear convolution of the camera crop, backdrop,
// rounded corners, rim and shutter motion blur, four output pixels per invocation.
// Rounding is ties-to-even and conversions to integers truncate, so the result stays
// within a byte or two of the CPU compositor's (the export's self-test compares them).
#version 450
layout(local_size_x = 64) in;

layout(std140, binding = 0) uniform Params {
    vec4 crop;
    uvec2 src_size;
    uvec2 out_size;
    ivec2 panel_pos;
    uvec2 panel_size;
    uint corner_r;
    float rim_alpha;
    uint has_bg;
    uint pixel_count;
    uint wg_stride;
    uint sub_n;
    uint _p1;
    uint _p2;
} P;

layout(std430, binding = 1) readonly buffer Yuv { uint yuv[]; };
layout(std430, binding = 2) writeonly buffer Out { uint outp[]; };
layout(binding = 3) uniform texture2D bg_tex;
layout(binding = 4) uniform sampler bg_samp;

struct Sub {
    vec4 crop;
    ivec4 pos;
};
layout(std140, binding = 5) uniform Subs { Sub subs[10]; };

uint yuv_byte(uint k) { return (yuv[k >> 2] >> (8u * (k & 3u))) & 255u; }

// BT.601 limited range, chroma nearest neighbour, integer math as on the CPU.
vec3 source_colour(int i, int j) {
    uint sw = P.src_size.x, sh = P.src_size.y;
    int c = 298 * (int(yuv_byte(uint(j) * sw + uint(i))) - 16);
    uint ci = (uint(j) / 2u) * (sw / 2u) + uint(i) / 2u;
    int d = int(yuv_byte(sw * sh + ci)) - 128;
    int e = int(yuv_byte(sw * sh + (sw * sh) / 4u + ci)) - 128;
    int r = (c + 409 * e + 128) >> 8;
    int g = (c - 100 * d - 208 * e + 128) >> 8;
    int b = (c + 516 * d + 128) >> 8;
    return vec3(clamp(ivec3(r, g, b), 0, 255));
}

float tri(float t) { return abs(t) < 1.0 ? 1.0 - abs(t) : 0.0; }

// Triangle filter whose support widens with the scale when shrinking.
vec3 resample(vec4 crop, int fx, int fy) {
    float scale_x = crop.z / float(P.panel_size.x), scale_y = crop.w / float(P.panel_size.y);
    float sx = max(scale_x, 1.0), sy = max(scale_y, 1.0);
    float cx = crop.x + (float(fx) + 0.5) * scale_x, cy = crop.y + (float(fy) + 0.5) * scale_y;
    int i0 = max(int(cx - sx + 0.5), 0), i1 = min(int(cx + sx + 0.5), int(P.src_size.x));
    int j0 = max(int(cy - sy + 0.5), 0), j1 = min(int(cy + sy + 0.5), int(P.src_size.y));
    vec3 acc = vec3(0.0);
    float total = 0.0;
    for (int j = j0; j < j1; ++j) {
        float wy = tri((float(j) - cy + 0.5) / sy);
        if (wy <= 0.0) continue;
        for (int i = i0; i < i1; ++i) {
            float wx = tri((float(i) - cx + 0.5) / sx);
            if (wx <= 0.0) continue;
            float w = wx * wy;
            acc += source_colour(i, j) * w;
            total += w;
        }
    }
    if (total <= 0.0)
        return source_colour(clamp(int(cx), 0, int(P.src_size.x) - 1), clamp(int(cy), 0, int(P.src_size.y) - 1));
    return acc / total;
}

vec3 backdrop(uint x, uint y) {
    vec2 uv = vec2((float(x) + 0.5) / float(P.out_size.x), (float(y) + 0.5) / float(P.out_size.y));
    vec4 t = textureLod(sampler2D(bg_tex, bg_samp), uv, 0.0);
    return clamp(roundEven(t.rgb * 255.0), 0.0, 255.0);
}

vec3 shade(uint x, uint y, vec4 crop, ivec2 pos) {
    int fx = int(x) - pos.x, fy = int(y) - pos.y;
    int W = int(P.panel_size.x), H = int(P.panel_size.y);
    bool bgon = P.has_bg == 1u;
    if (fx < 0 || fy < 0 || fx >= W || fy >= H) return bgon ? backdrop(x, y) : vec3(0.0);
    int r = int(P.corner_r);
    int wr = max(W - r, 0), hr = max(H - r, 0);
    bool corner = (fy < r || fy >= hr) && (fx < r || fx >= wr);
    float d2 = 0.0;
    if (corner) {
        float dx = fx < r ? float(r - fx) - 0.5 : float(fx - wr) + 0.5;
        float dy = fy < r ? float(r - fy) - 0.5 : float(fy - hr) + 0.5;
        d2 = dx * dx + dy * dy;
    }
    float rr = float(r);
    if (bgon && r > 0 && corner && d2 > rr * rr) return backdrop(x, y);
    vec3 c = clamp(roundEven(resample(crop, fx, fy)), 0.0, 255.0);
    if (bgon && P.rim_alpha > 0.0) {
        bool rim = corner ? d2 >= (rr - 1.2) * (rr - 1.2) : (fx == 0 || fx == W - 1 || fy == 0 || fy == H - 1);
        if (rim) {
            // Evaluated as written (no fused multiply-add), like the CPU's 32-bit floats.
            precise float keep = 1.0 - P.rim_alpha;
            precise float add = 255.0 * P.rim_alpha;
            precise vec3 lit = c * keep + add;
            c = floor(min(vec3(255.0), max(vec3(0.0), lit)));
        }
    }
    return c;
}

uvec3 pixel(uint p) {
    if (p >= P.pixel_count) return uvec3(0u);
    uint x = p % P.out_size.x, y = p / P.out_size.x;
    if (P.sub_n <= 1u) return uvec3(shade(x, y, P.crop, P.panel_pos));
    uvec3 sum = uvec3(0u);
    for (uint k = 0u; k < P.sub_n; ++k) sum += uvec3(shade(x, y, subs[k].crop, subs[k].pos.xy));
    return (sum + uvec3(P.sub_n / 2u)) / P.sub_n;
}

void main() {
    uint group = (gl_WorkGroupID.y * P.wg_stride + gl_WorkGroupID.x) * 64u + gl_LocalInvocationIndex;
    uint base = group * 4u;
    if (base >= P.pixel_count) return;
    uvec3 a = pixel(base), b = pixel(base + 1u), c = pixel(base + 2u), d = pixel(base + 3u);
    outp[group * 3u] = a.x | (a.y << 8) | (a.z << 16) | (b.x << 24);
    outp[group * 3u + 1u] = b.y | (b.z << 8) | (c.x << 16) | (c.y << 24);
    outp[group * 3u + 2u] = c.z | (d.x << 8) | (d.y << 16) | (d.z << 24);
}
