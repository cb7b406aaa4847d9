// The daily input logger: hook events, typed text and clipboard written as lines of the
// day's input log, with agent notes as milestones.
#include "director/daily/daily_logger.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "director/daily/daily_store.h"
#include "kernel/command_names.h"
#include "kernel/commands.h"
#include "media_io/ffmpeg_child.h"
#include "platform/screen_capture.h"
#include "media/privacy_scan/privacy_detect.h"
#include "settings/daily_window.h"
#include "util/protected.h"
#include "util/text.h"

namespace velkaro::daily {

using media_io::path_text;

// ---- The logger's work -----------------------------------------------------------------------

InputLoggerCore::InputLoggerCore(std::uint8_t fidelity, Writer write, Requester request)
    : fidelity_(fidelity), write_(std::move(write)), request_(std::move(request)) {}

void InputLoggerCore::write(const Json& line) {
    write_(line);
    ++line_count_;
}

void InputLoggerCore::on_hook_event(const input::HookEvent& e, std::uint64_t t) {
    using namespace input;
    if (e.kind > 9) return;
    if (e.kind == kHookKeyUp && fidelity_ < 2) return;
    const bool press = e.kind == kHookClick || e.kind == kHookRightDown || e.kind == kHookLeftDown ||
                       e.kind == kHookMiddleDown;
    if (press && fidelity_ >= 1) commit_times_.push_back(t);
    if (e.kind == kHookKeyDown && !e.repeat && fidelity_ >= 1) typed_key(t, e.key, e.key_class, e.mods);
    if (press && request_) {
        UiaRequest r;
        r.kind = UiaRequestKind::Click;
        r.t = t;
        r.x = e.x;
        r.y = e.y;
        request_(r);
    }
    if (e.kind == kHookKeyDown) {
        std::uint64_t since = t > burst_start_ms_ ? t - burst_start_ms_ : 0;
        if (windows_.empty() || since > kKeyWindowMs) {
            if (request_) {
                UiaRequest r;
                r.kind = UiaRequestKind::Focus;
                r.t = t;
                request_(r);
            }
            HeldWindow w;
            w.query_t = t;
            windows_.push_back(std::move(w));
            burst_start_ms_ = t;
        }
        last_keydown_ms_ = t;
    }
    if (e.kind == kHookMove) {
        if (last_move_ && last_move_->first == e.x && last_move_->second == e.y) return;
        last_move_ = std::pair{e.x, e.y};
    }
    static constexpr const char* kTypes[] = {"move",  "click",     "rclick", "keydown",     "scroll",
                                             "mousedown", "mouseup", "mclick", "ctrl_scroll", "keyup"};
    const char* type = kTypes[e.kind];
    if (e.kind == kHookKeyDown && e.repeat && fidelity_ >= 2) type = "keyrep";
    Json line = Json::object();
    line["t"] = t;
    line["type"] = type;
    line["x"] = e.x;
    line["y"] = e.y;
    if (e.kind == kHookKeyDown || e.kind == kHookKeyUp) {
        line["key_class"] = e.key_class;
        if (e.key != 0 && fidelity_ != 0) line["key"] = e.key;
        if (e.mods != 0) line["mods"] = e.mods;
        if (e.fx != kNoFocus) line["fx"] = e.fx;
        if (e.fy != kNoFocus) line["fy"] = e.fy;
        if (e.fw > 0) line["fw"] = e.fw;
        if (e.fh > 0) line["fh"] = e.fh;
        if (windows_.empty()) {
            // A release before any press of this run: a window of its own.
            HeldWindow w;
            w.query_t = t;
            windows_.push_back(std::move(w));
        }
        windows_.back().lines.push_back(std::move(line));
        windows_.back().last_key_ms = std::max(windows_.back().last_key_ms, t);
        return;
    }
    write(line);
}

Json InputLoggerCore::target_line(const input::UiaTarget& r) const {
    Json line = Json::object();
    line["t"] = r.t;
    line["type"] = r.focus_point ? "focus_ctl" : "target";
    auto put = [&](const char* key, const std::optional<std::string>& v) {
        if (v) line[key] = decode_utf8_lossy(*v);
    };
    put("uin", r.name);
    put("uir", r.role);
    put("win", r.window);
    put("proc", r.process);
    put("app", r.app);
    put("url", r.url);
    put("host", r.host);
    // Every record here came through the element worker.
    line["uia"] = true;
    if (r.control_type != 0) line["ct"] = r.control_type;
    if (r.password) line["pw"] = true;
    if (r.focus_point) {
        line["fx"] = r.focus_point->first;
        line["fy"] = r.focus_point->second;
    }
    return line;
}

void InputLoggerCore::take_target(const input::UiaTarget& r) {
    // A field snapshot feeds typed text and, while the run goes on, is an element line as well.
    if ((r.text || r.commit) && fidelity_ >= 1) take_snapshot(r);
    if (r.focus_point) {
        for (auto& w : windows_)
            if (w.query_t == r.t) w.mask = r.password ? PasswordMask::Yes : PasswordMask::No;
    }
    Json line = target_line(r);
    if (line.size() > 3) write(line);  // more than t, type and the worker flag
}

void InputLoggerCore::on_targets(const std::vector<input::UiaTarget>& targets) {
    for (const auto& r : targets) take_target(r);
}

// ---- Typed text ------------------------------------------------------------------------------

void InputLoggerCore::request_snapshot(std::uint64_t t, bool commit, bool idle) {
    if (!request_) return;
    input::UiaRequest r;
    r.kind = input::UiaRequestKind::Text;
    r.t = t;
    r.commit = commit;
    r.idle = idle;
    request_(r);
}

void InputLoggerCore::typed_key(std::uint64_t t, std::uint32_t key, std::uint8_t key_class, std::uint8_t mods) {
    constexpr std::uint32_t kEnter = 28;
    if (key == kEnter && !(mods & 2)) {
        request_snapshot(t, true, false);
        last_snapshot_request_ms_ = t;
        idle_since_ms_ = 0;
        return;
    }
    if (key_class != 0) return;
    std::uint64_t since = t > last_snapshot_request_ms_ ? t - last_snapshot_request_ms_ : 0;
    if (last_snapshot_request_ms_ != 0 && since < 700) {
        idle_since_ms_ = t;
        return;
    }
    request_snapshot(t, false, false);
    last_snapshot_request_ms_ = t;
    idle_since_ms_ = t;
}

void InputLoggerCore::take_snapshot(const input::UiaTarget& r) {
    input::TextSnapshot s;
    s.t = r.t;
    s.text = r.text.value_or("");
    s.win = r.window;
    s.app = r.app ? r.app : r.process;
    s.pos = r.focus_point;
    s.commit = r.commit;
    snapshots_.push_back(std::move(s));
    newest_snapshot_ms_ = std::max(newest_snapshot_ms_, r.t);
}

void InputLoggerCore::write_typed_events() {
    if (snapshots_.empty()) {
        commit_times_.clear();
        return;
    }
    auto events = input::build_typed_events(snapshots_, commit_times_);
    std::size_t written = 0;
    for (const auto& e : events) {
        // Secret-looking text (keys, tokens, card numbers) never reaches the log.
        auto text = redact_secrets(decode_utf8_lossy(e.text));
        if (!text) continue;
        Json line = Json::object();
        line["t"] = e.t;
        line["type"] = "typed";
        line["text"] = *text;
        if (e.win) line["win"] = decode_utf8_lossy(*e.win);
        if (e.app) line["app"] = decode_utf8_lossy(*e.app);
        if (e.pos) {
            line["fx"] = e.pos->first;
            line["fy"] = e.pos->second;
        }
        write(line);
        ++written;
    }
    if (!events.empty()) daily_log()->info("[Daily] typed text: {} snapshots → {} typed events", snapshots_.size(), written);
    snapshots_.clear();
    commit_times_.clear();
}

// ---- Clipboard -------------------------------------------------------------------------------

namespace {
VK_PROTECTED_WORDS(kPasswordManagers, "1password", "keepass", "bitwarden", "lastpass", "dashlane", "enpass",
                   "nordpass", "roboform", "keeper", "凭据", "密码管理");
VK_WORD_LIST_VIEW(kPasswordManagerView, kPasswordManagers);
}  // namespace

bool title_names_password_manager(std::string_view title) {
    std::string lower(title);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view w : kPasswordManagerView.get())
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

std::pair<std::uint64_t, std::string> summarize_clip_text(std::string_view text) {
    std::uint64_t n = 0;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
        if (n == 64) cut = std::min(cut, i);
        ++n;
    }
    return {n, std::string(text.substr(0, cut))};
}

std::optional<ClipEvent> clip_event_from(const platform::ClipboardContent& c) {
    if (c.excluded) return ClipEvent{};
    if (c.nontext) return ClipEvent{std::nullopt, 0, true};
    if (trim_unicode_white(c.text).empty()) return std::nullopt;
    auto [n, head] = summarize_clip_text(c.text);
    return ClipEvent{std::move(head), n, false};
}

std::optional<std::string> redact_secrets(std::string_view text) {
    privacy_scan::OcrLine line;
    line.text = std::string(text);
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) line.words.push_back({std::string(text.substr(start, i - start)), {}});
    }
    std::string out(text);
    for (const auto& c : privacy_scan::detect_private_data({line})) {
        auto pos = out.find(c.text);
        if (pos == std::string::npos) return std::nullopt;
        while (pos != std::string::npos) {
            out.replace(pos, c.text.size(), "***");
            pos = out.find(c.text, pos + 3);
        }
    }
    return out;
}

void InputLoggerCore::on_clipboard(std::uint64_t now, const ClipEvent& e, const std::string& raw_title) {
    std::string title = decode_utf8_lossy(raw_title);
    Json line = Json::object();
    line["t"] = now;
    line["type"] = "clip";
    line["n"] = e.n;
    if (!title.empty()) line["from"] = title;
    if (e.nontext) line["nontext"] = true;
    std::optional<std::string> kept;
    if (e.text && (title.empty() || !title_names_password_manager(title))) kept = redact_secrets(*e.text);
    if (kept) line["s"] = *kept;
    else if (!e.nontext) line["excluded"] = true;
    write(line);
}

void InputLoggerCore::flush_window(HeldWindow& w) {
    if (w.lines.empty()) return;
    if (w.mask == PasswordMask::No || w.mask == PasswordMask::Undecided) {
        // No answer in time (a program that shows no elements to the accessibility
        // service, a slow worker) is no password field that the service named: the
        // presses are written as they are, as a screen recording's log writes them.
        for (const auto& l : w.lines) write(l);
    } else {
        // A password field: neither the keys nor their number are kept.
        Json line = Json::object();
        line["t"] = w.lines.front().value("t", std::uint64_t{0});
        line["type"] = "pwfield";
        write(line);
    }
    w.lines.clear();
}

void InputLoggerCore::flush_ready(std::uint64_t now, bool all) {
    // Windows leave in order, so the log keeps the windows' order.
    while (!windows_.empty()) {
        auto& w = windows_.front();
        bool last = windows_.size() == 1;
        std::uint64_t quiet = now > w.last_key_ms ? now - w.last_key_ms : 0;
        bool closed = !last || quiet > kHeldFlushMs;  // a later window began, or no key for 1.5 s
        bool ready = all || (closed && (w.mask != PasswordMask::Undecided || quiet > kHeldDecisionLimitMs));
        if (!ready) return;
        flush_window(w);
        if (last && !all) {
            // The open window stays to take the answer of its request; its lines are out.
            if (quiet > kHeldDecisionLimitMs) windows_.pop_front();
            return;
        }
        windows_.pop_front();
    }
}

void InputLoggerCore::on_tick(std::uint64_t now) {
    flush_ready(now, false);
    if (fidelity_ < 1) return;
    if (idle_since_ms_ != 0 && idle_since_ms_ > last_snapshot_request_ms_ && now >= idle_since_ms_ + 500) {
        last_snapshot_request_ms_ = now;
        request_snapshot(idle_since_ms_, false, true);
    }
    if (!snapshots_.empty()) {
        std::uint64_t quiet = now > newest_snapshot_ms_ ? now - newest_snapshot_ms_ : 0;
        if (quiet > 60000 || snapshots_.size() >= 201) write_typed_events();
    }
}

void InputLoggerCore::on_note(std::uint64_t t, const std::string& label) {
    Json line = Json::object();
    line["t"] = t;
    line["type"] = "milestone";
    line["label"] = decode_utf8_lossy(label);
    write(line);
}

void InputLoggerCore::on_foreground_title(std::uint64_t now, const std::string& title) {
    if (title.empty()) return;
    std::string text = decode_utf8_lossy(title);
    if (last_title_ && *last_title_ == text) return;
    Json line = Json::object();
    line["t"] = now;
    line["type"] = "focus";
    line["win"] = text;
    write(line);
    last_title_ = std::move(text);
}

void InputLoggerCore::finish(const std::vector<input::UiaTarget>& remaining) {
    for (const auto& r : remaining) {
        if (r.text || r.commit) {
            if (fidelity_ >= 1) take_snapshot(r);
            continue;
        }
        if (r.focus_point)
            for (auto& w : windows_)
                if (w.query_t == r.t) w.mask = r.password ? PasswordMask::Yes : PasswordMask::No;
        Json line = Json::object();
        line["t"] = r.t;
        line["type"] = "target";
        line["uin"] = r.name ? Json(decode_utf8_lossy(*r.name)) : Json(nullptr);
        line["uir"] = r.role ? Json(decode_utf8_lossy(*r.role)) : Json(nullptr);
        line["win"] = r.window ? Json(decode_utf8_lossy(*r.window)) : Json(nullptr);
        write(line);
    }
    flush_ready(0, true);
    write_typed_events();
}

// ---- The thread --------------------------------------------------------------------------------

namespace {

// Whole lines only: the buffer goes to the file at line ends, so a reader of the running
// day never meets more than the last line cut.
class LineFile {
public:
    explicit LineFile(const fs::path& p) : out_(p, std::ios::binary | std::ios::trunc) {}
    bool ok() const { return static_cast<bool>(out_); }
    void add(const Json& line) {
        buf_ += line.dump(-1, ' ', false, Json::error_handler_t::replace);
        buf_ += '\n';
        if (buf_.size() >= 8192) flush();
    }
    void flush() {
        if (buf_.empty()) return;
        out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        out_.flush();
        out_.clear();
        buf_.clear();
    }

private:
    std::ofstream out_;
    std::string buf_;
};

}  // namespace

void run_daily_input_logger(const fs::path& log_path, std::shared_ptr<DailyShared> shared,
                            std::unique_ptr<input::UiElementSource> elements) {
    auto sub = input::open_hook_subscription(2);
    const std::uint64_t start_unix = unix_ms_now();
    LineFile file(log_path);
    if (!file.ok()) {
        daily_log()->error("[Daily] the input log could not be made {}: {}", path_text(log_path), std::strerror(errno));
        input::close_hook_subscription(2);
        shared->logger_ready.store(true);  // nothing to wait for
        return;
    }
    auto worker = input::start_uia_capture_thread(std::move(elements));
    std::size_t seen = 0;
    const std::uint8_t fidelity = shared->fidelity;
    InputLoggerCore core(
        fidelity, [&](const Json& l) { file.add(l); }, [&](const input::UiaRequest& r) { worker.send(r); });
    daily_log()->info("[Daily] input log started {} (fidelity={}, typed text={})", path_text(log_path), fidelity,
                      fidelity >= 1 ? "true" : "false");
    // The clipboard at fidelity 2: its change counter; what is on it when the run starts
    // is never logged.
    std::unique_ptr<platform::ClipboardWatch> clip_watch;
    if (fidelity >= 2) clip_watch = platform::open_clipboard_watch();
    // The baseline is taken now, so a copy made before the loop first looks is a change.
    std::optional<std::uint32_t> clip_seen;
    if (clip_watch)
        if (std::uint32_t seq = clip_watch->sequence(); seq != 0) clip_seen = seq;
    shared->logger_ready.store(true);
    auto last_flush = std::chrono::steady_clock::now();
    while (!shared->stop_requested.load()) {
        while (sub.receiver) {
            auto e = sub.receiver->try_recv();
            if (!e) break;
            std::uint64_t d = e->t > sub.offset_ms ? e->t - sub.offset_ms : 0;
            core.on_hook_event(*e, start_unix + d);
        }
        std::uint64_t now = unix_ms_now();
        core.on_tick(now);
        for (auto& [t, label] : take_daily_notes()) core.on_note(t, label);
        core.on_targets(worker.targets_since(seen));
        const std::string title = platform::window_title(platform::foreground_window());
        if (clip_watch) {
            std::uint32_t seq = clip_watch->sequence();
            if (seq != 0 && clip_seen != seq) {
                bool first = !clip_seen;
                clip_seen = seq;
                if (!first) {
                    if (auto content = clip_watch->read(std::chrono::milliseconds(500)))
                        if (auto ev = clip_event_from(*content)) core.on_clipboard(now, *ev, title);
                }
            }
        }
        core.on_foreground_title(now, title);
        if (std::chrono::steady_clock::now() - last_flush >= std::chrono::seconds(2)) {
            file.flush();
            last_flush = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    input::close_hook_subscription(2);
    auto all = input::stop_uia_capture(std::move(worker));
    std::vector<input::UiaTarget> rest(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
    core.finish(rest);
    file.flush();
    daily_log()->info("[Daily] input log ended {}: {} lines", path_text(log_path), core.line_count());
}

// ---- Agent notes and the daily window ----------------------------------------------------------

namespace {
std::mutex g_notes_mutex;
std::vector<std::pair<std::uint64_t, std::string>> g_notes;  // DAILY_NOTES
}  // namespace

bool push_daily_note(const std::string& label) {
    if (!daily_run_present()) return false;
    std::lock_guard lk(g_notes_mutex);
    g_notes.emplace_back(unix_ms_now(), label);
    return true;
}

std::vector<std::pair<std::uint64_t, std::string>> take_daily_notes() {
    std::lock_guard lk(g_notes_mutex);
    std::vector<std::pair<std::uint64_t, std::string>> out;
    out.swap(g_notes);
    return out;
}

void clear_daily_notes() {
    std::lock_guard lk(g_notes_mutex);
    g_notes.clear();
}

Result<void> register_daily_logger_commands() {
    return app::register_command({cmd::hide_daily_window, app::CommandKind::Sync,
                                  [](const app::CommandContext& ctx, const Json&) -> Result<Json> {
                                      settings::conceal_daily_window(app::AppHandle{ctx.shell, ctx.state});
                                      return nullptr;
                                  }});
}

}  // namespace velkaro::daily
