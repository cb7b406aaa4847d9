// What both shells share: window-label rules and the exactly-once reply of a page call.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velkaro::platform::detail {

// Letters, digits, '-', '/', ':' and '_'; not empty.
inline bool valid_window_label(std::string_view label) {
    if (label.empty()) return false;
    for (char c : label) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Answers a call exactly once; a call dropped unanswered (its last copy destroyed)
// gets an error instead of silence.
struct ReplyOnce {
    std::function<void(Result<Json>)> reply;
    std::string command;
    std::atomic<bool> done{false};

    void send(Result<Json> result) {
        if (!done.exchange(true) && reply) reply(std::move(result));
    }
    ~ReplyOnce() {
        if (!done.load() && reply) {
            try {
                reply(fail("command {} ended without a reply", command));
            } catch (...) {
            }
        }
    }
};

}  // namespace velkaro::platform::detail
