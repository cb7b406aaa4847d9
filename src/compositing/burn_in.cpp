// The burn-in layer: captions, plates, the chapter bar and the badge rendered by drawtext
// into sprites, cached per export and drawn on every frame.
#include "compositing/burn_in.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

#include <fmt/format.h>

#include "compositing/effects_renderer.h"
#include "compositing/ffmpeg_access.h"
#include "compositing/num.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/image_codec.h"
#include "platform/process.h"
#include "util/log.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace velkaro::compositing {
namespace {

auto logger() { return log_for("auto_zoom::burn_in"); }

// One drawtext render of a small canvas takes well under a second; a child that hangs
// must not hold the export.
constexpr std::chrono::seconds kRenderTimeout{120};

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xc0) != 0x80) ++n;
    return n;
}

// The estimated width of a text's characters, in ems.
double text_ems(std::string_view s) {
    double ems = 0;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        ems += c < 0x80 ? (c == ' ' ? 0.3 : 0.56) : len >= 3 ? 1.0 : 0.6;
        i += len;
    }
    return ems;
}

// Creates a new file with a unique name in the temp folder, readable by this user only.
Result<std::filesystem::path> create_private_temp(std::string_view purpose, std::string_view ext,
                                                  std::string_view content) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto path = temp_file_path(purpose, ext);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail("{}", std::strerror(errno));
        }
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n <= 0) {
                const int e = errno;
                ::close(fd);
                std::error_code ec;
                std::filesystem::remove(path, ec);
                return fail("{}", std::strerror(e));
            }
            done += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) return fail("{}", std::strerror(errno));
        return path;
    }
    return fail("no free temporary name");
}

// A render whose picture comes back through its output pipe.
platform::Command render_command(const std::string& ffmpeg, std::vector<std::string> args) {
    return ffmpeg_command(ffmpeg, std::move(args), platform::Stdio::Pipe, platform::Stdio::Pipe);
}

}  // namespace

BurnInLayer::~BurnInLayer() {
    for (const auto& f : temp_files) {
        std::error_code ec;
        std::filesystem::remove(f, ec);
    }
}

std::string default_caption_font() {
    static const char* const kCandidates[] = {
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
        "/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc",
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    };
    for (const char* c : kCandidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(c, ec)) return c;
    }
    return kCandidates[0];
}

std::string escape_filter_path(std::string_view path) {
    std::string p(path);
    while (p.rfind("\\\\?\\", 0) == 0) p.erase(0, 4);
    std::replace(p.begin(), p.end(), '\\', '/');
    return escape_filter_value(p);
}

Result<std::filesystem::path> write_caption_file(std::string_view text) {
    auto r = create_private_temp("burn", ".txt", text);
    if (!r) return fail("write caption file: {}", r.error().message);
    return r;
}

Result<std::vector<std::uint8_t>> render_sprite_pass(const std::string& ffmpeg, std::uint32_t W, std::uint32_t H,
                                                     std::string_view bg, std::string_view filter, std::uint32_t x0,
                                                     std::uint32_t y0, std::uint32_t cw, std::uint32_t ch) {
    platform::WaitOptions wait;
    wait.timeout = kRenderTimeout;
    auto run = platform::run_to_completion(
        render_command(ffmpeg, {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                                fmt::format("color=c={}:s={}x{}:d=1:r=1,format=rgb24", bg, W, H), "-vf",
                                fmt::format("{},crop={}:{}:{}:{}", filter, cw, ch, x0, y0), "-frames:v", "1", "-f",
                                "rawvideo", "-pix_fmt", "rgb24", "pipe:1"}),
        wait);
    if (!run) return fail("spawn ffmpeg: {}", run.error().message);
    const std::size_t want = std::size_t{cw} * ch * 3;
    if (!run->status.success() || run->timed_out || run->stdout_bytes.size() != want)
        return fail("sprite render failed ({} bytes, expected {}): {}", run->stdout_bytes.size(),
                    static_cast<std::uint32_t>(want),
                    run->timed_out ? std::string("timed out") : media_io::ffmpeg_failure_cause(run->stderr_text()));
    return std::vector<std::uint8_t>(run->stdout_bytes.begin(), run->stdout_bytes.end());
}

Result<std::vector<std::optional<BurnInSprite>>> render_sprite_jobs(const std::string& ffmpeg, std::uint32_t W,
                                                                    std::uint32_t H, const std::vector<SpriteJob>& jobs) {
    std::vector<std::optional<BurnInSprite>> results(jobs.size());
    std::mutex results_mu, error_mu;
    std::optional<std::string> error;
    std::atomic<std::size_t> next{0};
    unsigned cores = std::thread::hardware_concurrency() / 2;
    if (cores == 0) cores = 1;
    const std::size_t T = std::min<std::size_t>({4, cores, std::max<std::size_t>(1, jobs.size())});

    auto record = [&](std::string e) {
        std::lock_guard lock(error_mu);
        if (!error) error = std::move(e);
    };
    auto worker = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= jobs.size()) return;
            const SpriteJob& job = jobs[i];
            if (job.filter.empty()) continue;
            const std::int64_t x0 = std::max<std::int64_t>(0, job.x), x1 = std::min<std::int64_t>(W, std::int64_t{job.x} + job.w);
            const std::int64_t y0 = std::max<std::int64_t>(0, job.y), y1 = std::min<std::int64_t>(H, std::int64_t{job.y} + job.h);
            if (x0 >= x1 || y0 >= y1) continue;
            const auto cw = static_cast<std::uint32_t>(x1 - x0), ch = static_cast<std::uint32_t>(y1 - y0);
            auto black = render_sprite_pass(ffmpeg, W, H, "black", job.filter, static_cast<std::uint32_t>(x0),
                                            static_cast<std::uint32_t>(y0), cw, ch);
            if (!black) {
                record(black.error().message);
                continue;
            }
            auto white = render_sprite_pass(ffmpeg, W, H, "white", job.filter, static_cast<std::uint32_t>(x0),
                                            static_cast<std::uint32_t>(y0), cw, ch);
            if (!white) {
                record(white.error().message);
                continue;
            }
            std::uint32_t minc = cw, endc = 0, minr = ch, endr = 0;
            for (std::uint32_t r = 0; r < ch; ++r)
                for (std::uint32_t c = 0; c < cw; ++c) {
                    const std::size_t at = (std::size_t{r} * cw + c) * 3;
                    const bool empty = (*black)[at] == 0 && (*black)[at + 1] == 0 && (*black)[at + 2] == 0 &&
                                       (*white)[at] == 255 && (*white)[at + 1] == 255 && (*white)[at + 2] == 255;
                    if (empty) continue;
                    minc = std::min(minc, c);
                    endc = std::max(endc, c + 1);
                    minr = std::min(minr, r);
                    endr = std::max(endr, r + 1);
                }
            if (endc == 0) continue;
            BurnInSprite s;
            s.w = endc - minc;
            s.h = endr - minr;
            s.x = static_cast<std::int32_t>(x0 + minc);
            s.y = static_cast<std::int32_t>(y0 + minr);
            s.colour.resize(std::size_t{s.w} * s.h * 3);
            s.uncovered.resize(s.colour.size());
            for (std::uint32_t r = 0; r < s.h; ++r)
                for (std::uint32_t c = 0; c < s.w * 3; ++c) {
                    const std::size_t src = (std::size_t{minr + r} * cw + minc) * 3 + c;
                    const std::size_t dst = std::size_t{r} * s.w * 3 + c;
                    s.colour[dst] = (*black)[src];
                    s.uncovered[dst] = static_cast<std::uint8_t>(std::max(0, int((*white)[src]) - int((*black)[src])));
                }
            std::lock_guard lock(results_mu);
            results[i] = std::move(s);
        }
    };
    {
        std::vector<std::jthread> threads;
        try {
            for (std::size_t k = 0; k < T; ++k) threads.emplace_back(worker);
        } catch (const std::system_error&) {
            threads.clear();
            return fail("failed to spawn thread");
        }
    }
    if (error) return fail_text(*error);
    return results;
}

Result<void> save_alpha_sprite(const BurnInSprite& s, const std::filesystem::path& path) {
    const std::uint64_t n = std::uint64_t{s.w} * s.h;
    media_io::RgbaImage img{std::vector<std::uint8_t>(n * 4, 0), s.w, s.h};
    if (s.rgba) {
        if (s.pixels.size() < n * 4) return fail("sprite pixel buffer too short");
        std::copy_n(s.pixels.begin(), n * 4, img.pixels.begin());
    } else {
        if (s.colour.size() < n * 3 || s.uncovered.size() < n * 3) return fail("sprite size mismatch");
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint8_t* c = &s.colour[i * 3];
            const std::uint8_t* u = &s.uncovered[i * 3];
            const float a = std::clamp(255.0f - (float(u[0]) + float(u[1]) + float(u[2])) / 3.0f, 0.0f, 255.0f);
            if (a < 0.5f) continue;
            for (int ch = 0; ch < 3; ++ch)
                img.pixels[i * 4 + ch] = static_cast<std::uint8_t>(std::min(255.0f, std::round(c[ch] * 255.0f / a)));
            img.pixels[i * 4 + 3] = static_cast<std::uint8_t>(std::round(a));
        }
    }
    auto png = media_io::encode_png(img);
    if (!png) return fail("save {}: {}", path.string(), png.error().message);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    f.close();  // a full disk is told here, when the last bytes go out
    if (!f) {
        // No half-written picture stays behind.
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return fail("save {}: write failed", path.string());
    }
    return {};
}

std::string parse_color(std::string_view text) {
    std::string t(trim_ascii(text));
    auto hex2 = [](int v) { return fmt::format("{:02x}", std::clamp(v, 0, 255)); };
    auto is_hex = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    };
    if (!t.empty() && t[0] == '#') {
        const std::string_view h = std::string_view(t).substr(1);
        if (h.size() == 6 && is_hex(h)) return "0x" + std::string(h);
        if (h.size() == 8 && is_hex(h))
            return fmt::format("0x{}@{:.3f}", h.substr(0, 6), std::stoi(std::string(h.substr(6)), nullptr, 16) / 255.0);
        if (h.size() == 3 && is_hex(h)) return fmt::format("0x{0}{0}{1}{1}{2}{2}", h[0], h[1], h[2]);
        return "0xffffff";
    }
    std::string lower = t;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.rfind("rgb(", 0) == 0 || lower.rfind("rgba(", 0) == 0) {
        std::vector<double> nums;
        const std::size_t open = lower.find('(');
        std::string cur;
        for (std::size_t i = open + 1; i <= lower.size(); ++i) {
            const char c = i < lower.size() ? lower[i] : ',';
            if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-') {
                cur += c;
            } else if (!cur.empty()) {
                try {
                    nums.push_back(std::stod(cur));
                } catch (...) {
                }
                cur.clear();
            }
        }
        if (nums.size() < 3) return "0xffffff";
        std::string out = "0x" + hex2(int(nums[0])) + hex2(int(nums[1])) + hex2(int(nums[2]));
        if (nums.size() >= 4) {
            const double a = std::clamp(nums[3], 0.0, 1.0);
            if (a < 1) out += fmt::format("@{:.3f}", a);
        }
        return out;
    }
    if (!t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return t;
    return "0xffffff";
}

Result<std::filesystem::path> write_gradient_png(const std::vector<Rgb>& colours, const std::vector<double>& alphas,
                                                 const std::vector<double>& positions, double angle,
                                                 std::uint32_t W, std::uint32_t H, double radius) {
    const std::size_t m = std::min({colours.size(), alphas.size(), positions.size()});
    media_io::RgbaImage img{std::vector<std::uint8_t>(std::size_t{W} * H * 4, 0), W, H};
    // The gradient runs along (cos angle, sin angle), y pointing down: 0 is left to right,
    // 90 top to bottom.
    const double th = (angle + 90) * std::numbers::pi / 180.0;
    const double sn = std::sin(th), cs = std::cos(th);
    const double len = std::max(std::fabs(cs) * H + std::fabs(sn) * W, 0.000001);
    const double r = std::clamp(radius, 0.0, 0.5) * std::min(W, H);
    for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) {
            const double t = std::clamp(((x + 0.5 - W / 2.0) * sn - (y + 0.5 - H / 2.0) * cs) / len + 0.5, 0.0, 1.0);
            double c[4] = {0, 0, 0, 0};
            if (m == 1 || (m > 0 && t <= positions[0])) {
                for (int k = 0; k < 3; ++k) c[k] = colours[0][k];
                c[3] = alphas[0];
            } else if (m > 0) {
                std::size_t i = 1;
                while (i < m && t > positions[i]) ++i;
                if (i == m) {
                    for (int k = 0; k < 3; ++k) c[k] = colours[m - 1][k];
                    c[3] = alphas[m - 1];
                } else {
                    const double span = positions[i] - positions[i - 1];
                    const double f = span > 1e-9 ? (t - positions[i - 1]) / span : 1.0;
                    for (int k = 0; k < 3; ++k) c[k] = colours[i - 1][k] + f * (colours[i][k] - colours[i - 1][k]);
                    c[3] = alphas[i - 1] + f * (alphas[i] - alphas[i - 1]);
                }
            }
            double cover = 1;
            if (r > 0) {  // rounded corners, anti-aliased
                const double qx = std::fabs(x + 0.5 - W / 2.0) - W / 2.0 + r;
                const double qy = std::fabs(y + 0.5 - H / 2.0) - H / 2.0 + r;
                const double d = std::min(std::max(qx, qy), 0.0) + std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) - r;
                cover = std::clamp(0.5 - d, 0.0, 1.0);
            }
            std::uint8_t* p = &img.pixels[(std::size_t{y} * W + x) * 4];
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>(std::clamp(std::round(c[k]), 0.0, 255.0));
            p[3] = static_cast<std::uint8_t>(std::clamp(std::round(c[3] * cover), 0.0, 255.0));
        }
    auto png = media_io::encode_png(img);
    if (!png) return fail("grad png write: {}", png.error().message);
    auto path = create_private_temp("grad", ".png",
                                    std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
    if (!path) return fail("grad png create: {}", path.error().message);
    return path;
}

// ---- pre-render ----

namespace {

struct Timing {
    double start, end, fade;
    float opacity;
    bool slide;
};

bool is_existing_file(const std::optional<std::string>& p) {
    if (!p || trim_ascii(*p).empty()) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(*p, ec);
}

}  // namespace

Stops stops_of(const TextBgExport& bg, std::size_t m0, Rgb fallback, bool spread_single) {
    Stops s;
    const std::size_t m = std::min<std::size_t>(m0, 3);
    for (std::size_t i = 0; i < m; ++i) {
        s.colours.push_back(parse_hex_rgb(bg.colors[i]).value_or(fallback));
        s.alphas.push_back(std::clamp(bg.alphas[i], 0.0, 1.0) * 255);
    }
    if (bg.positions.size() >= m) {
        for (std::size_t i = 0; i < m; ++i) s.positions.push_back(std::clamp(bg.positions[i], 0.0, 1.0));
    } else {
        for (std::size_t i = 0; i < m; ++i)
            s.positions.push_back(m > 1 && (spread_single || m0 >= 2) ? double(i) / double(m - 1) : 0.0);
    }
    return s;
}

namespace {
// A caption's text in a file of its own (the layer removes it), as a filter path.
Result<std::string> layer_caption_file(BurnInLayer& layer, std::string_view text) {
    auto p = write_caption_file(text);
    if (!p) return std::unexpected(p.error());
    layer.temp_files.push_back(*p);
    return escape_filter_path(p->string());
}

// A text's background plate: its gradient as one block over the text's time.
Result<void> add_text_plate(BurnInLayer& layer, const TextExportConfig& c, double s, std::uint32_t W, std::uint32_t H) {
    const std::size_t m0 = std::min(c.bg->colors.size(), c.bg->alphas.size());
    if (m0 > 0) {
        Stops st = stops_of(*c.bg, m0, Rgb{0, 0, 0}, true);
        const double angle = m0 == 1 ? 90 : c.bg->angle;
        const auto pw = static_cast<std::uint32_t>(std::max(8.0, round_half_away(c.bg->w * s)));
        const auto ph = static_cast<std::uint32_t>(std::max(8.0, round_half_away(c.bg->h * s)));
        auto png = write_gradient_png(st.colours, st.alphas, st.positions, angle, pw, ph,
                                      std::clamp(c.bg->radius, 0.0, 0.5));
        if (!png) return std::unexpected(png.error());
        layer.temp_files.push_back(*png);
        auto sprite = load_image_mipmaps(*png);
        if (!sprite) return fail("load png {}", png->string());
        BurnInSprite b;
        b.rgba = true;
        b.pixels = std::move(sprite->pixels);
        b.w = sprite->width;
        b.h = sprite->height;
        b.x = trunc_i32(c.pos_x * W) - std::int32_t(pw / 2);
        b.y = trunc_i32(c.pos_y * H) - std::int32_t(ph / 2);
        layer.blocks.push_back({std::move(b), c.start, c.end});
    }
    return {};
}

// The chapter bar along the bottom: ticks between the chapters and each one's label.
Result<void> add_chapter_bar(BurnInLayer& layer, const std::string& ffmpeg, std::uint32_t W, std::uint32_t H,
                             const BurnInSpec& spec, const std::string& F) {
    std::vector<const ChapterSpan*> kept;
    for (const auto& ch : spec.chapters)
        if (ch.end > ch.start + 0.05 && !trim_unicode_white(ch.label).empty()) kept.push_back(&ch);
    if (kept.empty()) return {};
    ChapterBar bar;
    double total = 0;
    for (const auto* ch : kept) total = std::max(total, ch->end);
    bar.total = std::max(0.1, total);
    bar.bar_height = std::max(28, trunc_i32(round_half_away(0.042 * H))) & ~1;
    const std::int32_t lf = trunc_i32(round_half_away(bar.bar_height * 0.5));
    bar.tick_width = static_cast<std::uint32_t>(std::max(2.0, round_half_away(H / 540.0)));
    bar.background = parse_hex_rgb(spec.chapter_bar_bg.value_or("#10141a")).value_or(Rgb{0x10, 0x14, 0x1a});
    bar.fill = parse_hex_rgb(spec.chapter_bar_fill.value_or("#3f8ae0")).value_or(Rgb{0x3f, 0x8a, 0xe0});
    std::vector<SpriteJob> label_jobs;
    for (std::size_t j = 0; j < kept.size(); ++j) {
        const ChapterSpan& ch = *kept[j];
        if (j > 0)
            bar.ticks.push_back(std::max<std::int32_t>(
                0, trunc_i32(round_half_away(ch.start * W / bar.total)) - std::int32_t(bar.tick_width / 2)));
        const std::string label(trim_unicode_white(ch.label));
        auto file = layer_caption_file(layer, label);
        if (!file) return std::unexpected(file.error());
        const double cx = (ch.start + ch.end) * W * 0.5 / bar.total;
        SpriteJob job;
        job.filter = fmt::format(
            "drawtext=textfile={}:expansion=none:fontfile={}:fontsize={}:fontcolor=white@0.93:x={}:y={}", *file, F, lf,
            escape_filter_value(fmt::format("{:.0f}-text_w/2", cx)),
            escape_filter_value(fmt::format("h-{}+({}-text_h)/2", bar.bar_height, bar.bar_height)));
        const double chars = double(std::max<std::size_t>(1, char_count(label)));
        const auto lw = trunc_u32(std::ceil(lf * 4 + chars * lf * 1.3 + 64));
        job.x = trunc_i32(cx) - std::int32_t(lw / 2);
        job.y = std::int32_t(H) - bar.bar_height - 8;
        job.w = static_cast<std::int32_t>(lw);
        job.h = bar.bar_height + 16;
        label_jobs.push_back(std::move(job));
    }
    auto labels = render_sprite_jobs(ffmpeg, W, H, label_jobs);
    if (!labels) return std::unexpected(labels.error());
    for (auto& l : *labels)
        if (l) bar.labels.push_back(std::move(*l));
    layer.chapter_bar = std::move(bar);
    return {};
}

// The program's name in the bottom-right corner.
Result<void> add_corner_badge(BurnInLayer& layer, const std::string& ffmpeg, std::uint32_t W, std::uint32_t H,
                              const std::string& F) {
    const auto k = static_cast<std::int32_t>(std::ceil(H / 24.0));
    SpriteJob job;
    job.filter = fmt::format(
        "drawtext=text=Velkaro:fontfile={}:fontsize=h/24:fontcolor=white@0.55:x=w-tw-w*0.02:y=h-th-h*0.03:borderw=2:"
        "bordercolor=black@0.35",
        F);
    job.w = 8 * k + 64;
    job.h = 2 * k + 64;
    job.x = std::int32_t(W) - job.w;
    job.y = std::int32_t(H) - job.h;
    auto badge = render_sprite_jobs(ffmpeg, W, H, {job});
    if (!badge) return std::unexpected(badge.error());
    if ((*badge)[0]) layer.badge = std::move(*(*badge)[0]);
    return {};
}

}  // namespace

Result<BurnInLayer> prerender_burn_in(const std::string& ffmpeg, std::uint32_t W, std::uint32_t H, const BurnInSpec& spec) {
    BurnInLayer layer;
    layer.width = W;
    layer.height = H;
    // Plates and gradients scale with their captions' text.
    const double s = std::min(double(H) / 720.0, double(W) / 1280.0);
    const std::string F0 = is_existing_file(spec.font) ? *spec.font : default_caption_font();
    const std::string F = escape_filter_path(F0);

    std::vector<SpriteJob> jobs;
    std::vector<Timing> timings;
    std::vector<std::optional<BurnInSprite>> gradient_sprites;  // per job: the placeholder's sprite

    auto caption_file = [&](std::string_view text) { return layer_caption_file(layer, text); };

    for (const auto& c : spec.texts) {
        const std::string Fc = escape_filter_path(is_existing_file(c.font) ? *c.font : F0);
        const std::string colour = escape_filter_value(parse_color(c.color));
        const std::int32_t fs = caption_font_px(c.font_size, W, H);
        double fade = 0;
        bool slide = false;
        if (c.anim_style == "pop" || c.anim_style == "typewriter") fade = 0.1;
        else if (c.anim_style == "fade") fade = 0.2;
        else if (c.anim_style == "slide_up") fade = 0.2, slide = true;
        const float opacity = static_cast<float>(c.opacity ? std::clamp(*c.opacity, 0.0, 1.0) : 1.0);
        std::string style;
        if (c.bg) style = "borderw=0";
        else if (c.keycap)
            style = fmt::format("box=1:boxcolor=0x14141e@0.82:boxborderw={}", trunc_i32(round_half_away(fs * 0.45)));
        else
            style = "borderw=3:bordercolor=black:shadowcolor=black@0.6:shadowx=2:shadowy=2";

        std::string text = c.text;
        std::erase(text, '\r');
        // The lines as written, each broken where it would run off the frame.
        std::vector<std::string> lines;
        for (std::size_t at = 0;;) {
            const std::size_t nl = text.find('\n', at);
            const std::string written = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            for (auto& part : wrap_caption_line(written, fs, 0.9 * W)) lines.push_back(std::move(part));
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        const std::size_t k = lines.size();
        const double L = round_half_away(fs * 1.3);
        struct Line {
            std::string text;
            double offset;
            std::string offset_text;
        };
        std::vector<Line> used;
        for (std::size_t i = 0; i < k; ++i) {
            const double o = (double(i) - double(k - 1) * 0.5) * L;
            std::string ot;
            if (std::fabs(o) >= 0.5) ot = o > 0 ? fmt::format("+{}", round_half_away(o)) : fmt::format("{}", round_half_away(o));
            if (k < 2 || !trim_unicode_white(lines[i]).empty()) used.push_back({lines[i], o, ot});
        }

        // Background plate.
        if (c.bg)
            if (auto ok = add_text_plate(layer, c, s, W, H); !ok) return std::unexpected(ok.error());

        // Gradient-filled text.
        if (c.grad && c.grad->colors.size() >= 2 && !c.keycap) {
            const TextBgExport& g = *c.grad;
            const std::size_t m0 = std::min(g.colors.size(), g.alphas.size());
            Stops st = stops_of(g, m0, Rgb{255, 255, 255}, false);
            const auto gw = static_cast<std::uint32_t>(std::max(8.0, round_half_away(g.w * s)));
            const auto gh = static_cast<std::uint32_t>(std::max(8.0, round_half_away(g.h * s)));
            auto png = write_gradient_png(st.colours, st.alphas, st.positions, g.angle, gw, gh, 0);
            if (!png) return std::unexpected(png.error());
            layer.temp_files.push_back(*png);
            std::string line_filters;
            for (const auto& ln : used) {
                auto file = caption_file(ln.text);
                if (!file) return std::unexpected(file.error());
                if (!line_filters.empty()) line_filters += ",";
                line_filters += fmt::format(
                    "drawtext=textfile={}:expansion=none:fontfile={}:fontsize={}:fontcolor=white:x=(w-text_w)/2:y=h/2-text_h/2{}",
                    *file, Fc, fs, ln.offset_text);
            }
            if (line_filters.empty()) line_filters = "null";
            platform::WaitOptions wait;
            wait.timeout = kRenderTimeout;
            auto run = platform::run_to_completion(
                render_command(ffmpeg, {"-hide_banner", "-v", "error", "-y", "-f", "lavfi", "-i",
                                        fmt::format("color=c=black:s={}x{}:d=1:r=1", gw, gh), "-filter_complex",
                                        fmt::format("[0:v]{}[gtm];movie={}[gp];[gp][gtm]alphamerge[out]", line_filters,
                                                    escape_filter_path(ffmpeg_file_arg(*png))),
                                        "-map", "[out]", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", "pipe:1"}),
                wait);
            if (!run) return fail("spawn ffmpeg: {}", run.error().message);
            if (!run->status.success() || run->timed_out || run->stdout_bytes.size() != std::size_t{gw} * gh * 4)
                return fail("gradient text render failed: {}", media_io::ffmpeg_failure_cause(run->stderr_text()));
            const auto& px = run->stdout_bytes;
            bool any = false;
            for (std::size_t i = 3; i < px.size(); i += 4)
                if (px[i]) {
                    any = true;
                    break;
                }
            if (!any) continue;
            BurnInSprite b;
            b.rgba = true;
            b.pixels.assign(px.begin(), px.end());
            b.w = gw;
            b.h = gh;
            b.x = trunc_i32(c.pos_x * W) - std::int32_t(gw / 2);
            b.y = trunc_i32(c.pos_y * H) - std::int32_t(gh / 2);
            jobs.push_back({});
            timings.push_back({c.start, c.end, fade > 0 ? 0.2 : 0.0, 1.0f, false});
            gradient_sprites.resize(jobs.size());
            gradient_sprites.back() = std::move(b);
            continue;
        }

        // Plain lines.
        for (const auto& ln : used) {
            auto file = caption_file(ln.text);
            if (!file) return std::unexpected(file.error());
            std::string x, y;
            if (c.keycap) {
                x = fmt::format("(w-text_w)*{:.3f}", c.pos_x);
                y = fmt::format("(h-text_h)*{:.3f}{}", c.pos_y, ln.offset_text);
            } else {
                x = fmt::format("w*{:.3f}-text_w/2", c.pos_x);
                y = fmt::format("h*{:.3f}-text_h/2{}", c.pos_y, ln.offset_text);
            }
            SpriteJob job;
            job.filter = fmt::format("drawtext=textfile={}:expansion=none:fontfile={}:fontsize={}:fontcolor={}:{}:x={}:y={}",
                                     *file, Fc, fs, colour, style, escape_filter_value(x), escape_filter_value(y));
            const double chars = double(std::max<std::size_t>(1, char_count(ln.text)));
            const auto bw = trunc_u32(std::ceil(fs * 4 + chars * fs * 1.3 + 64));
            const auto bh = trunc_u32(std::ceil(fs * 2.4 + 64));
            if (c.keycap) {
                job.x = trunc_i32((double(W) - bw) * c.pos_x) - 32;
                job.y = trunc_i32(ln.offset) + trunc_i32((double(H) - bh) * c.pos_y) - 32;
                job.w = static_cast<std::int32_t>(bw) + trunc_i32(std::max(0.0, (1 - c.pos_x) * bw)) + 64;
                job.h = static_cast<std::int32_t>(bh);
            } else {
                job.x = trunc_i32(c.pos_x * W) - std::int32_t(bw / 2);
                job.y = trunc_i32(ln.offset) + trunc_i32(c.pos_y * H) - std::int32_t(bh / 2);
                job.w = static_cast<std::int32_t>(bw);
                job.h = static_cast<std::int32_t>(bh);
            }
            jobs.push_back(std::move(job));
            timings.push_back({c.start, c.end, fade, opacity, slide});
        }
    }
    gradient_sprites.resize(jobs.size());

    auto rendered = render_sprite_jobs(ffmpeg, W, H, jobs);
    if (!rendered) return std::unexpected(rendered.error());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::optional<BurnInSprite>& sp = jobs[i].filter.empty() ? gradient_sprites[i] : (*rendered)[i];
        if (!sp) continue;
        layer.captions.push_back({std::move(*sp), timings[i].start, timings[i].end, timings[i].fade, timings[i].opacity,
                                  timings[i].slide});
    }

    // Chapter bar.
    if (auto ok = add_chapter_bar(layer, ffmpeg, W, H, spec, F); !ok) return std::unexpected(ok.error());

    // Corner badge.
    if (spec.badge)
        if (auto ok = add_corner_badge(layer, ffmpeg, W, H, F); !ok) return std::unexpected(ok.error());

    logger()->info("[BurnIn] prerendered: {} caption sprites, {} colour blocks, chapter bar {}, badge {} ({}x{})", layer.captions.size(),
                   layer.blocks.size(), layer.chapter_bar ? layer.chapter_bar->labels.size() : 0,
                   layer.badge.has_value(), W, H);
    return layer;
}

std::int32_t caption_font_px(double font_size, std::uint32_t W, std::uint32_t H) {
    const double scale = std::min(double(H) / 720.0, double(W) / 1280.0);
    return std::max(12, trunc_i32(round_half_away(font_size * scale)));
}

std::vector<std::string> wrap_caption_line(std::string_view line, std::int32_t font_px, double max_width) {
    const double max_ems = max_width / std::max(1, font_px);
    if (text_ems(line) <= max_ems) return {std::string(line)};
    // Pieces to put together again: words with their space, or single wide characters.
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        const std::size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        if (len >= 3) {
            pieces.emplace_back(line.substr(i, len));
            i += len;
            continue;
        }
        std::size_t j = i;
        while (j < line.size() && static_cast<unsigned char>(line[j]) < 0xe0 && line[j] != ' ') {
            const unsigned char d = static_cast<unsigned char>(line[j]);
            j += d < 0x80 ? 1 : d >= 0xc0 ? 2 : 1;
        }
        while (j < line.size() && line[j] == ' ') ++j;
        if (j == i) j = i + 1;
        pieces.emplace_back(line.substr(i, j - i));
        i = j;
    }
    std::vector<std::string> out;
    std::string current;
    for (const auto& piece : pieces) {
        if (!current.empty() && text_ems(current + piece) > max_ems + text_ems(" ")) {
            while (!current.empty() && current.back() == ' ') current.pop_back();
            out.push_back(std::move(current));
            current.clear();
        }
        current += piece;
    }
    while (!current.empty() && current.back() == ' ') current.pop_back();
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// ---- cache and drawing ----

std::shared_ptr<const BurnInLayer> get_burn_in_layer(BurnInSpec& spec, const std::string& ffmpeg, std::uint32_t W,
                                                     std::uint32_t H) {
    if (spec.failed.load()) return nullptr;
    std::lock_guard lock(spec.layer_mutex);
    if (spec.failed.load()) return nullptr;
    if (spec.layer && spec.layer->width == W && spec.layer->height == H) return spec.layer;
    auto made = prerender_burn_in(ffmpeg, W, H, spec);
    if (!made) {
        logger()->warn("[BurnIn] prerendering failed; the captions go back to the mux: {}", made.error().message);
        spec.failed.store(true);
        return nullptr;
    }
    spec.layer = std::make_shared<const BurnInLayer>(std::move(*made));
    return spec.layer;
}

bool burn_in_complete(BurnInSpec& spec) {
    std::lock_guard lock(spec.layer_mutex);
    return spec.layer != nullptr && !spec.failed.load();
}

void fill_rect_alpha(std::span<std::uint8_t> frame, std::uint32_t W, std::uint32_t H, std::int32_t x, std::int32_t y,
                     std::int32_t w, std::int32_t h, const Rgb& colour, float alpha) {
    const auto a = static_cast<std::uint32_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f + 0.5f);
    if (a == 0) return;
    const std::int64_t x0 = std::max<std::int64_t>(0, x), x1 = std::min<std::int64_t>(W, std::int64_t{x} + w);
    const std::int64_t y0 = std::max<std::int64_t>(0, y), y1 = std::min<std::int64_t>(H, std::int64_t{y} + h);
    if (x0 >= x1 || y0 >= y1 || frame.size() < std::size_t{W} * H * 3) return;
    for (std::int64_t r = y0; r < y1; ++r) {
        std::uint8_t* p = frame.data() + (static_cast<std::size_t>(r) * W + static_cast<std::size_t>(x0)) * 3;
        for (std::int64_t c = x0; c < x1; ++c, p += 3)
            for (int k = 0; k < 3; ++k) p[k] = static_cast<std::uint8_t>((colour[k] * a + p[k] * (255 - a) + 127) / 255);
    }
}

void blit_sprite(std::span<std::uint8_t> frame, std::uint32_t W, std::uint32_t H, const BurnInSprite& s, float opacity,
                 std::int32_t dy) {
    if (!(opacity > 0) || s.h == 0 || frame.size() < std::size_t{W} * H * 3) return;
    const std::int64_t j0 = std::max<std::int64_t>(0, -std::int64_t{s.x});
    const std::int64_t j1 = std::min<std::int64_t>(s.w, std::int64_t{W} - s.x);
    if (j0 >= j1) return;
    const auto t8 = static_cast<std::uint32_t>(std::min(opacity, 1.0f) * 255.0f + 0.5f);
    const std::size_t need = std::size_t{s.w} * s.h * (s.rgba ? 4 : 3);
    if ((s.rgba ? s.pixels.size() : std::min(s.colour.size(), s.uncovered.size())) < need) return;
    for (std::uint32_t i = 0; i < s.h; ++i) {
        const std::int64_t r = std::int64_t{s.y} + dy + i;
        if (r < 0 || r >= H) continue;
        for (std::int64_t j = j0; j < j1; ++j) {
            std::uint8_t* d = frame.data() + (static_cast<std::size_t>(r) * W + static_cast<std::size_t>(s.x + j)) * 3;
            const std::size_t si = std::size_t{i} * s.w + static_cast<std::size_t>(j);
            if (s.rgba) {
                const std::uint8_t* p = &s.pixels[si * 4];
                if (p[3] == 0) continue;
                const std::uint32_t F = (t8 * p[3] + 127) / 255;
                for (int k = 0; k < 3; ++k) d[k] = static_cast<std::uint8_t>((F * p[k] + d[k] * (255 - F) + 127) / 255);
            } else {
                const std::uint8_t* c = &s.colour[si * 3];
                const std::uint8_t* u = &s.uncovered[si * 3];
                for (int k = 0; k < 3; ++k) {
                    const std::uint32_t kk = (t8 * u[k] + 127) / 255 - t8 + 255;
                    d[k] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (t8 * c[k] + 127) / 255 + (d[k] * kk + 127) / 255));
                }
            }
        }
    }
}

void draw_burn_in_layer(const BurnInLayer& layer, std::span<std::uint8_t> frame, double t) {
    const std::uint32_t W = layer.width, H = layer.height;
    if (frame.size() < std::size_t{W} * H * 3) return;
    if (layer.chapter_bar) {
        const ChapterBar& bar = *layer.chapter_bar;
        const std::int32_t top = std::int32_t(H) - bar.bar_height;
        fill_rect_alpha(frame, W, H, 0, top, std::int32_t(W), bar.bar_height, bar.background, 0.72f);
        const double p = std::clamp(t / bar.total, 0.0, 1.0);
        const std::int32_t fw = trunc_i32(std::floor(W * p));
        if (fw > 0) fill_rect_alpha(frame, W, H, 0, top, fw, bar.bar_height, bar.fill, 0.88f);
        for (std::int32_t x : bar.ticks)
            fill_rect_alpha(frame, W, H, x, top, std::int32_t(bar.tick_width), bar.bar_height, Rgb{0x40, 0x40, 0x40}, 1.0f);
        for (const auto& l : bar.labels) blit_sprite(frame, W, H, l, 1.0f, 0);
    }
    for (const auto& b : layer.blocks)
        if (b.start <= t && t <= b.end) blit_sprite(frame, W, H, b.sprite, 1.0f, 0);
    for (const auto& c : layer.captions) {
        if (!(c.start <= t && t <= c.end)) continue;
        double f = 1;
        if (c.fade > 0) {
            double g = 1;
            if (t < c.start + c.fade) g = (t - c.start) / c.fade;
            else if (t > c.end - c.fade) g = (c.end - t) / c.fade;
            f = std::clamp(g, 0.0, 1.0);
        }
        const float alpha = static_cast<float>(f) * c.opacity;
        std::int32_t dy = 0;
        if (c.slide && t < c.start + 0.2) dy = trunc_i32(round_half_away(((t - c.start) / -0.2 + 1) * 50));
        blit_sprite(frame, W, H, c.sprite, alpha, dy);
    }
    if (layer.badge) blit_sprite(frame, W, H, *layer.badge, 1.0f, 0);
}

}  // namespace velkaro::compositing
