// Reads the log through the reader, and its own cache file beside it.
#include "input/log_reader.h"
MouseLog events(const std::string& stem) { return load_input_log(stem + "_mouse.json"); }
Result<Json> cache(std::string_view text) {
    // not an input log: the focus cache
    return parse_json(text);
}
