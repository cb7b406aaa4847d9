// End to end: cards cut into a film by the card pass, and parts joined into one film, by
// stream copy where they allow it; the pictures, the sound and the folders they leave.
#include "film_sound.h"

namespace velkaro::exporting {
namespace {

using namespace std::chrono_literals;

TEST(InsertCardsPass, GuidePanelCardWithTextAndBadgeCleansUp) {
    auto dir = fresh_dir("cards");
    auto film = dir / "film.mp4";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x404040:s=180x320:r=30:d=2", "-f", "lavfi", "-i",
         "anullsrc=r=48000:cl=stereo", "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
         film.string()});
    auto pic = dir / "pic.png";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=64x48:d=1", "-frames:v", "1", pic.string()});
    const auto before = export_settings();
    {
        auto st = *before;
        st.guide_panel_layout = 1;
        st.guide_has_steps = false;
        replace_export_settings(std::move(st));
    }
    InsertCard card;
    card.image_path = pic.string();
    card.time = 1.0;
    card.duration = 1.0;
    card.fade = 0;
    card.texts = {caption_item(0, 1, "Step", 40, "#ffffff", 0.5, 0.8)};
    card.guide = std::pair{std::string("#ff0000"), std::vector<export_options::CardBadge>{{0.5, 0.6, 1, "#00ff00", std::nullopt}}};
    std::vector<std::string> warnings;
    auto spans = insert_cards(ffmpeg(), film.string(), {card}, std::nullopt, [&](const std::string& w) { warnings.push_back(w); });
    replace_export_settings(*before);
    ASSERT_TRUE(spans) << spans.error().message;
    ASSERT_EQ(spans->size(), 1u);
    EXPECT_NEAR((*spans)[0].first, 1.0, 0.04);
    EXPECT_TRUE(warnings.empty());
    auto V = media_io::stream_duration(media_io::media_facts(ffmpeg(), film.string()), "v:0");
    ASSERT_TRUE(V);
    EXPECT_NEAR(*V, 3.0, 0.05);
    // The card frame: the red panel above the band (portrait output, no margins).
    auto frame = run({"-nostdin", "-v", "error", "-ss", "1.5", "-i", film.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                      "rgb24", "pipe:1"});
    ASSERT_EQ(frame.size(), 180u * 320 * 3);
    auto px = [&](int x, int y, int c) { return static_cast<std::uint8_t>(frame[(static_cast<std::size_t>(y) * 180 + x) * 3 + c]); };
    EXPECT_GT(px(90, 20, 0), 180);
    EXPECT_LT(px(90, 20, 1), 80);
    EXPECT_EQ(file_names_in(dir), (std::set<std::string>{"film.mp4", "pic.png"}));
    fs::remove_all(dir);
}

// Mean grey of every frame (8x8) of a film.
std::vector<double> frame_means(const fs::path& video) {
    auto bytes = run({"-nostdin", "-v", "error", "-i", video.string(), "-vf", "scale=8:8", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"});
    std::vector<double> out;
    for (std::size_t f = 0; (f + 1) * 64 <= bytes.size(); ++f) {
        double sum = 0;
        for (int i = 0; i < 64; ++i) sum += static_cast<std::uint8_t>(bytes[f * 64 + i]);
        out.push_back(sum / 64);
    }
    return out;
}

// A film as the frame pipeline encodes it (its encoder settings, key frames every 0.75 s)
// gets its cards by stream copy: a card inside a stretch between key frames, one at a key
// frame and one at the end. Frame for frame and beep for beep it is the film the one-graph
// re-encode makes (to a frame at its seams), and it decodes cleanly.
TEST(InsertCardsPass, CardsJoinedByStreamCopyMakeTheReencodedFilm) {
    auto dir = fresh_dir("cards_copy");
    auto film = dir / "film.mp4";
    std::vector<std::string> make = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=0x404040:s=320x180:r=60:d=4,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                                     "enable='between(t,0.5,0.52)+between(t,2.0,2.02)+between(t,3.5,3.52)',setsar=0",
                                     "-f", "lavfi", "-i",
                                     "aevalsrc='if(between(t,0.5,0.6)+between(t,2.0,2.1)+between(t,3.5,3.6),0.8*sin(2*PI*1000*t),0)':s=48000:d=4"};
    for (auto& a : clip_encoder_args("libx264", 320, 180, 60))
        if (a != "-an") make.push_back(a);
    make.insert(make.end(), {"-g", "45", "-c:a", "aac", "-shortest", film.string()});
    run(make);
    auto pic = dir / "pic.png";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=64x48:d=1", "-frames:v", "1", pic.string()});
    std::vector<InsertCard> cards(3);
    for (auto& c : cards) {
        c.image_path = pic.string();
        c.duration = 0.5;
        c.fade = 0.2;
    }
    cards[0].time = 1.1;  // between key frames (0.75, 1.5)
    cards[1].time = 3.0;  // on a key frame
    cards[2].at_end = true;

    auto copied = dir / "copied.mp4", graph = dir / "graph.mp4";
    fs::copy_file(film, copied);
    fs::copy_file(film, graph);
    std::optional<Result<std::vector<std::pair<double, double>>>> by_copy, by_graph;
    {
        test::LogCapture log("auto_zoom::export");
        by_copy = insert_cards(ffmpeg(), copied.string(), cards, std::nullopt);
        EXPECT_TRUE(log.contains("by stream copy"));
    }
    ::setenv("VELKARO_CARDS_BY_COPY", "0", 1);
    by_graph = insert_cards(ffmpeg(), graph.string(), cards, std::nullopt);
    ::unsetenv("VELKARO_CARDS_BY_COPY");
    ASSERT_TRUE(*by_copy) << by_copy->error().message;
    ASSERT_TRUE(*by_graph) << by_graph->error().message;
    EXPECT_EQ(**by_copy, **by_graph);

    auto errors = testing::run_tool({"-nostdin", "-v", "error", "-i", copied.string(), "-f", "null", "-"}, 120s);
    EXPECT_EQ(errors.stderr_text(), "");
    auto a = frame_means(copied), b = frame_means(graph);
    ASSERT_EQ(a.size(), b.size());
    // The graph's frame-rate filter may move a seam by one frame; nothing more.
    for (std::size_t f = 0; f < a.size(); ++f) {
        double best = std::abs(a[f] - b[f]);
        if (f > 0) best = std::min(best, std::abs(a[f] - b[f - 1]));
        if (f + 1 < b.size()) best = std::min(best, std::abs(a[f] - b[f + 1]));
        EXPECT_LT(best, 6.0) << "frame " << f << ": " << a[f] << " against " << b[f];
    }
    // Flashes and beeps at 0.5, 2.0 (+0.5 for the first card), 3.5 (+1.0 for two cards).
    expect_near_all(flash_times(copied, 60), {0.5, 2.5, 4.5}, 1.0 / 60 + 1e-6, "flashes");
    auto beeps_a = beep_times(copied), beeps_b = beep_times(graph);
    expect_near_all(beeps_a, {0.5, 2.5, 4.5}, 1.0 / 60, "beeps");
    expect_near_all(beeps_a, beeps_b, 0.002, "beeps against the re-encode");
    EXPECT_EQ(file_names_in(dir), (std::set<std::string>{"film.mp4", "pic.png", "copied.mp4", "graph.mp4"}));
    fs::remove_all(dir);
}

// Cards cut in without a fade, whose frames come sited as JPEG's are (a motion card as the
// card editor bakes it, its page's JPEG frames through `bake_motion_card`, and a JPEG
// picture), inside a film as the frame pipeline encodes it: each card is made with the
// film's parameter sets, so the cards join by copy and nothing but the card and the frames
// up to the next key frame after it is encoded. Every other frame decodes to the film's
// own, bit for bit, and the flashes and beeps after the card are still together, a card's
// length later.
TEST(InsertCardsPass, ACardFromJpegFramesInsideTheFilmJoinsByCopy) {
    auto dir = fresh_dir("cards_motion");
    auto film = dir / "film.mp4";
    std::vector<std::string> make = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "color=c=0x404040:s=320x180:r=60:d=4,drawbox=x='t*70':y=80:w=20:h=20:color=0x808080:t=fill,"
                                     "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:"
                                     "enable='between(t,0.5,0.52)+between(t,2.0,2.02)+between(t,3.5,3.52)',setsar=0",
                                     "-f", "lavfi", "-i",
                                     "aevalsrc='if(between(t,0.5,0.6)+between(t,2.0,2.1)+between(t,3.5,3.6),0.8*sin(2*PI*1000*t),0)':s=48000:d=4"};
    for (auto& a : clip_encoder_args("libx264", 320, 180, 60))
        if (a != "-an") make.push_back(a);
    make.insert(make.end(), {"-g", "45", "-c:a", "aac", "-shortest", film.string()});
    run(make);
    // The page's frames: a title rising over a blue ground, 1.5 s at 30 fps, as JPEG.
    const std::string frames = run({"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                    "color=c=0x203070:s=320x180:r=30:d=1.5,drawbox=x=40:y='100-40*t':w=240:h=30:color=0x909090:t=fill",
                                    "-c:v", "mjpeg", "-q:v", "3", "-f", "image2pipe", "pipe:1"});
    const auto motion = dir / "velkaro_card.mp4";
    const std::string head = Json{{"outPath", motion.string()}, {"fps", 30}, {"frames", 45}}.dump();
    std::string body(4, '\0');
    for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((head.size() >> (8 * i)) & 0xFF);
    auto baked = card_motion::bake_motion_card(body + head + frames);
    ASSERT_TRUE(baked) << baked.error().message;
    const auto picture = dir / "card.jpg";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x203070:s=320x180", "-frames:v", "1", picture.string()});
    const auto was = testing::picture_packet_hashes(film, true);
    ASSERT_EQ(was.size(), 240u);

    for (const auto& card : {motion, picture}) {
        SCOPED_TRACE(card.filename().string());
        std::vector<InsertCard> cards(1);
        cards[0].image_path = card.string();
        cards[0].time = 1.1;  // between key frames (0.75, 1.5)
        cards[0].duration = 1.5;
        auto copied = dir / "copied.mp4";
        fs::remove(copied);
        fs::copy_file(film, copied);
        test::LogCapture log("auto_zoom::export");
        auto spans = insert_cards(ffmpeg(), copied.string(), cards, std::nullopt);
        ASSERT_TRUE(spans) << spans.error().message;
        const auto lines = fmt::format("{}", fmt::join(log.lines(), "\n"));
        EXPECT_TRUE(log.contains("by stream copy (1 card clip(s), 0 of them made ahead, 1 film stretch head(s) encoded")) << lines;
        EXPECT_FALSE(log.contains("whole film")) << lines;
        ASSERT_EQ(spans->size(), 1u);
        EXPECT_NEAR(spans->front().first, 1.1, 1e-9);
        EXPECT_NEAR(spans->front().second, 2.6, 1e-9);

        // The film's frames (its picture starts 21 ms in, behind the sound's priming): 0-64
        // before the card, 65-89 (up to the key frame at 1.5) encoded anew after its 90
        // frames, 90-239 copied.
        const auto now = testing::picture_packet_hashes(copied, true);
        ASSERT_EQ(now.size(), 330u);
        for (std::size_t f = 0; f < 65; ++f) EXPECT_EQ(now[f], was[f]) << "frame " << f;
        for (std::size_t f = 90; f < 240; ++f) EXPECT_EQ(now[f + 90], was[f]) << "frame " << f;
        auto errors = testing::run_tool({"-nostdin", "-v", "error", "-i", copied.string(), "-f", "null", "-"}, 120s);
        EXPECT_EQ(errors.stderr_text(), "");
        expect_near_all(flash_times(copied, 60), {0.5, 3.5, 5.0}, 1.0 / 60 + 1e-6, "flashes");
        expect_near_all(beep_times(copied), {0.5, 3.5, 5.0}, 1.0 / 60, "beeps");
    }
    fs::remove_all(dir);
}

// A recordings folder holding a 3 s film, and the program's data folder beside it: the
// data folder is XDG_DATA_HOME until `data_home` is reset (or the case ends).
struct CardsFolder {
    struct DataHome {
        std::optional<std::string> saved;
        explicit DataHome(const fs::path& to) {
            if (const char* old = std::getenv("XDG_DATA_HOME")) saved = old;
            setenv("XDG_DATA_HOME", to.c_str(), 1);
        }
        ~DataHome() {
            if (saved) setenv("XDG_DATA_HOME", saved->c_str(), 1);
            else unsetenv("XDG_DATA_HOME");
        }
    };
    fs::path dir, rec, film;
    std::optional<DataHome> data_home;
    // The card `clip` cut into the film for 1 s at 1 s.
    void cut_in_a_card(const std::string& clip) const {
        std::vector<InsertCard> cards(1);
        cards[0].image_path = clip;
        cards[0].time = 1.0;
        cards[0].duration = 1.0;
        auto spans = insert_cards(ffmpeg(), film.string(), cards, std::nullopt);
        ASSERT_TRUE(spans) << spans.error().message;
    }
    explicit CardsFolder(const std::string& name) : dir(fresh_dir(name)), rec(dir / "recordings"), film(rec / "demo_film.mp4") {
        fs::create_directories(rec);
        data_home.emplace(dir / "data");
        std::vector<std::string> make = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x404040:s=320x180:r=30:d=3,setsar=0"};
        for (auto& a : clip_encoder_args("libx264", 320, 180, 30)) make.push_back(a);
        make.insert(make.end(), {"-g", "15", film.string()});
        run(make);
    }
};

// A motion card baked as the cards panel bakes it (no path named: the program's card area)
// and cut into the film leaves nothing in the recordings folder but what was there and
// the film.
TEST(InsertCardsPass, AMotionCardLeavesNothingInTheRecordingsFolder) {
    CardsFolder f("cards_folder");
    const auto &dir = f.dir, &rec = f.rec, &film = f.film;
    test::write(rec / "demo.mp4", "recording");
    test::write(rec / "demo_mouse.json", "{}");
    test::write(rec / "demo.velkaro", "{}");
    const std::string frames = run({"-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=0x203070:s=320x180:r=30:d=1",
                                    "-c:v", "mjpeg", "-q:v", "3", "-f", "image2pipe", "pipe:1"});
    const std::string head = Json{{"fps", 30}, {"frames", 30}}.dump();
    std::string body(4, '\0');
    for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((head.size() >> (8 * i)) & 0xFF);
    auto baked = card_motion::bake_motion_card(body + head + frames);
    f.data_home.reset();
    ASSERT_TRUE(baked) << baked.error().message;
    EXPECT_EQ(fs::path(*baked).parent_path(), dir / "data" / "Velkaro" / "cards");
    ASSERT_NO_FATAL_FAILURE(f.cut_in_a_card(*baked));
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(rec)) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"demo.mp4", "demo.velkaro", "demo_film.mp4", "demo_mouse.json"}));
    fs::remove_all(dir);
}

// A card composed from pictures as the cards panel asks for it (no path named) goes to the
// program's card area, named by what it is made of: composed again it is the same clip,
// and cut into the film it leaves nothing in the recordings folder but what was there.
TEST(InsertCardsPass, ACardComposedFromPicturesLeavesNothingInTheRecordingsFolder) {
    CardsFolder f("cards_composed");
    const auto &dir = f.dir, &rec = f.rec, &film = f.film;
    test::write(rec / "demo.mp4", "recording");
    test::write(rec / "demo.velkaro", "{}");
    const auto ground = dir / "ground.png", title = dir / "title.png";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x203070:s=320x180", "-frames:v", "1", ground.string()});
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=white@0.8:s=320x180,format=rgba", "-frames:v", "1", title.string()});
    card_motion::ComposeRequest req;
    req.layers = {{ground.string(), 0, 0, 0}, {title.string(), 0.2, 0.4, 0.05}};
    req.duration = 1.0;
    req.fps = 30;
    auto composed = card_motion::compose_card_clip(req);
    auto again = card_motion::compose_card_clip(req);
    req.layers[1].delay = 0.4;
    auto other = card_motion::compose_card_clip(req);
    f.data_home.reset();
    ASSERT_TRUE(composed) << composed.error().message;
    ASSERT_TRUE(again) << again.error().message;
    ASSERT_TRUE(other) << other.error().message;
    const auto area = dir / "data" / "Velkaro" / "cards";
    EXPECT_EQ(fs::path(*composed).parent_path(), area);
    EXPECT_EQ(*again, *composed);
    EXPECT_NE(*other, *composed);
    EXPECT_EQ(file_names_in(area), (std::set<std::string>{fs::path(*composed).filename().string(), fs::path(*other).filename().string()}));
    ASSERT_NO_FATAL_FAILURE(f.cut_in_a_card(*composed));
    EXPECT_EQ(file_names_in(rec), (std::set<std::string>{"demo.mp4", "demo.velkaro", "demo_film.mp4"}));
    fs::remove_all(dir);
}

// A film whose name holds a line break (a name the list of the stream copy cannot hold,
// where it would start lines of its own) is refused before anything is encoded: the film
// is back as it was and nothing else is left beside it.
TEST(InsertCardsPass, AFilmNamedWithALineBreakIsRefusedAndKept) {
    auto dir = fresh_dir("cards_newline");
    const std::string name = "film\nfile pic.png\n.mp4";
    auto film = dir / name;
    std::vector<std::string> make = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x404040:s=320x180:r=30:d=2,setsar=0"};
    for (auto& a : clip_encoder_args("libx264", 320, 180, 30)) make.push_back(a);
    make.insert(make.end(), {"-g", "15", "file:" + film.string()});
    run(make);
    const auto size = fs::file_size(film);
    auto pic = dir / "pic.png";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=blue:s=64x48:d=1", "-frames:v", "1", pic.string()});
    InsertCard card;
    card.image_path = pic.string();
    card.time = 0.7;
    card.duration = 0.5;
    card.fade = 0;
    auto spans = insert_cards(ffmpeg(), film.string(), {card}, std::nullopt);
    ASSERT_FALSE(spans);
    EXPECT_TRUE(spans.error().message.starts_with("insert: a part path holds a control character: ")) << spans.error().message;
    EXPECT_EQ(fs::file_size(film), size);
    EXPECT_EQ(file_names_in(dir), (std::set<std::string>{name, "pic.png"}));
    fs::remove_all(dir);
}

TEST(JoinParts, UnlikePartsAreReencodedNotCopied) {
    auto dir = fresh_dir("unlike");
    std::vector<std::string> parts;
    int i = 0;
    for (const char* size : {"320x180", "160x90"}) {
        auto p = dir / fmt::format("src.mp4_part{}.mp4", i++);
        run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", fmt::format("color=c=gray:s={}:r=30:d=1", size), "-f", "lavfi",
             "-i", "anullsrc=r=48000:cl=stereo", "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
             "aac", p.string()});
        parts.push_back(p.string());
    }
    auto joined = join_parts(ffmpeg(), parts, {std::nullopt}, (dir / "src.mp4").string(), {1.0, 1.0});
    ASSERT_TRUE(joined) << joined.error().message;
    auto V = media_io::stream_duration(media_io::media_facts(ffmpeg(), *joined), "v:0");
    ASSERT_TRUE(V);
    EXPECT_NEAR(*V, 2.0, 0.05);
    auto info = video_info(media_io::media_facts(ffmpeg(), *joined));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 160u);  // the smaller of two sizes seen once each
    for (auto& p : parts) EXPECT_FALSE(fs::exists(p));
    fs::remove_all(dir);
}

// The join asked to keep its sound lossless: the copy join keeps it as FLAC on the
// picture's clock (each part's beep where its flash is); a dissolve seam is joined by the
// cross-fading chain, whose sound is AAC as ever. Encoded for delivery afterwards, the
// sound is AAC and stays where it was.
TEST(JoinParts, LosslessSoundStaysOnThePicturesClockAndOnlyTheCopyKeepsIt) {
    struct Case {
        const char* name;
        std::optional<double> seam;
        const char* joined_codec;
        double picture;
        std::vector<double> beeps;
    };
    for (const Case& c : {Case{"plain seam: copy", std::nullopt, "flac", 2.0, {0.5, 1.5}},
                          Case{"dissolve: chain", 0.2, "aac", 1.8, {0.5, 1.3}}}) {
        SCOPED_TRACE(c.name);
        auto dir = fresh_dir("lossless");
        std::vector<std::string> parts;
        for (int i = 0; i < 2; ++i) {
            auto p = dir / fmt::format("src.mp4_part{}.mp4", i);
            run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "color=c=0x404040:s=320x180:r=30:d=1,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(t,0.5,0.52)'",
                 "-f", "lavfi", "-i", "aevalsrc='if(between(t,0.5,0.6),0.8*sin(2*PI*1000*t),0)':s=48000:d=1", "-c:v", "libx264",
                 "-preset", "ultrafast", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", p.string()});
            parts.push_back(p.string());
        }
        auto joined = join_parts(ffmpeg(), parts, {c.seam}, (dir / "src.mp4").string(), {1.0, 1.0}, true);
        ASSERT_TRUE(joined) << joined.error().message;
        for (int delivered = 0; delivered < 2; ++delivered) {
            SCOPED_TRACE(delivered ? "delivered" : "joined");
            if (delivered) {
                ASSERT_TRUE(deliverable_sound(ffmpeg(), *joined));
            }
            EXPECT_EQ(sound_codec(*joined), delivered ? "aac" : c.joined_codec);
            auto V = media_io::stream_duration(media_io::media_facts(ffmpeg(), *joined), "v:0");
            auto A = media_io::stream_duration(media_io::media_facts(ffmpeg(), *joined), "a:0");
            ASSERT_TRUE(V && A);
            EXPECT_NEAR(*V, c.picture, 1.0 / 30 + 1e-3);
            EXPECT_NEAR(*A, c.picture, 0.03);
            expect_near_all(beep_times(*joined), c.beeps, 0.002, "beeps");
        }
        EXPECT_EQ(file_names_in(dir), (std::set<std::string>{fs::path(*joined).filename().string()}));
        fs::remove_all(dir);
    }
}

// The sound made ahead of the join from the segments' own sounds (their beeps at 0.2 s,
// the parts' at 0.5 s) is laid under the copy join's picture only when it was made at the
// lengths the join cuts the parts to, and kept lossless: a planned length the picture
// does not hold, or a sound to be encoded, leaves the join making its sound from the parts.
TEST(JoinParts, TheSoundMadeAheadIsLaidOnlyAtTheJoinsOwnLengths) {
    struct Case {
        const char* name;
        std::vector<std::optional<double>> planned;
        std::vector<double> ahead_lengths;
        bool lossless;
        bool laid;
        std::vector<double> beeps;
        bool ahead_lossless = true;
    };
    for (const Case& c : {Case{"the join's lengths", {1.0, 1.0}, {1.0, 1.0}, true, true, {0.2, 1.2}},
                          Case{"planned past the picture", {1.0, 1.2}, {1.0, 1.2}, true, false, {0.5, 1.5}},
                          Case{"sound to be encoded", {1.0, 1.0}, {1.0, 1.0}, false, false, {0.5, 1.5}},
                          Case{"the film's sound made ahead", {1.0, 1.0}, {1.0, 1.0}, false, true, {0.2, 1.2}, false},
                          Case{"the film's sound where a lossless one is kept", {1.0, 1.0}, {1.0, 1.0}, true, false, {0.5, 1.5}, false}}) {
        SCOPED_TRACE(c.name);
        auto dir = fresh_dir("ahead");
        std::vector<std::string> parts, sounds;
        for (int i = 0; i < 2; ++i) {
            auto p = dir / fmt::format("src.mp4_part{}.mp4", i);
            run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x404040:s=320x180:r=30:d=1", "-f", "lavfi", "-i",
                 "aevalsrc='if(between(t,0.5,0.6),0.8*sin(2*PI*1000*t),0)':s=48000:d=1", "-c:v", "libx264", "-preset", "ultrafast",
                 "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", p.string()});
            parts.push_back(p.string());
            auto a = dir / fmt::format("sound{}.m4a", i);
            run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "aevalsrc='if(between(t,0.2,0.3),0.8*sin(2*PI*1000*t),0)':s=48000:d=1",
                 "-c:a", "aac", "-f", "mp4", a.string()});
            sounds.push_back(a.string());
        }
        ReadySound ahead{(dir / (c.ahead_lossless ? "ahead.flac" : "ahead.m4a")).string(), c.ahead_lengths, false, c.ahead_lossless};
        ASSERT_TRUE(join_sounds(ffmpeg(), sounds, ahead.lengths, ahead.path, c.ahead_lossless));
        auto joined = join_parts(ffmpeg(), parts, {std::nullopt}, (dir / "src.mp4").string(), c.planned, c.lossless, &ahead);
        ASSERT_TRUE(joined) << joined.error().message;
        EXPECT_EQ(ahead.laid, c.laid);
        EXPECT_EQ(sound_codec(*joined), c.lossless ? "flac" : "aac");
        auto A = media_io::stream_duration(media_io::media_facts(ffmpeg(), *joined), "a:0");
        ASSERT_TRUE(A);
        EXPECT_NEAR(*A, 2.0, 0.03);
        expect_near_all(beep_times(*joined), c.beeps, 0.002, "beeps");
        fs::remove_all(dir);
    }
}

// Parts whose pictures run past their cuts (a cut between two frames), encoded without
// reordered frames as the pipeline encodes them, are joined by copy, each picture cut
// at its planned length's whole frames, its sound with it: the second part starts on the
// frame grid, its flash and beep together.
TEST(JoinParts, PartsRunningPastTheirCutsAreCutByTheCopy) {
    auto dir = fresh_dir("overlong");
    std::vector<std::string> parts;
    for (int i = 0; i < 2; ++i) {
        auto p = dir / fmt::format("src.mp4_part{}.mp4", i);
        run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
             "color=c=0x404040:s=320x180:r=30:d=1,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(t,0.5,0.52)'", "-f",
             "lavfi", "-i", "aevalsrc='if(between(t,0.5,0.6),0.8*sin(2*PI*1000*t),0)':s=48000:d=1", "-c:v", "libx264", "-preset",
             "ultrafast", "-bf", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", p.string()});
        parts.push_back(p.string());
    }
    test::LogCapture log("auto_zoom::export");
    auto joined = join_parts(ffmpeg(), parts, {std::nullopt}, (dir / "src.mp4").string(), {0.95, 1.0});
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_TRUE(log.contains("the copy stops at the cut"));
    EXPECT_FALSE(log.contains("joined by re-encoding"));
    auto V = media_io::stream_duration(media_io::media_facts(ffmpeg(), *joined), "v:0");
    auto A = media_io::stream_duration(media_io::media_facts(ffmpeg(), *joined), "a:0");
    ASSERT_TRUE(V && A);
    EXPECT_NEAR(*V, 59.0 / 30, 1e-3);
    EXPECT_NEAR(*A, 59.0 / 30, 0.03);
    EXPECT_EQ(frame_means(*joined).size(), 59u);  // 29 frames before 0.95 s (to 29/30 s), then 30
    auto flashes = flash_times(*joined, 30);
    auto beeps = beep_times(*joined);
    ASSERT_EQ(flashes.size(), 2u);
    ASSERT_EQ(beeps.size(), 2u);
    // The second part's flash is frame 29 + 15 and shows at 29/30 + 0.5 s, with its beep.
    EXPECT_NEAR(beeps[1], 44.0 / 30, 0.002);
    EXPECT_NEAR(flashes[1], 44.0 / 30, 1e-6);
    auto pts = run({"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of", "csv=p=0", *joined},
                   media_io::ffprobe_path_for(ffmpeg()));
    std::vector<double> times;
    for (std::size_t at = 0, nl; (nl = pts.find('\n', at)) != std::string::npos; at = nl + 1) times.push_back(std::stod(pts.substr(at, nl - at)));
    ASSERT_EQ(times.size(), 59u);
    EXPECT_NEAR(times[44], 44.0 / 30, 0.001);
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 1.0 / 30, 1e-3) << "frame " << i;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::exporting
