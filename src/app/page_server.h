// Answers the graphical shell's page requests from the embedded page table: the body,
// its media type and, for HTML pages, the content security policy with the page's
// hashes and fresh nonces. A missing file is "404 Not Found".
#pragma once

#include <string_view>

#include "config/embedded_pages.h"
#include "platform/gtk_shell.h"

namespace velkaro::app {

platform::PageResponse serve_embedded_page(const config::PageStore& pages, std::string_view path);

}  // namespace velkaro::app
