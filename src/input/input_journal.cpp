// The collector's journal: its records appended while a recording runs, and the input log
// rebuilt from it after a crash.
#include "input/input_journal.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "input/input_module_log.h"
#include "platform/fd_io.h"
#include "util/log.h"

namespace velkaro::input {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The header's key and the version of the record layout.
constexpr const char* kHeaderKey = "velkaro_input_journal";
constexpr int kVersion = 1;

Json optional_bool(const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); }
std::optional<bool> read_optional_bool(const Json& j, const char* key) {
    if (auto it = j.find(key); it != j.end() && it->is_boolean()) return it->get<bool>();
    return std::nullopt;
}

template <typename T>
std::optional<T> read_number(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return std::nullopt;
    return it->get<T>();
}

std::optional<std::string> read_string(const Json& j, const char* key) {
    if (auto it = j.find(key); it != j.end() && it->is_string()) return it->get<std::string>();
    return std::nullopt;
}

template <std::size_t N>
std::optional<std::array<std::int64_t, N>> read_ints(const Json& j) {
    if (!j.is_array() || j.size() != N) return std::nullopt;
    std::array<std::int64_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        if (!j[i].is_number_integer()) return std::nullopt;
        out[i] = j[i].get<std::int64_t>();
    }
    return out;
}

std::optional<std::array<std::int32_t, 4>> read_box(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    auto v = read_ints<4>(*it);
    if (!v) return std::nullopt;
    return std::array<std::int32_t, 4>{static_cast<std::int32_t>((*v)[0]), static_cast<std::int32_t>((*v)[1]),
                                       static_cast<std::int32_t>((*v)[2]), static_cast<std::int32_t>((*v)[3])};
}

Json target_to_json(const UiaTarget& t) {
    Json j = Json::object();
    j["t"] = t.t;
    auto put = [&j](const char* k, const std::optional<std::string>& v) {
        if (v) j[k] = *v;
    };
    put("name", t.name);
    put("role", t.role);
    put("value", t.value);
    put("window", t.window);
    put("process", t.process);
    put("app", t.app);
    put("url", t.url);
    put("host", t.host);
    put("text", t.text);
    j["delay_ms"] = t.delay_ms;
    if (t.focus_point) j["point"] = Json::array({t.focus_point->first, t.focus_point->second});
    if (t.bounds) j["bounds"] = *t.bounds;
    j["control_type"] = t.control_type;
    j["flags"] = Json::array({t.name_derived, t.password, t.commit, t.from_focus, t.idle});
    j["bounds_source"] = t.bounds_source;
    return j;
}

std::optional<UiaTarget> target_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    UiaTarget t;
    t.t = read_number<std::uint64_t>(j, "t").value_or(0);
    t.name = read_string(j, "name");
    t.role = read_string(j, "role");
    t.value = read_string(j, "value");
    t.window = read_string(j, "window");
    t.process = read_string(j, "process");
    t.app = read_string(j, "app");
    t.url = read_string(j, "url");
    t.host = read_string(j, "host");
    t.text = read_string(j, "text");
    t.delay_ms = read_number<std::uint64_t>(j, "delay_ms").value_or(0);
    if (auto p = j.find("point"); p != j.end())
        if (auto v = read_ints<2>(*p))
            t.focus_point = std::pair{static_cast<std::int32_t>((*v)[0]), static_cast<std::int32_t>((*v)[1])};
    t.bounds = read_box(j, "bounds");
    t.control_type = read_number<std::int32_t>(j, "control_type").value_or(0);
    if (auto f = j.find("flags"); f != j.end() && f->is_array() && f->size() == 5) {
        auto flag = [&](std::size_t i) { return (*f)[i].is_boolean() && (*f)[i].get<bool>(); };
        t.name_derived = flag(0);
        t.password = flag(1);
        t.commit = flag(2);
        t.from_focus = flag(3);
        t.idle = flag(4);
    }
    t.bounds_source = read_number<std::uint8_t>(j, "bounds_source").value_or(0);
    return t;
}

Json mark_to_json(const LiveMark& m) {
    Json j = Json::object();
    j["epoch_ms"] = m.epoch_ms;
    if (m.label) j["label"] = *m.label;
    if (m.source) j["source"] = *m.source;
    if (m.session) j["session"] = *m.session;
    if (m.box) j["box"] = *m.box;
    return j;
}

std::optional<LiveMark> mark_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    LiveMark m;
    m.epoch_ms = read_number<std::uint64_t>(j, "epoch_ms").value_or(0);
    m.label = read_string(j, "label");
    m.source = read_string(j, "source");
    m.session = read_string(j, "session");
    m.box = read_box(j, "box");
    return m;
}

std::uint64_t mtime_unix_ms(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

fs::path journal_path_for(const fs::path& log_path) { return side_file_path(log_path, "journal"); }

Result<std::unique_ptr<InputJournal>> InputJournal::open(const fs::path& path, const JournalHeader& header,
                                                         Timing timing) {
    Json h = Json::object();
    h[kHeaderKey] = kVersion;
    h["base_time_ms"] = header.base_time_ms;
    h["fidelity"] = static_cast<int>(header.fidelity);
    h["pen_logging"] = header.pen_logging;
    h["cells"] = Json{{"cursor_baked", optional_bool(header.cells.cursor_baked)},
                      {"pen_captured", optional_bool(header.cells.pen_captured)},
                      {"exclude_failed", optional_bool(header.cells.exclude_failed)}};
    const std::string line = h.dump() + "\n";

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return fail("cannot create the journal {}: {}", path.string(), errno_text(errno));
    std::unique_ptr<InputJournal> j(new InputJournal());
    j->path_ = path;
    j->timing_ = timing;
    j->fd_ = fd;
    j->last_hand_over_ = Clock::now();
    // The header goes through the writer like every other line.
    j->pending_ = line;
    j->writer_ = std::thread([raw = j.get()] {
        pthread_setname_np(pthread_self(), "input-journal");
        raw->writer_main();
    });
    j->cv_.notify_one();
    return j;
}

InputJournal::~InputJournal() { (void)close(); }

void InputJournal::add_line(const Json& record) {
    auto text = dump_json(record);
    if (!text) return;  // a value JSON cannot carry; the event is still in memory
    buffer_ += *text;
    buffer_ += '\n';
}

void InputJournal::hook_event(const MouseEvent& e) { add_line(Json{{"h", mouse_event_to_json(e)}}); }
void InputJournal::poll_event(const MouseEvent& e) { add_line(Json{{"p", mouse_event_to_json(e)}}); }
void InputJournal::origin(std::uint64_t t, std::pair<std::int32_t, std::int32_t> xy) {
    add_line(Json{{"o", Json::array({t, xy.first, xy.second})}});
}
void InputJournal::agent_box(std::uint64_t t, const std::array<std::int32_t, 4>& box) {
    add_line(Json{{"a", Json::array({t, box[0], box[1], box[2], box[3]})}});
}
void InputJournal::pen_op(const Json& op) { add_line(Json{{"pen", op}}); }
void InputJournal::mark(const LiveMark& mark) { add_line(Json{{"m", mark_to_json(mark)}}); }
void InputJournal::away(std::pair<std::uint64_t, std::uint64_t> span) {
    add_line(Json{{"w", Json::array({span.first, span.second})}});
}
void InputJournal::target(const UiaTarget& target) { add_line(Json{{"u", target_to_json(target)}}); }

void InputJournal::maybe_hand_over() {
    if (buffer_.empty()) return;
    const auto now = Clock::now();
    if (now - last_hand_over_ < timing_.append_every) return;
    last_hand_over_ = now;
    {
        std::lock_guard lk(m_);
        pending_ += buffer_;
    }
    buffer_.clear();
    cv_.notify_one();
}

Result<void> InputJournal::close() {
    if (!writer_.joinable()) {
        if (error_) return fail_text(*error_);
        return {};
    }
    {
        std::lock_guard lk(m_);
        pending_ += buffer_;
        closing_ = true;
    }
    buffer_.clear();
    cv_.notify_one();
    writer_.join();
    ::close(fd_);
    fd_ = -1;
    if (error_) return fail_text(*error_);
    return {};
}

void InputJournal::writer_main() {
    auto last_sync = Clock::now();
    bool unsynced = false;
    std::unique_lock lk(m_);
    for (;;) {
        cv_.wait(lk, [&] { return !pending_.empty() || closing_; });
        std::string chunk = std::move(pending_);
        pending_.clear();
        const bool closing = closing_;
        lk.unlock();

        std::size_t done = 0;
        const auto wrote = platform::write_all(fd_, chunk.data(), chunk.size(), &done);
        if (done > 0) unsynced = true;
        // Synced at most once a second, and once more at the end.
        if (unsynced && (closing || Clock::now() - last_sync >= timing_.sync_every)) {
            ::fdatasync(fd_);
            last_sync = Clock::now();
            unsynced = false;
        }

        lk.lock();
        if (!wrote) {
            if (!error_) {
                error_ = fmt::format("cannot write the journal {}: {}", path_.string(), wrote.error().message);
                logger()->error("[MouseLog] {} (the log is still kept in memory)", *error_);
            }
            if (closing) break;
            // Kept for the next attempt (a disk that was full may have room again).
            pending_.insert(0, chunk, done);
            cv_.wait_for(lk, timing_.append_every, [&] { return closing_; });
            continue;
        }
        if (closing && pending_.empty()) break;
    }
}

Result<JournalContents> read_input_journal(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read the journal {}", path.string());
    JournalContents c;
    std::string line;
    if (!std::getline(in, line)) return fail("the journal {} is empty", path.string());
    auto header = parse_json(line);
    if (!header || !header->is_object() || read_number<int>(*header, kHeaderKey) != kVersion)
        return fail("the journal {} has no readable header", path.string());
    c.header.base_time_ms = read_number<std::uint64_t>(*header, "base_time_ms").value_or(0);
    const int fidelity = read_number<int>(*header, "fidelity").value_or(1);
    c.header.fidelity = fidelity == 0 ? Fidelity::Masked : fidelity == 2 ? Fidelity::Full : Fidelity::Keys;
    c.header.pen_logging = header->value("pen_logging", false);
    if (auto cells = header->find("cells"); cells != header->end() && cells->is_object()) {
        c.header.cells.cursor_baked = read_optional_bool(*cells, "cursor_baked");
        c.header.cells.pen_captured = read_optional_bool(*cells, "pen_captured");
        c.header.cells.exclude_failed = read_optional_bool(*cells, "exclude_failed");
    }

    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto rec = parse_json(line);
        if (!rec || !rec->is_object() || rec->size() != 1) {
            ++c.unreadable_lines;
            continue;
        }
        const auto& [key, value] = *rec->items().begin();
        bool ok = true;
        if (key == "h" || key == "p") {
            auto e = mouse_event_from_json(value);
            if (e) (key == "h" ? c.hook : c.poll).push_back(std::move(*e));
            else ok = false;
        } else if (key == "o") {
            auto v = read_ints<3>(value);
            if (v && (*v)[0] >= 0)
                c.origin_map[static_cast<std::uint64_t>((*v)[0])] = {static_cast<std::int32_t>((*v)[1]),
                                                                     static_cast<std::int32_t>((*v)[2])};
            else ok = false;
        } else if (key == "a") {
            auto v = read_ints<5>(value);
            if (v && (*v)[0] >= 0)
                c.agent_boxes[static_cast<std::uint64_t>((*v)[0])] = {
                    static_cast<std::int32_t>((*v)[1]), static_cast<std::int32_t>((*v)[2]),
                    static_cast<std::int32_t>((*v)[3]), static_cast<std::int32_t>((*v)[4])};
            else ok = false;
        } else if (key == "pen") {
            c.pen_ops.push_back(value);
        } else if (key == "m") {
            if (auto m = mark_from_json(value)) c.marks.push_back(std::move(*m));
            else ok = false;
        } else if (key == "w") {
            auto v = read_ints<2>(value);
            if (v && (*v)[0] >= 0 && (*v)[1] >= 0)
                c.away_spans.emplace_back(static_cast<std::uint64_t>((*v)[0]), static_cast<std::uint64_t>((*v)[1]));
            else ok = false;
        } else if (key == "u") {
            if (auto t = target_from_json(value)) c.targets.push_back(std::move(*t));
            else ok = false;
        } else {
            ok = false;
        }
        if (!ok) ++c.unreadable_lines;
    }
    c.last_write_ms = mtime_unix_ms(path);
    return c;
}

Result<std::size_t> rebuild_input_log(const fs::path& journal, const fs::path& log_path,
                                      const std::vector<fs::path>& settings_candidates) {
    std::error_code ec;
    if (fs::exists(log_path, ec)) return fail("the input log {} exists already", log_path.string());
    auto c = read_input_journal(journal);
    if (!c) return std::unexpected(c.error());
    if (c->unreadable_lines > 0)
        logger()->warn("[MouseLog] {}: {} unreadable journal lines skipped", journal.string(), c->unreadable_lines);

    auto chosen = choose_input_events(std::move(c->hook), std::move(c->poll));
    const std::size_t count = chosen.size();
    EnrichInput in;
    in.events = std::move(chosen);
    in.agent_boxes = std::move(c->agent_boxes);
    in.origin_map = std::move(c->origin_map);
    in.marks = std::move(c->marks);
    in.targets = std::move(c->targets);
    in.away_spans = std::move(c->away_spans);
    in.base_time_ms = c->header.base_time_ms;
    // The moment the collector was last heard of stands for its stop.
    in.now_ms = c->last_write_ms;
    in.fidelity = c->header.fidelity;
    Json arr = enrich_input_log(std::move(in));

    WriteOutInput w;
    w.log_path = log_path;
    w.events = std::move(arr);
    w.chosen_count = count;
    w.fidelity = c->header.fidelity;
    w.base_time_ms = c->header.base_time_ms;
    w.pen_logging = c->header.pen_logging;
    w.pen_base_ms = c->header.base_time_ms;
    w.pen_ops = std::move(c->pen_ops);
    w.cells = c->header.cells;
    w.settings_candidates = settings_candidates;
    if (!write_input_log_files(std::move(w))) return fail("the input log {} could not be written", log_path.string());
    fs::remove(journal, ec);
    return count;
}

}  // namespace velkaro::input
