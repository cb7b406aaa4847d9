// Full-screen cards cut into a finished film: still pictures or clips that pause the
// film, play over the whole frame (filled or contained, zoomed and placed), fade in from
// and out to the frozen frame at their cut, and bring their own sound or silence. A film
// the frame pipeline encoded keeps its picture (the cards are encoded alone with its
// encoder settings and joined by stream copy); any other film goes through one FFmpeg
// pass that re-encodes it. The film is rewritten in place; any failure puts it back.
// VELKARO_CARDS_BY_COPY=0 always takes the re-encoding pass.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "export_options/export_options.h"
#include "util/result.h"

namespace velkaro::exporting {

struct ExportContext;

struct InsertCard {
    std::string image_path;
    std::vector<export_options::TextExportConfig> texts;
    std::optional<std::pair<std::string, std::vector<export_options::CardBadge>>> guide;
    double time = 0;
    double duration = 0.1;
    double volume = 1;
    double in_offset = 0;
    double zoom = 1;
    double ofs_x = 0.5, ofs_y = 0.5;
    double fade = 0;
    bool contain = false;
    bool at_end = false;
};

// Whether the card's file is a video (by its extension).
bool is_video_card(const std::string& path);

// One piece of the new timeline: a stretch of the main film, or card `card`.
struct CardPlanPiece {
    bool is_card = false;
    double start = 0, end = 0;
    std::size_t card = 0;
};
// The timeline for cards already sorted and placed (times within 0..`picture`):
// gaps of 1.5 frames or less between cuts are dropped.
std::vector<CardPlanPiece> plan_card_pieces(const std::vector<InsertCard>& cards, double picture, double fps);

// The fit filter text of a card in a W x H frame (ends with ","). A contained card in a
// vertical frame lies over a blurred copy of itself that fills the frame (a wide card
// between black bars is a strip in the middle of a phone's screen); that text splits the
// card into labels starting with `tag`, unique in the graph.
std::string card_fit_filter(const InsertCard& card, std::uint32_t W, std::uint32_t H, std::string_view tag = "fit");

// The film's path with its ".mp4" extension (or its last extension) replaced by
// `suffix`: "/a/x.mp4/film.mp4" with "_insert_in.mp4" gives "/a/x.mp4/film_insert_in.mp4".
std::string beside_film(const std::string& film, const std::string& suffix);
// A new file beside the film for an intermediate the export writes itself or hands to
// FFmpeg: `beside_film`'s name, or "<name>_<n><ext>" when something (a link included) is
// there already, created empty and exclusively (never a link followed, nothing replaced).
// The path of the file made, or why none could be.
Result<std::string> claim_beside_film(const std::string& film, const std::string& suffix);

// The new film's sound finished while the cards' pictures are encoded: `make` turns the
// sound made for the new picture (`in`) into `out`, given the cards' spans on the new film
// and the length its pieces make; it runs on a thread of its own. `laid` is set when the
// film was joined with `out` under its picture (the copy join); when `make` fails (but for
// a cancel) or the film is made otherwise, the film carries the cards' sound.
struct ReadyCardSound;
struct CardSoundFinish {
    // The finish of `in` into `out`; `done` (when set) is told how much of it is made, 0 to 1.
    std::function<Result<void>(const std::string& in, const std::string& out, const std::vector<std::pair<double, double>>& spans,
                               double length, const std::function<void(double)>& done)>
        make;
    bool laid = false;
    std::string laid_sound;  // the finished sound's file the cards' join laid (when `laid`)
    // The same made ahead (`start_card_sound`); taken instead when its run is the one the
    // cards would make of their film's sound.
    std::shared_ptr<const ReadyCardSound> ready;
};

// The cards' sound and its finish made ahead, from the film's sound alone, for a film
// whose picture will last `picture` s at `fps` frames a second and whose sound will be
// that very sound, starting with its picture. `made` is true when both were made, false
// when the finish failed; the caller removes `sound` and `finished` once `made` is ready.
struct ReadyCardSound {
    std::vector<std::string> key;  // the cards' sound run, its film and output named apart
    std::vector<std::pair<double, double>> spans;
    double length = 0;
    std::string sound, finished;
    std::shared_future<Result<bool>> made;
    // How much of the finish is made (0 to 1), for a wait on `made` to show as progress.
    std::shared_ptr<std::atomic<double>> finished_share = std::make_shared<std::atomic<double>>(0.0);
};
// Starts it on a thread of its own; its files go beside `film`. Null when there is no card
// to insert or nothing to finish.
std::shared_ptr<ReadyCardSound> start_card_sound(const std::string& ffmpeg, const std::string& sound, std::vector<InsertCard> cards,
                                                 double picture, double fps, CardSoundFinish finish, const std::string& film,
                                                 const ExportContext* context = nullptr);

// ---- Joining a film the frame pipeline encoded by stream copy ----

struct FilmPacket {
    double pts = 0;
    bool key = false;
};
// What a copy join needs to know of the film.
struct CopyFilm {
    std::string path;
    std::uint32_t W = 0, H = 0, fps = 0;
    std::vector<FilmPacket> packets;
    std::string headers;
};
// The film fits a copy join: H.264 4:2:0 at a whole frame rate, its picture the first
// stream, no reordered frames, packets and parameter sets readable.
std::optional<CopyFilm> copy_joinable_film(const std::string& ffmpeg, const std::string& film, std::uint32_t W, std::uint32_t H,
                                           double fps);
// The picture's packets in order (none when they are reordered or cannot be read).
std::vector<FilmPacket> probe_packets(const std::string& ffmpeg, const std::string& file);
// The parameter sets of a file's picture as a hash, with its track: "0x1 MD5:...".
std::string picture_headers(const std::string& ffmpeg, const std::string& file);
// One entry of a concat list: a stretch of a film, or an encoded clip.
struct JoinEntry {
    std::string path;
    std::optional<double> inpoint, outpoint, duration;
};
// The concat demuxer's list. It reads the picture alone (track 1 of every file): a film's
// sound, which the list's in-points would put before zero, must not move the picture's
// clock. A path the list cannot hold (a control character in it) is refused.
Result<std::string> concat_list_text(const std::vector<JoinEntry>& entries);

// Card clips made ahead of the film (`start_card_clips`), while its segments render: for
// each card without texts or step badges, its frames between its fades (all of them when it
// does not fade), which show the card alone, encoded as the copy join encodes a card for a
// film of a given size, rate and encoder; and once the film's first part is made, the
// fades of the cards whose cut lies in it, from its frame there. The copy join takes a
// clip where the command it would run for those frames is the one that made it (the film's
// frame at the cut counted by its time), and encodes the rest. The cards' files found
// readable are not read again. The files go with the object (which waits for its runs).
struct CardAheadState;
struct CardClipsAhead {
    struct Made {
        std::vector<std::string> key;  // the command that made it, but its output (the film's frame by its time)
        std::string path;
    };
    // The clip made by the command `key`, once the runs that could make it are done;
    // nothing when none was.
    std::optional<std::string> clip_for(const std::vector<std::string>& key) const;
    // The cards' files found readable (`card_file_version`), once the first run is done.
    std::vector<std::string> readable() const;
    // The film's first part is made: its picture is the film's first `length` s.
    void first_part_made(const std::string& part, double length);
    // Once the runs that read the film's first part are done: the join may take the parts.
    void parts_read() const;

    std::shared_ptr<CardAheadState> state;
    std::vector<Made> made, fades_made;  // written by the runs, read once they are done
    std::vector<std::string> found_readable;
    std::shared_future<void> done, fades_done;
    CardClipsAhead() = default;
    CardClipsAhead(const CardClipsAhead&) = delete;
    CardClipsAhead& operator=(const CardClipsAhead&) = delete;
    ~CardClipsAhead();
};
// Starts it on a thread of its own for a film of W x H at `fps` whose picture will last
// about `picture` s, encoded with `context`'s encoder; its files go beside `film`. Null
// when the film would not be joined to its cards by copy.
std::shared_ptr<CardClipsAhead> start_card_clips(const std::string& ffmpeg, std::vector<InsertCard> cards, std::uint32_t W,
                                                 std::uint32_t H, double fps, double picture, const std::string& film,
                                                 const ExportContext& context);

// Inserts the cards; returns their spans on the new film. Texts and step badges of
// cards are reported through `warn` and left out. `ahead`: clips of the cards made ahead.
Result<std::vector<std::pair<double, double>>> insert_cards(const std::string& ffmpeg, const std::string& video,
                                                            std::vector<InsertCard> cards,
                                                            const std::optional<std::string>& text_font,
                                                            const std::function<void(const std::string&)>& warn = {},
                                                            CardSoundFinish* finish_sound = nullptr,
                                                            const ExportContext* context = nullptr,
                                                            const CardClipsAhead* ahead = nullptr);

}  // namespace velkaro::exporting
