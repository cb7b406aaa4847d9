// One line of a page read into a request of the page bridge, or the error line that
// answers it.
#include "platform/linux/page_request.h"

#include "util/base64.h"

#include <fmt/format.h>

namespace velkaro::platform::detail {
namespace {

const JsonLimits kRequestLimits{.what = "request line", .max_bytes = kMaxRequestLineBytes};

PageRequest error(std::string text, const Json* id = nullptr, bool refuse = false) {
    PageRequest r;
    r.kind = PageRequest::Kind::Error;
    r.error = std::move(text);
    if (id != nullptr) r.id = *id;
    r.refuse = refuse;
    return r;
}

bool usable_id(const Json& id) { return id.is_number_integer() || id.is_string(); }

// Watches the events of the top level only and keeps the "id" member's value when it
// is a scalar; builds nothing, so any depth costs only the parser's own bit stack.
class IdFinder : public nlohmann::json_sax<Json> {
public:
    std::optional<Json> id;

    bool null() override { return scalar(Json(nullptr)); }
    bool boolean(bool v) override { return scalar(Json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(Json(v)); }
    bool string(string_t& v) override { return scalar(Json(v)); }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        at_id_ = false;
        ++depth_;
        return true;
    }
    bool key(string_t& k) override {
        at_id_ = depth_ == 1 && k == "id";
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return false;  // a request is an object
        at_id_ = false;
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool scalar(Json v) {
        if (at_id_ && depth_ == 1) id = std::move(v);
        at_id_ = false;
        return true;
    }
    std::size_t depth_ = 0;
    bool at_id_ = false;
};

}  // namespace

std::string line_too_long_text() { return fmt::format("request line longer than {} bytes", kMaxRequestLineBytes); }
std::string bridge_full_text() {
    return fmt::format("the page bridge holds over {} bytes of unfinished requests from its pages; this one, the largest, is turned away",
                       kMaxBridgeHeldBytes);
}

std::optional<Json> salvage_request_id(std::string_view line) {
    IdFinder finder;
    try {
        (void)Json::sax_parse(line.begin(), line.end(), &finder, nlohmann::detail::input_format_t::json, /*strict=*/true);
    } catch (const Json::exception&) {
    }
    if (finder.id && usable_id(*finder.id)) return finder.id;
    return std::nullopt;
}

PageRequest read_page_request(std::string_view line, bool attached) {
    if (line.size() > kMaxRequestLineBytes) return error(line_too_long_text(), nullptr, true);
    auto parsed = parse_json(line, kRequestLimits);
    if (!parsed) {
        auto id = salvage_request_id(line);
        return error("bad request line: " + parsed.error().message, id ? &*id : nullptr);
    }
    Json& msg = *parsed;
    const Json* req_id = nullptr;
    if (msg.is_object() && msg.contains("id")) req_id = &msg["id"];

    if (!attached) {
        if (!msg.is_object() || !msg.contains("page") || !msg["page"].is_string())
            return error("the first line must name the page's window, as {\"page\":\"LABEL\"}", req_id, true);
        PageRequest r;
        r.kind = PageRequest::Kind::Attach;
        r.window = msg["page"].get<std::string>();
        if (req_id != nullptr) r.id = *req_id;
        return r;
    }
    if (!msg.is_object()) return error("a request must be a JSON object");
    if (req_id == nullptr || !usable_id(*req_id)) return error("a request needs an \"id\" (integer or string)");
    if (msg.contains("answerDialog")) {
        PageRequest r;
        r.kind = PageRequest::Kind::AnswerDialog;
        r.id = *req_id;
        r.args = std::move(msg["answerDialog"]);
        return r;
    }
    if (!msg.contains("cmd") || !msg["cmd"].is_string() || msg["cmd"].get_ref<const std::string&>().empty())
        return error("a request needs a command name in \"cmd\"", req_id);
    PageRequest r;
    r.kind = PageRequest::Kind::Call;
    r.id = *req_id;
    r.command = msg["cmd"].get<std::string>();
    r.args = Json::object();
    if (msg.contains("body") && !msg["body"].is_null()) {
        // A raw byte body, Base64 on the line, in place of "args".
        auto bytes = msg["body"].is_string() ? base64_decode(msg["body"].get_ref<const std::string&>())
                                             : Result<std::string>(fail_text("not a string"));
        if (!bytes) return error("\"body\" must be Base64 text: " + bytes.error().message, req_id);
        r.args = Json::binary(Json::binary_t::container_type(bytes->begin(), bytes->end()));
    } else if (msg.contains("args") && !msg["args"].is_null()) {
        if (!msg["args"].is_object()) return error("\"args\" must be a JSON object", req_id);
        r.args = std::move(msg["args"]);
    }
    return r;
}

}  // namespace velkaro::platform::detail
