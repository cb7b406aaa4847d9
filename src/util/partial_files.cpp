#include "util/partial_files.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "util/atomic_json.h"
#include "util/log.h"
#include "util/user_file.h"

namespace velkaro {
namespace fs = std::filesystem;

namespace {

struct Journal {
    std::mutex mu;
    fs::path file;
    std::vector<std::string> live;  // listed by this run
};

Journal& journal() {
    static Journal j;
    return j;
}

std::vector<std::string> read_lines(const fs::path& file) {
    std::vector<std::string> out;
    auto text = read_regular_file(file, 4u << 20, "partial-file journal");
    if (!text) return out;
    std::size_t from = 0;
    while (from < text->size()) {
        auto nl = text->find('\n', from);
        if (nl == std::string::npos) nl = text->size();
        if (nl > from) out.emplace_back(text->substr(from, nl - from));
        from = nl + 1;
    }
    return out;
}

// Under the journal lock.
void write_live(Journal& j) {
    if (j.file.empty()) return;
    std::string text;
    for (const auto& p : j.live) text += p + "\n";
    if (auto w = write_text_atomic(j.file, text, AtomicTextWrite{.mode = 0600, .create_folders = false}); !w)
        log_for("app")->warn("[Partial] journal not written: {}", w.error().message);
}

}  // namespace

void set_partial_journal(const fs::path& file) {
    Journal& j = journal();
    std::lock_guard lock(j.mu);
    j.file = file;
}

PartialFile::PartialFile(std::string path) : path_(std::move(path)) {
    std::error_code ec;
    path_ = fs::absolute(path_, ec).string();
    if (path_.empty() || path_.find('\n') != std::string::npos) return;
    Journal& j = journal();
    std::lock_guard lock(j.mu);
    j.live.push_back(path_);
    write_live(j);
}

PartialFile::~PartialFile() {
    Journal& j = journal();
    std::lock_guard lock(j.mu);
    auto it = std::find(j.live.begin(), j.live.end(), path_);
    if (it == j.live.end()) return;
    j.live.erase(it);
    write_live(j);
}

std::size_t sweep_partial_files() {
    Journal& j = journal();
    std::lock_guard lock(j.mu);
    if (j.file.empty()) return 0;
    std::size_t removed = 0;
    for (const auto& p : read_lines(j.file)) {
        if (std::find(j.live.begin(), j.live.end(), p) != j.live.end()) continue;  // this run's own
        struct stat st {};
        // A regular file only, never through a link.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(p.c_str()) == 0) {
            ++removed;
            log_for("app")->info("[Partial] removed what an earlier run left half-written: {}", p);
        }
    }
    write_live(j);
    return removed;
}

}  // namespace velkaro
