#include "daily/day_events.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "daily/daily_store.h"
#include "media_io/ffmpeg_child.h"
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

std::optional<std::string> text_at(const Json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<DayEvent> day_event_from_json(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto t = v.find("t");
    if (t == v.end() || !(t->is_number_unsigned() || (t->is_number_integer() && t->get<std::int64_t>() >= 0)))
        return std::nullopt;
    auto type = v.find("type");
    if (type == v.end() || !type->is_string()) return std::nullopt;
    const auto& type_text = type->get_ref<const std::string&>();
    auto kind = kind_of(type_text);
    if (!kind) return std::nullopt;
    DayEvent e;
    e.t = t->get<std::uint64_t>();
    e.kind = *kind;
    if (*kind == DayEventKind::Mark) {
        e.uin = text_at(v, "label");
        if (type_text == "mark" && (!e.uin || trim_unicode_white(*e.uin).empty())) return std::nullopt;
        return e;
    }
    auto n = v.find("n");
    if (n != v.end() && (n->is_number_unsigned() || (n->is_number_integer() && n->get<std::int64_t>() >= 0)))
        e.n = n->get<std::uint64_t>();
    e.proc = text_at(v, "proc");
    e.app = text_at(v, "app");
    e.host = text_at(v, "host");
    if (*kind == DayEventKind::Clipboard) {
        e.win = text_at(v, "from");
        e.uin = text_at(v, "s");
        return e;
    }
    e.win = text_at(v, "win");
    e.uin = text_at(v, "uin");
    e.uir = text_at(v, "uir");
    if (auto u = v.find("uia"); u != v.end() && u->is_boolean()) e.uia = u->get<bool>();
    if (auto c = v.find("ct"); c != v.end() && c->is_number_integer())
        e.ct = static_cast<std::int32_t>(static_cast<std::uint32_t>(c->get<std::int64_t>() & 0xffffffff));
    return e;
}

void append_day_events(std::string_view text, std::vector<DayEvent>& out) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || !is_valid_utf8(line) || trim_unicode_white(line).empty()) continue;
        // Most lines of a day are moves: the kind is read first, so that a line of a
        // kind the reader does not keep costs no full parse.
        auto tp = line.find("\"type\":\"");
        if (tp != std::string_view::npos) {
            auto start = tp + 8;
            auto end = line.find('"', start);
            if (end != std::string_view::npos && !kind_of(line.substr(start, end - start))) continue;
        }
        auto v = parse_json_value(line, {.what = "input log line"});
        if (!v) continue;
        if (auto e = day_event_from_json(*v)) out.push_back(std::move(*e));
    }
}

Result<std::vector<DayEvent>> load_day_events(const fs::path& root, std::string_view date) {
    auto dir = day_folder(root, date);
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    fs::directory_iterator probe(*dir, ec);
    if (ec) return fail("{} 打不开: {}", media_io::path_text(*dir), ec.message());
    std::vector<DayEvent> events;
    for (const auto& p : list_day_input_files(*dir)) {
        std::ifstream in(p, std::ios::binary);
        if (!in) continue;
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        append_day_events(text, events);
    }
    if (events.empty()) return fail("{} 没有输入记录 —— 那天的全天记录可能是在补遥测之前跑的", date);
    std::stable_sort(events.begin(), events.end(), [](const DayEvent& a, const DayEvent& b) { return a.t < b.t; });
    return events;
}

std::vector<DayEvent> drop_repeated_clicks(const std::vector<DayEvent>& events) {
    std::vector<DayEvent> out;
    out.reserve(events.size());
    for (const auto& e : events) {
        if (e.kind == DayEventKind::Click) {
            bool repeat = false;
            for (auto it = out.rbegin(); it != out.rend() && it->t == e.t; ++it)
                if (it->kind == DayEventKind::Click) {
                    repeat = true;
                    break;
                }
            if (repeat) continue;
        }
        out.push_back(e);
    }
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
    if (::access(ffmpeg.c_str(), X_OK) != 0) return fail("ffmpeg 起不来: {}", std::strerror(errno));
    platform::Command cmd(ffmpeg, args);
    cmd.stdout_mode = platform::Stdio::Pipe;
    cmd.stderr_mode = platform::Stdio::Pipe;
    media_io::clear_probe_timed_out();
    auto out = media_io::run_command_timed(cmd, limit, "daily ffmpeg");
    if (!out) {
        if (media_io::probe_timed_out()) return fail("ffmpeg 失败: {}", fmt::format("超过 {} 秒没结束", limit.count() / 1000));
        return fail("ffmpeg 起不来: {}", std::strerror(errno ? errno : ENOEXEC));
    }
    if (out->exit_code == 0) return {};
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
    if (out->stderr_bytes.empty()) last = "(无输出)";
    return fail("ffmpeg 失败: {}", last);
}

}  // namespace velkaro::daily
