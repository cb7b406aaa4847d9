// Sound-effect cues placed in lanes on the output timeline, and the filter fragment that
// mixes them.
#include "media/sfx_mix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

#include <fmt/format.h>

#include "media/sfx_atlas.h"
#include "util/log.h"

namespace velkaro::media {
namespace {

std::int64_t to_samples(double x) {
    if (std::isnan(x)) return 0;
    const double r = std::round(x * 48000);
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

struct Lane {
    std::vector<std::size_t> items;
    std::int64_t end = 0;
};

std::vector<Lane> make_lanes(const std::vector<SfxPlacement>& p) {
    std::vector<std::size_t> order(p.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return p[a].at < p[b].at; });
    std::vector<Lane> lanes;
    for (std::size_t i : order) {
        const std::int64_t start = to_samples(p[i].at), len = to_samples(p[i].length);
        auto it = std::find_if(lanes.begin(), lanes.end(), [&](const Lane& l) { return l.end <= start; });
        if (it == lanes.end()) lanes.push_back({{i}, start + len});
        else {
            it->items.push_back(i);
            it->end = start + len;
        }
    }
    return lanes;
}

}  // namespace

std::vector<SfxPlacement> place_sfx_cues(const std::vector<export_options::SfxCueCfg>& cues,
                                         const std::vector<std::pair<double, double>>& cards,
                                         std::optional<double> film_duration) {
    auto log = log_for("sfx_mix");
    const auto& kinds = sfx_kinds();
    const auto& entries = sfx_atlas().entries;
    std::vector<SfxPlacement> out;
    for (const auto& cue : cues) {
        auto k = std::find_if(kinds.begin(), kinds.end(), [&](const SfxKind& s) { return cue.kind == s.name; });
        if (k == kinds.end()) {
            log->warn("[Sfx] unknown sound effect {}; left out", cue.kind);
            continue;
        }
        const auto kind = static_cast<std::uint8_t>(k - kinds.begin());
        auto e = std::find_if(entries.begin(), entries.end(),
                              [&](const SfxAtlasEntry& x) { return x.kind == kind && x.variant == (cue.variant & 1); });
        if (e == entries.end()) continue;
        double T = 0;
        if (cue.card_edge && cue.card_film) {
            auto spans = cards;
            std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            std::optional<std::pair<double, double>> card;
            if (cue.card_at_end.value_or(false)) {
                if (!spans.empty()) card = spans.back();
            } else {
                double s = 0;
                std::uint32_t seen = 0;
                for (const auto& sp : spans) {
                    if (std::abs(sp.first - s - *cue.card_film) < 0.2) {
                        if (seen == cue.card_rank.value_or(0)) {
                            card = sp;
                            break;
                        }
                        ++seen;
                    }
                    s += std::max(sp.second - sp.first, 0.0);
                }
            }
            if (!card) {
                log->warn("[Sfx] the sound anchored to card {} at {:.2f}s has no card in the film (the card failed or was left out); the sound is dropped", *cue.card_edge, *cue.card_film);
                continue;
            }
            const double len = std::max(card->second - card->first, 0.0);
            if (*cue.card_edge == "out") T = card->second;
            else T = card->first + std::min(len, std::max(cue.card_offset.value_or(0), 0.0));
        } else {
            T = export_options::output_to_source_time(cue.film, cards);
        }
        T -= e->sync_offset;
        double A = e->start, L = e->length;
        if (T < 0) {
            L += T;
            A -= T;
            T = 0;
        }
        if (L < 0.02) continue;
        if (film_duration && T >= *film_duration - 0.02) continue;
        // A gain that is not a number plays nothing (it would write "volume=nan").
        const double gain = std::isfinite(cue.gain) ? std::clamp(cue.gain, 0.0, 4.0) : 0.0;
        const double V = gain * std::pow(10.0, k->gain_db / 20);
        if (!(V >= 0.0001)) continue;
        out.push_back({T, A, L, V});
    }
    return out;
}

std::vector<std::vector<std::size_t>> collect_lanes(const std::vector<SfxPlacement>& placements) {
    std::vector<std::vector<std::size_t>> out;
    for (auto& l : make_lanes(placements)) out.push_back(std::move(l.items));
    return out;
}

std::pair<std::string, std::string> build_sfx_filter(unsigned atlas_input, const std::string& audio_label,
                                                     const std::vector<SfxPlacement>& p) {
    const std::string AF = "aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo";
    const std::string P = (!audio_label.empty() && audio_label[0] == '[') ? audio_label : fmt::format("[{}]", audio_label);
    std::vector<std::string> pieces;
    std::string split = fmt::format("[{}:a]{},asplit={}", atlas_input, AF, p.size());
    for (std::size_t i = 0; i < p.size(); ++i) split += fmt::format("[sxs{}]", i);
    pieces.push_back(split);
    pieces.push_back(fmt::format("{}aresample=async=1:first_pts=0,{}[sxprog]", P, AF));
    std::string mix = "[sxprog]";
    const auto lanes = collect_lanes(p);
    for (std::size_t g = 0; g < lanes.size(); ++g) {
        std::int64_t C = 0;
        std::string inputs;
        std::size_t count = 0;
        for (std::size_t h = 0; h < lanes[g].size(); ++h) {
            const std::size_t i = lanes[g][h];
            const std::int64_t start = to_samples(p[i].at), src = to_samples(p[i].atlas_start), len = to_samples(p[i].length);
            if (start > C) {
                pieces.push_back(fmt::format("anullsrc=r=48000:cl=stereo,atrim=end_sample={},{}[sxg{}_{}]", start - C, AF, g, h));
                inputs += fmt::format("[sxg{}_{}]", g, h);
                ++count;
            }
            pieces.push_back(fmt::format("[sxs{}]atrim=start_sample={}:end_sample={},asetpts=PTS-STARTPTS,volume={:.4f}[sxc{}]", i, src,
                                         src + len, p[i].volume, i));
            inputs += fmt::format("[sxc{}]", i);
            ++count;
            C = std::max(C, start) + len;
        }
        pieces.push_back(fmt::format("{}concat=n={}:v=0:a=1[sxl{}]", inputs, count, g));
        mix += fmt::format("[sxl{}]", g);
    }
    pieces.push_back(fmt::format("{}amix=inputs={}:duration=first:normalize=0,alimiter=limit=0.841:level=0:latency=1[asfx]", mix,
                                 lanes.size() + 1));
    std::string graph;
    for (std::size_t i = 0; i < pieces.size(); ++i) graph += (i ? ";" : "") + pieces[i];
    return {graph, "[asfx]"};
}

}  // namespace velkaro::media
