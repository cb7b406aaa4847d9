// A middle process for the child-guard tests: starts a guarded child from a short-lived
// thread (which then ends), prints the child's process id and "ready", then waits to be
// killed. The child must live on while this process lives, and die with it.
//   proc_middle CHILD              a guarded "sleep 60" child
//   proc_middle CHILD finish FILE  a recorder-like child started with ParentDeath::Finish
//                                  that writes FILE when it is asked to finish, from a
//                                  process with many threads, as the program is
#include <cstdio>
#include <string>
#include <vector>
#include <thread>

#include <unistd.h>

#include "platform/child_guard.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    pid_t child_pid = -1;
    std::thread([&] {
        const bool finish = argc > 3 && std::string(argv[2]) == "finish";
        velkaro::platform::Command cmd(argv[1], {"sleep", "60"});
        if (finish) {
            cmd.args = {"finish-on-term", argv[3]};
            cmd.on_parent_death = velkaro::platform::Command::ParentDeath::Finish;
        }
        cmd.stdout_mode = velkaro::platform::Stdio::Null;
        cmd.stderr_mode = velkaro::platform::Stdio::Null;
        auto child = finish ? velkaro::platform::spawn(cmd) : velkaro::platform::spawn_child_guarded(cmd);
        if (!child) {
            std::fprintf(stderr, "%s\n", child.error().message.c_str());
            return;
        }
        child_pid = child->pid();
        // The handle is dropped here; the process keeps running.
    }).join();
    if (child_pid <= 0) return 3;
    // Many threads, as the program has: each one's end hands the child on once more.
    std::vector<std::thread> idle;
    for (int i = 0; i < 32; ++i) idle.emplace_back([] { pause(); });
    for (auto& t : idle) t.detach();
    usleep(200 * 1000);  // the starting thread is gone now
    std::printf("%d\nready\n", static_cast<int>(child_pid));
    std::fflush(stdout);
    pause();
    return 0;
}
