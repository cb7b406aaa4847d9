// The built-in sound effects synthesised into one atlas, served as a WAV file and an entry
// table.
#include "media/sfx_atlas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "platform/fd_io.h"

namespace velkaro::media {
namespace {

constexpr double kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

struct Noise {
    std::uint32_t x;
    explicit Noise(std::uint32_t seed) : x(seed) {}
    double next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return 2.0 * x / 4294967295.0 - 1.0;
    }
};

struct Svf {
    double s1 = 0, s2 = 0;
    struct Out {
        double lp, bp, hp;
    };
    Out step(double x, double fc, double q, bool clamp = false) {
        if (clamp) fc = std::clamp(fc, 10.0, 21600.0);
        const double g = std::tan(kPi * fc / kRate), k = 1 / q;
        const double a1 = 1 / (1 + g * (g + k)), a2 = g * a1, a3 = g * a2;
        const double e = x - s2;
        const double bp = a1 * s1 + a2 * e;
        const double lp = s2 + a2 * s1 + a3 * e;
        s1 = 2 * bp - s1;
        s2 = 2 * lp - s2;
        return {lp, bp, x - k * bp - lp};
    }
};

struct Lp1 {
    double a, y = 0;
    explicit Lp1(double fc) : a(std::exp(-2 * kPi * fc / kRate)) {}
    double step(double x) { return y = a * y + (1 - a) * x; }
};

struct Phase {
    double phi = 0;
    double step(double f) { return phi += 2 * kPi * f / kRate; }
};

double sq(double f, double phi) {
    double s = std::sin(phi);
    for (int h = 3; h < 30 && f * h < 8000; h += 2) s += std::sin(h * phi) / h;
    return 4 / kPi * s;
}
double capped_ratio(double x, double T) { return std::min(x / T, 1.0); }
double sat(double x, double k) { return std::tanh(k * x) / std::tanh(k); }
double round_away(double x) { return std::round(x); }

struct Clip {
    std::vector<double> l, r;
    double sync;
};

Clip mono(std::vector<double> x, double sync) { return {x, x, sync}; }

void apply(std::vector<double>& x, auto fn) {
    for (auto& v : x) v = fn(v);
}

Clip whoosh(int v) {
    const int N = v ? 15360 : 20160;
    const double p = v ? 0.52 : 0.58, flo = v ? 480 : 320, fhi = v ? 3600 : 2400;
    Noise bedn(12049 + v), na(20903 + v), nb(40503 + v);
    Svf lp240, hp70, hp7000, a1, a2, b1, b2;
    // The envelope peak, p·N/48000, as the table states it.
    Clip c{std::vector<double>(N), std::vector<double>(N), v ? 0.1664 : 0.2436};
    for (int i = 0; i < N; ++i) {
        const double u = static_cast<double>(i) / N;
        const double env = u < p ? std::pow(u / p, 2.4) : std::pow((1 - u) / (1 - p), 1.7);
        const double fc = flo * std::pow(fhi / flo, env);
        const double nA = bedn.next(), nB = bedn.next();
        const double bed = 0.9 * env * hp70.step(lp240.step(nA, 240, 0.8).lp, 70, 0.7).hp +
                           0.03 * env * env * env * hp7000.step(nB, 7000, 0.7).hp;
        const double bA = a2.step(a1.step(na.next(), fc, 1.1, true).bp, 1.8 * fc, 0.7, true).lp;
        const double bB = b2.step(b1.step(nb.next(), fc, 1.1, true).bp, 1.8 * fc, 0.7, true).lp;
        const double s = v == 0 ? 1.2 * u - 0.6 : 0.6 - 1.2 * u;
        const double th = (s + 1) * kPi / 4;
        c.l[i] = bed + 1.414 * env * std::cos(th) * (0.85 * bA + 0.15 * bB);
        c.r[i] = bed + 1.414 * env * std::sin(th) * (0.15 * bA + 0.85 * bB);
    }
    return c;
}

Clip impact(int v) {
    const int N = 47040;
    const double F = v ? 48 : 44, f0 = v ? 155 : 170;
    Noise n(19250 + v);
    Svf swell, h1800, b1100, b320;
    Phase p1, p2, p3;
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) {
        const double t = i / kRate;
        const double nz = n.next();
        if (t < 0.08) {
            const double E = t / 0.08;
            x[i] = 0.8 * E * E * E * swell.step(nz, 500 + 1700 * E * E, 0.9, true).bp;
        } else {
            const double D = t - 0.08;
            const double f = F + (f0 - F) * std::exp(-D / 0.09);
            const double s1 = std::sin(p1.step(f)), s2 = std::sin(p2.step(2 * f)), s3 = std::sin(p3.step(3 * f));
            x[i] = capped_ratio(D, 0.0008) * (0.6 * s1 * std::exp(-D / 0.22) + 1.2 * s2 * std::exp(-D / 0.18) + 0.55 * s3 * std::exp(-D / 0.09)) +
                   0.6 * h1800.step(nz, 1800, 0.7).hp * std::exp(-D / 0.0015) * capped_ratio(D, 0.0001) +
                   0.3 * std::clamp(6 * b1100.step(nz, 1100, 0.9).bp * std::exp(-D / 0.04) * capped_ratio(D, 0.0004), -1.0, 1.0) +
                   3.5 * b320.step(nz, 320, 1.0).bp * std::exp(-D / 0.06) * capped_ratio(D, 0.0005);
        }
    }
    apply(x, [](double s) { return sat(s, 3); });
    return mono(comb_reverb(x, 0.35, 0.78), 0.081);
}

Clip thud(int v) {
    const int N = v ? 24000 : 26400;
    const double F = v ? 56 : 62, A = v ? 49 : 58;
    Noise n(32013 + v);
    Svf lp;
    Phase p1, p2;
    Lp1 out(1500);
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) {
        const double t = i / kRate;
        const double f = F + A * std::exp(-t / 0.07);
        const double s1 = std::sin(p1.step(f)), s2 = std::sin(p2.step(2 * f));
        const double y = 0.6 * std::exp(-t / 0.12) * capped_ratio(t, 0.003) * s1 + std::exp(-t / 0.09) * capped_ratio(t, 0.002) * s2 +
                         2.4 * std::exp(-t / 0.05) * capped_ratio(t, 0.002) * lp.step(n.next(), 500, 0.9).lp;
        x[i] = out.step(sat(y, 2));
    }
    return mono(x, 0.004);
}

Clip shutter(int v) {
    const int N = v ? 9600 : 11520;
    const double T = v ? 0.055 : 0.075;
    Noise n(24183 + v);
    Svf a, b, c;
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) {
        const double t = i / kRate;
        const double nz = n.next();
        double out = 0.35 * std::sin(2 * kPi * 2300 * t) * std::exp(-t / 0.012) * capped_ratio(t, 0.0003) +
                     0.3 * std::sin(2 * kPi * 620 * t) * std::exp(-t / 0.009) * capped_ratio(t, 0.0003) +
                     1.6 * a.step(nz, 4200, 2).bp * std::exp(-t / 0.006) * capped_ratio(t, 0.0001);
        const double E = t - T;
        if (E >= 0)
            out += 0.7 * (0.35 * std::sin(2 * kPi * 2000 * E) * std::exp(-E / 0.012) * capped_ratio(E, 0.0003) +
                          0.3 * std::sin(2 * kPi * 620 * E) * std::exp(-E / 0.009) * capped_ratio(E, 0.0003) +
                          1.6 * b.step(nz, 3600, 2).bp * std::exp(-E / 0.006) * capped_ratio(E, 0.0001));
        if (t > 0.004 && t < T) {
            const double w = std::sin(kPi * (t - 0.004) / (T - 0.004));
            out += 0.18 * w * w * c.step(nz, 2600, 1.2).bp;
        } else {
            out += c.step(0, 2600, 1.2).bp;
        }
        x[i] = out;
    }
    return mono(x, 0.001);
}

Clip chime(int v) {
    const int N = 52800;
    struct Note {
        double start, freq, gain;
    };
    const std::vector<Note> notes = v ? std::vector<Note>{{0, 659.25, 0.8}, {0.085, 880, 1.0}} : std::vector<Note>{{0, 880, 1.0}};
    Lp1 out(6000);
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) {
        const double t = i / kRate;
        double s = 0;
        for (const auto& nt : notes) {
            const double D = t - nt.start;
            if (D < 0) continue;
            const double w = 2 * kPi * nt.freq;
            s += nt.gain * capped_ratio(D, 0.004) *
                 (std::sin(w * D) * std::exp(-D / 0.55) + 0.3 * std::sin(2 * w * D) * std::exp(-D / 0.32) +
                  0.18 * std::sin(2.76 * w * D) * std::exp(-D / 0.2) + 0.06 * std::sin(4.07 * w * D) * std::exp(-D / 0.1));
        }
        x[i] = out.step(s);
    }
    return mono(x, 0.004);
}

Clip riser(int v) {
    const double V = v ? 1.0 : 1.4, fa = v ? 240 : 180, fb = v ? 1900 : 1400;
    const int N = static_cast<int>(std::round(V * kRate));
    Noise nl(29011 + v), nr(12657 + v);
    Svf sl, sr;
    Phase ph;
    Clip c{std::vector<double>(N), std::vector<double>(N), V - 0.015};
    for (int i = 0; i < N; ++i) {
        const double u = static_cast<double>(i) / N;
        const double f = fa * std::pow(fb / fa, u);
        const double env = std::pow(u, 2.2);
        const double bl = sl.step(nl.next(), 1.5 * f, 1.2, true).bp, br = sr.step(nr.next(), 1.5 * f, 1.2, true).bp;
        const double phi = ph.step(f);
        const double tone = 0.5 * (0.6 * std::sin(phi) + 0.15 * std::sin(2 * phi)) * env;
        c.l[i] = env * bl + tone;
        c.r[i] = env * br + tone;
    }
    return c;
}

Clip drop(int v) {
    const int N = v ? 48000 : 57600;
    const double F = v ? 52 : 46, A = v ? 78 : 114;
    Noise n(54281 + v);
    Svf hp;
    Phase p1, p2;
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) {
        const double t = i / kRate;
        const double f = F + A * std::exp(-4 * t);
        const double phi1 = p1.step(f), phi2 = p2.step(2 * f);
        x[i] = 0.8 * std::exp(-t / 0.4) * capped_ratio(t, 0.002) * std::sin(phi1) + std::exp(-t / 0.28) * capped_ratio(t, 0.002) * std::sin(phi2) +
               0.45 * std::exp(-t / 0.14) * capped_ratio(t, 0.002) * std::sin(3 * phi1) +
               0.8 * std::exp(-t / 0.003) * capped_ratio(t, 0.0001) * hp.step(n.next(), 2000, 0.7).hp;
    }
    apply(x, [](double s) { return sat(s, 3); });
    return mono(comb_reverb(x, 0.2, 0.7), 0.002);
}

Clip pop(int v) {
    const int N = v ? 4800 : 5760;
    const double B = v ? 520 : 380, C = v ? 880 : 620;
    Phase ph;
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) {
        const double t = i / kRate;
        x[i] = std::sin(ph.step(B + C * (1 - std::exp(-t / 0.012)))) * std::exp(-t / 0.03) * capped_ratio(t, 0.0015);
    }
    return mono(x, 0.002);
}

Clip coin(int v) {
    const int N = v ? 21600 : 23760;
    const double f1 = v ? 1174.66 : 987.77, f2 = v ? 1567.98 : 1318.51, T = v ? 0.07 : 0.075;
    Phase ph;
    Lp1 out(5000);
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) {
        const double t = i / kRate;
        const bool first = t < T;
        const double f = first ? f1 : f2, D = first ? t : t - T, tau = first ? 0.5 : 0.14;
        const double phi = ph.step(f);
        x[i] = out.step(0.35 * std::exp(-D / tau) * capped_ratio(D, 0.001) * sq(f, phi));
    }
    return mono(x, 0.002);
}

Clip levelup(int v) {
    const double Y = v ? 0.06 : 0.075, X = 3 * Y, f0 = v ? 587.33 : 523.25;
    const int N = static_cast<int>(std::round((X + 0.9) * kRate));
    const double ratios[4] = {1, 1.2599, 1.4983, 2};
    Noise n(7806 + v);
    Svf sp;
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) {
        const double t = i / kRate;
        double sum = 0;
        for (int j = 0; j < 4; ++j) {
            const double D = t - j * Y;
            if (D < 0) continue;
            const double w = 2 * kPi * ratios[j] * f0, tau = j < 3 ? 0.12 : 0.45;
            sum += capped_ratio(D, 0.002) * (std::sin(w * D) * std::exp(-D / tau) + 0.35 * std::sin(2 * w * D) * std::exp(-std::sqrt(2.0) * D / tau) +
                                  0.12 * std::sin(3 * w * D) * std::exp(-std::sqrt(3.0) * D / tau));
        }
        double sparkle = 0;
        const double E = t - X;
        if (E > 0) sparkle = 0.25 * sp.step(n.next(), 9000, 0.8).bp * std::exp(-4 * E) * capped_ratio(E, 0.01);
        x[i] = 0.5 * sum + sparkle;
    }
    return mono(x, 0.002);
}

Clip glitch(int v) {
    const int N = v ? 13440 : 17280, S = v ? 1680 : 2160;
    Noise notes(42405 + v), hold(24860 + v);
    Phase ph;
    Lp1 out(7000);
    double f = 0, gate = 0, h = 0;
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) {
        if (i % S == 0) {
            const double p = notes.next(), q = notes.next();
            f = (0.5 * p + 0.5) * 1600 + 180;
            gate = q > -0.6 ? 1 : 0;
        }
        if (i % 6 == 0) h = hold.next();
        const double phi = ph.step(f);
        const double y = round_away(6 * (0.5 * h + 0.5 * sq(f, phi))) / 6 * gate * 0.6;
        x[i] = out.step(y);
    }
    return mono(x, 0.002);
}

Clip typing(int v) {
    const int N = 3360;
    const double w = v ? 1445.13 : 1130.97, fc = v ? 4600 : 3800;
    Noise n(32414 + v);
    Svf s;
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) {
        const double t = i / kRate;
        const double bA = s.step(n.next(), fc, 1.5).bp;
        double out = 2 * bA * std::exp(-t / 0.004) * capped_ratio(t, 0.0001) + 0.6 * std::sin(w * t) * std::exp(-t / 0.012) * capped_ratio(t, 0.0005);
        const double D2 = t - 0.035;
        if (D2 > 0) {
            const double bB = s.step(0, 1.2 * fc, 1.5, true).bp;
            out += bB + 0.25 * std::sin(1.3 * w * D2) * std::exp(-D2 / 0.006) * capped_ratio(D2, 0.0005);
        }
        x[i] = out;
    }
    return mono(x, 0.001);
}

Clip buzz(int v) {
    const int Z = v ? 1 : 2;
    const double f = v ? 98 : 110;
    const int N = static_cast<int>(std::round((0.2 * Z + 0.05) * kRate));
    Phase ph;
    Lp1 out(2200);
    std::vector<double> x(N);
    for (int i = 0; i < N; ++i) {
        const double t = i / kRate;
        const double k = std::floor(t / 0.2), s = t - 0.2 * k;
        const double env = (k < Z && s < 0.14) ? capped_ratio(s, 0.004) * std::min((0.14 - s) / 0.01, 1.0) : 0;
        const double phi = ph.step(f);
        x[i] = out.step(0.5 * env * sq(f, phi));
    }
    return mono(x, 0.002);
}

void finish_clip(Clip& c) {
    for (auto* ch : {&c.l, &c.r}) {
        auto& x = *ch;
        const std::size_t n = x.size();
        if (n == 0) continue;
        double mean = 0;
        for (double s : x) mean += s;
        mean /= static_cast<double>(n);
        for (double& s : x) s -= mean;
        if (n >= 4) {
            const std::size_t h = std::min<std::size_t>(n / 4, 29), g = std::min<std::size_t>(n / 4, 576);
            for (std::size_t j = 0; j < h; ++j) x[j] *= 0.5 - 0.5 * std::cos(kPi * j / h);
            for (std::size_t j = 0; j < g; ++j) x[n - 1 - j] *= 0.5 - 0.5 * std::cos(kPi * j / g);
        }
    }
    double peak = 0;
    for (auto* ch : {&c.l, &c.r})
        for (double s : *ch)
            if (!std::isnan(s)) peak = std::max(peak, std::abs(s));
    if (peak > 1e-9)
        for (auto* ch : {&c.l, &c.r})
            for (double& s : *ch) s /= peak;
}

}  // namespace

const std::vector<SfxKind>& sfx_kinds() {
    static const std::vector<SfxKind> k = {{"whoosh", -10}, {"impact", -9}, {"thud", -11},   {"shutter", -9}, {"chime", -12},
                                           {"riser", -12},  {"drop", -9},   {"pop", -13},    {"coin", -14},   {"levelup", -13},
                                           {"glitch", -15}, {"typing", -15}, {"buzz", -15}};
    return k;
}

std::vector<double> comb_reverb(const std::vector<double>& x, double wet, double feedback) {
    std::vector<double> out = x;
    const double a = std::exp(-2 * kPi * 3500 / kRate);
    for (std::size_t L : {1426u, 1781u, 1973u, 2098u}) {
        std::vector<double> line(L, 0.0);
        double d = 0;
        std::size_t idx = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double e = line[idx];
            d = a * d + (1 - a) * e;
            line[idx] = feedback * d + x[i];
            out[i] += 0.25 * wet * e;
            if (++idx == L) idx = 0;
        }
    }
    return out;
}

SynthAtlas synth_sfx_atlas() {
    using Recipe = Clip (*)(int);
    const Recipe recipes[13] = {whoosh, impact, thud, shutter, chime, riser, drop, pop, coin, levelup, glitch, typing, buzz};
    SynthAtlas a;
    a.left.assign(2400, 0.0f);
    a.right.assign(2400, 0.0f);
    for (int k = 0; k < 13; ++k) {
        for (int v = 0; v < 2; ++v) {
            Clip c = recipes[k](v);
            finish_clip(c);
            SfxAtlasEntry e;
            e.start = static_cast<double>(a.left.size()) / kRate;
            e.length = static_cast<double>(c.l.size()) / kRate;
            e.sync_offset = c.sync;
            e.variant = static_cast<std::uint8_t>(v);
            e.kind = static_cast<std::uint8_t>(k);
            a.entries.push_back(e);
            for (std::size_t i = 0; i < c.l.size(); ++i) {
                a.left.push_back(static_cast<float>(c.l[i]));
                a.right.push_back(static_cast<float>(c.r[i]));
            }
            a.left.insert(a.left.end(), 2400, 0.0f);
            a.right.insert(a.right.end(), 2400, 0.0f);
        }
    }
    return a;
}

std::string encode_wav(const std::vector<float>& left, const std::vector<float>& right, double gain) {
    const std::uint32_t frames = static_cast<std::uint32_t>(std::min(left.size(), right.size()));
    const std::uint32_t D = 4 * frames;
    std::string out;
    out.reserve(44 + D);
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](std::uint16_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>(v >> 8));
    };
    out += "RIFF";
    u32(D + 36);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(48000);
    u32(192000);
    u16(4);
    u16(16);
    out += "data";
    u32(D);
    auto q = [&](float x) {
        double s = std::clamp(static_cast<double>(x) * gain, -1.0, 1.0);
        if (std::isnan(s)) s = 0;
        const double v = std::clamp(std::round(s * 32767), -32768.0, 32767.0);
        u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
    };
    for (std::uint32_t i = 0; i < frames; ++i) {
        q(left[i]);
        q(right[i]);
    }
    return out;
}

const SfxAtlas& sfx_atlas() {
    static std::once_flag once;
    static SfxAtlas atlas;
    std::call_once(once, [] {
        auto a = synth_sfx_atlas();
        atlas.wav = encode_wav(a.left, a.right, 1.0);
        atlas.entries = std::move(a.entries);
    });
    return atlas;
}

Json sfx_atlas_meta() {
    Json out = Json::array();
    for (const auto& e : sfx_atlas().entries) {
        Json j = Json::object();
        j["kind"] = sfx_kinds()[e.kind].name;
        j["variant"] = e.variant;
        j["offset"] = e.start;
        j["len"] = e.length;
        j["syncOffset"] = e.sync_offset;
        j["gainDb"] = sfx_kinds()[e.kind].gain_db;
        out.push_back(std::move(j));
    }
    return out;
}

Result<std::string> write_sfx_atlas_file() {
    const std::string& wav = sfx_atlas().wav;
    std::error_code ec;
    auto folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    const auto path = folder / fmt::format("velkaro_sfx_atlas_{}_{}.wav", ::getpid(), wav.size());
    // Kept from an earlier export: only a plain file of ours, never a link someone left.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        static_cast<std::uint64_t>(st.st_size) == wav.size())
        return path.string();

    auto tmp = path;
    tmp.replace_extension("wav.tmp");
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("write sfx atlas: {}", std::strerror(errno));
    auto written = platform::write_all(fd, wav.data(), wav.size());
    if (::close(fd) != 0 && written) written = fail("{}", std::strerror(errno));
    if (!written) {
        ::unlink(tmp.c_str());
        return fail("write sfx atlas: {}", written.error().message);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int why = errno;
        ::unlink(tmp.c_str());
        return fail("rename sfx atlas: {}", std::strerror(why));
    }
    return path.string();
}

}  // namespace velkaro::media
