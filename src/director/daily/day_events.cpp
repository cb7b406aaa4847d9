// A recorded day read back as one ordered event list, the repeated-click filter, the
// FFmpeg job runner and safe file names.
#include "director/daily/day_events.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "director/daily/daily_store.h"
#include "input/input_log_reader.h"
#include "media_io/ffmpeg_child.h"
#include "platform/process.h"
#include "util/text.h"

namespace velkaro::daily {

namespace fs = std::filesystem;

std::vector<fs::path> list_day_input_files(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        auto dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) continue;
        if (std::string_view(name).substr(dot + 1) == "jsonl") out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

std::optional<DayEventKind> kind_of(std::string_view type) {
    struct Entry {
        std::string_view text;
        DayEventKind kind;
    };
    static constexpr Entry table[] = {
        {"move", DayEventKind::Move},         {"jump", DayEventKind::Move},
        {"click", DayEventKind::Click},       {"rclick", DayEventKind::Click},
        {"mclick", DayEventKind::Click},      {"mousedown", DayEventKind::Click},
        {"keydown", DayEventKind::Key},       {"scroll", DayEventKind::Scroll},
        {"ctrl_scroll", DayEventKind::Scroll}, {"focus", DayEventKind::Focus},
        {"target", DayEventKind::Target},     {"focus_ctl", DayEventKind::FocusControl},
        {"clip", DayEventKind::Clipboard},    {"pwfield", DayEventKind::PasswordField},
        {"mark", DayEventKind::Mark},         {"milestone", DayEventKind::Mark},
    };
    for (const auto& e : table)
        if (e.text == type) return e.kind;
    return std::nullopt;
}

// One value of a line as the reader needs it.
struct FieldValue {
    enum Kind { Str, UInt, NegInt, Bool, Other } kind = Other;
    std::string_view s;   // Str
    std::uint64_t u = 0;  // UInt, and the magnitude of NegInt
    bool b = false;       // Bool
};

FieldValue field_of(const Json& v) {
    FieldValue f;
    if (v.is_string()) {
        f.kind = FieldValue::Str;
        f.s = v.get_ref<const std::string&>();
    } else if (v.is_number_unsigned()) {
        f.kind = FieldValue::UInt;
        f.u = v.get<std::uint64_t>();
    } else if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        f.kind = i >= 0 ? FieldValue::UInt : FieldValue::NegInt;
        f.u = i >= 0 ? static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(-(i + 1)) + 1;
    } else if (v.is_boolean()) {
        f.kind = FieldValue::Bool;
        f.b = v.get<bool>();
    }
    return f;
}

// The conversion rules, over any way of looking a key up (a parsed value, a flat line).
template <typename Get>
std::optional<DayEvent> build_event(const Get& get) {
    auto t = get("t");
    if (!t || t->kind != FieldValue::UInt) return std::nullopt;
    auto type = get("type");
    if (!type || type->kind != FieldValue::Str) return std::nullopt;
    auto kind = kind_of(type->s);
    if (!kind) return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto v = get(key);
        if (!v || v->kind != FieldValue::Str) return std::nullopt;
        return std::string(v->s);
    };
    DayEvent e;
    e.t = t->u;
    e.kind = *kind;
    if (*kind == DayEventKind::Mark) {
        e.uin = text("label");
        if (type->s == "mark" && (!e.uin || trim_unicode_white(*e.uin).empty())) return std::nullopt;
        return e;
    }
    if (auto n = get("n"); n && n->kind == FieldValue::UInt) e.n = n->u;
    e.proc = text("proc");
    e.app = text("app");
    e.host = text("host");
    if (*kind == DayEventKind::Clipboard) {
        e.win = text("from");
        e.uin = text("s");
        return e;
    }
    e.win = text("win");
    e.uin = text("uin");
    e.uir = text("uir");
    if (auto u = get("uia"); u && u->kind == FieldValue::Bool) e.uia = u->b;
    if (auto c = get("ct"); c && (c->kind == FieldValue::UInt || c->kind == FieldValue::NegInt)) {
        bool fits = c->kind == FieldValue::UInt ? c->u <= static_cast<std::uint64_t>(INT64_MAX)
                                                : c->u <= static_cast<std::uint64_t>(INT64_MAX) + 1;
        if (fits) {
            std::uint64_t bits = c->kind == FieldValue::UInt ? c->u : ~c->u + 1;
            e.ct = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits & 0xffffffffu));
        }
    }
    return e;
}

// A line as the logger writes it: one flat object of plain strings (no escapes), integers
// and booleans. False for anything else; the caller then parses the line in full.
struct FlatLine {
    std::pair<std::string_view, FieldValue> fields[24];
    std::size_t count = 0;
    std::optional<FieldValue> get(std::string_view key) const {
        for (std::size_t i = count; i-- > 0;)  // the last of a repeated key
            if (fields[i].first == key) return fields[i].second;
        return std::nullopt;
    }
};

bool read_flat_line(std::string_view line, FlatLine& out) {
    std::size_t i = 0;
    const std::size_t n = line.size();
    auto ws = [&] {
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    };
    auto string_at = [&](std::string_view& s) {
        if (i >= n || line[i] != '"') return false;
        std::size_t start = ++i;
        while (i < n && line[i] != '"') {
            unsigned char c = static_cast<unsigned char>(line[i]);
            if (c == '\\' || c < 0x20) return false;
            ++i;
        }
        if (i >= n) return false;
        s = line.substr(start, i - start);
        ++i;
        return true;
    };
    ws();
    if (i >= n || line[i] != '{') return false;
    ++i;
    ws();
    if (i < n && line[i] == '}') {
        ++i;
    } else {
        for (;;) {
            if (out.count == std::size(out.fields)) return false;
            auto& [key, val] = out.fields[out.count++];
            ws();
            if (!string_at(key)) return false;
            ws();
            if (i >= n || line[i] != ':') return false;
            ++i;
            ws();
            if (i >= n) return false;
            const char c = line[i];
            if (c == '"') {
                val.kind = FieldValue::Str;
                if (!string_at(val.s)) return false;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                const bool neg = c == '-';
                if (neg) ++i;
                const std::size_t start = i;
                std::uint64_t v = 0;
                while (i < n && line[i] >= '0' && line[i] <= '9') {
                    const auto d = static_cast<std::uint64_t>(line[i] - '0');
                    if (v > (UINT64_MAX - d) / 10) return false;
                    v = v * 10 + d;
                    ++i;
                }
                if (i == start || (line[start] == '0' && i - start > 1)) return false;
                if (i < n && (line[i] == '.' || line[i] == 'e' || line[i] == 'E')) return false;
                if (neg && v == 0) return false;
                val.kind = neg ? FieldValue::NegInt : FieldValue::UInt;
                val.u = v;
            } else if (line.substr(i, 4) == "true") {
                val.kind = FieldValue::Bool;
                val.b = true;
                i += 4;
            } else if (line.substr(i, 5) == "false") {
                val.kind = FieldValue::Bool;
                i += 5;
            } else if (line.substr(i, 4) == "null") {
                val.kind = FieldValue::Other;
                i += 4;
            } else {
                return false;  // nested values
            }
            ws();
            if (i < n && line[i] == ',') {
                ++i;
                continue;
            }
            if (i < n && line[i] == '}') {
                ++i;
                break;
            }
            return false;
        }
    }
    ws();
    return i == n;
}

}  // namespace

std::optional<DayEvent> day_event_from_json(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    return build_event([&](const char* key) -> std::optional<FieldValue> {
        auto it = v.find(key);
        if (it == v.end()) return std::nullopt;
        return field_of(*it);
    });
}

void append_day_events(std::string_view text, std::vector<DayEvent>& out) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || !is_valid_utf8(line)) continue;
        if (line.front() != '{' && trim_unicode_white(line).empty()) continue;
        FlatLine flat;
        if (read_flat_line(line, flat)) {
            if (auto e = build_event([&](const char* key) { return flat.get(key); })) out.push_back(std::move(*e));
            continue;
        }
        auto v = input::parse_input_log_line(line);
        if (!v) continue;
        if (auto e = day_event_from_json(*v)) out.push_back(std::move(*e));
    }
}

Result<std::vector<DayEvent>> load_day_events(const fs::path& root, std::string_view date) {
    auto dir = day_folder(root, date);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    fs::directory_iterator probe(*dir, ec);
    if (ec) return fail("{} cannot be opened: {}", media_io::path_text(*dir), ec.message());
    std::vector<DayEvent> events;
    std::string text;
    for (const auto& p : list_day_input_files(*dir)) {
        std::ifstream in(p, std::ios::binary | std::ios::ate);
        if (!in) continue;
        auto size = in.tellg();
        if (size < 0) continue;
        text.resize(static_cast<std::size_t>(size));
        in.seekg(0);
        if (!in.read(text.data(), size)) continue;
        events.reserve(events.size() + text.size() / 40);  // about one event per 40 bytes
        append_day_events(text, events);
    }
    if (events.empty()) return fail("{} has no input log: that day's all-day recording may have run before input logs were kept", date);
    // The logs are nearly in time order: sort small keys, then move each event once.
    auto by_t = [](const DayEvent& a, const DayEvent& b) { return a.t < b.t; };
    if (!std::is_sorted(events.begin(), events.end(), by_t)) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keys(events.size());
        for (std::size_t i = 0; i < events.size(); ++i) keys[i] = {events[i].t, static_cast<std::uint32_t>(i)};
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<DayEvent> sorted;
        sorted.reserve(events.size());
        for (const auto& k : keys) sorted.push_back(std::move(events[k.second]));
        events = std::move(sorted);
    }
    return events;
}

bool RepeatedClickFilter::keep(const DayEvent& e) {
    const bool same_run = any_ && run_t_ == e.t;
    if (e.kind == DayEventKind::Click && same_run && run_has_click_) return false;
    if (!same_run) {
        run_t_ = e.t;
        run_has_click_ = false;
        any_ = true;
    }
    if (e.kind == DayEventKind::Click) run_has_click_ = true;
    return true;
}

std::vector<DayEvent> drop_repeated_clicks(const std::vector<DayEvent>& events) {
    std::vector<DayEvent> out;
    out.reserve(events.size());
    RepeatedClickFilter filter;
    for (const auto& e : events)
        if (filter.keep(e)) out.push_back(e);
    return out;
}

std::string replace_unsafe_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t len = decode_utf8_scalar(text, i, c);
        if (len == 0) len = 1;
        bool unsafe = c <= 0x1f || (c >= 0x7f && c <= 0x9f) || c == U'\\' || c == U'/' || c == U':' || c == U'*' ||
                      c == U'?' || c == U'"' || c == U'<' || c == U'>' || c == U'|';
        if (unsafe)
            out.push_back('_');
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

std::string sanitize_file_name(std::string_view name) {
    std::string replaced = replace_unsafe_chars(decode_utf8_lossy(name));
    std::string_view s = trim_unicode_white(replaced);
    while (!s.empty() && s.front() == '.') s.remove_prefix(1);
    while (!s.empty() && s.back() == '.') s.remove_suffix(1);
    if (s.empty()) return "skill";
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < 60) {
        char32_t c = 0;
        std::size_t len = decode_utf8_scalar(s, i, c);
        i += len == 0 ? 1 : len;
        ++count;
    }
    return std::string(s.substr(0, i));
}

Result<void> run_ffmpeg_checked(const std::string& ffmpeg, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit) {
    if (::access(ffmpeg.c_str(), X_OK) != 0) return fail("ffmpeg failed: {}", std::strerror(errno));
    platform::Command cmd(ffmpeg, args);
    cmd.stdin_mode = platform::Stdio::Null;
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Pipe;
    // The start's own failure is the reason given (errno by now belongs to whatever ran last).
    auto child = platform::spawn(cmd);
    if (!child) return fail("ffmpeg failed: {}", child.error().message);
    platform::WaitOptions wait;
    wait.timeout = limit;
    auto out = child->wait_with_output(wait);
    if (!out) return fail("ffmpeg failed: {}", out.error().message);
    if (out->timed_out) return fail("ffmpeg failed: {}", fmt::format("not done after {} s", limit.count() / 1000));
    if (out->status.exit_code() == 0) return {};
    std::string err = out->stderr_text();
    while (!err.empty() && err.back() == '\n') {
        err.pop_back();
        if (!err.empty() && err.back() == '\r') err.pop_back();
        break;
    }
    std::string last;
    if (!err.empty()) {
        auto nl = err.rfind('\n');
        last = nl == std::string::npos ? err : err.substr(nl + 1);
        if (!last.empty() && last.back() == '\r') last.pop_back();
    }
    if (out->stderr_bytes.empty()) last = "(no output)";
    return fail("ffmpeg failed: {}", last);
}

}  // namespace velkaro::daily
