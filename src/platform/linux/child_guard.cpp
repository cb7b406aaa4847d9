// The child guard on Linux: the process runner gives every child its own process group
// and the parent-death signal; this file keeps the set of tracked children and cancels it.
#include "platform/child_guard.h"

#include <csignal>
#include <map>
#include <mutex>
#include <vector>

#include "util/log.h"

namespace velkaro::platform {

namespace {

struct Tracked {
    std::mutex m;
    std::uint64_t next = 1;
    std::map<std::uint64_t, Signaller> running;  // keyed by a serial, never by a reusable pid
};

Tracked& tracked() {
    static Tracked* t = new Tracked;  // outlives static destruction; threads may still use it
    return *t;
}

auto logger() { return log_for("child_guard"); }

}  // namespace

bool ensure_child_job() {
    static const bool ready = [] {
        logger()->debug(
            "[ChildGuard] children run in process groups of their own with the parent-death signal");
        return true;
    }();
    return ready;
}

void assign_child_to_job(std::uint32_t pid) {
    if (!ensure_child_job()) return;
    // The parent-death signal is set inside the child before it runs its program; a
    // process this program did not start cannot be tied afterwards.
    (void)pid;
}

Result<Child> spawn_child_guarded(Command command) {
    command.die_with_parent = true;
    command.on_parent_death = Command::ParentDeath::Kill;
    auto child = spawn(command);
    if (!child) return child;
    assign_child_to_job(static_cast<std::uint32_t>(child->pid()));
    return child;
}

Result<ProcessOutput> run_child_tracked(Command command, const WaitOptions& options) {
    command.stdout_mode = Stdio::Pipe;
    command.stderr_mode = Stdio::Pipe;
    command.die_with_parent = true;
    command.on_parent_death = Command::ParentDeath::Kill;
    auto child = spawn(command);
    if (!child) return std::unexpected(child.error());  // nothing entered in the set
    assign_child_to_job(static_cast<std::uint32_t>(child->pid()));

    auto& t = tracked();
    std::uint64_t key;
    {
        std::lock_guard lk(t.m);
        key = t.next++;
        t.running.emplace(key, child->signaller());
    }
    auto out = child->wait_with_output(options);
    {
        std::lock_guard lk(t.m);
        t.running.erase(key);
    }
    return out;
}

std::uint32_t cancel_running_children() {
    std::vector<Signaller> targets;
    {
        auto& t = tracked();
        std::lock_guard lk(t.m);
        for (const auto& [key, s] : t.running) targets.push_back(s);
    }
    std::uint32_t count = 0;
    for (const auto& s : targets)
        if (s.signal_group(SIGKILL)) ++count;
    if (count > 0) logger()->info("[ChildGuard] cancel: {} running child processes ended", count);
    return count;
}

std::size_t tracked_child_count() {
    auto& t = tracked();
    std::lock_guard lk(t.m);
    return t.running.size();
}

}  // namespace velkaro::platform
