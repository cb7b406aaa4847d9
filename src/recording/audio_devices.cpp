// Audio devices from the sound server: listing and describing sources, picking the
// microphone and the system-sound device, their FFmpeg input arguments and the device
// test.
#include "recording/audio_devices.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "media_io/ffmpeg_child.h"
#include "media_io/wav_header.h"
#include "recording/child_names.h"
#include "util/log.h"
#include "util/temp_name.h"

namespace velkaro::recording {

using media_io::lossy_text;

namespace {
std::mutex& device_enum_lock() {
    static std::mutex m;
    return m;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i <= text.size()) {
        auto j = text.find('\n', i);
        if (j == std::string_view::npos) j = text.size();
        out.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// The first double-quoted text of a line.
std::optional<std::string> quoted_name(std::string_view line) {
    auto a = line.find('"');
    if (a == std::string_view::npos) return std::nullopt;
    auto b = line.find('"', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    return std::string(line.substr(a + 1, b - a - 1));
}
}  // namespace

std::vector<std::string> parse_pactl_sources(std::string_view text) {
    std::vector<std::string> out;
    for (auto line : lines_of(text)) {
        auto t1 = line.find('\t');
        if (t1 == std::string_view::npos) continue;
        auto t2 = line.find('\t', t1 + 1);
        std::string name = trim(line.substr(t1 + 1, t2 == std::string_view::npos ? std::string_view::npos : t2 - t1 - 1));
        if (!name.empty()) out.push_back(std::move(name));
    }
    return out;
}

std::vector<std::string> parse_dshow_audio_devices(std::string_view text) {
    std::vector<std::string> out;
    bool in_audio_section = false;
    for (auto raw : lines_of(text)) {
        std::string line = trim(raw);
        if (line.find("DirectShow audio devices") != std::string::npos) {
            in_audio_section = true;
            continue;
        }
        if (line.find("DirectShow video devices") != std::string::npos) {
            in_audio_section = false;
            continue;
        }
        if (line.find("Alternative name") != std::string::npos) continue;
        auto name = quoted_name(line);
        if (!name || name->empty()) continue;
        bool suffix_form = line.size() >= 7 && line.compare(line.size() - 7, 7, "(audio)") == 0;
        if (suffix_form || in_audio_section) out.push_back(*name);
    }
    return out;
}

std::optional<std::vector<std::string>> list_audio_devices() {
    std::lock_guard lk(device_enum_lock());
    Command cmd{"pactl", {"list", "short", "sources"}};
    cmd.stdout_mode = Stdio::Pipe;
    cmd.stderr_mode = Stdio::Pipe;
    auto out = run_command_timed(cmd, std::chrono::seconds(8), "pactl sources");
    if (!out || out->exit_code != 0) {
        recorder_log()->warn("[AudioSrc] No sound server sources ({})",
                       out ? out->stderr_text() : std::string("pactl did not run"));
        return std::nullopt;
    }
    return parse_pactl_sources(out->stdout_text());
}

std::map<std::string, std::string> parse_pactl_descriptions(std::string_view text) {
    std::map<std::string, std::string> out;
    std::string name;
    for (auto raw : lines_of(text)) {
        const std::string line = trim(raw);
        if (line.rfind("Source #", 0) == 0) {
            name.clear();
        } else if (line.rfind("Name:", 0) == 0) {
            name = trim(std::string_view(line).substr(5));
        } else if (line.rfind("Description:", 0) == 0 && !name.empty()) {
            std::string description = trim(std::string_view(line).substr(12));
            if (!description.empty()) out[name] = std::move(description);
        }
    }
    return out;
}

std::optional<std::map<std::string, std::string>> describe_audio_devices() {
    std::lock_guard lk(device_enum_lock());
    Command cmd{"pactl", {"list", "sources"}};
    cmd.env.emplace_back("LC_ALL", "C");  // the field names in English, whatever the desktop's language
    cmd.stdout_mode = Stdio::Pipe;
    cmd.stderr_mode = Stdio::Pipe;
    auto out = run_command_timed(cmd, std::chrono::seconds(8), "pactl sources");
    if (!out || out->exit_code != 0) return std::nullopt;
    return parse_pactl_descriptions(out->stdout_text());
}

std::map<std::string, std::string> distinct_device_labels(const std::map<std::string, std::string>& descriptions) {
    std::map<std::string, int> uses;
    for (const auto& [name, description] : descriptions) ++uses[description];
    std::map<std::string, std::string> out;
    for (const auto& [name, description] : descriptions)
        out[name] = uses[description] > 1 && !name.empty() ? fmt::format("{} ({})", description, name) : description;
    return out;
}

std::vector<double> pcm16_levels(std::string_view samples, std::size_t windows) {
    std::vector<double> levels;
    const std::size_t count = samples.size() / 2;
    if (windows == 0 || count == 0) return levels;
    levels.assign(windows, 0.0);
    for (std::size_t i = 0; i < count; ++i) {
        const auto lo = static_cast<unsigned char>(samples[2 * i]);
        const auto hi = static_cast<unsigned char>(samples[2 * i + 1]);
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
        const double level = std::min(1.0, std::abs(static_cast<double>(v)) / 32767.0);
        double& peak = levels[std::min(windows - 1, i * windows / count)];
        peak = std::max(peak, level);
    }
    return levels;
}

bool is_loopback_device_name(std::string_view name) {
    const std::string n = lower(name);
    // Phrases that name what-you-hear devices on common sound cards and virtual cables,
    // plus the sound server's monitor sources.
    static const char* phrases[] = {"stereo mix", "what u hear", "what you hear", "wave out", "loopback",
                                    "立体声混音", "混音", "monitor of", ".monitor", "virtual cable",
                                    "cable output", "wave link", "voicemeeter out", "rec. playback",
                                    "mixage stéréo", "stereomix", "mezcla estéreo", "stereo-mix"};
    for (const char* p : phrases) {
        if (n.find(p) != std::string::npos) return true;
    }
    // A VoiceMeeter output is a loopback; its inputs are microphones.
    if (n.find("voicemeeter") != std::string::npos && n.find("output") != std::string::npos) return true;
    return false;
}

std::optional<std::string> pick_loopback_device(const std::vector<std::string>& devices) {
    for (const auto& d : devices) {
        if (is_loopback_device_name(d)) return d;
    }
    return std::nullopt;
}

std::optional<std::string> pick_default_microphone(std::string_view requested, bool is_system,
                                                   const std::vector<std::string>& devices) {
    if (requested != kAutoDevice) return std::string(requested);
    if (is_system) return std::string(kLoopbackDevice);
    for (const auto& d : devices) {
        if (is_loopback_device_name(d)) continue;
        std::string n = lower(d);
        if (n.find("microphone") != std::string::npos || n.find("麦克风") != std::string::npos ||
            n.find("mic") != std::string::npos)
            return d;
    }
    for (const auto& d : devices) {
        if (!is_loopback_device_name(d)) return d;
    }
    return std::nullopt;
}

std::vector<std::string> audio_input_args(std::string_view device) {
    std::string source = device == kLoopbackDevice ? "@DEFAULT_MONITOR@" : std::string(device);
    return {"-f", "pulse", "-thread_queue_size", "1024", "-i", source};
}

Json test_audio_capture(std::string_view ffmpeg, std::optional<std::string> device) {
    Json reply = Json::object();
    auto devices = list_audio_devices().value_or(std::vector<std::string>{});
    reply["success"] = false;
    reply["devices"] = devices;
    std::string chosen;
    if (device && !device->empty()) {
        // Only a listed source (or the reserved system-sound value) reaches FFmpeg.
        if (*device != kLoopbackDevice && std::find(devices.begin(), devices.end(), *device) == devices.end()) {
            reply["device_tested"] = *device;
            reply["is_loopback"] = is_loopback_device_name(*device);
            reply["exit_code"] = nullptr;
            reply["file_size"] = 0;
            reply["stderr"] = "device is not in the list of audio sources";
            return reply;
        }
        chosen = *device;
    } else if (auto mic = pick_default_microphone(kAutoDevice, false, devices)) {
        chosen = *mic;
    } else {
        chosen = std::string(kLoopbackDevice);
    }
    reply["device_tested"] = chosen;
    reply["is_loopback"] = chosen == kLoopbackDevice || is_loopback_device_name(chosen);
    fs::path out_file = temp_file_path("audio_test", ".wav");
    Command cmd{std::string(ffmpeg), {"-y"}};
    for (auto& a : audio_input_args(chosen)) cmd.args.push_back(std::move(a));
    cmd.args.insert(cmd.args.end(), {"-t", "2", "-c:a", "pcm_s16le", "file:" + out_file.string()});
    cmd.stdout_mode = Stdio::Null;
    cmd.stderr_mode = Stdio::Pipe;
    auto out = run_command_timed(cmd, std::chrono::seconds(15), "audio test");
    std::error_code ec;
    auto size = fs::file_size(out_file, ec);
    if (ec) size = 0;
    // How loud it was, for the page's level meter: the peak of each tenth of a second.
    Json levels = Json::array();
    double peak = 0;
    if (size > 0 && size < (64u << 20)) {
        std::ifstream in(out_file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (auto at = media_io::locate_wav_samples(bytes)) {
            for (double l : pcm16_levels(std::string_view(bytes).substr(at->offset, at->size), kTestLevelWindows)) {
                levels.push_back(std::round(l * 1000.0) / 1000.0);
                peak = std::max(peak, l);
            }
        }
    }
    fs::remove(out_file, ec);
    std::string err = out ? out->stderr_text() : std::string("FFmpeg did not run or timed out");
    if (err.size() > 2000) err = err.substr(err.size() - 2000);
    err = lossy_text(err);
    reply["exit_code"] = out ? Json(static_cast<std::int64_t>(out->exit_code)) : Json(nullptr);
    reply["file_size"] = size;
    reply["stderr"] = err;
    reply["levels"] = std::move(levels);
    reply["peak"] = std::round(peak * 1000.0) / 1000.0;
    reply["success"] = out && out->exit_code == 0 && size > 1000;
    return reply;
}

}  // namespace velkaro::recording
