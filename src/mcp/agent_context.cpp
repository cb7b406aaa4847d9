// The agents' work records: attach_context storing them, reading and matching them to a
// recording, and the recording's milestones from its input log.
#include "input/input_log_reader.h"
#include "input/input_log_files.h"
#include "mcp/agent_context.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <fmt/format.h>

#include "director/rules/text_forms.h"
#include "util/atomic_json.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::mcp {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxFileBytes = 4u << 20;
constexpr std::string_view kNothing = "Nothing to attach: give at least task, summary, files or commands.";
constexpr std::string_view kNote =
    "Kept for 24h on this machine; the next create_video YOU call uses it as the 'agent work log' in the "
    "director's brief (another agent's create_video never sees it).";

// Stores never overlap, and a reader never sees a file half-written (it is replaced by
// a rename).
std::mutex& store_lock() {
    static std::mutex m;
    return m;
}

// The argument `key` as a trimmed text cut to `max` characters (0: no limit); "" when it
// is missing or not a string.
std::string text_arg(const Json& obj, std::string_view key, std::size_t max = 0) {
    if (!obj.is_object()) return {};
    const auto it = obj.find(std::string(key));
    if (it == obj.end() || !it->is_string()) return {};
    const std::string& raw = it->get_ref<const std::string&>();
    const std::string_view trimmed = trim_unicode_white(raw);
    return max ? first_chars(trimmed, max) : std::string(trimmed);
}

Json text_list(const Json& args, std::string_view key, std::size_t each, std::size_t count) {
    Json out = Json::array();
    const auto it = args.find(std::string(key));
    if (it == args.end() || !it->is_array()) return out;
    for (const auto& v : *it) {
        if (out.size() == count) break;
        if (!v.is_string()) continue;
        std::string s = first_chars(trim_unicode_white(v.get_ref<const std::string&>()), each);
        if (!s.empty()) out.push_back(std::move(s));
    }
    return out;
}

std::string card_value(const Json& step) {
    static constexpr std::array<std::string_view, 7> kCards = {"file",  "diff",   "none",    "auto",
                                                               "state", "commit", "terminal"};
    const std::string card = ascii_lower(text_arg(step, "card", 12));
    return std::find(kCards.begin(), kCards.end(), card) != kCards.end() ? card : std::string();
}

Json steps_of(const Json& args) {
    Json out = Json::array();
    const auto it = args.find("steps");
    if (it == args.end() || !it->is_array()) return out;
    for (std::size_t i = 0; i < it->size() && i < 12; ++i) {
        const Json& e = (*it)[i];
        std::string title = text_arg(e, "title", 40);
        std::string detail = text_arg(e, "detail", 160);
        if (title.empty() && detail.empty()) continue;
        out.push_back(Json{{"title", std::move(title)},
                           {"detail", std::move(detail)},
                           {"before", text_arg(e, "before", 60)},
                           {"after", text_arg(e, "after", 60)},
                           {"evidence", text_arg(e, "evidence", 120)},
                           {"card", card_value(e)}});
    }
    return out;
}

std::uint64_t at_of(const Json& entry) {
    if (!entry.is_object()) return 0;
    const auto it = entry.find("at");
    if (it == entry.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() > 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
}

// `String("...")`: the text in double quotes with its quotes, backslashes and control
// characters escaped, as the log line of a store shows the task.
std::string debug_quoted(std::string_view text) {
    std::string out = "String(\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", u);
        } else {
            out += c;
        }
    }
    return out + "\")";
}

std::string member_text(const Json& entry, const char* key) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Json read_agent_context(const fs::path& data_dir) {
    // not an input log: the agents' context file
    auto doc = read_json_file((data_dir / kAgentContextFile).string(),
                              {.what = "agent context file", .max_bytes = kMaxFileBytes});
    if (!doc) return Json::array();
    if (doc->is_object() && doc->contains("entries") && doc->at("entries").is_array()) return doc->at("entries");
    if (doc->is_object() && doc->contains("at")) return Json::array({*doc});
    return Json::array();
}

std::string agent_context_identity(const Json& entry) {
    const bool is_auto = entry.is_object() && entry.contains("auto") && entry.at("auto").is_boolean() &&
                         entry.at("auto").get<bool>();
    return unicode_lower(member_text(entry, "source")) + "|" + unicode_lower(member_text(entry, "client")) + "|" +
           (is_auto ? "true" : "false") + "|" + member_text(entry, "sessionId");
}

Json keep_valid_work_records(const Json& records, std::uint64_t now_ms) {
    Json out = Json::array();
    if (!records.is_array()) return out;
    for (const auto& r : records) {
        const std::uint64_t at = at_of(r);
        if (at == 0) continue;
        const std::uint64_t age = now_ms > at ? now_ms - at : 0;
        if (age <= kAgentContextValidMs) out.push_back(r);
    }
    return out;
}

Json keep_matching_work_records(const Json& records, std::uint64_t now_ms, const std::optional<RecordingSpan>& span) {
    Json out = Json::array();
    for (const auto& r : keep_valid_work_records(records, now_ms)) {
        if (span) {
            const std::uint64_t at = at_of(r);
            const bool before = span->start_ms != 0 && at < span->start_ms && span->start_ms - at > 120'000;
            const bool after = at > span->end_ms && at - span->end_ms > 1'800'000;
            if (before || after) {
                static const auto logger = log_for("mcp_server");
                const std::string source = r.contains("source") && r.at("source").is_string()
                                               ? r.at("source").get<std::string>()
                                               : std::string("?");
                logger->info("[MCP] the agent's work record does not match this recording; ignored: {} at={}, recording {}–{}", source, at,
                             span->start_ms, span->end_ms);
                continue;
            }
        }
        out.push_back(r);
    }
    return out;
}

std::vector<RecordingMilestone> read_recording_milestones(const fs::path& video) {
    std::vector<RecordingMilestone> out;
    const fs::path log = input::input_log_path(video.parent_path(), video.stem().string(), input::InputLogKind::ScreenInput);
    auto doc = input::read_input_log_records(log);
    if (!doc) return out;
    for (const auto& e : *doc) {
        if (!e.is_object() || !e.contains("type") || e.at("type") != "mark") continue;
        if (!e.contains("label") || !e.at("label").is_string() ||
            trim_unicode_white(e.at("label").get_ref<const std::string&>()).empty())
            continue;
        RecordingMilestone m;
        m.source = member_text(e, "source");
        if (e.contains("session") && e.at("session").is_string()) m.session = e.at("session").get<std::string>();
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<std::string> milestone_sessions(const std::vector<RecordingMilestone>& milestones) {
    std::vector<std::string> out;
    for (const auto& m : milestones) {
        if (m.session) out.push_back(*m.session);
    }
    return out;
}

std::optional<Json> choose_work_record(const Json& records, const std::optional<std::string>& caller,
                                       const std::vector<std::string>& sessions) {
    auto key = [](std::string_view text) { return unicode_lower(trim_unicode_white(text)); };
    auto is_auto = [](const Json& r) { return r.contains("auto") && r.at("auto") == true; };
    const std::string who = caller ? key(*caller) : std::string();
    std::vector<std::string> wanted;
    for (const auto& s : sessions) wanted.push_back(key(s));
    std::vector<const Json*> kept;
    for (const auto& r : records) {
        if (!r.is_object()) continue;
        if (!who.empty() && key(member_text(r, "client")) != who && key(member_text(r, "source")) != who) continue;
        if (!wanted.empty()) {
            const std::string session = key(member_text(r, "sessionId"));
            if (session.empty() ? is_auto(r) : std::find(wanted.begin(), wanted.end(), session) == wanted.end())
                continue;
        }
        kept.push_back(&r);
    }
    auto newest = [&](bool manual_only) -> const Json* {
        const Json* best = nullptr;
        for (const Json* r : kept) {
            if (manual_only && is_auto(*r)) continue;
            if (!best || at_of(*r) >= at_of(*best)) best = r;
        }
        return best;
    };
    const Json* pick = newest(true);
    if (!pick) pick = newest(false);
    if (!pick) return std::nullopt;
    return *pick;
}

std::string describe_unused_milestones(const std::vector<RecordingMilestone>& milestones,
                                       const std::optional<std::string>& caller) {
    std::vector<std::pair<std::string, std::size_t>> groups;
    for (const auto& m : milestones) {
        std::string name = m.source.empty() ? std::string("agent") : m.source;
        if (m.session) name += fmt::format(" (session {})", first_chars(*m.session, 8));
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == name; });
        if (it == groups.end()) groups.emplace_back(std::move(name), 1);
        else ++it->second;
    }
    std::string joined;
    for (const auto& [name, count] : groups) {
        if (!joined.empty()) joined += ", ";
        joined += fmt::format("{} x{}", name, count);
    }
    const std::string who = caller ? fmt::format("\"{}\"", *caller) : std::string("(unidentified)");
    return fmt::format("the recording has {} agent milestone(s) from {}, but the caller {} has no work record for that "
                       "session, so this cut has no steps or step cards and the narration could only read the screen. "
                       "If you are filming that agent's work, call attach_context (task + steps) from this same "
                       "connection before create_video.",
                       milestones.size(), joined, who);
}

Result<Json> attach_agent_context(const Json& args_in, const std::optional<std::string>& client,
                                  const fs::path& data_dir, std::uint64_t now_ms) {
    const Json args = args_in.is_object() ? args_in : Json::object();
    std::string task = text_arg(args, "task", 600);
    std::string summary = text_arg(args, "summary", 2000);
    Json files = text_list(args, "files", 200, 60);
    Json commands = text_list(args, "commands", 160, 40);
    Json steps = steps_of(args);
    if (task.empty() && summary.empty() && files.empty() && commands.empty() && steps.empty()) {
        return fail_text(std::string(kNothing));
    }
    const bool is_auto = args.contains("auto") && args.at("auto").is_boolean() && args.at("auto").get<bool>();
    const std::size_t n_files = files.size(), n_commands = commands.size(), n_steps = steps.size();
    const std::string source = text_arg(args, "source");
    Json entry = {
        {"source", source},
        {"client", client.value_or("")},
        {"auto", is_auto},
        {"task", std::move(task)},
        {"files", std::move(files)},
        {"commands", std::move(commands)},
        {"summary", std::move(summary)},
        {"steps", std::move(steps)},
        {"cwd", text_arg(args, "cwd")},
        {"sessionId", text_arg(args, "sessionId")},
        {"at", now_ms},
    };

    std::lock_guard lock(store_lock());
    const std::string identity = agent_context_identity(entry);
    const std::string logged_task = debug_quoted(redact_secrets(entry.at("task").get<std::string>()));
    Json kept = Json::array();
    // A store removes nothing for its age (readers skip what is past its day); only the
    // caller's own earlier record goes, and the limit pushes out the oldest.
    for (auto& old : read_agent_context(data_dir)) {
        if (agent_context_identity(old) != identity) kept.push_back(std::move(old));
    }
    kept.push_back(std::move(entry));
    std::vector<Json> sorted(kept.begin(), kept.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const Json& a, const Json& b) { return at_of(a) < at_of(b); });
    if (sorted.size() > kAgentContextKeep) sorted.erase(sorted.begin(), sorted.end() - kAgentContextKeep);
    Json doc = {{"v", 2}, {"entries", Json(sorted)}};
    if (auto written = write_json_atomic(data_dir / kAgentContextFile, doc, 0600); !written) {
        return fail("write failed: {}", written.error().message);
    }
    static const auto logger = log_for("mcp_server");
    logger->info("[MCP] attach_context from {} (client {}, auto {}): task={} files={} commands={} steps={}",
                 source, client.value_or(""), is_auto, logged_task, n_files, n_commands, n_steps);
    return Json{{"stored", true},
                {"files", n_files},
                {"commands", n_commands},
                {"steps", n_steps},
                {"note", kNote}};
}

}  // namespace velkaro::mcp
