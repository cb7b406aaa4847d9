// What every way of cutting cards into a film shares (insert_cards.cpp cuts them in, by
// copy or by one re-encoding pass, and makes their clips ahead of the film): which cards can
// go in, what their files are, their place and length on the film's frames, their fades,
// and the chains that make their pictures and sounds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/cards/insert_cards.h"
#include "media_io/media_facts.h"

namespace velkaro::exporting {

struct CardOverlay;

// A number read from a fact's text; `fallback` when it is none.
double fact_number(const std::string& s, double fallback = 0);
// A file as an FFmpeg input argument.
std::string card_input_arg(const std::string& path);

// What the probes tell of a card.
struct CardFacts {
    bool video = false, own_audio = false, full_range = false;
    double sound_lead = 0;  // its sound's start after its first frame
};

// The cards that can go in (their files there and readable, a length of their own), in
// time order; those left out are told through `warn`, each by its file. A file whose
// version is in `readable` is not read again.
std::vector<InsertCard> keep_cards(const std::string& ffmpeg, std::vector<InsertCard>& cards,
                                   const std::function<void(const std::string&)>& warn, const std::vector<std::string>& readable = {});
// A file's path with its size and time of change; empty when it cannot be read.
std::string card_file_version(const std::string& path);
// The cards' kinds and lengths from their files; a picture card is held 10 minutes at
// the most, a video card no longer than what it has after its in-point.
std::vector<CardFacts> card_facts(const std::string& ffmpeg, std::vector<InsertCard>& kept);
// The film's nominal frame rate (10 to 120; 30 when it cannot be read): the rate its frames
// are made at, never their average over a length that is not whole frames.
double film_fps(const media_io::MediaFactsPtr& facts);
// Each card's place and length on whole frames of the film: a card between two frames, or
// a part of a frame long, would leave the picture and the sound after it a part of a frame
// apart. A video card is never made longer than its clip holds.
void cards_on_frames(std::vector<InsertCard>& kept, const std::vector<CardFacts>& facts, double fps);
// A length of a film's picture at `fps` as its whole frames, when it is that to within a
// hundredth of a frame.
double frames_length(double P, double fps);
// The cards (and their facts) in time order, stable.
void reorder_cards_by_time(std::vector<InsertCard>& kept, std::vector<CardFacts>& facts);

// A card's fade length and which ends fade.
struct Fade {
    double fd = 0;
    bool in = false, out = false;
};
// Each card's fade: in where film comes before it, out where film comes after it.
std::vector<Fade> card_fades(const std::vector<CardPlanPiece>& plan, const std::vector<InsertCard>& kept);
// Where each card stands in the new film; `T` is the length all pieces make.
std::vector<std::pair<double, double>> card_spans(const std::vector<CardPlanPiece>& plan, const std::vector<InsertCard>& kept, double& T);
// The self-check: the new film's picture against the length its pieces make.
void check_card_spans(const std::string& ffmpeg, const std::string& video, double T, double fps,
                      const std::function<void(const std::string&)>& warn);

// One card's picture chain, from its source input to "[cv{i}]": fitted, faded in from
// and out to the film's frame at its cut (input `frozen`), its layers over it; with
// `frames` ([first, end) of its frames at the film's rate) only those, at their times in
// the card.
struct CardChainInputs {
    int source = 0, frozen = -1;
    std::vector<const CardOverlay*> layers;
    std::vector<int> layer_inputs;
};
std::string card_picture_chain(std::size_t i, const InsertCard& c, const CardFacts& facts, const Fade& fade, const CardChainInputs& in,
                               std::uint32_t W, std::uint32_t H, double fps, std::uint32_t guide_mode, bool guide_steps,
                               std::optional<std::pair<long, long>> frames = std::nullopt);
// A card's own input: a picture held for its length, or its clip from its in-point.
std::vector<std::string> card_source_args(const InsertCard& c, const CardFacts& facts);
// Where the film is frozen for a card's fades: its frame at the cut, kept off the very end.
double frozen_at(const InsertCard& c, double P, double fps);
// A card's sound chain to "[ca{i}]": its clip's own sound at its volume, else silence
// (input `silence`).
std::string card_sound_chain(std::size_t i, const InsertCard& c, const CardFacts& facts, int source, int silence);

}  // namespace velkaro::exporting
