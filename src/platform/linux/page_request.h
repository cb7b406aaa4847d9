// Reading one line a page sends over the page bridge into what the bridge does with it:
// attach the page, run a call, or answer with an error line. Pure (no sockets), so the
// bridge and its fuzz target share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace velkaro::platform::detail {

// The longest request line a page may send (pages send large data URLs); a longer one
// is refused with kLineTooLongText and the connection closed.
inline constexpr std::size_t kMaxRequestLineBytes = 128u << 20;
std::string line_too_long_text();
// What the bridge holds for all its pages together (their unfinished lines and the output
// waiting for them); past it the largest holder is turned away with bridge_full_text().
inline constexpr std::size_t kMaxBridgeHeldBytes = 256u << 20;
std::string bridge_full_text();

// How a page reads the lines the bridge sends: a reply or an event wraps a value of at
// most kJsonMaxDepth levels in one more.
inline constexpr JsonLimits kBridgeLineLimits{.what = "bridge line", .max_bytes = SIZE_MAX, .max_depth = kJsonMaxDepth + 1};

struct PageRequest {
    // AnswerDialog: {"id":N,"answerDialog":{...}} queues the next file dialog's answer.
    enum class Kind { Attach, Call, AnswerDialog, Error } kind = Kind::Error;
    std::optional<Json> id;  // the request's "id" when it has a usable one
    std::string window;      // Attach: the window named by "page"
    std::string command;     // Call
    Json args;               // Call: always an object; AnswerDialog: the answer as sent
    std::string error;       // Error: the text of the error line
    bool refuse = false;     // Error: the connection is closed after the error line
};

// Reads one line (without its newline). `attached` says whether the page has named its
// window yet. A line that does not read (bad JSON, nested too deep) is an error that
// still carries the request's "id" when the id stands where it could be read.
PageRequest read_page_request(std::string_view line, bool attached);

// The request's top-level "id" (integer or string) as far as the text can be read,
// however broken or deep the rest is.
std::optional<Json> salvage_request_id(std::string_view line);

}  // namespace velkaro::platform::detail
