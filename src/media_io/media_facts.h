// The facts of a media file, asked of the prober once per file version: its container
// (duration, size, bit rate) and every stream (kind, codec, picture size and rotation,
// rates, time base, start and duration, sound format), from one run that asks for all of
// them. The answer is kept for the file's version (its inode, size and change times), so
// the stages of an export that read the same file share one run, and a file written again
// is asked again. Key frames and other per-packet facts are a second question, asked only
// when someone needs them and kept the same way.
//
// This is the one place of the program that runs the prober (the ffprobe beside FFmpeg).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media_io/ffmpeg_child.h"

namespace velkaro::media_io {

// One stream as the prober describes it. Text fields keep the prober's own spelling
// ("30/1", "0.021333", "stereo"); empty when the prober gave none.
struct StreamFacts {
    int index = -1;
    std::string kind;  // "video", "audio", "subtitle", "data", ...
    std::string id;    // the container's stream id ("0x1"), when it has one
    std::string codec, profile, pix_fmt, color_range;
    std::optional<std::uint64_t> width, height;
    std::string sample_aspect;  // "1:1"
    // Degrees the picture is turned when shown: its display matrix, else its "rotate" tag.
    std::optional<double> rotation;
    std::string r_frame_rate, avg_frame_rate, time_base;
    std::string start_time, duration, nb_frames;
    std::optional<int> has_b_frames;
    std::string sample_rate, channel_layout;
    std::optional<int> channels;
    std::string extradata_hash;  // "MD5:..." of the codec's parameter sets, when it has any
    bool attached_picture = false;  // a cover picture, not a moving one

    // The start time and duration as numbers (finite), when given.
    std::optional<double> start_seconds() const;
    std::optional<double> duration_seconds() const;
};

struct MediaFacts {
    std::string path;  // the file's real path
    std::string format_name, format_duration, format_start_time, format_size, bit_rate;
    std::vector<StreamFacts> streams;
    std::string json;  // the prober's whole answer (tags and fields not read above)

    // The first stream of a kind ("video", "audio"), as "-select_streams v:0" picks it.
    const StreamFacts* first(std::string_view kind) const;
    // The stream a selector picks as "-select_streams" does: "v", "a", "s" or "d" with an
    // optional ":N" (the Nth of that kind); nothing for another selector or no such stream.
    const StreamFacts* select(std::string_view selector) const;
    const StreamFacts* video() const { return first("video"); }
    const StreamFacts* audio() const { return first("audio"); }
    bool has_audio() const { return audio() != nullptr; }
    // The container's duration (finite), when given.
    std::optional<double> duration_seconds() const;
    // The duration of the stream the selector picks ("v:0", "a:0"), when it gives a positive one.
    std::optional<double> stream_duration(std::string_view selector) const;
    // The picture's width and height, when its first picture stream gives both (each 1 to INT_MAX).
    std::optional<std::pair<int, int>> frame_size() const;
};

using MediaFactsPtr = std::shared_ptr<const MediaFacts>;

// A record that may be missing (media_facts gives none for a file it cannot read), read as
// its members are: nothing without one.
std::optional<double> duration_seconds(const MediaFactsPtr& facts);
std::optional<double> stream_duration(const MediaFactsPtr& facts, std::string_view selector);

// Reads the prober's JSON (`-show_format -show_streams`); nothing when it is no such answer.
std::optional<MediaFacts> media_facts_from_json(std::string_view json);

enum class Freshness { Cached, Fresh };

// The facts of a local media file (an existing regular file), from the prober beside
// `ffmpeg`: kept for the file's version, asked again when it changed or `Fresh` is given.
// Nothing when the file is no such file, or the prober cannot run or read it. Safe to call
// from several threads; callers asking the same version at once share one run.
std::shared_ptr<const MediaFacts> media_facts(std::string_view ffmpeg, std::string_view media,
                                              Freshness freshness = Freshness::Cached);

// --- Packets and frames ----------------------------------------------------------------------

// One packet of a stream, in the file's order.
struct PacketFacts {
    std::optional<double> pts_time, dts_time, duration_time;
    std::uint64_t size = 0;
    bool key_packet = false;  // 'K' in the prober's flags
    bool key() const { return key_packet; }
};

// Which packets: the stream selector as the prober takes it ("v:0", "a:0") and an
// optional read interval ("%+60": the first 60 s; "12.5%+12.5": from 12.5 s for 12.5 s).
struct PacketQuery {
    std::string streams = "v:0";
    std::string interval;
    bool operator==(const PacketQuery&) const = default;
};

// The packets of the stream the query selects, kept for the file's version like the
// facts (the last four lists, and none of more than 50,000 packets). Nothing when the file
// is no local media file or the prober fails.
std::shared_ptr<const std::vector<PacketFacts>> media_packets(std::string_view ffmpeg, std::string_view media,
                                                              const PacketQuery& query = {},
                                                              std::chrono::milliseconds timeout = kProbeTimeout);

// The largest gap (s) between key packets in the first 60 s of the first picture stream; the
// largest double when the packets cannot be read or hold fewer than two key packets.
double largest_key_frame_gap(std::string_view ffmpeg, std::string_view media);

// How many packets the stream the selector picks holds, counted by reading them all;
// nothing when the prober fails or runs past `timeout`.
std::optional<std::uint64_t> count_packets(std::string_view ffmpeg, std::string_view media, const std::string& streams,
                                           std::chrono::milliseconds timeout);

// The presentation times of the key frames the decoder yields of the picture streams the
// selector picks ("v:0", "v"), within `interval` (as in PacketQuery), in order; nothing when
// the prober fails or runs past `timeout`.
std::optional<std::vector<double>> key_frame_times(std::string_view ffmpeg, std::string_view media, const std::string& streams,
                                                   const std::string& interval,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

// --- Counting runs ---------------------------------------------------------------------------

// One run of the prober: the real path of the file, what was asked ("facts", "packets",
// "key frames"), and the file's version then.
struct ProberRun {
    std::string path;
    std::string what;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
};
// The last runs of this process (up to 4096), oldest first; and a clean slate for tests.
std::vector<ProberRun> prober_runs();
void reset_prober_runs();
// Forgets every kept answer (tests, or a changed prober).
void forget_media_facts();

}  // namespace velkaro::media_io
