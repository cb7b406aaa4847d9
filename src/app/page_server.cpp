// Serving the embedded pages with their content security policy.
#include "app/page_server.h"

#include "config/content_policy.h"

namespace velkaro::app {

platform::PageResponse serve_embedded_page(const config::PageStore& pages, std::string_view path) {
    static const std::string policy = config::default_content_security_policy();
    platform::PageResponse response;
    auto page = config::serve_page_request(pages, path, policy);
    if (!page) {
        response.status = 404;
        response.mime_type = "text/plain";
        response.body = page.error().message;
        return response;
    }
    response.body = std::move(page->body);
    response.mime_type = std::move(page->mime_type);
    if (page->content_security_policy) {
        response.headers.emplace_back("Content-Security-Policy", *page->content_security_policy);
    }
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return response;
}

}  // namespace velkaro::app
