// Clip material: thumbnails, scene cuts, a folder's videos and the recent-projects ledger.
#include "media/clip_library.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "media/clip_probe.h"
#include "input/input_log_files.h"
#include "input/mouse_event.h"
#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_cause.h"
#include "media_io/ffmpeg_child.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "util/atomic_json.h"
#include "util/base64.h"
#include "util/record_writer.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace velkaro::media {
namespace fs = std::filesystem;

namespace {

std::uint64_t mtime_of(const fs::path& p, std::error_code& ec) {
    auto s = file_mtime_secs(p);
    if (!s) {
        ec = std::make_error_code(std::errc::io_error);
        return 0;
    }
    return *s <= 0 ? 0 : static_cast<std::uint64_t>(*s);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::optional<std::string> label_font() {
    for (const char* f : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"}) {
        std::error_code ec;
        if (fs::is_regular_file(f, ec)) return std::string(f);
    }
    return std::nullopt;
}

Result<std::vector<std::string>> extract_thumbs(std::string_view video, const std::vector<double>& times, bool burn_label,
                                                bool as_data_url) {
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    // A regular file only: FFmpeg on a FIFO would wait for a writer.
    auto input = media_io::ffmpeg_input_arg(video);
    if (!input) return std::unexpected(input.error());
    // A private folder with a unique name (never the millisecond clock alone).
    const fs::path folder = fs::temp_directory_path() / temp_file_name("thumbs");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("the thumbnail folder could not be made: {}", ec.message());
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
    std::vector<std::string> out;
    std::size_t made = 0;
    std::string last_error;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double t = times[i] > 0 ? times[i] : 0;
        const fs::path jpg = folder / fmt::format("t_{:03}.jpg", i);
        std::string vf = "scale=480:-2";
        if (burn_label) {
            const long long secs = std::isnan(t) ? 0 : static_cast<long long>(t);
            auto font = label_font();
            vf += fmt::format(",drawtext={}text='{}s':x=8:y=8:fontsize=22:fontcolor=white:box=1:boxcolor=black@0.6",
                              font ? "fontfile=" + media_io::escape_filter_option(*font) + ":" : std::string(), secs);
        }
        platform::Command cmd(*ffmpeg, {"-y", "-hide_banner", "-loglevel", "error", "-ss", fmt::format("{:.2f}", t), "-i",
                                        *input, "-frames:v", "1", "-vf", vf, "-q:v", "4", jpg.string()});
        cmd.stderr_mode = platform::Stdio::Pipe;
        platform::WaitOptions w;
        w.timeout = std::chrono::seconds(60);
        if (auto run = platform::run_to_completion(std::move(cmd), w); !run) last_error = run.error().message;
        else if (!run->status.success()) last_error = media_io::ffmpeg_failure_cause(run->stderr_text());
        if (!fs::exists(jpg, ec)) {
            out.emplace_back();  // a time past the end has no frame
        } else if (as_data_url) {
            ++made;
            out.push_back("data:image/jpeg;base64," + base64_encode(read_file(jpg)));
            fs::remove(jpg, ec);
        } else {
            ++made;
            out.push_back(media_io::path_text(jpg));
        }
    }
    // Data URLs carry the pictures: the folder has nothing left to hold. Neither has it
    // when no frame could be read at all, which is the caller's error.
    if (as_data_url || made == 0) fs::remove_all(folder, ec);
    if (made == 0 && !times.empty()) {
        while (!last_error.empty() && (last_error.back() == '\n' || last_error.back() == '\r')) last_error.pop_back();
        return fail("no frame could be read from {}{}{}", std::string(video), last_error.empty() ? "" : ": ", last_error);
    }
    return out;
}

std::vector<double> parse_scene_cuts(std::string_view text) {
    std::vector<double> cuts;
    std::size_t start = 0;
    while (start < text.size() && cuts.size() < 400) {
        auto nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        auto p = line.find("pts_time:");
        if (p == std::string_view::npos) continue;
        std::string_view rest = line.substr(p + 9);
        std::size_t n = 0;
        while (n < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[n])) || rest[n] == '.')) ++n;
        if (n == 0) continue;
        try {
            std::size_t used = 0;
            double v = std::stod(std::string(rest.substr(0, n)), &used);
            if (used == n) cuts.push_back(v);
        } catch (...) {
        }
    }
    return cuts;
}

Result<std::vector<double>> scene_detect(std::string_view video) {
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) return fail_text("ffmpeg not found");
    auto input = media_io::ffmpeg_input_arg(video);
    if (!input) return std::unexpected(input.error());
    platform::Command cmd(*ffmpeg, {"-hide_banner", "-i", *input, "-vf", "scale=320:-2,select='gt(scene,0.35)',showinfo", "-an",
                                    "-f", "null", "-"});
    platform::WaitOptions w;
    w.timeout = std::chrono::minutes(30);
    auto out = platform::run_to_completion(std::move(cmd), w);
    if (!out) return fail("ffmpeg spawn failed: {}", out.error().message);
    auto cuts = parse_scene_cuts(out->stderr_text());
    stitch_log()->info("[Stitch] scene cuts: {}", cuts.size());
    return cuts;
}

namespace {
void scan_walk(const fs::path& folder, int depth, std::vector<std::string>& out) {
    if (depth > 3) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    for (const auto& e : entries) {
        const std::string name = e.path().filename().string();
        const std::string lower = ascii_lower(name);
        if (e.is_directory(ec)) {
            if (lower == "velkaro-stitch-cache" || lower.starts_with("velkaro-stitch-parts-")) continue;
            scan_walk(e.path(), depth + 1, out);
            continue;
        }
        if (!is_valid_utf8(name)) continue;
        bool video = false;
        for (const char* ext : {".mp4", ".mkv", ".avi", ".mov", ".webm"}) video = video || lower.ends_with(ext);
        if (!video || lower.ends_with("_webcam.webm") || lower.find("velkaro-stitch-") != std::string::npos ||
            lower.ends_with(".proxy.mp4"))
            continue;
        // What the export makes on the way to a film is no video of the person's.
        if (is_intermediate_video_name(name) && !input::locate_input_log(e.path())) continue;
        std::string p = resolve_project_media_path(e.path().string()).path;
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
    }
}
}  // namespace

Result<std::vector<std::string>> scan_folder_videos(std::string_view dir) {
    std::error_code ec;
    if (!fs::is_directory(fs::path(std::string(dir)), ec)) return fail("not a folder: {}", dir);
    std::vector<std::string> out;
    scan_walk(fs::path(std::string(dir)), 0, out);
    return out;
}

bool is_recovery_project_name(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (!lower.ends_with(".velkaro")) return false;
    std::string_view stem = std::string_view(lower).substr(0, lower.size() - 8);
    if (const auto dash = stem.rfind('-'); dash != std::string_view::npos) {
        const auto n = stem.substr(dash + 1);
        if (!n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; })) stem = stem.substr(0, dash);
    }
    return stem.ends_with("_quickedit") || stem.ends_with("_recovery");
}

void classify_media_file(const fs::path& p, std::set<std::string>& seen, std::vector<FolderEntry>& out,
                         const std::vector<ExportedFilm>& films) {
    const std::string name = p.filename().string();
    if (name.empty() || !is_valid_utf8(name)) return;
    const std::string lower = ascii_lower(name);
    std::string kind, source;
    if (lower.size() >= 8 && lower.ends_with(".velkaro")) {
        if (is_recovery_project_name(name)) return;
        kind = "project";
    } else if (lower.size() >= 15 && lower.starts_with("velkaro-stitch-") && lower.ends_with(".mp4")) {
        kind = "stitch";
    } else if (lower.ends_with(".mp4")) {
        // A film the export finished (its ledger), or one with the export's own name.
        const std::string key = path_key(p.string());
        const auto noted = std::find_if(films.begin(), films.end(), [&](const ExportedFilm& f) { return path_key(f.film) == key; });
        if (noted != films.end()) source = noted->source;
        else if (!is_default_film_name(name) || input::locate_input_log(p)) return;
        kind = "film";
    } else {
        return;
    }
    // Two spellings of one path count once only where the file system folds case.
    if (!seen.insert(path_key(p.string())).second) return;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return;
    const auto m = mtime_of(p, ec);
    if (ec) return;
    if (kind == "project") source = read_project_source_path(p).value_or("");
    if (kind == "film" && source.empty()) {
        // "<stem>_edit_16x9.mp4" was cut from "<stem>.mp4" beside it.
        const fs::path from = p.parent_path() / (name.substr(0, lower.rfind("_edit_")) + ".mp4");
        if (fs::is_regular_file(from, ec)) source = media_io::path_text(from);
    }
    out.push_back({media_io::path_text(p), name, kind, m, source});
}

std::optional<std::string> project_title(const fs::path& project) {
    std::error_code ec;
    if (!fs::is_regular_file(project, ec) || fs::file_size(project, ec) > 524288) return std::nullopt;
    // not an input log: a project file
    auto j = parse_json(read_file(project));
    if (!j || !j->is_object()) return std::nullopt;
    std::optional<std::string> cand;
    if (j->contains("narrationDraft") && (*j)["narrationDraft"].is_object() && (*j)["narrationDraft"].contains("title") &&
        (*j)["narrationDraft"]["title"].is_string()) {
        cand = (*j)["narrationDraft"]["title"].get<std::string>();
    } else if (j->contains("textMarkers") && (*j)["textMarkers"].is_array()) {
        for (const auto& m : (*j)["textMarkers"])
            if (m.is_object() && m.contains("text") && m["text"].is_string()) {
                cand = m["text"].get<std::string>();
                break;
            }
    }
    if (!cand) return std::nullopt;
    std::string t(trim_ascii(*cand));
    if (t.empty()) return std::nullopt;
    // Count Unicode scalar values (the text is valid UTF-8: it came from the JSON parser).
    std::size_t chars = 0, cut = std::string::npos;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) {
            if (chars == 40) cut = i;
            ++chars;
        }
    }
    if (chars > 40) return t.substr(0, cut) + "\u2026";
    return t;
}

Json listing_entry(const FolderEntry& e) {
    using E = FolderEntry;
    Json j = records::write_fields(e, "path", &E::path, "name", &E::name, "kind", &E::kind, "mtime", &E::mtime);
    std::optional<std::string> title;
    if (e.kind == "project") title = project_title(fs::path(e.path));
    j["title"] = title ? Json(*title) : Json(nullptr);
    j["source"] = e.source.empty() ? Json(nullptr) : Json(e.source);
    return j;
}

fs::path recent_projects_path() { return platform::app_data_dir() / "recent_projects.json"; }

namespace {
// The entries of a ledger file (a JSON array); none when it is missing or not an array.
Json ledger_entries(const fs::path& ledger) {
    std::ifstream in(ledger, std::ios::binary);
    if (!in) return Json::array();
    std::stringstream ss;
    ss << in.rdbuf();
    // not an input log: the recent projects and exported films lists
    auto j = parse_json(ss.str());
    return j && j->is_array() ? std::move(*j) : Json::array();
}
}  // namespace

std::vector<std::string> load_recent_projects(const fs::path& ledger) {
    std::vector<std::string> out;
    for (const auto& v : ledger_entries(ledger)) {
        if (!v.is_string()) return {};
        out.push_back(v.get<std::string>());
    }
    return out;
}

Result<void> note_recent_project(const fs::path& ledger, std::string_view path) {
    static std::mutex m;
    const std::string p(trim_ascii(path));
    if (p.empty()) return {};
    std::lock_guard lk(m);
    auto list = load_recent_projects(ledger);
    const std::string key = path_key(p);
    std::erase_if(list, [&](const std::string& e) { return path_key(e) == key; });
    list.insert(list.begin(), p);
    if (list.size() > 50) list.resize(50);
    Json arr = Json::array();
    for (const auto& e : list) arr.push_back(e);
    if (auto w = write_json_atomic(ledger, arr); !w) return fail("the list of recent projects could not be written: {}", w.error().message);
    return {};
}

namespace {
void recent_walk(const fs::path& folder, int depth, std::set<std::string>& seen, std::vector<FolderEntry>& out,
                 const std::vector<ExportedFilm>& films) {
    if (depth > 2) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& e = *it;
        if (e.is_directory(ec)) {
            const std::string lower = ascii_lower(e.path().filename().string());
            if (lower.size() >= 15 && lower.starts_with("velkaro-stitch-")) continue;
            recent_walk(e.path(), depth + 1, seen, out, films);
        } else {
            classify_media_file(e.path(), seen, out, films);
        }
    }
}
}  // namespace

Json recent_projects(const fs::path& ledger, std::string_view dir, std::optional<std::uint64_t> limit,
                     const std::vector<ExportedFilm>& films) {
    std::set<std::string> seen;
    std::vector<FolderEntry> entries;
    for (const auto& p : load_recent_projects(ledger)) classify_media_file(fs::path(p), seen, entries, films);
    for (const auto& f : films) classify_media_file(fs::path(f.film), seen, entries, films);
    std::error_code ec;
    if (!dir.empty() && fs::is_directory(fs::path(std::string(dir)), ec))
        recent_walk(fs::path(std::string(dir)), 0, seen, entries, films);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.mtime > b.mtime; });
    const std::uint64_t n = limit.value_or(6);
    if (entries.size() > n) entries.resize(n);
    Json out = Json::array();
    for (const auto& e : entries) out.push_back(listing_entry(e));
    return out;
}

// --- Recordings, films and what the export makes on the way ----------------------------

fs::path exported_films_path() { return platform::app_data_dir() / "exported_films.json"; }

std::vector<ExportedFilm> load_exported_films(const fs::path& ledger) {
    std::vector<ExportedFilm> out;
    for (const auto& v : ledger_entries(ledger)) {
        if (!v.is_object() || !v.contains("film") || !v["film"].is_string()) continue;
        out.push_back({v["film"].get<std::string>(), v.contains("source") && v["source"].is_string() ? v["source"].get<std::string>() : ""});
    }
    return out;
}

Result<void> note_exported_film(const fs::path& ledger, std::string_view film, std::string_view source) {
    static std::mutex m;
    if (film.empty()) return {};
    std::lock_guard lk(m);
    auto list = load_exported_films(ledger);
    const std::string key = path_key(film);
    std::erase_if(list, [&](const ExportedFilm& e) { return path_key(e.film) == key; });
    list.insert(list.begin(), ExportedFilm{std::string(film), std::string(source)});
    if (list.size() > 500) list.resize(500);
    Json arr = Json::array();
    for (const auto& e : list) arr.push_back(Json{{"film", e.film}, {"source", e.source}});
    if (auto w = write_json_atomic(ledger, arr); !w) return fail("the films ledger was not written: {}", w.error().message);
    return {};
}

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `stem` ends with "_<what>_<id>", the id made of `id_ok` characters.
template <typename Pred>
bool ends_with_tagged(std::string_view stem, std::string_view what, Pred id_ok) {
    const std::string tag = fmt::format("_{}_", what);
    const auto at = stem.rfind(tag);
    if (at == std::string_view::npos || at == 0) return false;
    const auto id = stem.substr(at + tag.size());
    return !id.empty() && std::all_of(id.begin(), id.end(), id_ok);
}

}  // namespace

bool is_intermediate_video_name(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (!lower.ends_with(".mp4")) return false;
    static constexpr std::string_view kEndings[] = {
        "_stitched.mp4", "_insert_in.mp4", "_trans_in.mp4", ".silpad.mp4",  "_sound_aac.mp4", "_audiomux.mp4",
        "_fxdone.mp4",   "_outro_in.mp4",  "_outro_clip.mp4", "_preview.mp4", "_preview.part.mp4", "_wcam_vo.mp4",
        "_wcam_final.mp4", ".aigc.mp4",    ".proxy.mp4"};
    for (auto e : kEndings)
        if (lower.ends_with(e) && lower.size() > e.size()) return true;
    if (lower.starts_with("velkaro-stitch-parts-")) return true;
    const std::string_view stem = std::string_view(lower).substr(0, lower.size() - 4);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
    // The export's parts ("<recording>.mp4_part<n>.mp4") and the cards' pieces.
    if (const auto at = stem.rfind(".mp4_part"); at != std::string_view::npos && all_digits(stem.substr(at + 9))) return true;
    return ends_with_tagged(stem, "head", digit) || ends_with_tagged(stem, "card", word);
}

bool is_default_film_name(std::string_view name) {
    const std::string lower = ascii_lower(name);
    if (!lower.ends_with(".mp4")) return false;
    const std::string_view stem = std::string_view(lower).substr(0, lower.size() - 4);
    const auto at = stem.rfind("_edit_");
    if (at == std::string_view::npos || at == 0) return false;
    // The aspect ("16x9", "9x16", "1x1", "original"...) and a number when the name was taken.
    std::string_view rest = stem.substr(at + 6);
    if (const auto u = rest.rfind('_'); u != std::string_view::npos && all_digits(rest.substr(u + 1))) rest = rest.substr(0, u);
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.'; });
}

VideoRole video_role(const fs::path& video, const std::vector<ExportedFilm>& films) {
    const std::string key = path_key(video.string());
    if (std::any_of(films.begin(), films.end(), [&](const ExportedFilm& f) { return path_key(f.film) == key; }))
        return VideoRole::Film;
    if (input::locate_input_log(video)) return VideoRole::Recording;
    const std::string name = video.filename().string();
    if (is_default_film_name(name) || resolve_source_video(video)) return VideoRole::Film;
    if (is_intermediate_video_name(name)) return VideoRole::Intermediate;
    return VideoRole::Recording;
}

std::vector<std::string> films_of_recording(const fs::path& recording, const std::vector<ExportedFilm>& films) {
    std::vector<std::pair<std::uint64_t, std::string>> found;
    std::set<std::string> seen;
    const std::string key = path_key(recording.string());
    const auto add = [&](const fs::path& film) {
        std::error_code ec;
        if (!fs::is_regular_file(film, ec) || !seen.insert(path_key(film.string())).second) return;
        const auto m = mtime_of(film, ec);
        found.emplace_back(ec ? 0 : m, media_io::path_text(film));
    };
    for (const auto& f : films)
        if (!f.source.empty() && path_key(f.source) == key) add(fs::path(f.film));
    if (const auto stem = clip_stem(recording); stem && recording.has_parent_path()) {
        std::error_code ec;
        for (fs::directory_iterator it(recording.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with(*stem + "_edit_") && is_default_film_name(name)) add(it->path());
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> out;
    for (auto& [m, p] : found) out.push_back(std::move(p));
    return out;
}

}  // namespace velkaro::media
