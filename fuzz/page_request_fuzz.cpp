// libFuzzer target for one request line of the page bridge.
//
// Input: the first byte says whether the page has attached yet; the rest is the line.
// Checks that every line gives an attach, a call or an error line; that a call always
// has a usable id, a command and object arguments that serialise and read back within
// the nesting limit; and that error lines are JSON the page can read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/linux/page_request.h"

namespace {

using velkaro::Json;
using velkaro::platform::detail::PageRequest;

void check(bool ok, const char* what) { velkaro::fuzz::check(ok, "page_request_fuzz", what); }

bool usable_id(const Json& id) { return id.is_number_integer() || id.is_string(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool attached = (input[0] & 1) != 0;
    const std::string_view line = input.substr(1);

    const PageRequest req = velkaro::platform::detail::read_page_request(line, attached);
    if (req.id) check(!req.id->is_discarded() && velkaro::dump_json(*req.id).has_value(), "an id that cannot be sent back");
    switch (req.kind) {
        case PageRequest::Kind::Error: {
            check(!req.error.empty(), "an error line without a text");
            if (req.id) check(usable_id(*req.id) || !attached, "an error line with an unusable id");
            // The error line the bridge builds from it reads as JSON.
            Json err = Json::object();
            if (req.id) err["id"] = *req.id;
            err["error"] = req.error;
            const std::string sent = err.dump(-1, ' ', false, Json::error_handler_t::replace);
            check(velkaro::parse_json(sent).has_value(), "an error line that is not JSON");
            break;
        }
        case PageRequest::Kind::Attach:
            check(!attached, "an attach after attaching");
            break;
        case PageRequest::Kind::AnswerDialog:
            check(attached, "a dialog answer before attaching");
            check(req.id && usable_id(*req.id), "a dialog answer without a usable id");
            check(velkaro::json_depth(req.args) < velkaro::kJsonMaxDepth, "an answer deeper than the limit");
            break;
        case PageRequest::Kind::Call: {
            check(attached, "a call before attaching");
            check(req.id && usable_id(*req.id), "a call without a usable id");
            check(!req.command.empty(), "a call without a command");
            check(req.args.is_object(), "arguments that are not an object");
            check(velkaro::json_depth(req.args) <= velkaro::kJsonMaxDepth, "arguments deeper than the limit");
            const auto dumped = velkaro::dump_json(req.args);
            check(dumped.has_value(), "arguments that do not serialise");
            const auto again = velkaro::parse_json(*dumped);
            check(again.has_value() && *again == req.args, "arguments that do not round-trip");
            break;
        }
    }
    // The id is found again in the line, however the rest reads.
    if (req.kind == PageRequest::Kind::Call) {
        const auto salvaged = velkaro::platform::detail::salvage_request_id(line);
        check(salvaged && *salvaged == *req.id, "the id reader disagrees with the request");
    }
    return 0;
}
