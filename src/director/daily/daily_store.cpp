// The daily root and day folders, segment and input-log names, the day's manifest and the
// clean-up of old days.
#include "director/daily/daily_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "platform/paths.h"
#include "util/atomic_json.h"
#include "util/log.h"
#include "util/record_writer.h"
#include "util/text.h"

namespace velkaro::daily {

std::shared_ptr<spdlog::logger> daily_log() { return log_for("daily_session"); }

// ---- Daily root ------------------------------------------------------------------------------

std::optional<fs::path> read_recording_save_path_from(const fs::path& settings_file) {
    std::ifstream in(settings_file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    // not an input log: the program's settings
    auto doc = parse_json(ss.str());
    if (!doc || !doc->is_object()) return std::nullopt;
    auto it = doc->find("recordingSavePath");
    if (it == doc->end() || !it->is_string()) return std::nullopt;
    std::string trimmed(trim_unicode_white(it->get_ref<const std::string&>()));
    if (trimmed.empty()) return std::nullopt;
    std::error_code ec;
    fs::path p(trimmed);
    if (!fs::is_directory(p, ec)) return std::nullopt;
    return p;
}

std::optional<fs::path> read_recording_save_path() {
    return read_recording_save_path_from(platform::app_data_dir() / "settings.json");
}

std::optional<fs::path> pick_roomiest_drive(const std::vector<DriveSpace>& drives) {
    const DriveSpace* best = nullptr;
    std::uint64_t system_free = 0;
    for (const auto& d : drives) {
        if (d.is_system) system_free = d.free_bytes;
        if (!best || d.free_bytes > best->free_bytes) best = &d;
    }
    if (!best) return std::nullopt;
    std::uint64_t bar = system_free > std::numeric_limits<std::uint64_t>::max() - kDriveMargin
                            ? std::numeric_limits<std::uint64_t>::max()
                            : system_free + kDriveMargin;
    if (best->free_bytes <= bar) return std::nullopt;
    return best->root;
}

std::vector<DriveSpace> local_writable_mounts() {
    // File systems that live on a local disk; network, memory and pseudo file systems are
    // not "fixed drives".
    static const std::set<std::string> kLocal = {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "jfs",
                                                 "reiserfs", "vfat", "exfat", "ntfs", "ntfs3", "fuseblk",
                                                 "zfs", "bcachefs", "nilfs2"};
    std::vector<DriveSpace> out;
    std::ifstream in("/proc/self/mounts");
    std::string line;
    std::set<std::string> seen;
    struct stat root_st {};
    bool have_root = ::stat("/", &root_st) == 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string dev, mnt, type;
        if (!(ls >> dev >> mnt >> type)) continue;
        if (!kLocal.contains(type)) continue;
        // Octal escapes of the mount table ("\040" for a blank).
        std::string point;
        for (std::size_t i = 0; i < mnt.size(); ++i) {
            if (mnt[i] == '\\' && i + 3 < mnt.size() + 0 && std::isdigit(static_cast<unsigned char>(mnt[i + 1]))) {
                point.push_back(static_cast<char>(std::stoi(mnt.substr(i + 1, 3), nullptr, 8)));
                i += 3;
            } else {
                point.push_back(mnt[i]);
            }
        }
        if (!seen.insert(point).second) continue;
        if (::access(point.c_str(), W_OK) != 0) continue;
        auto free = disk_free_bytes(point);
        if (!free) continue;
        DriveSpace d{point, *free, false};
        struct stat st {};
        if (have_root && ::stat(point.c_str(), &st) == 0) d.is_system = st.st_dev == root_st.st_dev;
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<fs::path> daily_root_dir() {
    if (auto saved = read_recording_save_path()) return *saved / "Velkaro" / "Daily";
    auto drives = local_writable_mounts();
    if (auto drive = pick_roomiest_drive(drives)) {
        std::uint64_t free = 0;
        for (const auto& d : drives)
            if (d.root == *drive) free = d.free_bytes;
        daily_log()->info("[Daily] no save folder set: the fixed disk with the most room is chosen, {} ({:.1f} GB free)", media_io::path_text(*drive),
                          static_cast<double>(free) / 1e9);
        return *drive / "Velkaro" / "Daily";
    }
    fs::path home = platform::home_dir();
    if (home.empty()) return std::nullopt;
    return platform::videos_dir() / "Velkaro" / "Daily";
}

Result<fs::path> day_folder(const fs::path& root, std::string_view date) {
    if (date.empty() || date == "." || date == ".." || date.find_first_of("\\/:") != std::string_view::npos ||
        date.find('\0') != std::string_view::npos)
        return fail("not a date: {}", media_io::lossy_text(date));
    return root / std::string(date);
}

std::optional<std::uint64_t> disk_free_bytes(const fs::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

// ---- Local time and names ---------------------------------------------------------------------

LocalStamp local_stamp(std::chrono::system_clock::time_point t) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

LocalStamp local_stamp_now() { return local_stamp(std::chrono::system_clock::now()); }

std::string date_text(const LocalStamp& s) { return fmt::format("{:04}-{:02}-{:02}", s.year, s.month, s.day); }

std::string segment_file_name(const LocalStamp& s) {
    return fmt::format("day_{:04}{:02}{:02}_{:02}{:02}{:02}.mp4", s.year, s.month, s.day, s.hour, s.minute, s.second);
}

std::string input_log_file_name(const LocalStamp& s) {
    return fmt::format("input_{:04}{:02}{:02}_{:02}{:02}{:02}.jsonl", s.year, s.month, s.day, s.hour, s.minute,
                       s.second);
}

std::optional<std::uint64_t> local_time_to_unix_ms(const LocalStamp& s) {
    std::tm tm{};
    tm.tm_year = s.year - 1900;
    tm.tm_mon = s.month - 1;
    tm.tm_mday = s.day;
    tm.tm_hour = s.hour;
    tm.tm_min = s.minute;
    tm.tm_sec = s.second;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) || t < 0) return std::nullopt;
    return static_cast<std::uint64_t>(t) * 1000;
}

std::optional<std::uint64_t> segment_name_unix_ms(std::string_view name) {
    // day_YYYYMMDD_HHMMSS[_N].mp4
    if (name.size() < 23 || name.substr(0, 4) != "day_" || !name.ends_with(".mp4")) return std::nullopt;
    auto digits = [&](std::size_t from, std::size_t n) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = from; i < from + n; ++i) {
            if (name[i] < '0' || name[i] > '9') return std::nullopt;
            v = v * 10 + (name[i] - '0');
        }
        return v;
    };
    if (name[12] != '_') return std::nullopt;
    std::string_view rest = name.substr(19, name.size() - 19 - 4);
    if (!rest.empty()) {
        if (rest.size() < 2 || rest[0] != '_') return std::nullopt;
        for (char c : rest.substr(1))
            if (c < '0' || c > '9') return std::nullopt;
    }
    auto y = digits(4, 4), mo = digits(8, 2), d = digits(10, 2), h = digits(13, 2), mi = digits(15, 2),
         se = digits(17, 2);
    if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
    return local_time_to_unix_ms({*y, *mo, *d, *h, *mi, *se});
}

std::uint64_t unix_ms_now() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

fs::path free_segment_path(const fs::path& folder, const LocalStamp& s) {
    // The name is taken by creating the file: the encoder creates its file only when the
    // first frame arrives, so an existence test alone would hand one name out twice.
    auto claim = [](const fs::path& p) {
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return errno != EEXIST;  // another failure: let the writer report it
        ::close(fd);
        return true;
    };
    std::string base = segment_file_name(s);
    fs::path p = folder / base;
    if (claim(p)) return p;
    std::string stem = base.substr(0, base.size() - 4);
    for (int n = 2;; ++n) {
        p = folder / fmt::format("{}_{}.mp4", stem, n);
        if (claim(p)) return p;
    }
}

// ---- Manifest ---------------------------------------------------------------------------------

namespace {

constexpr std::string_view kSegmentKeys[] = {"file", "start_unix_ms", "dur_ms", "gap_before_ms"};

Result<std::uint64_t> read_u64(const Json& v) {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
        return fail("invalid type: {}, expected u64", describe_json_value(v));
    return v.get<std::uint64_t>();
}

Result<Segment> read_segment(const Json& v) {
    const Json* fields[4] = {};
    if (v.is_array()) {
        if (v.size() != 4) return fail("invalid length {}, expected struct Segment with 4 elements", v.size());
        for (int i = 0; i < 4; ++i) fields[i] = &v[i];
    } else if (v.is_object()) {
        for (int i = 0; i < 4; ++i) {
            auto it = v.find(std::string(kSegmentKeys[i]));
            if (it == v.end()) return fail("missing field `{}`", kSegmentKeys[i]);
            fields[i] = &*it;
        }
    } else {
        return fail("invalid type: {}, expected struct Segment", describe_json_value(v));
    }
    if (!fields[0]->is_string()) return fail("invalid type: {}, expected a string", describe_json_value(*fields[0]));
    Segment s;
    s.file = fields[0]->get<std::string>();
    auto a = read_u64(*fields[1]), b = read_u64(*fields[2]), c = read_u64(*fields[3]);
    if (!a) return std::unexpected(a.error());
    if (!b) return std::unexpected(b.error());
    if (!c) return std::unexpected(c.error());
    s.start_unix_ms = *a;
    s.dur_ms = *b;
    s.gap_before_ms = *c;
    return s;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
    // not an input log: the day's manifest
    auto doc = parse_json(text, {.what = "manifest.json", .refuse_duplicate_keys = true});
    if (!doc) return std::unexpected(doc.error());
    const Json* list = nullptr;
    if (doc->is_object()) {
        auto it = doc->find("segments");
        if (it == doc->end()) return fail("missing field `segments`");
        list = &*it;
    } else if (doc->is_array() && doc->size() == 1) {
        list = &(*doc)[0];
    } else {
        return fail("invalid type: {}, expected struct Manifest", describe_json_value(*doc));
    }
    if (!list->is_array()) return fail("invalid type: {}, expected a sequence", describe_json_value(*list));
    Manifest m;
    for (const auto& v : *list) {
        auto s = read_segment(v);
        if (!s) return std::unexpected(s.error());
        m.segments.push_back(std::move(*s));
    }
    return m;
}

// The segment names are the recorder's own ASCII file names, so the text always encodes; the
// replacing handler only keeps a name that is somehow not UTF-8 from costing the day its whole
// list (a list not written loses every segment's place on the clock).
std::string manifest_text(const Manifest& m) {
    Json list = Json::array();
    for (const auto& s : m.segments)
        list.push_back(records::write_fields(s, "file", &Segment::file, "start_unix_ms", &Segment::start_unix_ms,
                                             "dur_ms", &Segment::dur_ms, "gap_before_ms", &Segment::gap_before_ms));
    Json doc = Json::object();
    doc["segments"] = std::move(list);
    return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

void append_segment(Manifest& m, std::string file, std::uint64_t open_unix_ms, std::uint64_t frames) {
    std::uint64_t prev_end =
        m.segments.empty() ? open_unix_ms : m.segments.back().start_unix_ms + m.segments.back().dur_ms;
    Segment s;
    s.file = std::move(file);
    s.start_unix_ms = std::max(open_unix_ms, prev_end);
    s.gap_before_ms = s.start_unix_ms - prev_end;
    s.dur_ms = frames_to_ms(frames);
    m.segments.push_back(std::move(s));
}

// Written through a temporary file and a rename rather than in place: a run killed mid-write
// would otherwise leave a cut manifest that reads as no list at all the next time.
Result<void> write_manifest(const fs::path& day_dir, const Manifest& m) {
    return write_text_atomic(day_dir / "manifest.json", manifest_text(m));
}

std::optional<Manifest> read_manifest(const fs::path& day_dir) {
    std::ifstream in(day_dir / "manifest.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream ss;
    ss << in.rdbuf();
    auto m = parse_manifest(ss.str());
    if (!m) return std::nullopt;
    return std::move(*m);
}

std::optional<std::uint64_t> video_length_ms(const fs::path& video) {
    auto ff = media_io::find_ffmpeg();
    if (!ff) return std::nullopt;
    auto secs = media_io::duration_seconds(media_io::media_facts(*ff, media_io::path_text(video)));
    if (!secs || !std::isfinite(*secs) || *secs <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(std::llround(*secs * 1000.0));
}

Manifest load_day_manifest(const fs::path& day_dir, const ProbeDuration& probe_ms) {
    constexpr std::uint64_t kNameLeadMs = 4000;
    Manifest m;
    bool present = false;
    {
        std::error_code ec;
        present = fs::exists(day_dir / "manifest.json", ec);
    }
    if (auto read = read_manifest(day_dir)) {
        m = std::move(*read);
    } else if (present) {
        daily_log()->warn("[Daily] manifest.json does not read; made again from the segments in the folder {}", media_io::path_text(day_dir));
    }
    // Segment videos the list lacks: after a half-written manifest every one of them, after
    // a killed run the segment it had open.
    std::set<std::string> listed;
    for (const auto& s : m.segments) listed.insert(fs::path(s.file).filename().string());
    std::vector<std::pair<std::uint64_t, fs::path>> extra;
    std::error_code ec;
    for (fs::directory_iterator it(day_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string name = it->path().filename().string();
        if (listed.contains(name)) continue;
        auto t = segment_name_unix_ms(name);
        if (!t) continue;
        extra.emplace_back(*t, it->path());
    }
    std::sort(extra.begin(), extra.end());
    for (const auto& [t, path] : extra) {
        std::uint64_t end = m.segments.empty() ? 0 : m.segments.back().start_unix_ms + m.segments.back().dur_ms;
        // The name holds the whole second in which its writer was opened, which is up to
        // a few seconds before its first frame (the writer is made ready ahead of the
        // rotation); a video named earlier than that lies inside the listed time.
        if (t + kNameLeadMs <= end) continue;
        auto ms = probe_ms ? probe_ms(path) : std::nullopt;
        if (!ms || *ms == 0) continue;
        std::uint64_t frames = (*ms * kDailyFps + 500) / 1000;
        append_segment(m, media_io::path_text(path), t, frames);
        daily_log()->info("[Daily] added to the manifest: {} ({} ms)", media_io::path_text(path), *ms);
    }
    return m;
}

// ---- Retention --------------------------------------------------------------------------------

bool is_day_folder_name(std::string_view n) {
    if (n.size() != 10 || n[4] != '-' || n[7] != '-') return false;
    for (std::size_t i = 0; i < 10; ++i)
        if (i != 4 && i != 7 && (n[i] < '0' || n[i] > '9')) return false;
    return true;
}

bool holds_only_recorder_files(const fs::path& folder) {
    std::error_code ec;
    bool any = false;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) return false;
        bool ours = name == "manifest.json" || name.starts_with("manifest.json.tmp") ||
                    (name.starts_with("day_") && name.ends_with(".mp4")) ||
                    (name.starts_with("input_") && name.ends_with(".jsonl"));
        if (!ours) return false;
        any = true;
    }
    return !ec && any;
}

std::vector<fs::path> remove_old_day_folders(const fs::path& root, const fs::path& keep_dir,
                                             std::chrono::system_clock::duration keep,
                                             std::chrono::system_clock::time_point now) {
    std::vector<fs::path> removed;
    std::error_code ec;
    const auto cutoff = now - keep;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e2;
        if (it->is_symlink(e2) || !it->is_directory(e2)) continue;
        const fs::path& p = it->path();
        if (fs::equivalent(p, keep_dir, e2)) continue;
        if (p.lexically_normal() == keep_dir.lexically_normal()) continue;
        if (!is_day_folder_name(p.filename().string())) continue;
        auto wt = fs::last_write_time(p, e2);
        if (e2) continue;
        auto sys = std::chrono::file_clock::to_sys(wt);
        if (sys >= cutoff) continue;
        if (!holds_only_recorder_files(p)) {
            daily_log()->info("[Daily] {} is not cleaned up: it holds files the recording did not leave", media_io::path_text(p));
            continue;
        }
        fs::remove_all(p, e2);
        if (e2) {
            daily_log()->warn("[Daily] {} could not be cleaned up: {}", media_io::path_text(p), e2.message());
        } else {
            daily_log()->info("[Daily] old recording cleaned up: {}", media_io::path_text(p));
            removed.push_back(p);
        }
    }
    return removed;
}

}  // namespace velkaro::daily
