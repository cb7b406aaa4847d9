// Single instance per user: the first launch listens on a private Unix socket
// ("<runtime dir>/velkaro/instance.sock", folder mode 0700, peers of our own uid only)
// and receives every later launch's argument vector and working folder; a later launch
// hands its arguments over and learns that it must exit.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::platform {

// What a later launch handed over: its argument list (program path first) and its
// working folder. Arguments are bytes as the system gave them (not always UTF-8).
struct ForwardedLaunch {
    std::vector<std::string> args;
    std::string cwd;
};

// Called on the instance's listener thread, once per later launch, after that launch
// has been told to exit. The application posts the work to its UI thread.
using SecondLaunchHandler = std::function<void(ForwardedLaunch)>;

struct SingleInstanceOptions {
    // The folder of the lock and the socket; empty: the private runtime folder.
    std::filesystem::path dir;
    // How long a later launch keeps trying to reach an instance that is still starting.
    std::chrono::milliseconds connect_wait{5000};
};

class SingleInstance {
public:
    // Claims the instance for this process, or hands `launch` to the running one.
    // is_primary() tells which; a failure means neither worked (the caller may go on
    // as a lone instance or stop, its choice).
    static Result<std::unique_ptr<SingleInstance>> claim(const ForwardedLaunch& launch,
                                                         SecondLaunchHandler on_second_launch,
                                                         SingleInstanceOptions options = {});
    ~SingleInstance();  // stops listening, removes the socket and releases the claim
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True: this process is the instance. False: the arguments were handed to the
    // running instance and this process should exit.
    bool is_primary() const;

    struct Impl;

private:
    explicit SingleInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkaro::platform
