// The director's prompt pack deciphered and parsed at first use.
#include "settings/prompt_pack.h"

#include "settings/prompt_pack_data.h"
#include "util/log.h"
#include "util/text.h"

namespace velkaro::settings {

Json load_prompt_pack(const ProtectedLiteral& stored) {
    auto log = log_for("prompt_pack");
    std::string text = obf_decode(stored);
    if (!is_valid_utf8(text)) {
        log->error("[PromptPack] director pack corrupt: {}", "not UTF-8 text");
        return Json::object();
    }
    auto doc = parse_json(text);
    if (!doc) {
        log->error("[PromptPack] director pack corrupt: {}", doc.error().message);
        return Json::object();
    }
    if (!doc->is_object()) {
        log->error("[PromptPack] director pack is not an object");
        return Json::object();
    }
    return std::move(*doc);
}

Json load_prompt_pack() { return load_prompt_pack(pack_data::kDirectorPack); }

const Json& director_pack() {
    static const Json pack = load_prompt_pack();
    return pack;
}

}  // namespace velkaro::settings
