// Audio capture devices: the sound server's sources (PulseAudio on this platform, in
// place of DirectShow devices), the choice of microphone and system-sound device, the
// FFmpeg input arguments of a source and the device test.
//
// Reserved values: "__auto__" (choose automatically) and "__loopback__" (what the
// speakers play: the default sink's monitor source).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace velkaro::recording {

inline constexpr std::string_view kAutoDevice = "__auto__";
inline constexpr std::string_view kLoopbackDevice = "__loopback__";

// The source names of `pactl list short sources` output (second column of each line).
std::vector<std::string> parse_pactl_sources(std::string_view text);
// The devices of FFmpeg's DirectShow listing (the Windows build's format, both the
// "(audio)" suffix form and the older heading form), for listings imported from there.
std::vector<std::string> parse_dshow_audio_devices(std::string_view text);

// The sound server's sources, listed once at a time (8 s limit). Nothing when the
// server or `pactl` is not there.
std::optional<std::vector<std::string>> list_audio_devices();

// The sources' descriptions by name ("Monitor of Built-in Audio") from `pactl list
// sources` output (read with the field names in English).
std::map<std::string, std::string> parse_pactl_descriptions(std::string_view text);
// The same of the sound server now; nothing when the server or `pactl` is not there.
std::optional<std::map<std::string, std::string>> describe_audio_devices();
// What a device list shows for each described source: its description, with its name
// beside it ("USB Microphone (usb-b)") where another source has the same description.
std::map<std::string, std::string> distinct_device_labels(const std::map<std::string, std::string>& descriptions);

// The peak level (0 to 1) of each of `windows` equal stretches of 16-bit little-endian
// PCM samples (all channels together); empty for no samples.
std::vector<double> pcm16_levels(std::string_view samples, std::size_t windows);
inline constexpr std::size_t kTestLevelWindows = 20;

// Whether a name looks like a loopback (what-you-hear / monitor) device.
bool is_loopback_device_name(std::string_view name);
// A loopback-like device of the list, if any.
std::optional<std::string> pick_loopback_device(const std::vector<std::string>& devices);
// Resolves a requested value: "__auto__" is "__loopback__" for the system side and the
// first microphone-like device (else the first non-loopback device) for the microphone.
std::optional<std::string> pick_default_microphone(std::string_view requested, bool is_system,
                                                   const std::vector<std::string>& devices);

// The FFmpeg input arguments of one source.
std::vector<std::string> audio_input_args(std::string_view device);

// Records 2 s from a listed device into the temporary folder and reports what came out:
// {success, devices, device_tested, is_loopback, exit_code, file_size, stderr, levels,
// peak}: `levels` the peak of each tenth of the take (0 to 1), `peak` the loudest. A
// device that is not in the list is refused.
Json test_audio_capture(std::string_view ffmpeg, std::optional<std::string> device);

}  // namespace velkaro::recording
