#include "settings/http_client.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace velkaro::settings {
namespace {

struct Sink {
    std::string body;
    std::size_t max = 0;
    bool overflow = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > sink->max) {
        sink->overflow = true;
        return 0;  // ends the transfer
    }
    sink->body.append(data, n);
    return n;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Result<HttpResponse> http_send(const HttpRequest& request) {
    global_init();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return fail_text("could not create the HTTP client");
    Sink sink{{}, request.max_body, false};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Velkaro/1.0.8");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, curl_slist_free_all);
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        if (!request.content_type.empty()) {
            const std::string header = "Content-Type: " + request.content_type;
            headers.reset(curl_slist_append(nullptr, header.c_str()));
            curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        }
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode rc = curl_easy_perform(h);
    if (sink.overflow) return fail("response larger than {} bytes", request.max_body);
    if (rc != CURLE_OK) return fail_text(curl_easy_strerror(rc));
    HttpResponse out;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    out.body = std::move(sink.body);
    return out;
}

std::string web_host_from(const std::string& value) {
    std::string v = value;
    while (!v.empty() && v.back() == '/') v.pop_back();
    const bool web = v.starts_with("https://") || v.starts_with("http://");
    const auto rest = web ? v.substr(v.find("://") + 3) : std::string();
    if (!web || rest.empty() || rest.find_first_of("/?#@ \t\r\n") != std::string::npos) return std::string(kDefaultWebHost);
    return v;
}

}  // namespace velkaro::settings
