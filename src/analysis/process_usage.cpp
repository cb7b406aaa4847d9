// Whether a recording's input log shows work in a window of the named programs.
#include "analysis/process_usage.h"

#include "analysis/file_times.h"
#include "input/input_log_files.h"
#include "input/input_log_reader.h"
#include "input/mouse_event.h"

namespace velkaro::analysis {
namespace {

bool ascii_equal_fold(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> normalize_process_names(const Json& procs) {
    std::vector<std::string> out;
    if (!procs.is_array()) return out;
    for (const auto& p : procs) {
        if (!p.is_string()) continue;
        std::string name = p.get<std::string>();
        while (name.ends_with(".exe")) name.resize(name.size() - 4);
        out.push_back(std::move(name));
    }
    return out;
}

bool log_uses_process(const Json& events, const std::vector<std::string>& names) {
    if (names.empty() || !events.is_array()) return false;
    for (const auto& e : events) {
        if (!e.is_object()) continue;
        auto it = e.find("proc");
        if (it == e.end() || !it->is_string()) continue;
        const auto& proc = it->get_ref<const std::string&>();
        for (const auto& name : names) {
            if (ascii_equal_fold(proc, name)) return true;
        }
    }
    return false;
}

ProcessUsageRequest read_process_usage_request(const Json& payload) {
    const Json* req = &payload;
    if (req->is_object()) {
        if (auto it = req->find("payload"); it != req->end()) req = &*it;
    }
    ProcessUsageRequest out;
    if (!req->is_object()) return out;
    if (auto it = req->find("videoPath"); it != req->end() && it->is_string()) out.video_path = it->get<std::string>();
    if (auto it = req->find("procs"); it != req->end()) out.names = normalize_process_names(*it);
    return out;
}

bool recording_used_process(const ProcessUsageRequest& request) {
    if (request.video_path.empty() || request.names.empty()) return false;
    const auto log = input::locate_input_log(request.video_path);
    if (!log) return false;
    auto events = input::read_input_log_records(log.path);
    if (!events) return false;
    return log_uses_process(*events, request.names);
}

}  // namespace velkaro::analysis
