// Helpers shared by the configuration tests: temp folders and page tables built from
// files in a fixture folder with the real packer.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/asset_packer/packer.h"
#include "config/embedded_pages.h"
#include "util/temp_name.h"

namespace velkaro::test {

inline std::filesystem::path fresh_dir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / temp_file_name("test_" + name);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A packed site kept alive with the table views that point into it.
struct FixtureTable {
    packer::PackedSite site;
    std::vector<config::EmbeddedAsset> assets;
    std::vector<config::PolicyHash> script_hashes;
    std::vector<std::vector<config::PolicyHash>> page_lists;
    std::vector<config::PageHashes> page_hashes;

    config::EmbeddedPages pages() const { return {assets, script_hashes, page_hashes}; }
};

inline std::unique_ptr<FixtureTable> table_from(packer::PackedSite site) {
    auto t = std::make_unique<FixtureTable>();
    t->site = std::move(site);
    for (const auto& f : t->site.files)
        t->assets.push_back({f.key, reinterpret_cast<const unsigned char*>(f.compressed.data()), f.compressed.size(),
                             f.original_size});
    for (const auto& h : t->site.script_hashes) t->script_hashes.push_back({config::PolicyHash::Kind::Script, h});
    t->page_lists.reserve(t->site.page_hashes.size());
    for (const auto& p : t->site.page_hashes) {
        auto& list = t->page_lists.emplace_back();
        for (const auto& h : p.hashes) list.push_back({config::PolicyHash::Kind::Script, h});
        t->page_hashes.push_back({p.key, list});
    }
    return t;
}

}  // namespace velkaro::test
