// A command called through the dispatch as a window's page would call it, waiting for its
// one reply.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "kernel/commands.h"
#include "platform/shell.h"
#include "util/json.h"
#include "util/result.h"

namespace velkaro::test {

inline Result<Json> call_command(std::string window, std::string command, Json args) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto future = promise->get_future();
    platform::IpcCall c;
    c.window = std::move(window);
    c.command = std::move(command);
    c.args = std::move(args);
    c.reply = [promise](Result<Json> r) { promise->set_value(std::move(r)); };
    EXPECT_TRUE(app::invoke_dispatch(std::move(c)));
    EXPECT_EQ(future.wait_for(std::chrono::minutes(5)), std::future_status::ready) << "no reply";
    return future.get();
}

}  // namespace velkaro::test
