// velkaro-recorder-guard: the finishing guard of platform::spawn as a program of its own,
// so that a guarded child (the recorder's encoders) costs a few hundred kilobytes of
// memory instead of a copy of the program with all its libraries.
#include <cstring>

#include "platform/linux/finishing_guard.h"

int main(int argc, char** argv, char** envp) {
    using namespace velkaro::platform::guard;
    if (argc < 5 || std::strcmp(argv[0], kGuardName) != 0) return 2;
    finishing_guard_main(argv, envp);
}
