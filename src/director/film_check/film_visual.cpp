// The on-screen check: what the narration names and the marked steps' commands looked for
// in the text read off the film's frames.
#include "director/film_check/film_visual.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "director/scan/ocr.h"
#include "kernel/installed.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "platform/ocr.h"
#include "platform/process.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace velkaro::film_check {

namespace fs = std::filesystem;

namespace {

app::Installed<ImageTextReader> g_reader;

std::size_t ideograph_count(std::string_view s) {
    std::size_t n = 0;
    for (char32_t c : utf8_code_points(s)) n += c >= 0x4E00 && c <= 0x9FFF;
    return n;
}

std::string_view strip_step_marks(std::string_view s) {
    for (;;) {
        bool cut = false;
        for (std::string_view mark : {"▶", "✓", "✗", "✎", " "})
            if (s.starts_with(mark)) {
                s.remove_prefix(mark.size());
                cut = true;
            }
        if (!cut) return s;
    }
}

bool is_word_char(char32_t c) { return is_unicode_alnum(c) || c == U'_'; }

std::string trim_non_word(std::string_view token) {
    auto cps = utf8_code_points(token);
    std::size_t a = 0, b = cps.size();
    while (a < b && !is_word_char(cps[a])) ++a;
    while (b > a && !is_word_char(cps[b - 1])) --b;
    return utf8_from_code_points(std::span(cps.data() + a, b - a));
}

std::vector<std::string> step_words(std::string_view text) {
    std::string_view rest = strip_step_marks(text);
    if (auto p = rest.find(": "); p != std::string_view::npos) rest = rest.substr(p + 2);
    std::vector<std::string> tokens;
    std::string cur;
    for (char32_t c : utf8_code_points(rest)) {
        if (is_unicode_white_space(c) || std::u32string_view(U"&|;\"'()").find(c) != std::u32string_view::npos) {
            if (!cur.empty()) tokens.push_back(std::move(cur));
            cur.clear();
        } else {
            append_utf8(cur, c);
        }
    }
    if (!cur.empty()) tokens.push_back(std::move(cur));
    static const char* const kCommandWords[] = {"cd", "run", "npm", "lib", "git", "test", "node", "cargo", "export", "python"};
    std::vector<std::string> words;
    for (const auto& token : tokens) {
        if (token.find('=') != std::string::npos) continue;
        const std::string trimmed = trim_non_word(token);
        if (trimmed.empty()) continue;
        const std::string lower = unicode_lower(trimmed);
        if (std::any_of(std::begin(kCommandWords), std::end(kCommandWords), [&](const char* w) { return lower == w; }))
            continue;
        const auto slash = trimmed.find_last_of("/\\");
        const std::string part = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
        if (part.empty()) continue;
        if (utf8_code_points(part).size() < 5 && part.find_first_of("_.") == std::string::npos) continue;
        const std::string form = normalize_alnum_lower(part);
        if (utf8_code_points(form).size() < 4 || std::find(words.begin(), words.end(), form) != words.end()) continue;
        words.push_back(form);
    }
    return words;
}

std::string command_text(std::string_view text, const std::vector<std::string>& words) {
    const std::string_view whole = strip_step_marks(trim_unicode_white(text));
    std::vector<std::string_view> segments;
    std::size_t pos = 0;
    while (pos <= whole.size()) {
        std::size_t cut = whole.find_first_of("\n&;|", pos);
        if (cut == std::string_view::npos) cut = whole.size();
        segments.push_back(whole.substr(pos, cut - pos));
        pos = cut + 1;
    }
    // The first segment that names any of the words.
    std::string_view chosen;
    for (auto seg : segments) {
        const std::string form = normalize_alnum_lower(trim_unicode_white(seg));
        if (std::any_of(words.begin(), words.end(), [&](const std::string& w) { return form.find(w) != std::string::npos; })) {
            chosen = trim_unicode_white(seg);
            break;
        }
    }
    auto tokens = split_unicode_white(chosen);
    std::size_t first = 0;
    for (;;) {
        const std::size_t left = tokens.size() - first;
        if (left > 1 && (tokens[first] == "env" || tokens[first] == "sudo" || tokens[first] == "time" || tokens[first] == "nice")) {
            ++first;
        } else if (left > 2 && tokens[first] == "timeout") {
            first += 2;
        } else {
            break;
        }
    }
    std::string out;
    for (std::size_t i = first; i < tokens.size(); ++i) out += (out.empty() ? "" : " ") + std::string(tokens[i]);
    return out;
}

// A line of mostly Latin text: at least four ASCII letters and no fewer of them than of
// the other letters.
bool latin_line(std::string_view text) {
    std::size_t ascii = 0, other = 0;
    for (char32_t c : utf8_code_points(text)) {
        if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) ++ascii;
        else if (c > 0x7F && is_unicode_alnum(c)) ++other;
    }
    return ascii >= 4 && ascii >= other;
}

// At most this many lines of one frame get a second reading.
constexpr std::size_t kMostCloserLooks = 12;

}  // namespace

Result<std::vector<std::string>> read_film_frame_text(const fs::path& image) {
    auto page = platform::ocr_read_page(image);
    if (!page) return std::unexpected(page.error());
    std::vector<std::string> out;
    std::vector<platform::OcrRegion> again;
    for (const auto& line : page->lines) {
        out.push_back(director::clean_ocr_text(line.text));
        if (line.words.empty() || again.size() >= kMostCloserLooks || !latin_line(line.text)) continue;
        double x0 = line.words.front().left, y0 = line.words.front().top, x1 = x0, y1 = y0;
        for (const auto& w : line.words) {
            x0 = std::min(x0, w.left);
            y0 = std::min(y0, w.top);
            x1 = std::max(x1, w.left + w.width);
            y1 = std::max(y1, w.top + w.height);
        }
        const double h = y1 - y0;
        if (!(h > 0) || !(x1 > x0)) continue;
        platform::OcrRegion r;
        r.left = static_cast<int>(std::floor(x0 - h));
        r.top = static_cast<int>(std::floor(y0 - 0.4 * h));
        r.width = static_cast<int>(std::ceil(x1 - x0 + 3 * h));
        r.height = static_cast<int>(std::ceil(1.8 * h));
        r.scale = std::clamp(40.0 / h, 1.0, 3.0);
        again.push_back(r);
    }
    for (const auto& r : again)
        if (auto closer = platform::ocr_read_region(image, r, platform::OcrLayout::Line, "eng"))
            for (const auto& line : closer->lines) out.push_back(director::clean_ocr_text(line.text));
    return out;
}

void set_image_text_reader(ImageTextReader reader) {
    g_reader.set(std::move(reader));
}

ImageTextReader image_text_reader() {
    return g_reader.get();
}

std::string normalize_alnum_lower(std::string_view text) {
    std::string kept;
    for (char32_t c : utf8_code_points(text))
        if (is_unicode_alnum(c)) append_utf8(kept, c);
    return unicode_lower(kept);
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t n) {
    const auto cps = utf8_code_points(text);
    if (cps.size() <= n) return std::string(text);
    return utf8_from_code_points(std::span(cps.data(), n)) + "…";
}

std::string time_text(double t) {
    if (!(t > 0)) t = 0;
    const auto secs = static_cast<unsigned long long>(std::min(t, 1e15));
    if (secs < 60) return fmt::format("{}", secs);
    return fmt::format("{}:{:02}", secs / 60, secs % 60);
}

std::vector<VisualProbe> build_visual_probes(const FilmInput& input, const std::vector<Json>& events) {
    std::vector<VisualProbe> probes;
    if (!input.style.starts_with("game")) {
        for (const auto& line : input.lines) {
            const std::string_view text = trim_unicode_white(line.text);
            if (text.empty() || !(line.end > line.start) || !line.srcStart || !line.srcEnd) continue;
            const double lo = (*line.srcStart - 3) * 1000, hi = *line.srcEnd * 1000;
            std::vector<std::string> names;
            for (const auto& ev : events) {
                if (!ev.is_object()) continue;
                const auto t_it = ev.find("t");
                const double t = t_it != ev.end() && t_it->is_number() ? t_it->get<double>() : -1;
                if (t < lo || t > hi) continue;
                const auto type = ev.find("type");
                if (type == ev.end() || !type->is_string()) continue;
                const char* key = *type == "click" ? "uin" : *type == "typed" ? "text" : nullptr;
                if (!key) continue;
                const auto name = ev.find(key);
                if (name == ev.end() || !name->is_string()) continue;
                const std::string n(trim_unicode_white(name->get<std::string>()));
                if (n.empty() || utf8_code_points(n).size() > 40 || std::find(names.begin(), names.end(), n) != names.end())
                    continue;
                names.push_back(n);
            }
            const std::string line_form = normalize_alnum_lower(line.text);
            VisualProbe p;
            for (const auto& n : names) {
                const std::string c = normalize_alnum_lower(n);
                const std::size_t ideo = ideograph_count(c);
                const bool shape = ideo >= 2 || (ideo == 0 && utf8_code_points(c).size() >= 3);
                if (shape && line_form.find(c) != std::string::npos) p.words.push_back(c);
            }
            if (p.words.empty()) continue;
            p.times = {line.start + 0.35 * (line.end - line.start), line.start + 0.75 * (line.end - line.start)};
            p.text = std::string(text);
            p.kind = "on_screen";
            p.t = line.start;
            probes.push_back(std::move(p));
        }
    }
    for (const auto& mark : input.marks) {
        VisualProbe p;
        p.words = step_words(mark.text);
        if (p.words.empty()) continue;
        p.times = {std::max(mark.start - 0.6, 0.0), std::max(mark.start - 2.0, 0.0)};
        p.text = command_text(mark.text, p.words);
        p.kind = "step";
        p.t = mark.start;
        p.showsWork = mark.showsWork;
        probes.push_back(std::move(p));
    }
    return probes;
}

std::vector<double> plan_probe_times(const std::vector<VisualProbe>& probes, double body) {
    std::vector<double> all;
    for (const auto& p : probes)
        for (double t : p.times)
            if (t >= 0 && (!(body > 0) || t < body - 0.05)) all.push_back(tenths(t));
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() <= kMaxProbeFrames) return all;
    // Spread the frame budget over the whole body rather than its beginning only.
    std::vector<double> out;
    for (std::size_t k = 0; k < kMaxProbeFrames; ++k) out.push_back(all[k * (all.size() - 1) / (kMaxProbeFrames - 1)]);
    return out;
}

std::vector<FrameText> read_probe_frames(std::string_view film, const std::vector<double>& times, double cover,
                                         const ImageTextReader& reader) {
    std::vector<FrameText> out;
    const auto ffmpeg = media_io::find_ffmpeg();
    auto input = media_io::ffmpeg_input_arg(film);
    if (!ffmpeg || !input || !reader) return out;
    auto dir = PrivateTempDir::create("filmvisual");
    if (!dir) return out;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const fs::path frame = dir->path() / fmt::format("v{}.png", i);
        auto grab = media_io::run_captured(*ffmpeg,
                                           {"-hide_banner", "-loglevel", "error", "-y", "-ss",
                                            fmt::format("{:.2f}", std::max(cover, 0.0) + times[i]), "-i", *input,
                                            "-frames:v", "1", "-vf", "scale=1280:-2", frame.string()},
                                           std::chrono::seconds(60), "filmcheck-visual");
        if (!grab || grab->exit_code != 0) continue;
        if (auto lines = reader(frame)) {
            std::string text;
            for (const auto& l : *lines) text += (text.empty() ? "" : " ") + l;
            out.push_back({times[i], std::move(text)});
        }
        std::error_code ec;
        fs::remove(frame, ec);
    }
    return out;
}

OnScreenFindings check_film_visuals(const std::vector<VisualProbe>& probes, const std::vector<FrameText>& frames,
                                    bool chinese) {
    OnScreenFindings out;
    std::size_t J = 0, N = 0, K = 0, M = 0;
    std::vector<const VisualProbe*> hidden;
    for (const auto& p : probes) {
        std::vector<std::string> texts;
        for (double t : p.times) {
            const double key = tenths(t);
            for (const auto& f : frames)
                if (std::abs(f.time - key) < 0.051) {
                    std::string form = normalize_alnum_lower(f.text);
                    if (!form.empty()) texts.push_back(std::move(form));
                    break;
                }
        }
        if (texts.empty()) continue;
        bool seen = false;
        for (const auto& text : texts)
            for (const auto& w : p.words) seen = seen || text.find(w) != std::string::npos;
        if (p.kind == "on_screen") {
            ++J;
            if (seen) {
                ++N;
                continue;
            }
            const std::string& term = p.words.front();
            const double at = tenths(p.t);
            Json params = Json::object();
            params["term"] = term;
            Json fix = Json::object();
            fix["op"] = "focus_on";
            fix["at"] = json_number(at);
            fix["term"] = term;
            FilmIssue i;
            i.at = at;
            i.kind = "not_on_screen";
            i.category = "visual";
            i.severity = "mid";
            i.say = chinese ? fmt::format("第 {} 秒这句讲「{}」,这时画面上看不到它", time_text(p.t), truncate_with_ellipsis(term, 12))
                            : fmt::format("At {} the narration talks about \"{}\", but it is not visible on screen then",
                                          time_text(p.t), truncate_with_ellipsis(term, 16));
            i.params = std::move(params);
            i.fix = std::move(fix);
            out.issues.push_back(std::move(i));
        } else {
            ++K;
            if (seen || p.showsWork)
                ++M;
            else
                hidden.push_back(&p);
        }
    }
    if (!hidden.empty()) {
        const VisualProbe& first = *hidden.front();
        const std::size_t missing = hidden.size();
        const bool all = missing == K;
        Json params = Json::object();
        params["missing"] = missing;
        params["total"] = K;
        params["what"] = truncate_with_ellipsis(first.text, 28);
        params["all"] = all;
        Json fix = Json::object();
        fix["op"] = "show_work_window";
        fix["at"] = Json::array();
        for (const auto* h : hidden) fix["at"].push_back(json_number(tenths(h->t)));
        FilmIssue i;
        i.at = tenths(first.t);
        i.kind = "step_off_screen";
        i.category = "visual";
        i.severity = all ? "high" : "mid";
        const std::string when = time_text(first.t);
        if (!chinese)
            i.say = fmt::format("{} of {} steps cannot be seen on screen (first at {}: \"{}\"){}", missing, K, when,
                                truncate_with_ellipsis(first.text, 28),
                                all ? " — the recording does not show the window where the work happened" : "");
        else if (all)
            i.say = fmt::format("{} 个步骤在画面上都看不到在做什么(比如第 {} 秒的「{}」)—— 录到的不是干活的那个窗口", K, when,
                                truncate_with_ellipsis(first.text, 24));
        else
            i.say = fmt::format("{} 个步骤里有 {} 个在画面上看不到(第一个在第 {} 秒:「{}」)", K, missing, when,
                                truncate_with_ellipsis(first.text, 24));
        i.params = std::move(params);
        i.fix = std::move(fix);
        out.issues.push_back(std::move(i));
    }
    auto passed = [&out](std::string text, const char* kind, std::size_t n) {
        Json item = Json::object();
        item["kind"] = kind;
        item["params"] = Json::object({{"n", n}});
        out.passed.push_back({std::move(text), std::move(item)});
    };
    if (J > 0 && N == J)
        passed(chinese ? fmt::format("旁白点到的东西画面上都看得到({} 处)", J)
                       : fmt::format("What the narration names is on screen ({})", J),
               "on_screen", J);
    if (K > 0 && M == K)
        passed(chinese ? fmt::format("每个步骤画面上都看得到({} 个)", K) : fmt::format("Every step is visible on screen ({})", K),
               "steps", K);
    return out;
}

}  // namespace velkaro::film_check
