// The day tools: the day list, frame grabs, a day's labels and the day commands' argument
// reading.
#include "director/daily/day_tools.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "director/daily/clip_extract.h"
#include "director/daily/daily_store.h"
#include "kernel/command_names.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/media_facts.h"
#include "util/atomic_json.h"
#include "util/base64.h"
#include "util/task_runtime.h"
#include "util/text.h"

namespace velkaro::daily {

namespace fs = std::filesystem;
using media_io::path_text;

// ---- Arguments ------------------------------------------------------------------------------

Result<std::vector<std::optional<Json>>> read_day_args(const app::CommandContext& ctx, const Json& args,
                                                       const std::vector<DayArgField>& fields,
                                                       std::string_view struct_name, bool longer_wants_fewer) {
    std::vector<std::optional<Json>> out(fields.size());
    auto payload = app::optional_arg_value(ctx, args, "payload");
    if (!payload) return std::unexpected(payload.error());
    auto bad_payload = [&](const std::string& reason) {
        return fail_text(app::invalid_args_text("payload", ctx.command, reason));
    };
    if (*payload) {
        const Json& p = **payload;
        if (p.is_array()) {
            if (p.size() > fields.size() && longer_wants_fewer)
                return bad_payload(fmt::format("invalid length {}, expected fewer elements in array", p.size()));
            if (p.size() != fields.size())
                return bad_payload(fmt::format("invalid length {}, expected struct {} with {} elements", p.size(),
                                               struct_name, fields.size()));
            for (std::size_t i = 0; i < fields.size(); ++i)
                if (!p[i].is_null()) out[i] = p[i];
        } else if (p.is_object()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                auto a = p.find(fields[i].snake);
                auto b = std::string_view(fields[i].camel) != fields[i].snake ? p.find(fields[i].camel) : p.end();
                if (a != p.end() && b != p.end()) return bad_payload(fmt::format("duplicate field `{}`", fields[i].snake));
                auto it = a != p.end() ? a : b;
                if (it != p.end() && !it->is_null()) out[i] = *it;
            }
        } else {
            return bad_payload(fmt::format("invalid type: {}, expected struct {}", describe_json_value(p), struct_name));
        }
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto top = app::optional_arg_value(ctx, args, fields[i].camel);
        if (!top) return std::unexpected(top.error());
        if (*top) out[i] = **top;
    }
    return out;
}


// ---- Day list -------------------------------------------------------------------------------

Result<std::vector<std::string>> list_recorded_days_in(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return fail_text(ec.message());
    std::vector<std::string> days;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code e2;
        if (!it->is_directory(e2)) continue;
        std::string name = it->path().filename().string();
        if (is_valid_utf8(name) && is_day_folder_name(name)) days.push_back(name);
    }
    std::sort(days.begin(), days.end(), std::greater<>());
    return days;
}

Result<std::vector<std::string>> list_recorded_days() {
    auto root = daily_root_dir();
    if (!root) return fail_text(std::string(kNoRoot));
    return list_recorded_days_in(*root);
}

// ---- Frame grab -----------------------------------------------------------------------------

std::uint32_t clamp_frame_width(std::optional<std::uint32_t> w) {
    return std::clamp<std::uint32_t>(w.value_or(768), 240, 1600);
}

Result<std::string> grab_day_frame(const fs::path& root, std::string_view date, std::uint64_t t, std::uint32_t w) {
    auto dir = day_folder(root, date);
    if (!dir) return std::unexpected(dir.error());
    auto ff = media_io::find_ffmpeg();
    // The day's segments as the browser shows them: the manifest's and the segment videos
    // it does not list yet (the one the running day writes now, read as far as it goes).
    auto segments = list_day_segments(*dir, [&](const fs::path& p) -> std::optional<std::uint64_t> {
        if (!ff) return std::nullopt;
        auto secs = media_io::duration_seconds(media_io::media_facts(*ff, media_io::path_text(p)));
        if (!secs || !std::isfinite(*secs) || *secs <= 0) return std::nullopt;
        return static_cast<std::uint64_t>(std::min(*secs * 1000.0, 1.8e19));
    });
    if (!segments) return fail_text("this day has no manifest");
    const Segment* seg = nullptr;
    for (const auto& s : *segments)
        if (s.start_unix_ms <= t && t < s.start_unix_ms + s.dur_ms) {
            seg = &s;
            break;
        }
    if (!seg) return fail_text("this moment was not recorded (it falls in a gap)");
    if (!ff) return fail_text("ffmpeg not found");
    // A private folder per call: no other user can place or read the picture, and two
    // grabs of one moment do not share a file.
    std::string tmpl = (fs::temp_directory_path() / "velkaro_dframe_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return fail_text(std::strerror(errno));
    fs::path tmp_dir = tmpl;
    fs::path out = tmp_dir / "frame.jpg";
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{tmp_dir};
    std::string offset = fmt::format("{:.3f}", static_cast<double>(t - seg->start_unix_ms) / 1000.0);
    platform::Command cmd(*ff, {"-v", "error", "-y", "-ss", offset, "-i", "file:" + seg->file, "-frames:v", "1", "-vf",
                                fmt::format("scale={}:-2", w), "-q:v", "4", "file:" + out.string()});
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto r = media_io::run_command_timed(cmd, std::chrono::seconds(30), "daily frame");
    if (!r) return fail_text("the frame could not be taken");
    std::error_code ec;
    if (r->exit_code != 0 || !fs::exists(out, ec)) return fail_text("the frame could not be taken");
    std::ifstream in(out, std::ios::binary);
    if (!in) return fail_text(std::strerror(errno));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return "data:image/jpeg;base64," + base64_encode(bytes);
}

// ---- Labels ---------------------------------------------------------------------------------

fs::path day_labels_path(const fs::path& root, std::string_view date) {
    return root / "labels" / fmt::format("{}.json", date);
}

namespace {
std::mutex g_labels_mutex;

std::optional<std::vector<Label>> labels_from_array(const Json& v) {
    if (!v.is_array()) return std::nullopt;
    std::vector<Label> out;
    auto u64 = [](const Json& x) -> std::optional<std::uint64_t> {
        if (x.is_number_unsigned() || (x.is_number_integer() && x.get<std::int64_t>() >= 0)) return x.get<std::uint64_t>();
        return std::nullopt;
    };
    for (const auto& e : v) {
        const Json *a = nullptr, *b = nullptr, *c = nullptr;
        if (e.is_array() && e.size() == 3) {
            a = &e[0], b = &e[1], c = &e[2];
        } else if (e.is_object() && e.contains("start_ms") && e.contains("end_ms") && e.contains("text")) {
            a = &e["start_ms"], b = &e["end_ms"], c = &e["text"];
        } else {
            return std::nullopt;
        }
        auto s = u64(*a), en = u64(*b);
        if (!s || !en || !c->is_string()) return std::nullopt;
        out.push_back({*s, *en, c->get<std::string>()});
    }
    return out;
}

std::optional<std::vector<Label>> labels_from_object(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    std::vector<Label> out;
    for (const auto& [k, text] : v.items()) {
        if (!text.is_string()) return std::nullopt;
        std::string_view key = k;
        if (!key.empty() && key.front() == '+') key.remove_prefix(1);
        if (key.empty() || key.size() > 20 || !std::all_of(key.begin(), key.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
            continue;
        errno = 0;
        unsigned long long start = std::strtoull(std::string(key).c_str(), nullptr, 10);
        if (errno == ERANGE) continue;
        out.push_back({start, start + 60000, text.get<std::string>()});
    }
    return out;
}
}  // namespace

std::vector<Label> read_day_labels(const fs::path& root, std::string_view date) {
    if (!day_folder(root, date)) return {};
    std::ifstream in(day_labels_path(root, date), std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto v = parse_json(text);
    if (!v) return {};
    if (auto a = labels_from_array(*v)) return *a;
    if (auto o = labels_from_object(*v)) return *o;
    return {};
}

Result<void> set_day_label(const fs::path& root, std::string_view date, std::uint64_t start, std::uint64_t end,
                           std::string_view text) {
    if (auto d = day_folder(root, date); !d) return std::unexpected(d.error());
    fs::path path = day_labels_path(root, date);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::lock_guard lk(g_labels_mutex);
    auto labels = read_day_labels(root, date);
    std::erase_if(labels, [&](const Label& l) { return l.start_ms == start && l.end_ms == end; });
    std::string trimmed(trim_unicode_white(text));
    if (!trimmed.empty()) labels.push_back({start, end, trimmed});
    std::stable_sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.start_ms < b.start_ms; });
    Json arr = Json::array();
    for (const auto& l : labels) {
        Json o = Json::object();
        o["start_ms"] = l.start_ms;
        o["end_ms"] = l.end_ms;
        o["text"] = l.text;
        arr.push_back(std::move(o));
    }
    if (auto w = write_text_atomic(path, arr.dump(2, ' ', false, Json::error_handler_t::replace)); !w)
        return fail("the note could not be written: {}", w.error().message);
    return {};
}

// ---- Commands -------------------------------------------------------------------------------

Result<DayRangeArgs> read_day_range_args(const app::CommandContext& ctx, const Json& args, DayArgField text,
                                         std::string_view struct_name, bool text_second) {
    std::vector<DayArgField> fields = {{"date", "date"}, {"start_ms", "startMs"}, {"end_ms", "endMs"}};
    fields.insert(text_second ? fields.begin() + 1 : fields.end(), text);
    auto v = read_day_args(ctx, args, fields, struct_name);
    if (!v) return std::unexpected(v.error());
    // Converted in the record's order, so that the first bad field is the one named.
    const std::size_t at_start = text_second ? 2 : 1, at_text = text_second ? 1 : 3;
    auto date = day_field<std::string>(ctx, (*v)[0], "date");
    if (!date) return std::unexpected(date.error());
    Result<std::optional<std::string>> words = std::optional<std::string>{};
    if (text_second && !(words = day_field<std::string>(ctx, (*v)[at_text], text.camel))) return std::unexpected(words.error());
    auto start = day_field<std::uint64_t>(ctx, (*v)[at_start], "startMs");
    if (!start) return std::unexpected(start.error());
    auto end = day_field<std::uint64_t>(ctx, (*v)[at_start + 1], "endMs");
    if (!end) return std::unexpected(end.error());
    if (!text_second && !(words = day_field<std::string>(ctx, (*v)[at_text], text.camel))) return std::unexpected(words.error());
    if (!*date) return fail_text("date is missing");
    if (!*start) return fail_text("start_ms is missing");
    if (!*end) return fail_text("end_ms is missing");
    return DayRangeArgs{std::move(**date), **start, **end, std::move(*words)};
}

Result<Json> guarded_day_job(const std::function<Result<Json>()>& body, std::string_view failure_prefix) {
    try {
        return body();
    } catch (...) {
        return fail("{}: {}", failure_prefix, describe_exception(std::current_exception()));
    }
}

namespace {

Result<Json> dates_command(const app::CommandContext&, const Json&) {
    return guarded_day_job([]() -> Result<Json> {
        auto days = list_recorded_days();
        if (!days) return std::unexpected(days.error());
        return Json(*days);
    });
}

Result<Json> frame_command(const app::CommandContext& ctx, const Json& args) {
    auto v = read_day_args(ctx, args, {{"date", "date"}, {"unix_ms", "unixMs"}, {"max_w", "maxW"}}, "FrameArgs");
    if (!v) return std::unexpected(v.error());
    auto date = day_field<std::string>(ctx, (*v)[0], "date");
    if (!date) return std::unexpected(date.error());
    auto t = day_field<std::uint64_t>(ctx, (*v)[1], "unixMs");
    if (!t) return std::unexpected(t.error());
    auto w = day_field<std::uint32_t>(ctx, (*v)[2], "maxW");
    if (!w) return std::unexpected(w.error());
    if (!*date) return fail_text("date is missing");
    if (!*t) return fail_text("unix_ms is missing");
    auto root = daily_root_dir();
    if (!root) return fail_text(std::string(kNoRoot));
    auto url = grab_day_frame(*root, **date, **t, clamp_frame_width(*w));
    if (!url) return std::unexpected(url.error());
    return Json(*url);
}

Result<Json> label_command(const app::CommandContext& ctx, const Json& args) {
    auto a = read_day_range_args(ctx, args, {"label", "label"}, "LabelArgs");
    if (!a) return std::unexpected(a.error());
    return guarded_day_job([&]() -> Result<Json> {
        auto root = daily_root_dir();
        if (!root) return fail_text(std::string(kNoRoot));
        auto r = set_day_label(*root, a->date, a->start_ms, a->end_ms, a->text.value_or(""));
        if (!r) return std::unexpected(r.error());
        return nullptr;
    });
}

}  // namespace

Result<void> register_day_tool_commands() {
    using app::CommandKind;
    if (auto r = app::register_command({cmd::daily_dates, CommandKind::Blocking, dates_command}); !r) return r;
    if (auto r = app::register_command({cmd::daily_frame, CommandKind::Blocking, frame_command, /*gives_back_memory=*/true}); !r) return r;
    return app::register_command({cmd::daily_set_label, CommandKind::Blocking, label_command});
}

}  // namespace velkaro::daily
