// The journal of files being written, and the sweep at start-up that removes what a killed
// run left half-written.
#include "util/partial_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/atomic_json.h"
#include "util/log.h"
#include "util/user_file.h"

namespace velkaro {
namespace fs = std::filesystem;

namespace {

// Leads a journal line whose file's family goes with it (a path itself starts with "/").
constexpr char kFamilyMark = '+';
// Leads a journal line of a working folder, removed whole.
constexpr char kFolderMark = '@';

// Removes the regular file `p` (never through a link); whether it was removed.
bool remove_regular(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::unlink(p.c_str()) != 0) return false;
    log_for("app")->info("[Partial] removed what an earlier run left half-written: {}", p.string());
    return true;
}

// The file and the files beside it named after its stem ("<stem>_…", "<stem>.…").
std::size_t remove_family(const fs::path& file) {
    std::size_t removed = remove_regular(file) ? 1 : 0;
    const std::string stem = file.stem().string();
    if (stem.empty()) return removed;
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > stem.size() && name.starts_with(stem) && (name[stem.size()] == '_' || name[stem.size()] == '.'))
            removed += remove_regular(it->path()) ? 1 : 0;
    }
    return removed;
}

struct Journal {
    std::mutex mu;
    fs::path file;
    std::vector<std::string> live;    // listed by this run
    std::vector<std::string> others;  // working folders of other processes still running
};

// The process id a working folder's name carries ("[.]<prefix><pid>_<random>": the last
// "_<digits>_" of the name), or 0.
long folder_pid(const std::string& name) {
    const auto last = name.rfind('_');
    if (last == std::string::npos || last == 0 || last + 1 >= name.size()) return 0;
    const auto before = name.rfind('_', last - 1);
    if (before == std::string::npos || before + 1 >= last) return 0;
    long pid = 0;
    for (std::size_t k = before + 1; k < last; ++k) {
        if (name[k] < '0' || name[k] > '9' || pid > 1'000'000'000) return 0;
        pid = pid * 10 + (name[k] - '0');
    }
    return pid;
}

enum class FolderFate { Removed, Running, Gone };
// Removes a listed working folder whose process is gone: a real folder (never a link),
// this user's, named by a process that no longer runs.
FolderFate remove_dead_folder(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return FolderFate::Gone;
    const long pid = folder_pid(folder.filename().string());
    if (pid <= 0) return FolderFate::Gone;
    if (pid == static_cast<long>(::getpid()) || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return FolderFate::Running;
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) {
        log_for("app")->warn("[Partial] the working folder an earlier run left was not removed: {}: {}", folder.string(), ec.message());
        return FolderFate::Gone;
    }
    log_for("app")->info("[Partial] removed the working folder an earlier run left: {}", folder.string());
    return FolderFate::Removed;
}

Journal& journal() {
    // Never destroyed: a thread's partial file may leave the journal while the program ends.
    static Journal& j = *new Journal;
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
    for (const auto& p : j.others) text += p + "\n";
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

PartialFile::PartialFile(std::string path, Family family) : path_(std::move(path)) {
    std::error_code ec;
    path_ = fs::absolute(path_, ec).string();
    if (path_.empty() || path_.find('\n') != std::string::npos) return;
    // The journal's line: the absolute path, after a "+" when its family goes with it.
    if (family == Family::Yes) path_ = kFamilyMark + path_;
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

PartialFolder::PartialFolder(const fs::path& folder) {
    std::error_code ec;
    const std::string path = fs::absolute(folder, ec).string();
    if (path.empty() || path.find('\n') != std::string::npos) return;
    line_ = kFolderMark + path;
    Journal& j = journal();
    std::lock_guard lock(j.mu);
    j.live.push_back(line_);
    write_live(j);
}

PartialFolder::~PartialFolder() {
    if (line_.empty()) return;
    Journal& j = journal();
    std::lock_guard lock(j.mu);
    auto it = std::find(j.live.begin(), j.live.end(), line_);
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
        if (p.size() > 1 && p[0] == kFolderMark && p[1] == '/') {
            // A working folder goes whole, once the process that made it is gone.
            switch (remove_dead_folder(p.substr(1))) {
                case FolderFate::Removed: ++removed; break;
                case FolderFate::Running:
                    if (std::find(j.others.begin(), j.others.end(), p) == j.others.end()) j.others.push_back(p);
                    break;
                case FolderFate::Gone: break;
            }
            continue;
        }
        // Regular files only, never through a link.
        if (p.size() > 1 && p[0] == kFamilyMark && p[1] == '/') removed += remove_family(p.substr(1));
        else if (remove_regular(p)) ++removed;
    }
    write_live(j);
    return removed;
}

bool is_partial_output_name(std::string_view name) {
    if (name.starts_with("velkaro_segsound_") && name.ends_with(".m4a")) return true;
    if (name.find("_zoom_") != std::string_view::npos && name.ends_with(".mp4")) {
        // "….partial.mp4", or "….partial_<n>.mp4" when that name was taken already.
        const std::string_view base = name.substr(0, name.size() - 4);
        std::string_view rest = base;
        while (!rest.empty() && rest.back() >= '0' && rest.back() <= '9') rest.remove_suffix(1);
        if (rest.size() == base.size() ? rest.ends_with(".partial") : rest.ends_with(".partial_")) return true;
    }
    if (name.ends_with(".partial") && name.find(".velkaro_reencode_") != std::string_view::npos) return true;
    return false;
}

bool is_stale_save_temp(std::string_view name) {
    // "." + temp_file_name("save", ".tmp"): ".velkaro_save_<pid>_<counter>_<random>.tmp".
    constexpr std::string_view kPrefix = ".velkaro_save_";
    if (!name.starts_with(kPrefix) || !name.ends_with(".tmp")) return false;
    name.remove_prefix(kPrefix.size());
    const auto underscore = name.find('_');
    if (underscore == std::string_view::npos || underscore == 0) return false;
    long long pid = 0;
    for (char c : name.substr(0, underscore)) {
        if (c < '0' || c > '9' || pid > 1'000'000'000) return false;
        pid = pid * 10 + (c - '0');
    }
    if (pid == static_cast<long long>(::getpid())) return false;  // a save of this run
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::size_t sweep_partial_names(const fs::path& folder) {
    std::size_t removed = 0;
    auto leftover = [](const std::string& name) { return is_partial_output_name(name) || is_stale_save_temp(name); };
    auto sweep_one = [&](const fs::path& dir, bool descend) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path p = it->path();
            struct stat st {};
            if (::lstat(p.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (descend) {
                    // One level down (day and session folders); never through a link.
                    std::error_code sub;
                    for (fs::directory_iterator in(p, sub), e2; !sub && in != e2; in.increment(sub)) {
                        struct stat s2 {};
                        const fs::path q = in->path();
                        if (::lstat(q.c_str(), &s2) == 0 && S_ISREG(s2.st_mode) && leftover(q.filename().string()) &&
                            ::unlink(q.c_str()) == 0)
                            ++removed;
                    }
                }
                continue;
            }
            if (S_ISREG(st.st_mode) && leftover(p.filename().string()) && ::unlink(p.c_str()) == 0) ++removed;
        }
    };
    sweep_one(folder, true);
    if (removed > 0) log_for("app")->info("[Partial] removed {} half-written export file(s) in {}", removed, folder.string());
    return removed;
}

std::size_t sweep_dead_temp_folders(const fs::path& temp, std::string_view purpose) {
    const std::string prefix = "velkaro_" + std::string(purpose) + "_";
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        // A hidden working folder (".velkaro_<purpose>_…") is one of them too.
        std::string name = it->path().filename().string();
        if (name.starts_with('.')) name.erase(0, 1);
        if (!name.starts_with(prefix)) continue;
        const std::string rest = name.substr(prefix.size());
        const auto cut = rest.find('_');
        if (cut == 0 || cut == std::string::npos || rest.find_first_not_of("0123456789") != cut) continue;
        const long pid = std::stol(rest.substr(0, cut));
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
        std::error_code rm;
        fs::remove_all(it->path(), rm);
        if (!rm) ++removed;
    }
    return removed;
}

namespace {

// The process id in a name temp_file_name made, or 0 when the name is not one of those.
long temp_name_pid(std::string_view name) {
    constexpr std::string_view kPrefix = "velkaro_";
    if (!name.starts_with(kPrefix)) return 0;
    const auto digits = [&](std::size_t& at) {
        const std::size_t from = at;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
        return at > from && at - from <= 18;
    };
    // "_<pid>_<n>_<8 hex>" then the end or the extension, after a purpose of any letters.
    for (std::size_t u = name.find('_', kPrefix.size()); u != std::string_view::npos; u = name.find('_', u + 1)) {
        std::size_t at = u + 1;
        const std::size_t pid_from = at;
        if (!digits(at) || at >= name.size() || name[at] != '_') continue;
        const std::size_t pid_to = at++;
        if (!digits(at) || at >= name.size() || name[at] != '_') continue;
        ++at;
        std::size_t hex = 0;
        while (at < name.size() && hex < 8 && std::isxdigit(static_cast<unsigned char>(name[at]))) ++at, ++hex;
        if (hex != 8 || (at < name.size() && name[at] != '.')) continue;
        long pid = 0;
        for (std::size_t k = pid_from; k < pid_to; ++k) pid = pid * 10 + (name[k] - '0');
        return pid;
    }
    return 0;
}

}  // namespace

std::size_t sweep_dead_temp_files(const fs::path& temp) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        const long pid = temp_name_pid(p.filename().string());
        if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // still running
        if (::unlink(p.c_str()) == 0) ++removed;
    }
    if (removed > 0) log_for("app")->info("[Partial] removed {} temporary file(s) of ended runs in {}", removed, temp.string());
    return removed;
}

}  // namespace velkaro
