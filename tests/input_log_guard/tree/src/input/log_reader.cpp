// The reader itself may parse the log.
#include "util/json.h"
Result<Json> read_log(const std::string& path) { return read_json_file(path + "_mouse.json"); }
