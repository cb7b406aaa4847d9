// Errors as values: every fallible function returns Result<T>.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace velkaro {

// A failure with the message shown to the caller (a page, an agent, a log line).
// `code` is an optional fixed upper-case code that pages recognise ("EDITOR_BUSY").
struct Error {
    std::string message;
    std::string code;

    // The text a page receives: "CODE: message" when a code is set.
    std::string text() const { return code.empty() ? message : code + ": " + message; }
};

template <typename T>
using Result = std::expected<T, Error>;

// An error value, formatted like fmt::format.
template <typename... Args>
std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
    return std::unexpected(Error{fmt::format(f, std::forward<Args>(args)...), {}});
}

inline std::unexpected<Error> fail_text(std::string message) {
    return std::unexpected(Error{std::move(message), {}});
}

inline std::unexpected<Error> fail_coded(std::string code, std::string message) {
    return std::unexpected(Error{std::move(message), std::move(code)});
}

}  // namespace velkaro
