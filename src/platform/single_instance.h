// Single instance per user: the first launch listens on a private Unix socket
// ("<runtime dir>/velkaro/instance.sock", folder mode 0700, peers of our own uid only)
// and receives every later launch's argument vector and working folder; a later launch
// hands its arguments over and learns that it must exit. A later launch may wait for the
// outcome of its request: the instance answers it on the same connection.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace velkaro::platform {

// The instance's answer to a later launch that waits for the outcome of its request:
// any number of signs of life while the work goes on, then one result (an exit status
// and a text for the person). An answer dropped without a result tells the launch so
// (status 1); later results are ignored. Safe from any thread.
class LaunchAnswer {
public:
    explicit LaunchAnswer(int fd);
    ~LaunchAnswer();
    LaunchAnswer(const LaunchAnswer&) = delete;
    LaunchAnswer& operator=(const LaunchAnswer&) = delete;

    // Tells the launch the work goes on (it stops waiting after a quiet spell).
    void alive();
    void finish(int code, const std::string& text);
    bool finished() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What a later launch handed over: its argument list (program path first) and its
// working folder. Arguments are bytes as the system gave them (not always UTF-8).
struct ForwardedLaunch {
    std::vector<std::string> args;
    std::string cwd;
    // In the instance: where to answer a launch that waits for its outcome (null when
    // it does not wait).
    std::shared_ptr<LaunchAnswer> answer;
};

// The outcome a waiting launch was told.
struct LaunchOutcome {
    int code = 1;
    std::string text;
};

// Called on the instance's listener thread, once per later launch, after that launch
// has been told to exit. The application posts the work to its UI thread.
using SecondLaunchHandler = std::function<void(ForwardedLaunch)>;

struct SingleInstanceOptions {
    // The folder of the lock and the socket; empty: the private runtime folder.
    std::filesystem::path dir;
    // How long a later launch keeps trying to reach an instance that is still starting.
    std::chrono::milliseconds connect_wait{5000};
    // A later launch that waits for the outcome of its request (wait_for_answer): how
    // long it waits in all, and how long without a sign of life from the instance.
    bool await_answer = false;
    std::chrono::milliseconds answer_limit{std::chrono::hours(6)};
    std::chrono::milliseconds quiet_limit{std::chrono::seconds(60)};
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

    // A later launch claimed with await_answer: waits for the instance's result. Fails
    // (with the reason) when the instance ends or goes quiet first, or the limit passes.
    Result<LaunchOutcome> wait_for_answer();

    struct Impl;

private:
    explicit SingleInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkaro::platform
