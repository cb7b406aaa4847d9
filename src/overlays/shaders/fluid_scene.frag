#version 450
// The sea with the speedboat wake or the ripples behind the cursor.
layout(std140, set = 0, binding = 0) uniform U {
    vec2 res;
    float time;
    float bright;
    float sat;
    float speed;
    vec2 mouse;
    vec2 velocity;
    float wakeBack;
    float scene;
    float renderScale;
    float pad0;
    float pad1;
    float pad2;
    vec4 trail[256];
} u;

layout(location = 0) out vec4 outColor;

const mat2 R = mat2(0.80, 0.60, -0.60, 0.80);

// smoothstep that also falls when e0 > e1 (GLSL leaves that case undefined).
float sstep(float e0, float e1, float x) {
    float s = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return s * s * (3.0 - 2.0 * s);
}

float hash(vec2 p) {
    vec3 q = fract(vec3(p.x, p.y, p.x) * 0.1031);
    q += dot(q, q.yzx + 33.33);
    return fract((q.x + q.y) * q.z);
}

float noise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 w = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
    float a = hash(i);
    float b = hash(i + vec2(1.0, 0.0));
    float c = hash(i + vec2(0.0, 1.0));
    float d = hash(i + vec2(1.0, 1.0));
    return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float fbm(vec2 p) {
    float s = 0.0;
    float a = 0.5;
    for (int k = 0; k < 5; ++k) {
        s += a * noise(p);
        p = R * p * 2.0;
        a *= 0.5;
    }
    return s;
}

float wh(vec2 sp, float t) {
    float wx = noise(0.6 * sp + vec2(0.0, 0.03 * t)) + 0.5 * noise(1.3 * sp + vec2(2.1, 0.05 * t));
    float wy = noise(0.6 * sp + vec2(4.7, 1.3 - 0.02 * t)) + 0.5 * noise(1.3 * sp + vec2(8.3, -0.04 * t));
    vec2 q = sp + (vec2(wx, wy) - 0.75) * 0.9;
    return fbm(1.4 * q) + 0.45 * fbm(2.8 * q + vec2(0.04 * t, 0.0)) + 0.12 * fbm(5.6 * q + vec2(0.0, 0.06 * t));
}

float whash(vec2 p) {
    vec2 q = fract(p * vec2(123.34, 456.21));
    float d = dot(q, q + vec2(45.32, 45.32));
    q += vec2(d, d);
    return fract(q.x * q.y);
}

float wnoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = fract(p);
    vec2 w = f * f * (3.0 - 2.0 * f);
    float a = whash(i);
    float b = whash(i + vec2(1.0, 0.0));
    float c = whash(i + vec2(0.0, 1.0));
    float d = whash(i + vec2(1.0, 1.0));
    return mix(mix(a, b, w.x), mix(c, d, w.x), w.y);
}

float wfbm(vec2 p) {
    const mat2 R2 = mat2(cos(0.5), sin(0.5), -sin(0.5), cos(0.5));
    float s = 0.0;
    float a = 0.5;
    for (int k = 0; k < 4; ++k) {
        s += a * wnoise(p);
        p = R2 * p * 2.0;
        a *= 0.5;
    }
    return s;
}

void main() {
    vec2 fc = gl_FragCoord.xy;
    vec2 fcp = fc / u.renderScale;
    vec2 uv = vec2(fcp.x / u.res.x, 1.0 - fcp.y / u.res.y);
    float asp = u.res.x / u.res.y;
    float t = u.time;

    float persp = mix(0.55, 2.2, uv.y);
    vec2 sp = vec2((uv.x - 0.5) * asp * persp, uv.y * persp * 1.4 - 0.05 * t);

    float hgt = wh(sp, t);
    float ha = wh(sp + vec2(0.02, 0.0), t);
    float hb = wh(sp + vec2(0.0, 0.02), t);
    vec3 n = normalize(vec3(3.0 * (hgt - ha), 3.0 * (hgt - hb), 1.0));

    vec3 wcol = vec3(0.0);
    float walpha = 0.0;
    float wakeH = 0.0;
    float rglow = 0.0;
    vec2 rgrad = vec2(0.0);
    float motion = clamp(u.speed / 12.0, 0.0, 1.0);
    vec2 P = vec2(fcp.x, u.res.y - fcp.y);

    if (u.scene < 0.5) {
        if (motion > 0.01) {
            vec2 dir = normalize(u.velocity);
            vec2 back = -dir;
            vec2 side = vec2(-dir.y, dir.x);
            float fb = wfbm(0.03 * P + vec2(0.3 * t, 0.3 * t));
            vec2 W = P + vec2(fb, fb) * 8.0 * motion;

            float dists[31];
            float alongs[31];
            bool used[31];
            float m = 1e30;
            float acc = 0.0;
            bool any = false;
            for (int i = 0; i < 31; ++i) {
                vec2 a = u.trail[i].xy;
                vec2 b = u.trail[i + 1].xy;
                vec2 ab = b - a;
                float l = length(ab);
                used[i] = l > 0.001;
                dists[i] = 0.0;
                alongs[i] = 0.0;
                if (used[i]) {
                    float k = clamp(dot(W - a, ab) / dot(ab, ab), 0.0, 1.0);
                    dists[i] = length(W - (a + k * ab));
                    alongs[i] = acc + k * l;
                    acc += l;
                    m = min(m, dists[i]);
                    any = true;
                }
            }
            float along;
            float lateral;
            float sw = 0.0;
            float swa = 0.0;
            if (any) {
                for (int i = 0; i < 31; ++i) {
                    if (!used[i]) continue;
                    float w = exp(-0.15 * (dists[i] - m));
                    sw += w;
                    swa += w * alongs[i];
                }
            }
            if (any && sw > 0.0001) {
                along = swa / sw;
                lateral = m;
            } else {
                along = dot(W - u.mouse, back);
                lateral = abs(dot(W - u.mouse, side));
            }

            if (along > 0.5) {
                float L = mix(250.0, 900.0, motion);
                float fadeIn = sstep(0.5, 7.0, along);
                float fo = 1.0 - clamp(along / L, 0.0, 1.0);
                float fadeOut = fo * fo;
                float taper = fadeIn * fadeOut;
                if (taper > 0.001) {
                    float fw = 14.0 + 0.13 * along;
                    float envelope = exp(-(lateral * lateral) / (fw * fw));
                    float turb = 0.6 * wfbm(vec2(0.15 * along - 6.0 * t, 0.3 * lateral)) +
                                 0.4 * wfbm(vec2(0.30 * along - 10.0 * t, 0.5 * lateral));
                    float focus = 1.0 + 1.5 * sstep(150.0, 0.0, along);
                    float foam = envelope * (0.18 + 1.05 * turb * focus) * fadeOut * motion;

                    float edge = 65.0 * (1.0 - exp(-0.015 * max(0.0, along - 8.0)));
                    float amask = sstep(6.0, 13.0, along) * sstep(250.0, 50.0, along);
                    float splash = 2.0 * wfbm(vec2(0.4 * along, 0.4 * lateral - 20.0 * t)) - 1.0;
                    float dl = lateral + 15.0 * splash * motion;
                    float sideWave = sstep(edge - 25.0, edge - 8.0, dl) * sstep(edge + 8.0, edge, dl);
                    float brightSplash = 0.6 * sstep(0.4, 1.0, splash) * sideWave;
                    float ct = mix(2.0, 6.0, clamp((along - 8.0) / 100.0, 0.0, 1.0));
                    float crest = sstep(ct + 4.0, 0.0, abs(dl - edge));
                    float heave = 1.0 + 0.3 * sin(0.03 * along - 12.0 * t);
                    float fan = (2.0 * crest + 2.5 * sideWave + 3.0 * brightSplash) * amask * motion * taper * heave;

                    float fa = 0.45 * foam;
                    float ba = 0.42 * fan;
                    float foamGlint = 0.20 * foam * foam;
                    float fanGlint = 0.5 * pow(max(crest * amask * motion * heave, 0.0), 1.5);
                    wcol += vec3(0.95, 0.98, 1.0) * fa + vec3(0.85, 0.90, 0.95) * ba + vec3(foamGlint + fanGlint);
                    walpha += fa + ba;

                    vec2 stern = u.mouse - dir * u.wakeBack;
                    float nz = wfbm(0.010 * W + vec2(0.25 * t, 0.10 * t)) - 0.5;
                    float dw = 34.0 + 0.35 * along;
                    float wob = lateral + 26.0 * nz;
                    float envelope2 = exp(-(wob * wob) / (dw * dw));
                    float ahead = dot(W - stern, dir);
                    float lon = sstep(18.0, -34.0, ahead);
                    wakeH = envelope2 * fadeOut * lon * motion;
                }
            }
        }
    } else {
        for (int i = 0; i < 256; ++i) {
            vec4 e = u.trail[i];
            float age = e.z;
            if (!(age > 0.05 && age < 5.0)) continue;
            vec2 r = P - e.xy;
            float dist = length(r);
            float Rf = 65.0 * age;
            float behind = Rf - dist;
            if (!(behind > 0.0 && dist > 2.0)) continue;
            float amp = exp(-(behind * behind) / 3600.0) * exp(-0.0028 * Rf) * sstep(4.8, 2.5, age) * sstep(0.0, 0.15, age);
            float phase = 0.28 * behind;
            rglow += sin(phase) * amp;
            rgrad += (r / dist) * (-0.28 * cos(phase) * amp);
        }
    }

    vec2 g = vec2(dFdx(wakeH), dFdy(wakeH));
    vec2 pert = vec2(g.x, -g.y) * 16.0 * u.renderScale;
    if (u.scene >= 0.5) pert = 5.0 * rgrad;
    vec3 nb = normalize(vec3(n.x - pert.x, n.y - pert.y, n.z));

    vec3 deep = vec3(0.008, 0.025, 0.04);
    vec3 haze = vec3(0.05, 0.17, 0.22);
    vec3 refl = mix(deep, haze, sstep(0.0, 1.0, uv.y));
    float nzc = 1.0 - nb.z;
    float fresnel = 0.6 * nzc * nzc * nzc + 0.35 * uv.y;
    vec3 col = mix(deep, refl, clamp(fresnel, 0.0, 1.0));

    float rx = (uv.x - 0.5) * asp;
    float ray = (0.5 + 0.5 * sin(5.0 * rx + 0.12 * t)) * (0.55 + 0.45 * sin(9.3 * rx - 0.08 * t + 1.7));
    col += vec3(0.05, 0.16, 0.21) * ray * pow(uv.y, 1.3) * 0.22;

    float glow = exp(-(rx * rx) / 0.25);
    col += vec3(0.06, 0.22, 0.28) * glow * sstep(0.0, 0.8, uv.y) * 0.5;
    col += vec3(0.5, 0.75, 0.85) * sstep(0.55, 0.63, abs(hgt)) * glow * 0.22 * (0.6 + 0.4 * sin(1.5 * t + 10.0 * sp.x));

    if (u.scene < 0.5) {
        float vl = max(length(u.velocity), 0.0001);
        vec2 du = u.velocity / vl;
        vec2 su = vec2(-du.y, du.x);
        vec3 La = normalize(vec3(0.55 * su, 0.78));
        vec3 Lb = normalize(vec3(-0.55 * su, 0.78));
        vec3 Ha = normalize(La + vec3(0.0, 0.0, 1.0));
        vec3 Hb = normalize(Lb + vec3(0.0, 0.0, 1.0));
        float spec = pow(max(dot(nb, Ha), 0.0), 48.0) + pow(max(dot(nb, Hb), 0.0), 48.0);
        col += vec3(0.45, 0.62, 0.72) * spec * sstep(0.04, 0.20, wakeH) * 0.28;
    } else {
        col += vec3(0.5, 0.66, 0.78) * clamp(rglow, -1.0, 1.5) * 0.22;
    }

    col += haze * uv.y * uv.y * uv.y * 0.22;

    float luma = dot(col, vec3(0.299, 0.587, 0.114));
    col = mix(vec3(luma), col, u.sat) * u.bright;

    float a = clamp(walpha, 0.0, 1.0);
    col = col * (1.0 - a) + wcol * a;

    float dz = (hash(fc) + hash(fc + vec2(11.3, 47.7)) - 1.0) / 255.0;
    col += vec3(dz);
    outColor = vec4(col, 1.0);
}
