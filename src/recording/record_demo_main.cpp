// velkaro-record-demo <output folder> <seconds> [fps]: records the X display with its
// input log for the given time through the same start and stop as the pages, and prints
// the stop's reply. Used by scripts/demo-recording.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "config/path_rule.h"
#include "recording/ffmpeg_recorder.h"
#include "recording/recording_options.h"

int main(int argc, char** argv) {
    using namespace velkaro;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output folder> <seconds> [fps]\n", argv[0]);
        return 2;
    }
    // The folder named here is the recordings folder a person would have chosen.
    config::remember_chosen_folder(argv[1]);
    Json opts = {{"output_path", argv[1]}, {"fps", argc > 3 ? std::atoi(argv[3]) : 30}};
    auto options = recording::read_recording_options(opts);
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().message.c_str());
        return 2;
    }
    auto start = recording::start_ffmpeg_recording(nullptr, *options);
    std::printf("%s\n", start.to_json().dump().c_str());
    std::fflush(stdout);
    if (!start.success) return 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
    auto stop = recording::stop_ffmpeg_recording(nullptr);
    std::printf("%s\n", stop.to_json().dump().c_str());
    return stop.success ? 0 : 1;
}
