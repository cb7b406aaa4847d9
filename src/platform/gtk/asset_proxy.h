// The graphical shell's asset origin: a small HTTP server on the loopback interface that
// the web engine uses as its proxy for plain http. It answers only requests for the
// asset origin whose path begins with this run's secret, with the files the caller's
// asset server admits (ranges included, for media players); anything else is refused.
#pragma once

#include <memory>
#include <string>

#include "platform/gtk_shell.h"
#include "util/result.h"

namespace velkaro::platform {

class AssetProxy {
public:
    // Starts serving on 127.0.0.1 (a free port). `origin` is "http://<host>"; `page_origin`
    // the pages' own ("velkaro://localhost"), the one origin that may read a file the
    // server marks readable.
    static Result<std::unique_ptr<AssetProxy>> start(std::string origin, AssetServer serve, std::string page_origin = {});
    ~AssetProxy();
    AssetProxy(const AssetProxy&) = delete;
    AssetProxy& operator=(const AssetProxy&) = delete;

    // "http://127.0.0.1:<port>": the engine's proxy.
    std::string proxy_uri() const;
    // "<origin>/<secret>/": where pages find the files.
    std::string base() const;

    struct Impl;

private:
    explicit AssetProxy(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkaro::platform
