// The prober's facts of a media file, kept per file version; the packet and key-frame
// questions; the count of runs.
#include "media_io/media_facts.h"

#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "media_io/ffmpeg_args.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "util/json.h"

namespace velkaro::media_io {

namespace {

std::optional<double> finite_number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::string text_of(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    return {};
}

template <class T>
std::optional<T> int_of(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    const auto v = it->get<std::int64_t>();
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::nullopt;
    return static_cast<T>(v);
}

std::optional<double> rotation_of(const Json& st) {
    if (auto it = st.find("side_data_list"); it != st.end() && it->is_array()) {
        for (const auto& sd : *it) {
            if (!sd.is_object()) continue;
            auto r = sd.find("rotation");
            if (r != sd.end() && r->is_number()) return r->get<double>();
        }
    }
    if (auto tags = st.find("tags"); tags != st.end() && tags->is_object())
        if (auto r = tags->find("rotate"); r != tags->end() && r->is_string()) return finite_number(r->get<std::string>());
    return std::nullopt;
}

StreamFacts stream_of(const Json& st) {
    StreamFacts s;
    s.index = int_of<int>(st, "index").value_or(-1);
    s.kind = text_of(st, "codec_type");
    s.id = text_of(st, "id");
    s.codec = text_of(st, "codec_name");
    s.profile = text_of(st, "profile");
    s.pix_fmt = text_of(st, "pix_fmt");
    s.color_range = text_of(st, "color_range");
    s.width = int_of<std::uint64_t>(st, "width");
    s.height = int_of<std::uint64_t>(st, "height");
    s.sample_aspect = text_of(st, "sample_aspect_ratio");
    s.rotation = rotation_of(st);
    s.r_frame_rate = text_of(st, "r_frame_rate");
    s.avg_frame_rate = text_of(st, "avg_frame_rate");
    s.time_base = text_of(st, "time_base");
    s.start_time = text_of(st, "start_time");
    s.duration = text_of(st, "duration");
    s.nb_frames = text_of(st, "nb_frames");
    s.has_b_frames = int_of<int>(st, "has_b_frames");
    s.sample_rate = text_of(st, "sample_rate");
    s.channel_layout = text_of(st, "channel_layout");
    s.channels = int_of<int>(st, "channels");
    s.extradata_hash = text_of(st, "extradata_hash");
    if (auto d = st.find("disposition"); d != st.end() && d->is_object())
        s.attached_picture = int_of<int>(*d, "attached_pic").value_or(0) != 0;
    return s;
}

// --- The version of a file ----------------------------------------------------------------------

struct FileVersion {
    std::string path;  // real path
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    // Whether an answer may be kept: a file whose clock shows whole seconds only (a
    // filesystem with coarse times) and that changed within the last two seconds may
    // still change without its version showing it.
    bool keepable = true;
    std::string key() const { return fmt::format("{}|{}|{}|{}|{}|{}", dev, ino, size, mtime_ns, ctime_ns, path); }
};

std::optional<FileVersion> version_of(std::string_view media) {
    auto real = checked_media_path(media);
    if (!real) return std::nullopt;
    struct stat st{};
    if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    FileVersion v;
    v.path = real->string();
    v.dev = static_cast<std::uint64_t>(st.st_dev);
    v.ino = static_cast<std::uint64_t>(st.st_ino);
    v.size = static_cast<std::uint64_t>(st.st_size);
    v.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    v.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
    v.keepable = !(coarse && now_ns - v.mtime_ns < 2'000'000'000);
    return v;
}

// Whether the file is still at the version `v`: an answer taken while it changed (a file
// still being written) is not kept.
bool unchanged_since(const FileVersion& v) {
    auto now = version_of(v.path);
    return now && now->key() == v.key();
}

// --- Counting runs ------------------------------------------------------------------------------

std::mutex g_runs_lock;
std::deque<ProberRun>& runs() {
    static auto* r = new std::deque<ProberRun>;
    return *r;
}
constexpr std::size_t kRunsKept = 4096;

void count_run(const FileVersion& v, std::string what) {
    std::lock_guard lock(g_runs_lock);
    runs().push_back({v.path, std::move(what), v.size, v.mtime_ns});
    while (runs().size() > kRunsKept) runs().pop_front();
}

// Runs the prober on the file with `args` before it; its standard output, or nothing when
// it cannot run, runs past its time or fails.
std::optional<std::string> run_prober(std::string_view ffmpeg, const FileVersion& v, std::vector<std::string> args,
                                      std::string what, std::chrono::milliseconds timeout = kProbeTimeout) {
    args.push_back("file:" + v.path);
    platform::Command cmd(ffprobe_path_for(ffmpeg), std::move(args));
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Null;
    platform::WaitOptions opt;
    opt.timeout = timeout;
    count_run(v, what);
    auto out = platform::run_to_completion(std::move(cmd), opt);
    if (!out) {
        recorder_log()->debug("[FFmpeg] prober ({}) could not run on {}: {}", what, v.path, out.error().message);
        return std::nullopt;
    }
    if (out->timed_out) {
        recorder_log()->warn("[FFmpeg] prober ({}) still running after {} ms on {} — killed", what, timeout.count(), v.path);
        return std::nullopt;
    }
    if (!out->status.success()) return std::nullopt;
    return std::move(out->stdout_bytes);
}

// --- Kept answers -------------------------------------------------------------------------------

// The answers of the last `capacity` questions, the least recently asked forgotten first.
// A question asked while the same one runs waits for that run's answer. Failures are not
// kept.
template <class T>
class KeptAnswers {
public:
    using Value = std::shared_ptr<const T>;
    explicit KeptAnswers(std::size_t capacity) : capacity_(capacity) {}

    // `worth_keeping` may refuse to keep an answer (too large).
    Value get(const std::string& key, bool fresh, bool keep, const std::function<Value()>& make,
              const std::function<bool(const T&)>& worth_keeping = {}) {
        std::shared_future<Value> future;
        std::promise<Value> promise;
        std::uint64_t serial = 0;
        {
            std::lock_guard lock(m_);
            if (auto it = index_.find(key); it != index_.end()) {
                if (fresh) {
                    erase(it);
                } else {
                    order_.splice(order_.begin(), order_, it->second);
                    future = it->second->value;
                }
            }
            if (!future.valid()) {
                future = promise.get_future().share();
                serial = ++serial_;
                if (keep) {
                    order_.push_front({key, future, serial});
                    index_[key] = order_.begin();
                    while (order_.size() > capacity_) index_.erase(order_.back().key), order_.pop_back();
                }
            }
        }
        if (serial == 0) return future.get();
        Value v;
        try {
            v = make();
        } catch (...) {
            v = nullptr;
        }
        promise.set_value(v);
        if (!v || (worth_keeping && !worth_keeping(*v))) {
            // A failed run is not kept (only this run's own entry goes).
            std::lock_guard lock(m_);
            if (auto it = index_.find(key); it != index_.end() && it->second->serial == serial) erase(it);
        }
        return v;
    }

    void clear() {
        std::lock_guard lock(m_);
        order_.clear();
        index_.clear();
    }

private:
    struct Entry {
        std::string key;
        std::shared_future<Value> value;
        std::uint64_t serial = 0;
    };
    using Index = std::unordered_map<std::string, typename std::list<Entry>::iterator>;
    void erase(typename Index::iterator it) {
        order_.erase(it->second);
        index_.erase(it);
    }

    std::mutex m_;
    std::list<Entry> order_;
    Index index_;
    std::size_t capacity_;
    std::uint64_t serial_ = 0;
};

constexpr std::size_t kFactsKept = 256;
constexpr std::size_t kPacketListsKept = 4;
constexpr std::size_t kLargestPacketListKept = 50000;  // about 14 minutes of a 60 fps picture, 3 MB

KeptAnswers<MediaFacts>& kept_facts() {
    static auto* k = new KeptAnswers<MediaFacts>(kFactsKept);
    return *k;
}
KeptAnswers<std::vector<PacketFacts>>& kept_packets() {
    static auto* k = new KeptAnswers<std::vector<PacketFacts>>(kPacketListsKept);
    return *k;
}

// The sections `name` ("PACKET", "FRAME") of the prober's default output as key=value
// maps; the lines of sections nested in them (side data) are left out.
std::vector<std::unordered_map<std::string, std::string>> sections_of(std::string_view text, std::string_view name) {
    std::vector<std::unordered_map<std::string, std::string>> out;
    const std::string open = fmt::format("[{}]", name), close = fmt::format("[/{}]", name);
    bool in = false;
    int nested = 0;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == open) {
            in = true;
            nested = 0;
            out.emplace_back();
        } else if (line == close) {
            in = false;
        } else if (in && line.starts_with("[/")) {
            --nested;
        } else if (in && line.starts_with("[")) {
            ++nested;
        } else if (in && nested == 0) {
            const auto eq = line.find('=');
            if (eq != std::string_view::npos) out.back().emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
        }
    }
    return out;
}

}  // namespace

std::optional<double> StreamFacts::start_seconds() const { return finite_number(start_time); }
std::optional<double> StreamFacts::duration_seconds() const { return finite_number(duration); }
std::optional<double> MediaFacts::duration_seconds() const { return finite_number(format_duration); }

const StreamFacts* MediaFacts::first(std::string_view kind) const {
    for (const auto& s : streams)
        if (s.kind == kind) return &s;
    return nullptr;
}

const StreamFacts* MediaFacts::select(std::string_view selector) const {
    if (selector.empty()) return nullptr;
    std::string_view kind;
    switch (selector.front()) {
        case 'v': kind = "video"; break;
        case 'a': kind = "audio"; break;
        case 's': kind = "subtitle"; break;
        case 'd': kind = "data"; break;
        default: return nullptr;
    }
    std::size_t nth = 0;
    if (selector.size() > 1) {
        if (selector[1] != ':' || selector.size() < 3) return nullptr;
        const auto digits = selector.substr(2);
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), nth);
        if (ec != std::errc() || p != digits.data() + digits.size()) return nullptr;
    }
    for (const auto& s : streams)
        if (s.kind == kind && nth-- == 0) return &s;
    return nullptr;
}

std::optional<MediaFacts> media_facts_from_json(std::string_view json) {
    auto j = parse_json(json);
    if (!j || !j->is_object()) return std::nullopt;
    MediaFacts f;
    if (auto fmt_it = j->find("format"); fmt_it != j->end() && fmt_it->is_object()) {
        f.path = text_of(*fmt_it, "filename");
        if (f.path.starts_with("file:")) f.path.erase(0, 5);
        f.format_name = text_of(*fmt_it, "format_name");
        f.format_duration = text_of(*fmt_it, "duration");
        f.format_start_time = text_of(*fmt_it, "start_time");
        f.format_size = text_of(*fmt_it, "size");
        f.bit_rate = text_of(*fmt_it, "bit_rate");
    }
    if (auto st = j->find("streams"); st != j->end() && st->is_array())
        for (const auto& s : *st)
            if (s.is_object()) f.streams.push_back(stream_of(s));
    if (f.format_name.empty() && f.streams.empty()) return std::nullopt;
    f.json = std::string(json);
    return f;
}

std::shared_ptr<const MediaFacts> media_facts(std::string_view ffmpeg, std::string_view media, Freshness freshness) {
    auto v = version_of(media);
    if (!v) return nullptr;
    const std::string prober = ffprobe_path_for(ffmpeg);
    return kept_facts().get(prober + "|" + v->key(), freshness == Freshness::Fresh, v->keepable,
                            [&]() -> std::shared_ptr<const MediaFacts> {
                                auto out = run_prober(ffmpeg, *v,
                                                      {"-v", "error", "-show_format", "-show_streams", "-show_data_hash", "md5",
                                                       "-of", "json"},
                                                      "facts");
                                if (!out) return nullptr;
                                auto f = media_facts_from_json(*out);
                                if (!f) return nullptr;
                                f->path = v->path;
                                return std::make_shared<const MediaFacts>(std::move(*f));
                            },
                            [&](const MediaFacts&) { return unchanged_since(*v); });
}

std::optional<double> MediaFacts::stream_duration(std::string_view selector) const {
    const auto* st = select(selector);
    if (!st) return std::nullopt;
    auto d = finite_number(st->duration);
    if (!d || !(*d > 0)) return std::nullopt;
    return d;
}

std::optional<std::pair<int, int>> MediaFacts::frame_size() const {
    const auto* v = video();
    if (!v || !v->width || !v->height || *v->width == 0 || *v->height == 0 || *v->width > 0x7FFFFFFF || *v->height > 0x7FFFFFFF)
        return std::nullopt;
    return std::pair{static_cast<int>(*v->width), static_cast<int>(*v->height)};
}

std::optional<double> duration_seconds(const MediaFactsPtr& facts) { return facts ? facts->duration_seconds() : std::nullopt; }

std::optional<double> stream_duration(const MediaFactsPtr& facts, std::string_view selector) {
    return facts ? facts->stream_duration(selector) : std::nullopt;
}

std::shared_ptr<const std::vector<PacketFacts>> media_packets(std::string_view ffmpeg, std::string_view media,
                                                              const PacketQuery& query, std::chrono::milliseconds timeout) {
    auto v = version_of(media);
    if (!v) return nullptr;
    const std::string prober = ffprobe_path_for(ffmpeg);
    const std::string key = fmt::format("{}|{}|{}|{}", prober, query.streams, query.interval, v->key());
    return kept_packets().get(key, false, v->keepable, [&]() -> std::shared_ptr<const std::vector<PacketFacts>> {
        std::vector<std::string> args = {"-v", "error", "-select_streams", query.streams};
        if (!query.interval.empty()) args.insert(args.end(), {"-read_intervals", query.interval});
        args.insert(args.end(), {"-show_entries", "packet=pts_time,dts_time,duration_time,size,flags", "-of", "default"});
        auto out = run_prober(ffmpeg, *v, std::move(args), "packets", timeout);
        if (!out) return nullptr;
        auto list = std::make_shared<std::vector<PacketFacts>>();
        for (auto& s : sections_of(*out, "PACKET")) {
            PacketFacts p;
            p.pts_time = finite_number(s["pts_time"]);
            p.dts_time = finite_number(s["dts_time"]);
            p.duration_time = finite_number(s["duration_time"]);
            if (auto n = finite_number(s["size"]); n && *n >= 0) p.size = static_cast<std::uint64_t>(*n);
            p.key_packet = s["flags"].find('K') != std::string::npos;
            list->push_back(std::move(p));
        }
        return list;
    }, [&](const std::vector<PacketFacts>& list) { return list.size() <= kLargestPacketListKept && unchanged_since(*v); });
}

double largest_key_frame_gap(std::string_view ffmpeg, std::string_view media) {
    constexpr double kUnknown = std::numeric_limits<double>::max();
    auto packets = media_packets(ffmpeg, media, {"v:0", "%+60"});
    if (!packets) return kUnknown;
    std::optional<double> prev;
    double gap = 0;
    std::size_t keys = 0;
    for (const auto& p : *packets) {
        if (!p.key() || !p.pts_time) continue;
        ++keys;
        if (prev) gap = std::max(gap, *p.pts_time - *prev);
        prev = p.pts_time;
    }
    return keys < 2 ? kUnknown : gap;
}

std::optional<std::uint64_t> count_packets(std::string_view ffmpeg, std::string_view media, const std::string& streams,
                                           std::chrono::milliseconds timeout) {
    auto v = version_of(media);
    if (!v) return std::nullopt;
    auto out = run_prober(ffmpeg, *v, {"-v", "error", "-select_streams", streams, "-count_packets", "-show_entries",
                                       "stream=nb_read_packets", "-of", "default"},
                          "packet count", timeout);
    if (!out) return std::nullopt;
    auto sections = sections_of(*out, "STREAM");
    if (sections.empty()) return std::nullopt;
    auto n = finite_number(sections.front()["nb_read_packets"]);
    if (!n || *n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*n);
}

std::optional<std::vector<double>> key_frame_times(std::string_view ffmpeg, std::string_view media, const std::string& streams,
                                                   const std::string& interval, std::chrono::milliseconds timeout) {
    auto v = version_of(media);
    if (!v) return std::nullopt;
    std::vector<std::string> args = {"-v", "error", "-select_streams", streams, "-skip_frame", "nokey"};
    if (!interval.empty()) args.insert(args.end(), {"-read_intervals", interval});
    args.insert(args.end(), {"-show_entries", "frame=pts_time", "-of", "default"});
    auto out = run_prober(ffmpeg, *v, std::move(args), "key frames", timeout);
    if (!out) return std::nullopt;
    std::vector<double> times;
    for (auto& s : sections_of(*out, "FRAME"))
        if (auto t = finite_number(s["pts_time"])) times.push_back(*t);
    return times;
}

std::vector<ProberRun> prober_runs() {
    std::lock_guard lock(g_runs_lock);
    return {runs().begin(), runs().end()};
}

void reset_prober_runs() {
    std::lock_guard lock(g_runs_lock);
    runs().clear();
}

void forget_media_facts() {
    kept_facts().clear();
    kept_packets().clear();
}

}  // namespace velkaro::media_io
