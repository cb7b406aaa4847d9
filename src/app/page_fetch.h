// The pages' HTTP fetch built-ins ("plugin:http|fetch" and its companions), through the
// program's HTTP client: a request is started with `fetch` (only addresses the command's
// scope admits: https on any host, plain http to this machine only), its head is awaited
// with `fetch_send`, its body read with `fetch_read_body`; `fetch_cancel` stops it and
// `fetch_cancel_body` drops it.
// No redirect is followed and TLS is always verified.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "config/command_access.h"
#include "platform/shell.h"

namespace velkaro::app {

struct PageFetchOptions {
    std::string extra_ca_file;           // trusted besides the system's (tests)
    std::size_t max_body = 16u << 20;    // larger bodies fail the request
};
void configure_page_fetch(PageFetchOptions options);

// True for the five fetch built-ins.
bool is_page_fetch_command(std::string_view command);

// Carries out one admitted fetch built-in; `scopes` are those of the grants that admitted it.
void run_page_fetch(platform::IpcCall call, std::span<const config::GrantScope* const> scopes);

// Requests kept for their pages right now (tests).
std::size_t page_fetches_kept();

}  // namespace velkaro::app
