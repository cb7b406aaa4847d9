#include "mcp/last_export.h"

#include <mutex>

namespace velkaro::mcp {

namespace {
std::mutex g_mu;
std::optional<std::string> g_last;
}  // namespace

void remember_last_export(const std::string& path) {
    std::lock_guard l(g_mu);
    g_last = path;
}

std::optional<std::string> last_export() {
    std::lock_guard l(g_mu);
    return g_last;
}

}  // namespace velkaro::mcp
