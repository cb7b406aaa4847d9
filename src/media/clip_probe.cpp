// Probing clips before a stitch, the stitch records and manifest, and a project or film
// swapped for its source recording.
#include "media/clip_probe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "media_io/sound_clock.h"
#include "platform/process.h"
#include "util/text.h"
#include "util/user_file.h"

namespace velkaro::media {
namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> stitch_log() { return log_for("media_stitch"); }

namespace {

std::optional<double> parse_float(std::string_view s) {
    s = trim_ascii(s);
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::uint32_t dim(const Json& stream, const char* key) {
    auto it = stream.find(key);
    if (it == stream.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        return v > 0xffffffffULL ? 0 : static_cast<std::uint32_t>(v);
    }
    auto v = it->get<std::int64_t>();
    return (v < 0 || v > 0xffffffffLL) ? 0 : static_cast<std::uint32_t>(v);
}

std::string str_of(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return (it != obj.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

bool ascii_iends_with(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char a = s[s.size() - suffix.size() + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != suffix[i]) return false;
    }
    return true;
}

bool looks_windows(std::string_view p) {
    return p.find('\\') != std::string_view::npos || (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])));
}

}  // namespace

Json ClipInfo::to_json() const {
    Json j = Json::object();
    j["path"] = path;
    j["name"] = name;
    j["width"] = width;
    j["height"] = height;
    j["fps"] = fps;
    j["duration"] = duration;
    j["hasAudio"] = hasAudio;
    j["hasMic"] = hasMic;
    j["vcodec"] = vcodec;
    j["isHdr"] = isHdr;
    if (replaced) j["replaced"] = *replaced;
    j["baked"] = baked;
    return j;
}

Json StitchResult::to_json() const {
    Json j = Json::object();
    j["output"] = output;
    Json b = Json::array();
    for (const auto& x : boundaries) b.push_back(Json{{"name", x.name}, {"start", x.start}, {"end", x.end}});
    j["boundaries"] = std::move(b);
    return j;
}

Json StitchManifest::to_json() const {
    Json j = Json::object();
    j["version"] = version;
    j["tw"] = tw;
    j["th"] = th;
    j["tfps"] = tfps;
    Json ps = Json::array();
    for (const auto& p : parts) ps.push_back(Json{{"src", p.src}, {"name", p.name}, {"part", p.part}, {"dur", p.dur}});
    j["parts"] = std::move(ps);
    return j;
}

std::optional<std::int64_t> file_mtime_secs(const fs::path& p) {
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    if (ec) return std::nullopt;
    auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::floor<std::chrono::seconds>(sys.time_since_epoch()).count();
}

std::optional<std::string> clip_stem(const fs::path& p) {
    const std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    if (stem.empty() || !is_valid_utf8(stem)) return std::nullopt;
    return stem;
}

double parse_frame_rate(std::string_view text) {
    auto slash = text.find('/');
    auto num = parse_float(text.substr(0, slash));
    if (slash == std::string_view::npos) return num.value_or(0);
    std::string_view rest = text.substr(slash + 1);
    rest = rest.substr(0, rest.find('/'));
    auto den = parse_float(rest);
    if (!num) return 0;
    if (!den) return *num;
    if (*den <= 0) return 0;
    return *num / *den;
}

Result<ClipInfo> clip_info_from_probe(std::string_view path, std::string_view probe_json) {
    auto parsed = parse_json(probe_json);
    if (!parsed) return fail("the prober's answer for {} does not read: {}", path, parsed.error().message);
    const Json& root = *parsed;
    static const Json kEmpty = Json::array();
    const Json& streams = (root.is_object() && root.contains("streams") && root["streams"].is_array()) ? root["streams"] : kEmpty;
    const Json* video = nullptr;
    const Json* audio = nullptr;
    for (const auto& s : streams) {
        if (!s.is_object()) continue;
        const std::string type = str_of(s, "codec_type");
        if (type == "video" && !video) video = &s;
        if (type == "audio" && !audio) audio = &s;
    }
    if (!video) return fail("no video stream: {}", path);
    std::optional<double> duration;
    if (root.is_object() && root.contains("format") && root["format"].is_object()) {
        const Json& f = root["format"];
        if (auto it = f.find("duration"); it != f.end() && it->is_string()) duration = parse_float(it->get<std::string>());
    }
    if (!duration || !std::isfinite(*duration) || *duration <= 0) return fail("no length could be read: {}", path);

    ClipInfo c;
    c.path = std::string(path);
    c.name = clip_stem(fs::path(c.path)).value_or("clip");
    c.width = dim(*video, "width");
    c.height = dim(*video, "height");
    {
        // The rate the frames are made at (r_frame_rate) when the average agrees with it to
        // within 2 %: a film whose length is not whole frames averages a hair off it
        // (30.018 for 30), and stitching at that average would carry it on. The average
        // where the nominal rate is no rate a film plays at.
        auto rate_of = [&](const char* key) {
            auto it = video->find(key);
            return parse_frame_rate((it != video->end() && it->is_string()) ? it->get<std::string>() : std::string("0"));
        };
        const double avg = rate_of("avg_frame_rate"), nominal = rate_of("r_frame_rate");
        c.fps = nominal >= 1 && nominal <= 240 && (!(avg > 0) || std::abs(avg - nominal) <= 0.02 * nominal) ? nominal : avg;
    }
    c.duration = *duration;
    c.hasAudio = audio != nullptr;
    if (auto stem = clip_stem(fs::path(c.path))) {
        std::error_code ec;
        c.hasMic = fs::exists(fs::path(c.path).parent_path() / (*stem + "_mic.m4a"), ec);
    }
    c.vcodec = str_of(*video, "codec_name");
    c.color_transfer = str_of(*video, "color_transfer");
    c.isHdr = c.color_transfer == "smpte2084" || c.color_transfer == "arib-std-b67";
    c.stream_duration = c.duration;
    if (auto it = video->find("duration"); it != video->end() && it->is_string()) {
        if (auto d = parse_float(it->get<std::string>()); d && std::isfinite(*d) && *d > 0) c.stream_duration = *d;
    }
    c.pix_fmt = str_of(*video, "pix_fmt");
    c.vtime_base = str_of(*video, "time_base");
    if (audio) {
        media_io::StreamStarts starts;
        starts.video = parse_float(str_of(*video, "start_time"));
        starts.audio = parse_float(str_of(*audio, "start_time"));
        c.sound_lead = media_io::sound_lead(starts);
        c.acodec = str_of(*audio, "codec_name");
        if (auto sr = parse_float(str_of(*audio, "sample_rate"))) c.asample_rate = static_cast<int>(*sr);
        if (auto it = audio->find("channels"); it != audio->end() && it->is_number_integer()) c.achannels = it->get<int>();
    }
    if (resolve_source_video(fs::path(c.path))) {
        c.baked = true;
    } else if (root.contains("format") && root["format"].is_object()) {
        const Json& f = root["format"];
        if (f.contains("tags") && f["tags"].is_object()) c.baked = str_of(f["tags"], "AIGC").find("Velkaro") != std::string::npos;
    }
    return c;
}

Result<ClipInfo> probe_clip(std::string_view ffmpeg, std::string_view path) {
    auto checked = media_io::checked_media_path(path);
    if (!checked) return std::unexpected(checked.error());
    auto facts = media_io::media_facts(ffmpeg, path);
    if (!facts) return fail("the prober could not read {}", path);
    return clip_info_from_probe(path, facts->json);
}

fs::path manifest_path_for(const fs::path& film) { return fs::path(film.string() + ".manifest.json"); }

Result<StitchManifest> parse_stitch_manifest(std::string_view text) {
    // Duplicate keys are refused: nlohmann keeps only one of them silently.
    std::vector<std::set<std::string>> seen;
    std::optional<std::string> duplicate;
    Json root;
    try {
        root = Json::parse(text, [&](int /*depth*/, Json::parse_event_t ev, Json& value) {
            if (ev == Json::parse_event_t::object_start) seen.emplace_back();
            else if (ev == Json::parse_event_t::object_end) { if (!seen.empty()) seen.pop_back(); }
            else if (ev == Json::parse_event_t::key && !seen.empty() && value.is_string()) {
                if (!seen.back().insert(value.get<std::string>()).second && !duplicate) duplicate = value.get<std::string>();
            }
            return true;
        });
    } catch (const std::exception& e) {
        return fail_text(e.what());
    }
    if (duplicate) return fail("duplicate field `{}`", *duplicate);
    if (!root.is_object()) return fail_text("invalid type: expected struct StitchManifest");
    for (const char* k : {"version", "tw", "th", "tfps", "parts"})
        if (!root.contains(k)) return fail("missing field `{}`", k);
    auto u32 = [](const Json& v, const char* k) -> Result<std::uint32_t> {
        if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xffffffffULL)
            return fail("invalid value for `{}`: expected u32", k);
        return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    };
    StitchManifest m;
    auto version = u32(root["version"], "version");
    auto tw = u32(root["tw"], "tw");
    auto th = u32(root["th"], "th");
    if (!version) return std::unexpected(version.error());
    if (!tw) return std::unexpected(tw.error());
    if (!th) return std::unexpected(th.error());
    if (!root["tfps"].is_number()) return fail_text("invalid type for `tfps`: expected f64");
    if (!root["parts"].is_array()) return fail_text("invalid type for `parts`: expected a sequence");
    m.version = *version;
    m.tw = *tw;
    m.th = *th;
    m.tfps = root["tfps"].get<double>();
    for (const auto& p : root["parts"]) {
        if (!p.is_object()) return fail_text("invalid type: expected struct ManifestPart");
        for (const char* k : {"src", "name", "part", "dur"})
            if (!p.contains(k)) return fail("missing field `{}`", k);
        if (!p["src"].is_string() || !p["name"].is_string() || !p["part"].is_string() || !p["dur"].is_number())
            return fail_text("invalid type in ManifestPart");
        m.parts.push_back({p["src"].get<std::string>(), p["name"].get<std::string>(), p["part"].get<std::string>(),
                           p["dur"].get<double>()});
    }
    return m;
}

std::optional<StitchManifest> read_stitch_manifest(const fs::path& film) {
    std::ifstream in(manifest_path_for(film), std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    auto m = parse_stitch_manifest(ss.str());
    if (!m) return std::nullopt;
    return *m;
}

bool is_project_file(const fs::path& p) {
    const std::string name = p.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return ascii_iends_with(name, ".velkaro") && dot == name.size() - 8;
}

std::optional<std::string> read_project_source_path(const fs::path& project) {
    auto text = read_regular_file(project, 512u << 20, "project file");
    if (!text) return std::nullopt;
    auto j = parse_json(*text);
    if (!j || !j->is_object()) return std::nullopt;
    auto it = j->find("sourcePath");
    if (it == j->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

std::string path_key(std::string_view path) {
    std::string s(path);
    while (s.starts_with("\\\\?\\")) s.erase(0, 4);
    if (!looks_windows(s)) return fs::path(s).lexically_normal().string();
    for (char& c : s) {
        if (c == '/') c = '\\';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool resolve_source_video(const fs::path& film) {
    const std::string name = film.filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || is_project_file(film)) return false;
    fs::path project = film;
    project.replace_extension(".velkaro");
    std::error_code ec;
    if (!fs::is_regular_file(project, ec)) return false;
    auto src = read_project_source_path(project);
    if (!src) return false;
    return path_key(*src) != path_key(film.string());
}

MediaPathResolution resolve_project_media_path(std::string_view path) {
    const fs::path p{std::string(path)};
    fs::path project;
    if (is_project_file(p)) {
        project = p;
    } else if (resolve_source_video(p)) {
        project = p;
        project.replace_extension(".velkaro");
    } else {
        return {std::string(path), std::nullopt};
    }
    auto src = read_project_source_path(project);
    std::error_code ec;
    if (!src || !fs::exists(fs::path(*src), ec)) return {std::string(path), std::nullopt};
    std::string out = *src;
    while (out.starts_with("\\\\?\\")) out.erase(0, 4);
    // Windows paths get back slashes; a Linux path keeps its separators.
    if (looks_windows(out)) std::replace(out.begin(), out.end(), '/', '\\');
    return {out, std::string(path)};
}

Result<std::vector<ClipInfo>> probe_media_clips(std::string_view ffmpeg, const std::vector<std::string>& paths,
                                                bool as_is) {
    std::vector<ClipInfo> out;
    for (const auto& p : paths) {
        std::string target = p;
        std::optional<std::string> replaced;
        if (!as_is) {
            auto r = resolve_project_media_path(p);
            if (r.replaced) {
                stitch_log()->info("[Stitch] the clip {} is a film or a project: its recording {} is used", p, r.path);
                replaced = r.replaced;
            }
            target = r.path;
            if (ascii_iends_with(target, ".velkaro")) {
                const std::string fname = fs::path(target).filename().string();
                return fail("the recording the project \"{}\" names is missing", fname.empty() ? target : fname);
            }
        }
        auto info = probe_clip(ffmpeg, target);
        if (!info) return std::unexpected(info.error());
        info->replaced = replaced;
        out.push_back(std::move(*info));
    }
    return out;
}

}  // namespace velkaro::media
