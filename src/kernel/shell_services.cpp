// The shell services record the composition root installs.
#include "kernel/shell_services.h"

#include "kernel/installed.h"

namespace velkaro::app {
namespace {
Installed<ShellServices> g_services;
}  // namespace

void set_shell_services(ShellServices services) {
    g_services.set(std::move(services));
}

ShellServices shell_services() {
    return g_services.get();
}

}  // namespace velkaro::app
