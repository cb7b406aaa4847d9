// Synthetic input for the interface tools: cursor glides with human timing, clicks, key
// chords and typing.
#include "mcp/ui_input.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/screen_capture.h"
#include "platform/synthetic_input.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

using namespace std::chrono_literals;

int to_pixel(double v) {
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    return static_cast<int>(std::clamp(r, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}

void sleep_ms(double ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long long>(ms)));
}

}  // namespace

JitterRng JitterRng::from_clock() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    if (ns < 0) return JitterRng(88172645463325253ull);
    return JitterRng(static_cast<std::uint64_t>(ns) + 1);
}

std::uint32_t JitterRng::draw() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ % 10000);
}

std::vector<GlidePoint> glide_plan(int x0, int y0, int tx, int ty, double speed, JitterRng& rng) {
    const double dx = static_cast<double>(tx) - x0, dy = static_cast<double>(ty) - y0;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (d < 2) return {};
    const double r1 = rng.draw(), r2 = rng.draw();
    const double duration = std::min(300 + 0.35 * d, 1100.0) / std::min(std::max(speed, 0.25), 4.0);
    const double m = (r1 / 10000 * 0.06 + 0.06) * d;
    const double v = r2 / 10000 < 0.5 ? -m : m;
    const double nx = -dy / d, ny = dx / d;
    const double p1x = x0 + 0.25 * dx + v * nx, p1y = y0 + 0.25 * dy + v * ny;
    const double p2x = x0 + 0.75 * dx + 0.6 * v * nx, p2y = y0 + 0.75 * dy + 0.6 * v * ny;
    const int steps = std::max(8, static_cast<int>(duration * 0.125));
    std::vector<GlidePoint> out;
    out.reserve(static_cast<std::size_t>(steps) + 1);
    for (int i = 1; i <= steps; ++i) {
        const double u = static_cast<double>(i) / steps;
        const double s = u * u * (3 - 2 * u);
        const double a = (1 - s) * (1 - s) * (1 - s), b = 3 * (1 - s) * (1 - s) * s, c = 3 * (1 - s) * s * s,
                     e = s * s * s;
        out.push_back({to_pixel(a * x0 + b * p1x + c * p2x + e * tx), to_pixel(a * y0 + b * p1y + c * p2y + e * ty),
                       static_cast<int>(u * duration)});
    }
    out.push_back({tx, ty, out.back().at_ms});
    return out;
}

void glide_cursor_to(int tx, int ty, double speed) {
    const auto from = platform::pointer_position();
    if (!from) {
        platform::move_pointer(tx, ty);
        return;
    }
    auto rng = JitterRng::from_clock();
    const auto plan = glide_plan(from->first, from->second, tx, ty, speed, rng);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& p : plan) {
        platform::move_pointer(p.x, p.y);
        const auto due = start + std::chrono::milliseconds(p.at_ms);
        if (std::chrono::steady_clock::now() < due) std::this_thread::sleep_until(due);
    }
}

void click_at_cursor(bool right) {
    platform::press_pointer_button(right, true);
    std::this_thread::sleep_for(70ms);
    platform::press_pointer_button(right, false);
}

Result<KeyChord> parse_key_chord(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto plus = text.find('+', start);
        const auto piece = trim_unicode_white(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
        if (!piece.empty()) pieces.push_back(ascii_lower(piece));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (pieces.empty()) return fail_text("empty key");
    KeyChord chord;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        const auto& p = pieces[i];
        if (p == "ctrl" || p == "control") chord.modifiers.push_back(17);
        else if (p == "shift") chord.modifiers.push_back(16);
        else if (p == "alt") chord.modifiers.push_back(18);
        else return fail("unknown modifier \"{}\" (use ctrl / shift / alt)", p);
    }
    const std::string& k = pieces.back();
    static const std::vector<std::pair<std::string_view, std::uint16_t>> kNamed = {
        {"backspace", 8}, {"tab", 9},     {"enter", 13},  {"return", 13}, {"esc", 27},   {"escape", 27},
        {"space", 32},    {"pageup", 33}, {"pagedown", 34}, {"end", 35},  {"home", 36},  {"left", 37},
        {"up", 38},       {"right", 39},  {"down", 40},   {"del", 46},    {"delete", 46},
    };
    for (const auto& [name, vk] : kNamed) {
        if (k == name) {
            chord.key = vk;
            return chord;
        }
    }
    if (k.size() == 1 && k[0] >= 'a' && k[0] <= 'z') {
        chord.key = static_cast<std::uint16_t>(k[0] - 'a' + 65);
        return chord;
    }
    if (k.size() == 1 && k[0] >= '0' && k[0] <= '9') {
        chord.key = static_cast<std::uint16_t>(k[0] - '0' + 48);
        return chord;
    }
    if (k.size() > 1 && k[0] == 'f' && std::all_of(k.begin() + 1, k.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const std::string digits = k.substr(1);
        const auto first = digits.find_first_not_of('0');
        const std::string value = first == std::string::npos ? "0" : digits.substr(first);
        if (value.size() <= 2) {
            const int n = std::stoi(value);
            if (n >= 1 && n <= 12) {
                chord.key = static_cast<std::uint16_t>(111 + n);
                return chord;
            }
        }
    }
    return fail("unknown key \"{}\"", k);
}

void send_key_chord(const KeyChord& chord) {
    for (auto m : chord.modifiers) platform::send_virtual_key(m, true);
    platform::send_virtual_key(chord.key, true);
    platform::send_virtual_key(chord.key, false);
    for (auto it = chord.modifiers.rbegin(); it != chord.modifiers.rend(); ++it) platform::send_virtual_key(*it, false);
}

void press_key(std::uint16_t vk) {
    platform::send_virtual_key(vk, true);
    platform::send_virtual_key(vk, false);
}

void select_all() { send_key_chord(KeyChord{{17}, 65}); }

std::size_t type_text(std::string_view text, double average_ms, const std::function<bool()>& still_ours) {
    auto rng = JitterRng::from_clock();
    std::size_t count = 0;
    for (const char32_t c : utf8_code_points(text)) {
        if (still_ours && !still_ours()) break;
        if (c == U'\n') press_key(13);
        else platform::type_character(c);
        sleep_ms(std::floor((rng.draw() / 10000.0 * 0.8 + 0.6) * average_ms));
        ++count;
    }
    return count;
}

}  // namespace velkaro::mcp
