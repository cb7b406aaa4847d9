// The JSON reader every file (settings, input logs, presets) is read through: declaring it
// is no parse.
Result<Json> parse_json(std::string_view text, const JsonLimits& limits = {});
std::optional<Json> parse_json_value(std::string_view text, const JsonLimits& limits = {});
