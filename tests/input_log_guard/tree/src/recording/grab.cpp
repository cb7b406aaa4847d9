// The screen grab: FFmpeg's own option is no log name; the telemetry base time is.
std::vector<std::string> grab_args() { return {"-f", "x11grab", "-draw_mouse", "0"}; }
std::string base_time(const std::string& stem) { return stem + ".velkaro_log.basetime"; }
