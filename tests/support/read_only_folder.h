// A folder of a test's own turned read-only where it stands, as a disk that remounts
// itself read-only after an error: a read-only bind mount over it (as root no permission
// bit stops a write). Needs the right to mount: tests skip where it is missing.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace velkaro::test {

class ReadOnlyFolder {
public:
    // `remount`: the folder is a mount point of its own (a test's disk), whose mount is
    // turned read-only and back; else a bind mount of the folder over itself is.
    explicit ReadOnlyFolder(std::filesystem::path dir, bool remount = false) : dir_(std::move(dir)), remount_(remount) {
        if (!remount_ && ::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why = std::strerror(errno);
            return;
        }
        if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            why = std::strerror(errno);
            if (!remount_) ::umount2(dir_.c_str(), MNT_DETACH);
            return;
        }
        on = true;
    }
    ~ReadOnlyFolder() { writable_again(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // The folder takes writes again.
    void writable_again() {
        if (!on) return;
        if (remount_) ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr);
        else ::umount2(dir_.c_str(), MNT_DETACH);
        on = false;
    }

    bool on = false;
    std::string why;  // the system's reason when it could not be made read-only

private:
    std::filesystem::path dir_;
    bool remount_ = false;
};

}  // namespace velkaro::test
