// Placing sound-effect cues around inserted cards, and the mix graph on real FFmpeg.
#include <gtest/gtest.h>

#include <cmath>

#include "media/sfx_atlas.h"
#include "media/sfx_mix.h"
#include "media_fixture.h"
#include "support/files.h"

namespace velkaro::media {
namespace {
using export_options::SfxCueCfg;

SfxCueCfg cue(std::string kind, double film, double gain = 1) {
    SfxCueCfg c;
    c.kind = std::move(kind);
    c.film = film;
    c.gain = gain;
    return c;
}

TEST(SfxMix, PlacesCues) {
    const auto& e = sfx_atlas().entries;
    const double chime_lead = e[8].sync_offset, chime0 = e[8].start, chime1 = e[9].start;
    const std::vector<std::pair<double, double>> cards{{15, 18}, {5, 8}};
    const double base = std::pow(10.0, -12 / 20.0);
    auto anchored = [](double offset, std::string edge = "in") {
        SfxCueCfg c = cue("chime", 0);
        c.card_film = 12.0;
        c.card_edge = edge;
        c.card_offset = offset;
        return c;
    };
    auto variant = [](std::uint8_t v) {
        SfxCueCfg c = cue("chime", 30);
        c.variant = v;
        return c;
    };
    struct Case {
        SfxCueCfg cue;
        std::optional<double> dur;
        std::optional<SfxPlacement> want;
    } table[] = {
        {cue("Whoosh", 1), std::nullopt, std::nullopt},
        {cue("chime", 20), std::nullopt, SfxPlacement{26 - chime_lead, chime0, 1.1, base}},
        {anchored(1.5), std::nullopt, SfxPlacement{16.5 - chime_lead, chime0, 1.1, base}},
        {anchored(9), std::nullopt, SfxPlacement{18 - chime_lead, chime0, 1.1, base}},
        {anchored(0, "out"), std::nullopt, SfxPlacement{18 - chime_lead, chime0, 1.1, base}},
        {variant(3), std::nullopt, SfxPlacement{36 - chime_lead, chime1, 1.1, base}},
        {variant(2), std::nullopt, SfxPlacement{36 - chime_lead, chime0, 1.1, base}},
        {cue("chime", 0, 0), std::nullopt, std::nullopt},
        {cue("chime", 0, std::nan("")), std::nullopt, std::nullopt},
        {cue("chime", 1, 10), std::nullopt, SfxPlacement{1 - chime_lead, chime0, 1.1, 4 * base}},
        {cue("chime", 30 - 6 + 9.99 + chime_lead - 30 + 6, 1), 10.0, std::nullopt},
    };
    for (const auto& c : table) {
        auto p = place_sfx_cues({c.cue}, cards, c.dur);
        if (!c.want) {
            EXPECT_TRUE(p.empty()) << c.cue.kind << " " << c.cue.film;
            continue;
        }
        ASSERT_EQ(p.size(), 1u) << c.cue.kind << " " << c.cue.film;
        EXPECT_NEAR(p[0].at, c.want->at, 1e-9);
        EXPECT_NEAR(p[0].atlas_start, c.want->atlas_start, 1e-9);
        EXPECT_NEAR(p[0].length, c.want->length, 1e-9);
        EXPECT_NEAR(p[0].volume, c.want->volume, 1e-12);
    }
    // A hit before the film's start is cut: the slice starts later in the atlas.
    auto early = place_sfx_cues({cue("whoosh", e[0].sync_offset - 0.1)}, {}, std::nullopt);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_DOUBLE_EQ(early[0].at, 0);
    EXPECT_NEAR(early[0].atlas_start, e[0].start + 0.1, 1e-9);
    EXPECT_NEAR(early[0].length, e[0].length - 0.1, 1e-9);
    // No card near the anchor: dropped.
    SfxCueCfg lost = anchored(0);
    lost.card_film = 40.0;
    EXPECT_TRUE(place_sfx_cues({lost}, cards, std::nullopt).empty());
}

TEST(SfxMix, LanesAndGraph) {
    std::vector<SfxPlacement> p{{1.0, 0.05, 0.5, 0.5}, {1.2, 0.05, 0.5, 0.5}, {3.0, 0.05, 0.5, 0.5}};
    EXPECT_EQ(collect_lanes(p), (std::vector<std::vector<std::size_t>>{{0, 2}, {1}}));
    auto [graph, label] = build_sfx_filter(1, "0:a", p);
    EXPECT_EQ(label, "[asfx]");
    EXPECT_NE(graph.find("[0:a]aresample=async=1:first_pts=0,"), std::string::npos);
    EXPECT_NE(graph.find("[sxs0]atrim=start_sample=2400:end_sample=26400,asetpts=PTS-STARTPTS,volume=0.5000[sxc0]"), std::string::npos);
    EXPECT_NE(graph.find("[sxg0_0][sxc0][sxg0_1][sxc2]concat=n=4:v=0:a=1[sxl0]"), std::string::npos);
    EXPECT_NE(graph.find("[sxprog][sxl0][sxl1]amix=inputs=3:duration=first"), std::string::npos);
    EXPECT_EQ(collect_lanes({{1, 0, 0.5, 1}, {1, 0, 0.5, 1}}).size(), 2u);
}

struct SfxMixRun : test::MediaTest {};

TEST_F(SfxMixRun, GraphRunsOverProgrammeAudio) {
    const auto atlas = dir / "atlas.wav";
    test::write(atlas, sfx_atlas().wav);
    auto placements = place_sfx_cues({cue("impact", 1.0, 2), cue("pop", 1.1), cue("chime", 2.0)}, {}, 3.0);
    ASSERT_EQ(placements.size(), 3u);
    auto [graph, label] = build_sfx_filter(1, "[0:a]", placements);
    const auto out = dir / "mixed.wav";
    ff({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo:d=3", "-i", atlas.string(), "-filter_complex", graph, "-map", label,
        out.string()});
    EXPECT_NEAR(stream_duration(out, "a:0"), 3.0, 0.03);
    // The impact's hit lands at 1.0 s: sound starts just before it (its swell), silence before that.
    auto beeps = run_ff({"-hide_banner", "-i", out.string(), "-af", "silencedetect=n=-50dB:d=0.2", "-f", "null", "-"}).stderr_text();
    auto p = beeps.find("silence_end: ");
    ASSERT_NE(p, std::string::npos);
    EXPECT_NEAR(std::stod(beeps.substr(p + 13)), 1.0 - 0.081, 0.03);
}

}  // namespace
}  // namespace velkaro::media
