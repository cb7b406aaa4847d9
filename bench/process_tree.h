// A process and the processes below it, read from /proc: their names, their processor
// time and their proportional set size, for the benches that measure the real program or
// the export with its children.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velkaro::bench {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process and all below it (children of every thread).
inline void descendants(int pid, std::vector<int>& out) {
    out.push_back(pid);
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(std::filesystem::path("/proc") / std::to_string(pid) / "task", ec)) {
        std::istringstream kids(slurp(task.path() / "children"));
        for (int k; kids >> k;) descendants(k, out);
    }
}

inline std::string comm(int pid) {
    std::string c = slurp(std::filesystem::path("/proc") / std::to_string(pid) / "comm");
    while (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
}

// A field of the process's smaps_rollup in kB ("Pss", "Pss_Anon"), or nothing for a
// process that is gone.
inline std::optional<long> rollup_kb(int pid, const std::string& field) {
    std::istringstream in(slurp(std::filesystem::path("/proc") / std::to_string(pid) / "smaps_rollup"));
    const std::string key = field + ":";
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return std::nullopt;
}

// Pss in kB, or nothing for a process that is gone.
inline std::optional<long> pss_kb(int pid) { return rollup_kb(pid, "Pss"); }

// The Pss of a process and every process below it, in kB.
inline long tree_pss_kb(int root) {
    std::vector<int> pids;
    descendants(root, pids);
    long total = 0;
    for (int p : pids) total += pss_kb(p).value_or(0);
    return total;
}

// The largest `tree_pss_kb` of a process, sampled once a second on a thread of its own,
// since it started or was last `restart`ed.
class PeakPss {
public:
    explicit PeakPss(int root) : root_(root), thread_([this] {
        while (!stop_) {
            const long kb = tree_pss_kb(root_);
            long was = peak_.load();
            while (kb > was && !peak_.compare_exchange_weak(was, kb)) {}
            for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }) {}
    ~PeakPss() {
        stop_ = true;
        thread_.join();
    }
    PeakPss(const PeakPss&) = delete;
    PeakPss& operator=(const PeakPss&) = delete;
    void restart() { peak_ = tree_pss_kb(root_); }
    double peak_mb() const { return static_cast<double>(peak_.load()) / 1024.0; }

private:
    int root_;
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

}  // namespace velkaro::bench
