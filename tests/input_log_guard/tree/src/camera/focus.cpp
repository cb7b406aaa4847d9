// Reads the log through the reader, and its own cache file beside it.
#include "input/input_log_files.h"
#include "input/log_reader.h"
MouseLog events(const std::filesystem::path& video) { return load_input_log(input::locate_input_log(video).path); }
Result<Json> cache(std::string_view text) {
    // not an input log: the focus cache
    return parse_json(text);
}
