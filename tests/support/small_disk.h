// A small disk of a test's own: a tmpfs of a given size mounted on a folder for the
// test's lifetime (needs the right to mount: tests skip where it is missing).
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace velkaro::test {

struct SmallDisk {
    std::filesystem::path dir;
    bool mounted = false;
    std::string why;  // the system's reason when it could not be mounted

    SmallDisk(const std::filesystem::path& at, const std::string& size) : dir(at) {
        std::filesystem::create_directories(dir);
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
        if (!mounted) why = std::strerror(errno);
    }
    // Unmounted and its folder removed with it.
    ~SmallDisk() {
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Fills the disk with a file of its own until `leave` bytes are free.
    void fill(std::uintmax_t leave) {
        std::ofstream filler(dir / "filler", std::ios::binary);
        const std::string block(64 << 10, 'x');
        while (std::filesystem::space(dir).available > leave + block.size())
            filler.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
};

}  // namespace velkaro::test
