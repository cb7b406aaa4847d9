// Writes a clip's log and its base time under names of its own.
#include "util/atomic_json.h"
void write_clip(const std::filesystem::path& dir, const std::string& stem, const std::string& text) {
    write_text_atomic(dir / (stem + "_mouse.json"), text);
    write_text_atomic(dir / (stem + "_mouse.basetime"), "0");
}
