#include "kernel/shell_services.h"

#include <mutex>

namespace velkaro::app {
namespace {
std::mutex g_mutex;
ShellServices g_services;
}  // namespace

void set_shell_services(ShellServices services) {
    std::lock_guard lock(g_mutex);
    g_services = std::move(services);
}

ShellServices shell_services() {
    std::lock_guard lock(g_mutex);
    return g_services;
}

}  // namespace velkaro::app
