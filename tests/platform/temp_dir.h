// A private folder for one test under /tmp, where the path of a socket made in it stays
// short enough for a socket address; removed with all it holds, its permissions given back
// first (a test may take them away).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace velkaro::platform::test_support {

struct TempDir {
    explicit TempDir(std::string_view prefix = "vk") {
        std::string tmpl = "/tmp/" + std::string(prefix) + "-XXXXXX";
        if (::mkdtemp(tmpl.data()) != nullptr) path = tmpl;
    }
    ~TempDir() {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

}  // namespace velkaro::platform::test_support
