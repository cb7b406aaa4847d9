// End to end: a whole edit exported through the commands on a recording made by FFmpeg
// with a hand-written input log: trims out of order, a dissolve and a dip, a card, a
// cover, the content label; plain seams joined by stream copy; a cancel; refusals.
#include "film_sound.h"

namespace velkaro::exporting {
namespace {

using namespace std::chrono_literals;
using testing::ExportHarness;

// The edit's film `out` lasts `picture` s in its picture and `sound` s in its sound (when
// given), to a frame, and its flashes and beeps stand at `marks`: the beeps within
// `beep_tol` s, or a frame when it is 0.
void expect_film(const fs::path& out, double picture, std::optional<double> sound, const std::vector<double>& marks,
                 double beep_tol = 0) {
    auto info = video_info(media_io::media_facts(ffmpeg(), out.string()));
    ASSERT_TRUE(info);
    const double frame = 1.0 / info->fps;
    auto V = media_io::stream_duration(media_io::media_facts(ffmpeg(), out.string()), "v:0");
    ASSERT_TRUE(V);
    EXPECT_NEAR(*V, picture, frame);
    if (sound) {
        auto A = media_io::stream_duration(media_io::media_facts(ffmpeg(), out.string()), "a:0");
        ASSERT_TRUE(A);
        EXPECT_NEAR(*A, *sound, frame);
    }
    expect_near_all(flash_times(out, info->fps), marks, frame + 1e-6, "flashes");
    expect_near_all(beep_times(out), marks, beep_tol > 0 ? beep_tol : frame, "beeps");
}

// The six-second recording cut to 0-2 and 3-6 with the camera still, with `inserts` as its
// cards (none when null) and the loudness left as recorded unless `loudness_norm`.
Json two_part_cut(Json inserts = nullptr, bool loudness_norm = true) {
    Json args = {{"aspect", "16:9"}, {"smartZoom", false}, {"trimSegments", Json::parse("[[0,2],[3,6]]")}};
    if (!loudness_norm) args["loudnessNorm"] = false;
    if (!inserts.is_null()) args["inserts"] = std::move(inserts);
    return args;
}

double progress_never_back(ExportHarness& h, int* warnings) {
    double last = -1, max = -1;
    *warnings = 0;
    for (auto& e : h.shell.events_received("main")) {
        if (e.event == "export-warning") ++*warnings;
        if (e.event != "export-progress") continue;
        double p = e.payload["percent"].get<double>();
        EXPECT_GE(p + 1e-9, last) << e.payload.dump();
        last = p;
        max = std::max(max, p);
    }
    return max;
}

std::string png_data_url(const fs::path& dir) {
    auto png = dir / "cover_src.png";
    run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x36:d=1", "-frames:v", "1", png.string()});
    std::ifstream f(png, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    fs::remove(png);
    return "data:image/png;base64," + base64_encode(bytes);
}

TEST(EditWorkflow, WholeEditWithDissolveDipCardCoverAndLabel) {
    ExportHarness h;
    auto dir = fresh_dir("edit");
    auto video = marked_recording(dir, 9.0, {1.0, 4.5, 8.0});
    auto card = blue_card(dir);

    Json args = {{"aspect", "16:9"},
                 {"smartZoom", false},
                 {"trimSegments", Json::parse("[[7,9],[0,3],[4,6]]")},
                 {"transitions", Json::parse(R"([{"time":3,"style":"dissolve","duration":0.5},[5,"black",0.4]])")},
                 {"inserts", Json::array({{{"image_path", card.string()}, {"time", 2.0}, {"duration", 1.0}}})},
                 {"coverData", png_data_url(dir)},
                 {"coverDuration", 1.0},
                 {"aigc", true},
                 {"fileName", "final.mp4"}};
    auto film = h.export_film(video, args, 180s);
    ASSERT_TRUE(film);
    EXPECT_EQ(h.count("export-completed") + h.count("export-failed"), 1);
    int warnings = 0;
    EXPECT_DOUBLE_EQ(progress_never_back(h, &warnings), 99.0);
    EXPECT_EQ(warnings, 0);
    const fs::path out = *film;
    EXPECT_EQ(out, dir / "final.mp4");
    EXPECT_EQ(app::last_export(), out.string());

    // Film: 3 + 2 + 2 s of trims, a 1 s card at 2 s, a 1 s cover in front.
    expect_film(out, 9.0, 9.0, {2.0, 5.5, 8.0});

    auto tag = run({"-v", "error", "-show_entries", "format_tags=AIGC", "-of", "default=nw=1:nk=1", out.string()},
                   media_io::ffprobe_path_for(ffmpeg()));
    auto label = Json::parse(tag);
    EXPECT_EQ(label.size(), 7u);
    EXPECT_EQ(label["Label"], "1");
    EXPECT_TRUE(label["ProduceID"].get<std::string>().starts_with("VLKR-"));

    // Only the recording, its log, the card and the film stay.
    EXPECT_EQ(file_names_in(dir), (std::set<std::string>{"rec.mp4", "rec_mouse.json", "card.png", "final.mp4"}));
    fs::remove_all(dir);
}

// Three trims, nothing changing the sound after the join: the film's sound is made from the
// segments' sounds while their pictures render and the join only lays it (no sound encoded
// after the pictures), on the sample.
TEST(EditWorkflow, PlainSeamsJoinByStreamCopyOnTheSample) {
    ExportHarness h;
    auto dir = fresh_dir("plain");
    auto video = marked_recording(dir, 9.0, {1.0, 4.5, 8.0});
    test::LogCapture log("auto_zoom::export");
    auto film = h.export_film(video, {{"aspect", "16:9"},
                                      {"smartZoom", false},
                                      {"loudnessNorm", false},
                                      {"trimSegments", Json::parse("[[0,3],[4,6],[7,9]]")}}, 180s);
    ASSERT_TRUE(film);
    const fs::path out = *film;
    EXPECT_EQ(out.filename(), "rec_edit_16x9.mp4");
    EXPECT_TRUE(log.contains("the sound made ahead is laid under the joined picture")) << fmt::format("{}", fmt::join(log.lines(), "\n"));
    EXPECT_EQ(sound_codec(out), "aac");
    // Sample-accurate joins: the beeps within a millisecond of where the edit puts them.
    expect_film(out, 7.0, 7.0, {1.0, 3.5, 6.0}, 0.002);
    EXPECT_EQ(file_names_in(dir), (std::set<std::string>{"rec.mp4", "rec_mouse.json", "rec_edit_16x9.mp4"})) << "nothing made ahead left";
    fs::remove_all(dir);
}

// A graphic outro on a two-part cut, its logo as the editor sends it (a data URL): its
// clip is made while the segments render, the last segment has a key frame a frame before
// the fade, so the join encodes only the film's last second again and copies the rest;
// with a card, the sound under the outro is made from the film's finished sound beside the
// cards' pictures. The film runs two seconds longer with its sound to the end, its flashes
// and beeps where the edit puts them, the logo in the outro, and nothing the outro made is
// left.
TEST(EditWorkflow, AGraphicOutroIsMadeBesideTheSegmentsAndReencodesOnlyTheFade) {
    struct Case {
        const char* name;
        bool card;
        double picture;               // with the outro
        std::size_t key, outro;       // the key frame before the fade, the outro's first frame
        std::vector<double> marks;
        const char* joined;
    } cases[] = {
        {"no card", false, 10.0, 209, 240, {1.0, 3.5}, "Step4 Outro joined by copy: 31 of 240 film frames and the clip's 60 encoded"},
        {"a card", true, 11.0, 239, 270, {1.0, 4.5},
         "Step4 Outro joined by copy: 31 of 270 film frames and the clip's 60 encoded, the sound under it made ahead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportHarness h;
        auto dir = fresh_dir("outro_ahead");
        auto video = marked_recording(dir, 9.0, {1.0, 4.5});
        const auto logo = dir / "logo.png";
        run({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=80x40:d=1", "-frames:v", "1", logo.string()});
        std::string logo_bytes;
        {
            std::ifstream in(logo, std::ios::binary);
            logo_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        Json args = {{"aspect", "16:9"},
                     {"smartZoom", false},
                     {"targetFps", 30},
                     {"trimSegments", Json::parse("[[0,3],[4,9]]")},
                     {"outroType", "graphic"},
                     {"outroData", "data:image/png;base64," + base64_encode(logo_bytes)}};
        std::set<std::string> kept = {"rec.mp4", "rec_mouse.json", "logo.png"};
        if (c.card) {
            args["inserts"] = Json::array({{{"image_path", blue_card(dir).string()}, {"time", 2.0}, {"duration", 1.0}}});
            kept.insert("card.png");
        }
        test::LogCapture log("auto_zoom::export");
        auto film = h.export_film(video, args, 180s);
        ASSERT_TRUE(film);
        const std::string lines = fmt::format("{}", fmt::join(log.lines(), "\n"));
        EXPECT_TRUE(log.contains("Outro clip generated OK (made while the film was rendered)")) << lines;
        EXPECT_TRUE(log.contains(c.joined)) << lines;
        auto flags = testing::run_tool({"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of", "csv=p=0", film->string()},
                                       std::chrono::seconds(30), media_io::ffprobe_path_for(ffmpeg()))
                         .stdout_text();
        std::vector<std::size_t> keys;
        std::size_t index = 0;
        for (std::size_t at = 0; at < flags.size(); ++index) {
            if (flags[at] == 'K') keys.push_back(index);
            const auto nl = flags.find('\n', at);
            at = nl == std::string::npos ? flags.size() : nl + 1;
        }
        EXPECT_EQ(index, c.outro + 60) << "the film and 2 s of outro";
        for (const std::size_t k : {c.key, c.outro})
            EXPECT_NE(std::find(keys.begin(), keys.end(), k), keys.end()) << k << " in " << fmt::format("{}", fmt::join(keys, ","));
        expect_film(*film, c.picture, c.picture, c.marks);
        // The red logo in the outro's middle, and silence under it.
        const std::string last = frame(*film, c.picture - 0.1);
        ASSERT_EQ(last.size(), 320u * 180 * 3);
        const std::size_t centre = (90 * 320 + 160) * 3;
        EXPECT_GT(static_cast<unsigned char>(last[centre]), 200) << "the red logo";
        EXPECT_LT(static_cast<unsigned char>(last[centre + 1]), 60);
        EXPECT_LT(rms(*film, c.picture - 1.9, 1.8), 5.0) << "silence under the outro";
        kept.insert(film->filename().string());
        EXPECT_EQ(file_names_in(dir), kept) << "nothing the outro made is left";
        fs::remove_all(dir);
    }
}

// The join keeps the sound lossless for the cards; a card that is left out (its file is
// missing) leaves the joined film as it is, and that film, needing no effects pass, is
// delivered with its sound encoded, still on the sample.
TEST(EditWorkflow, ACardLeftOutLeavesTheJoinedFilmWithDeliverableSound) {
    ExportHarness h;
    auto dir = fresh_dir("card_missing");
    auto video = marked_recording(dir, 6.0, {1.0, 4.5});
    auto film = h.export_film(
        video, two_part_cut(Json::array({{{"image_path", (dir / "gone.png").string()}, {"time", 1.0}, {"duration", 1.0}}}), false), 180s);
    ASSERT_TRUE(film);
    EXPECT_EQ(h.count("export-warning"), 1);
    EXPECT_EQ(sound_codec(*film), "aac");
    expect_film(*film, 5.0, 5.0, {1.0, 3.5}, 0.002);
    EXPECT_EQ(file_names_in(dir), (std::set<std::string>{"rec.mp4", "rec_mouse.json", fs::path(*film).filename().string()}));
    fs::remove_all(dir);
}

// A card whose picture is a file of no bytes is left out, with a warning that names it;
// the good card beside it is cut into the film as asked.
TEST(EditWorkflow, AnEmptyCardPictureIsLeftOutByNameAndTheGoodCardStays) {
    ExportHarness h;
    auto dir = fresh_dir("card_empty");
    auto video = marked_recording(dir, 6.0, {1.0, 4.5});
    auto good = blue_card(dir);
    std::ofstream(dir / "empty.png").flush();
    auto film = h.export_film(video, two_part_cut(Json::array({{{"image_path", (dir / "empty.png").string()}, {"time", 1.0}, {"duration", 1.0}},
                                                              {{"image_path", good.string()}, {"time", 3.1}, {"duration", 1.0}}}),
                                                 false),
                              180s);
    ASSERT_TRUE(film);
    std::vector<std::string> warnings;
    for (auto& e : h.shell.events_received("main"))
        if (e.event == "export-warning") warnings.push_back(e.payload.get<std::string>());
    ASSERT_EQ(warnings.size(), 1u) << fmt::format("{}", fmt::join(warnings, "\n"));
    EXPECT_TRUE(warnings[0].starts_with("an insert card was NOT added")) << warnings[0];
    EXPECT_TRUE(warnings[0].ends_with((dir / "empty.png").string())) << warnings[0];
    // 5 s of cuts and the good card's second; the card is blue in the middle of its second.
    expect_film(*film, 6.0, std::nullopt, {1.0, 4.5});
    const std::string pixel = frame(*film, 3.6).substr(0, 3);
    ASSERT_EQ(pixel.size(), 3u);
    EXPECT_LT(static_cast<unsigned char>(pixel[0]), 40);
    EXPECT_GT(static_cast<unsigned char>(pixel[2]), 200);
    fs::remove_all(dir);
}

// An input log with an event whose coordinate is out of range and one that is not an
// event at all: the recording exports with the events that read, and the log line counts
// the two skipped.
TEST(EditWorkflow, ALogWithBadEventsExportsWithTheEventsThatRead) {
    ExportHarness h;
    auto dir = fresh_dir("badlog");
    auto video = marked_recording(dir, 3.0, {1.0});
    std::ofstream(dir / "rec_mouse.json") << R"([{"t":0,"x":160,"y":90,"type":"move"},{"t":300,"x":4294967296,"y":90,"type":"move"},)"
                                           << R"({"t":400,"x":"left","y":90},{"t":500,"x":170,"y":95,"type":"move"},)"
                                           << R"({"t":900,"x":200,"y":100,"type":"click"}])";
    test::LogCapture log("auto_zoom");
    auto film = h.export_film(video, {{"aspect", "16:9"}, {"smartZoom", true}, {"loudnessNorm", false}}, 120s);
    ASSERT_TRUE(film);
    EXPECT_NEAR(media_io::duration_seconds(media_io::media_facts(testing::ffmpeg(), film->string())).value_or(0), 3.0, 0.1);
    EXPECT_TRUE(log.contains("2 of 5 events skipped, 3 kept")) << fmt::format("{}", fmt::join(log.lines(), "\n"));
    fs::remove_all(dir);
}

// Exports the six-second recording, flashing and beeping at 1.0 and 4.5, cut to two parts
// with `inserts` showing the blue card: the log says each of `logged`, the film lasts
// `picture` s (`sound` s in its sound, when given) with its flashes and beeps at 1.0 and 4.5,
// and only the recording, its log, the card and the film stay beside it.
void expect_cards_on_two_part_cut(const std::string& name, Json inserts, bool loudness_norm, const std::vector<std::string>& logged,
                                  double picture, std::optional<double> sound) {
    ExportHarness h;
    auto dir = fresh_dir(name);
    auto video = marked_recording(dir, 6.0, {1.0, 4.5});
    auto card = blue_card(dir);
    for (auto& i : inserts) i["image_path"] = card.string();
    test::LogCapture log("auto_zoom::export");
    auto film = h.export_film(video, two_part_cut(std::move(inserts), loudness_norm), 180s);
    ASSERT_TRUE(film);
    for (const auto& l : logged) EXPECT_TRUE(log.contains(l)) << l << "\n" << fmt::format("{}", fmt::join(log.lines(), "\n"));
    // 1.0 in the first part; 4.5 is 3.5 on the cut film, after the card at 3.1: 4.5.
    expect_film(*film, picture, sound, {1.0, 4.5});
    EXPECT_EQ(file_names_in(dir), (std::set<std::string>{"rec.mp4", "rec_mouse.json", "card.png", fs::path(*film).filename().string()}));
    fs::remove_all(dir);
}

// Plain seams and a card in the second part: the part's picture starts a key frame at the
// card's cut, so the card pass encodes the card alone (its frames between its fades made
// while the segments render, its fades from the film's frame) and copies everything else;
// flashes and beeps stay where the edit puts them.
TEST(EditWorkflow, ACardAtACutInsideAPartIsJoinedByCopyAlone) {
    expect_cards_on_two_part_cut("card_cut", Json::array({{{"time", 3.1}, {"duration", 1.0}}}), false,
                                 {"by stream copy (3 card clip(s), 1 of them made ahead, 0 film stretch head(s) encoded"}, 6.0, std::nullopt);
}

// A title card at the film's start and a card inside it: each card's frames between its
// fades are made while the segments render, the title's fade out from the film's first
// part as soon as that part is made, and only the inner card's fades once the parts are
// joined. The title shows its picture and fades out to the film's first frame, and the
// flashes and beeps stay where the edit puts them, a card's length later each. Made again,
// however the clips made ahead met the segments, the film is the same bytes.
TEST(EditWorkflow, CardsAreMadeWhileTheSegmentsRender) {
    auto dir = fresh_dir("cards_ahead");
    auto video = marked_recording(dir, 6.0, {1.0, 4.5});
    auto card = blue_card(dir);
    auto export_once = [&]() -> std::optional<fs::path> {
        ExportHarness h;
        test::LogCapture log("auto_zoom::export");
        auto film = h.export_film(video,
                                  two_part_cut(Json::array({{{"image_path", card.string()}, {"time", 0.0}, {"duration", 1.0}},
                                                            {{"image_path", card.string()}, {"time", 3.1}, {"duration", 1.0}}}),
                                               false),
                                  180s);
        EXPECT_TRUE(log.contains("by stream copy (5 card clip(s), 3 of them made ahead, 0 film stretch head(s) encoded"))
            << fmt::format("{}", fmt::join(log.lines(), "\n"));
        return film;
    };
    const auto first = export_once();
    ASSERT_TRUE(first);
    const auto first_bytes = media_io::read_file_bytes(*first);
    ASSERT_TRUE(first_bytes);
    fs::remove(*first);
    const auto film = export_once();
    ASSERT_TRUE(film);
    const auto bytes = media_io::read_file_bytes(*film);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(*bytes == *first_bytes) << "the same edit made twice gave other bytes";
    // 1.0 after the title; 4.5 is 3.5 on the cut film, after both cards.
    expect_film(*film, 7.0, std::nullopt, {2.0, 5.5});
    // The title's middle is the blue card; its last frame has nearly faded to the gray film.
    const std::string middle = frame(*film, 0.5).substr(0, 3), last = frame(*film, 0.975).substr(0, 3);
    ASSERT_EQ(middle.size(), 3u);
    ASSERT_EQ(last.size(), 3u);
    EXPECT_LT(static_cast<unsigned char>(middle[0]), 40);
    EXPECT_GT(static_cast<unsigned char>(middle[2]), 200);
    EXPECT_NEAR(static_cast<unsigned char>(last[0]), 0x40, 16);
    EXPECT_NEAR(static_cast<unsigned char>(last[2]), 0x40, 40);
    EXPECT_EQ(file_names_in(dir), (std::set<std::string>{"rec.mp4", "rec_mouse.json", "card.png", fs::path(*film).filename().string()}));
    fs::remove_all(dir);
}

// Plain seams, cards and a loudness-normalised sound: the film's sound is made from the
// segments' sounds while their pictures render, and the cards' join lays it; the beeps
// stay on their flashes past the cards (one inside the film, one at its end), and nothing
// made ahead is left behind.
TEST(EditWorkflow, TheSoundMadeAheadOfTheCardsStaysOnThePicture) {
    expect_cards_on_two_part_cut("card_ahead",
                                 Json::array({{{"time", 3.1}, {"duration", 1.0}}, {{"time", 0.0}, {"at_end", true}, {"duration", 0.5}}}),
                                 true, {"[InsertCards] the film's sound made ahead fits", "The film's finished sound was laid by the cards' join"}, 6.5, 6.5);
}

// The film delivered into a folder on another disk (a USB stick, here a tmpfs) than the
// recording's: whether the cards' join laid the finished sound or the effects pass wrote
// the film, the export completes, the film is whole there, and nothing of the export stays
// beside the recording or in the chosen folder.
TEST(EditWorkflow, AFilmForAFolderOnAnotherDiskIsDeliveredWholeAndNothingStays) {
    struct Case {
        const char* label;
        Json args;
        double picture;
        bool laid;  // the cards' join lays the finished sound
    };
    const Case cases[] = {
        {"the cards' join laid the sound",
         two_part_cut(Json::array({{{"time", 3.1}, {"duration", 1.0}}, {{"time", 0.0}, {"at_end", true}, {"duration", 0.5}}})), 6.5, true},
        {"the effects pass wrote the film", two_part_cut(), 5.0, false},
    };
    for (const auto& c : cases) {
        ExportHarness h;
        auto dir = fresh_dir("other_disk");
        auto video = marked_recording(dir, 6.0, {1.0, 4.5});
        auto card = blue_card(dir);
        test::SmallDisk stick(dir.parent_path() / temp_file_name("stick"), "256m");
        if (!stick.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << stick.why;
        config::remember_chosen_folder(stick.dir);
        Json args = c.args;
        if (args.contains("inserts"))
            for (auto& i : args["inserts"]) i["image_path"] = card.string();
        args["saveDir"] = stick.dir.string();
        test::LogCapture log("auto_zoom::export");
        auto film = h.export_film(video, args, 180s);
        ASSERT_TRUE(film) << c.label;
        EXPECT_EQ(log.contains("The film's finished sound was laid by the cards' join"), c.laid) << c.label;
        EXPECT_EQ(fs::path(*film).parent_path(), stick.dir) << c.label;
        auto V = media_io::stream_duration(media_io::media_facts(ffmpeg(), film->string()), "v:0");
        ASSERT_TRUE(V) << c.label;
        EXPECT_NEAR(*V, c.picture, 0.05) << c.label;
        EXPECT_EQ(file_names_in(dir), (std::set<std::string>{"rec.mp4", "rec_mouse.json", "card.png"})) << c.label;
        EXPECT_EQ(file_names_in(stick.dir), (std::set<std::string>{fs::path(*film).filename().string()})) << c.label;
        fs::remove_all(dir);
    }
}

// Links planted beside the recording at every name the export made its intermediates under
// (the parts, their sounds, the joined cut and the cards' files), each pointing at a file
// outside every chosen folder: the export completes, no outside file is written or changed,
// the links stay as they were (nothing removes a link it did not make) and no working file
// is left beside the recording.
TEST(EditWorkflow, LinksPlantedAtTheIntermediateNamesAreNeverWrittenThrough) {
    ExportHarness h;
    auto dir = fresh_dir("planted");
    auto outside = fresh_dir("planted_outside");
    auto video = marked_recording(dir, 6.0, {1.0, 4.5});
    auto card = blue_card(dir);
    const std::vector<std::string> names = {
        "rec_stitched.mp4", "rec_ready_cards_sound.flac", "rec_stitched_cards_sound.flac", "rec_stitched_cardtxt0_0.png",
        "rec_ready_sound.flac", "rec_ready_film_sound.m4a", "rec_stitched_film_sound.m4a", "rec_stitched_cards_sound.m4a",
        "rec_stitched_insert_in.mp4", "rec_stitched_cards.ffconcat", "rec_stitched_sound_aac.mp4", "rec.mp4_part0.mp4",
        "rec.mp4_part1.mp4", "rec_part0_sound.m4a", "rec_part1_sound.m4a", "rec.mp4_part0.silpad.mp4",
        "rec_stitched_card_0.mp4", "rec_stitched_head_0.mp4", "rec_stitched_card_1.mp4", "rec_stitched_head_1.mp4",
        "rec_stitched_card_2.mp4", "rec_stitched_head_2.mp4"};
    std::map<std::string, fs::file_time_type> times;
    for (const auto& n : names) {
        std::ofstream(outside / n) << "outside " << n;
        times[n] = fs::last_write_time(outside / n);
        fs::create_symlink(outside / n, dir / n);
    }
    std::this_thread::sleep_for(20ms);
    auto text = Json::array({{{"start", 0}, {"end", 1}, {"text", "Step"}, {"font_size", 30}, {"color", "#ffffff"},
                              {"pos_x", 0.5}, {"pos_y", 0.5}, {"anim_style", ""}, {"keycap", false}}});
    auto film = h.export_film(
        video,
        two_part_cut(Json::array({{{"image_path", card.string()}, {"time", 3.1}, {"duration", 1.0}, {"texts", text}},
                                  {{"image_path", card.string()}, {"time", 0.0}, {"at_end", true}, {"duration", 0.5}}})),
        180s);
    ASSERT_TRUE(film);
    for (const auto& n : names) {
        std::ifstream in(outside / n, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside " + n) << n << " was written through its link";
        EXPECT_EQ(fs::last_write_time(outside / n), times[n]) << n;
        EXPECT_TRUE(fs::is_symlink(dir / n)) << n << " was removed";
    }
    auto expected = std::set<std::string>(names.begin(), names.end());
    expected.insert({"rec.mp4", "rec_mouse.json", "card.png", fs::path(*film).filename().string()});
    EXPECT_EQ(file_names_in(dir), expected);
    EXPECT_EQ(file_names_in(outside).size(), names.size());
    expect_film(*film, 6.5, 6.5, {1.0, 4.5});
    fs::remove_all(dir);
    fs::remove_all(outside);
}

// The same beside the film: links at the names of the cover picture, its dissolve frame and
// the labelled copy in the film's folder (a chosen folder, here the recording's) are never written through.
TEST(EditWorkflow, LinksPlantedBesideTheFilmAreNeverWrittenThrough) {
    ExportHarness h;
    auto dir = fresh_dir("planted_film");
    auto outside = fresh_dir("planted_film_outside");
    auto video = marked_recording(dir, 4.0, {1.0});
    const std::vector<std::string> names = {"film_cover.png", "film_diss0.png", "film.aigc.mp4"};
    for (const auto& n : names) {
        std::ofstream(outside / n) << "outside " << n;
        fs::create_symlink(outside / n, dir / n);
    }
    auto film = h.export_film(video, {{"aspect", "16:9"},
                                      {"smartZoom", false},
                                      {"coverData", png_data_url(dir)},
                                      {"coverDuration", 1.0},
                                      {"coverTransition", {{"style", "dissolve"}, {"duration", 0.5}}},
                                      {"aigc", true},
                                      {"fileName", "film.mp4"}},
                              180s);
    ASSERT_TRUE(film);
    int warnings = 0;
    (void)progress_never_back(h, &warnings);
    EXPECT_EQ(warnings, 0);
    for (const auto& n : names) {
        std::ifstream in(outside / n, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "outside " + n) << n << " was written through its link";
        EXPECT_TRUE(fs::is_symlink(dir / n)) << n << " was removed";
    }
    EXPECT_EQ(file_names_in(dir),
              (std::set<std::string>{"rec.mp4", "rec_mouse.json", "film.mp4", "film_cover.png", "film_diss0.png", "film.aigc.mp4"}));
    fs::remove_all(dir);
    fs::remove_all(outside);
}

// The export of three segments cancelled once the second renders: it fails, nothing says
// it completed, and the folder holds only `left`.
void cancel_in_the_second_segment(ExportHarness& h, const fs::path& dir, const std::set<std::string>& left) {
    // The second under way: alone, or side by side with the first or the third.
    const auto second = [&] {
        for (auto& e : h.shell.events_received("main")) {
            if (e.event != "export-progress") continue;
            const std::string step = e.payload.value("stepInfo", "");
            int lo = 0, hi = 0;
            if (step == "Rendering segment 2/3..." || (std::sscanf(step.c_str(), "Rendering segments %d-%d/3", &lo, &hi) == 2 && lo <= 2 && hi >= 2))
                return true;
        }
        return false;
    };
    for (int i = 0; i < 600 && !second() && h.count("export-completed") + h.count("export-failed") == 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(h.call("cancel_zoom_export", Json::object()));
    auto [event, payload] = h.wait_end(120s);
    EXPECT_EQ(event, "export-failed") << payload.dump();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(h.count("export-completed"), 0);
    EXPECT_EQ(file_names_in(dir), left);
}

// A cancel while the segments render, with the film's sound under way ahead of the cards:
// the export fails and leaves nothing of it behind.
TEST(EditWorkflow, ACancelStopsTheSoundMadeAheadAndLeavesNoFiles) {
    ExportHarness h;
    auto dir = fresh_dir("cancel_ahead");
    auto video = marked_recording(dir, 9.0, {1.0});
    auto card = blue_card(dir);
    ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"},
                                       {"trimSegments", Json::parse("[[0,3],[4,6],[7,9]]")},
                                       {"inserts", Json::array({{{"image_path", card.string()}, {"time", 1.5}, {"duration", 1.0}}})}}));
    ASSERT_NO_FATAL_FAILURE(cancel_in_the_second_segment(h, dir, {"rec.mp4", "rec_mouse.json", "card.png"}));
    fs::remove_all(dir);
}

TEST(EditWorkflow, CancelEndsInFailureAndLeavesNoFiles) {
    ExportHarness h;
    auto dir = fresh_dir("cancel");
    auto video = marked_recording(dir, 9.0, {1.0});
    ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"}, {"trimSegments", Json::parse("[[0,3],[4,6],[7,9]]")}}));
    ASSERT_NO_FATAL_FAILURE(cancel_in_the_second_segment(h, dir, {"rec.mp4", "rec_mouse.json"}));
    fs::remove_all(dir);
}

// A segment the cancel stopped is no finished segment: the progress stays where the
// rendering was (each stopped segment counted whole made it leap to the rendering's end).
// The first segment is short: it ends long before the two long ones, and the cancel comes
// then. The long ones are long enough that an idle machine is still rendering them when
// the first progress arrives (a quarter of a second after the start at the soonest).
TEST(EditWorkflow, ACancelLeavesTheProgressWhereTheRenderingWas) {
    ExportHarness h;
    auto dir = fresh_dir("cancel_progress");
    auto video = marked_recording(dir, 480.0, {1.0});
    ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"}, {"trimSegments", Json::parse("[[0,4],[5,242],[243,480]]")}}));
    auto shown = [&] {
        double most = 0;
        for (auto& e : h.shell.events_received("main"))
            if (e.event == "export-progress") most = std::max(most, e.payload["percent"].get<double>());
        return most;
    };
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (shown() < 5 && h.count("export-failed") + h.count("export-completed") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    const double before = shown();
    ASSERT_LT(before, 40) << "the rendering ran past the moment to cancel it";
    ASSERT_TRUE(h.call("cancel_zoom_export", Json::object()));
    auto [event, payload] = h.wait_end(120s);
    EXPECT_EQ(event, "export-failed") << payload.dump();
    EXPECT_LE(shown(), before + 8) << "before the cancel " << before;
    fs::remove_all(dir);
}

// A 200 MB input log of 2.9 million events and 290 000 clicks (eight hours of pointer
// motion) beside a 6 s recording: the camera is planned in seconds, a cancel while it is
// planned ends the export within 10 s, and the next export starts and finishes.
TEST(EditWorkflow, ACancelWhileTheCameraIsPlannedEndsTheExportAndTheNextStarts) {
    ExportHarness h;
    auto dir = fresh_dir("bigplan");
    auto video = marked_recording(dir, 6.0, {1.0});
    {
        std::ofstream log(dir / "rec_mouse.json", std::ios::binary);
        std::string chunk;
        constexpr int kEvents = 2'900'000;
        log << '[';
        for (int i = 0; i < kEvents; ++i) {
            fmt::format_to(std::back_inserter(chunk), R"({}{{"t":{},"x":{},"y":{},"type":"{}","cursor":"default","win":"Editor"}})", i ? "," : "",
                           static_cast<long long>(i) * 10, 10 + (i * 7) % 300, 10 + (i * 13) % 160,
                           i % 10 == 5 ? "click" : "move");
            if (chunk.size() > (1 << 20)) {
                log << chunk;
                chunk.clear();
            }
        }
        log << chunk << ']';
    }
    ASSERT_GT(fs::file_size(dir / "rec_mouse.json"), 190u << 20);

    test::LogCapture camera("auto_zoom");
    ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"}, {"smartZoom", true}}));
    // Cancelled once the camera's planning has begun.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!camera.contains("2900000 events, ") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(camera.contains("2900000 events, "));
    ASSERT_TRUE(h.call("cancel_zoom_export", Json::object()));
    const auto cancelled_at = std::chrono::steady_clock::now();
    auto [event, payload] = h.wait_end(30s);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 10s);
    EXPECT_EQ(event, "export-failed");
    EXPECT_EQ(payload, "cancelled");

    // The next export is not refused as one already running, and plans the same log to the end.
    h.shell.clear_events_received("main");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"}, {"smartZoom", true}}));
    auto [next, result] = h.wait_end(120s);
    EXPECT_EQ(next, "export-completed") << result.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 45s);
    fs::remove_all(dir);
}

// Too little room for the film is refused before anything is rendered, with what is free
// and what is needed, and nothing is left beside the recording.
TEST(EditWorkflow, TooLittleRoomIsRefusedBeforeTheExportStarts) {
    ExportHarness h;
    test::SmallDisk disk(fresh_dir("room"), "4m");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why;
    auto video = marked_recording(disk.dir, 6.0, {1.0});
    ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"}}));
    auto [event, payload] = h.wait_end(60s);
    EXPECT_EQ(event, "export-failed");
    const std::string text = payload.is_string() ? payload.get<std::string>() : payload.dump();
    EXPECT_TRUE(text.starts_with("LOW_DISK_SPACE: ")) << text;
    EXPECT_NE(text.find(" MB free in " + disk.dir.string() + ", "), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(" MB needed")) << text;
    EXPECT_EQ(file_names_in(disk.dir), (std::set<std::string>{"rec.mp4", "rec_mouse.json"}));
    // A refused export holds nothing up: the next one starts (and is refused the same way).
    h.shell.clear_events_received("main");
    ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"}}));
    EXPECT_EQ(h.wait_end(60s).first, "export-failed");
}

// The disk filling up while the picture renders ends the export with the room it lacks:
// no plain crop of lesser quality is delivered as the film.
TEST(EditWorkflow, TheDiskFillingWhileThePictureRendersFailsTheExport) {
    ExportHarness h;
    test::SmallDisk disk(fresh_dir("fills"), "48m");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why;
    // A picture of noise: the encoder writes much of it.
    testing::run_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "nullsrc=s=320x180:r=30:d=6,geq=random(1)*255:128:128",
                       "-f", "lavfi", "-i", "sine=d=6", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                       "-shortest", (disk.dir / "rec.mp4").string()},
                      120s);
    std::ofstream(disk.dir / "rec_mouse.json") << R"([{"t":0,"x":160,"y":90,"type":"move"},{"t":500,"x":170,"y":95,"type":"move"}])";
    ASSERT_TRUE(h.start_export(disk.dir / "rec.mp4", {{"aspect", "16:9"}, {"smartZoom", true}}));
    ASSERT_TRUE(h.wait_step("Rendering segment 1/1...", 60s));
    disk.fill(64 << 10);
    auto [event, payload] = h.wait_end(120s);
    EXPECT_EQ(event, "export-failed") << payload.dump();
    const std::string text = payload.is_string() ? payload.get<std::string>() : payload.dump();
    EXPECT_TRUE(text.starts_with("LOW_DISK_SPACE: ")) << text;
    EXPECT_EQ(h.count("export-completed"), 0);
    for (auto& e : h.shell.events_received("main"))
        if (e.event == "export-warning") EXPECT_FALSE(e.payload.dump().find("PLAIN_CAMERA") != std::string::npos) << e.payload;
}

// The disk filling up in the effects pass delivers the joined cut, and the person hears
// what it lacks and why.
TEST(EditWorkflow, TheDiskFillingInTheEffectsPassDeliversTheCutAndSaysSo) {
    ExportHarness h;
    test::SmallDisk disk(fresh_dir("fillsmux"), "24m");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why;
    // Loud noise for its sound: the pass writes a good deal of it.
    const auto video = disk.dir / "rec.mp4";
    testing::run_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x404040:s=320x180:r=30:d=20", "-f", "lavfi",
                       "-i", "anoisesrc=d=20:a=0.5", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                       "-b:a", "192k", "-shortest", video.string()},
                      120s);
    std::ofstream(disk.dir / "rec_mouse.json") << R"([{"t":0,"x":160,"y":90,"type":"move"},{"t":500,"x":170,"y":95,"type":"move"}])";
    ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"}, {"audioFadeIn", 1.0}}));
    ASSERT_TRUE(h.wait_step("Mixing audio & overlays...", 120s));
    disk.fill(16 << 10);
    auto [event, payload] = h.wait_end(120s);
    EXPECT_EQ(event, "export-completed") << payload.dump();
    std::vector<std::string> warnings;
    for (auto& e : h.shell.events_received("main"))
        if (e.event == "export-warning") warnings.push_back(e.payload.get<std::string>());
    EXPECT_EQ(warnings, (std::vector<std::string>{"NO_FADES: the disk filled up"}));
    fs::remove(disk.dir / "filler");
    if (event == "export-completed") EXPECT_GT(media_io::duration_seconds(media_io::media_facts(testing::ffmpeg(), payload.get<std::string>())).value_or(0), 19.0);
}

// The disk filling up while the cards are inserted ends the export with its cause in
// words (the disk and that it is full, not a bare "Concat failed!"), and nothing of the
// export stays beside the recording.
TEST(EditWorkflow, TheDiskFillingWhileTheCardsAreInsertedSaysSoAndLeavesNothing) {
    ExportHarness h;
    test::SmallDisk disk(fresh_dir("fillscards"), "64m");
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why;
    const auto video = disk.dir / "rec.mp4";
    testing::run_tool({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "nullsrc=s=320x180:r=30:d=20,geq=random(1)*255:128:128",
                       "-f", "lavfi", "-i", "sine=d=20", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                       "-shortest", video.string()},
                      120s);
    std::ofstream(disk.dir / "rec_mouse.json") << R"([{"t":0,"x":160,"y":90,"type":"move"},{"t":500,"x":170,"y":95,"type":"move"}])";
    auto card = blue_card(disk.dir);
    Json inserts = Json::array();
    for (double t : {2.0, 5.0, 8.0, 11.0, 14.0}) inserts.push_back({{"image_path", card.string()}, {"time", t}, {"duration", 1.0}});
    ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"}, {"smartZoom", false}, {"loudnessNorm", false},
                                       {"trimSegments", Json::parse("[[0,9],[10,20]]")}, {"inserts", inserts}}));
    ASSERT_TRUE(h.wait_step("Inserting clips...", 120s));
    disk.fill(16 << 10);
    auto [event, payload] = h.wait_end(120s);
    ASSERT_EQ(event, "export-failed") << payload.dump();
    const std::string text = payload.is_string() ? payload.get<std::string>() : payload.dump();
    EXPECT_TRUE(text.starts_with("EXPORT_DISK_FULL: The disk holding " + disk.dir.string() + " is full")) << text;
    EXPECT_EQ(file_names_in(disk.dir), (std::set<std::string>{"rec.mp4", "rec_mouse.json", "card.png", "filler"}));
}

TEST(EditWorkflow, AnEffectThePassCannotApplyFailsTheExport) {
    ExportHarness h;
    auto dir = fresh_dir("mux");
    auto video = marked_recording(dir, 3.0, {1.0});
    // A picture-in-picture clip makes the pass run; this one cannot be decoded, so no film
    // comes out without it.
    std::ofstream(dir / "pip.mp4") << "not a video";
    Json pips = Json::array({Json::array({(dir / "pip.mp4").string(), 0.5, 1, 0.1, 0.1, 0.3, 0.3})});
    ASSERT_TRUE(h.start_export(video, {{"aspect", "16:9"}, {"pipVideos", pips}, {"loudnessNorm", false},
                                       {"trimSegments", Json::parse("[[0,2]]")}}));
    auto [event, payload] = h.wait_end(120s);
    EXPECT_EQ(event, "export-failed");
    // Said with its cause, in FFmpeg's words of what went wrong and nothing else it printed.
    const std::string said = payload.is_string() ? payload.get<std::string>() : payload.dump();
    EXPECT_TRUE(said.starts_with("EXPORT_EFFECTS_FAILED: The effects pass over the film failed: ")) << said;
    EXPECT_NE(said.find("pip.mp4: Invalid data found when processing input"), std::string::npos) << said;
    for (const char* noise : {"libav", "Stream mapping", "ffmpeg version", "configuration:", "Input #"})
        EXPECT_EQ(said.find(noise), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(dir / "rec_edit_16x9.mp4"));
    fs::remove_all(dir);
}

TEST(EditWorkflow, AvatarsAloneDoNotRunTheEffectsPass) {
    ExportHarness h;
    auto dir = fresh_dir("avatar");
    auto video = marked_recording(dir, 3.0, {1.0});
    std::ofstream(dir / "head.mp4") << "not a video";
    Json avatars = Json::array({Json::array({(dir / "head.mp4").string(), 0.5, 1, 0.1, 0.1, 0.3})});
    auto film = h.export_film(video, {{"aspect", "16:9"}, {"avatars", avatars}, {"loudnessNorm", false},
                                      {"trimSegments", Json::parse("[[0,2]]")}}, 120s);
    ASSERT_TRUE(film);
    EXPECT_TRUE(fs::exists(*film));
    bool told = false;
    for (auto& e : h.shell.events_received("main"))
        told = told || (e.event == "export-warning" && e.payload.get<std::string>().starts_with("presenter clips were NOT drawn"));
    EXPECT_TRUE(told) << "the person learns that the presenter is not in the film";
    fs::remove_all(dir);
}

TEST(EditWorkflow, SoundEffectsOfTwoExportsShareOneAtlasFile) {
    auto dir = fresh_dir("sfx");
    auto video = marked_recording(dir, 2.0, {0.5});
    const auto atlas = fs::temp_directory_path() /
                       fmt::format("velkaro_sfx_atlas_{}_{}.wav", ::getpid(), media::sfx_atlas().wav.size());
    std::optional<fs::file_time_type> written;
    for (const char* name : {"first.mp4", "second.mp4"}) {
        ExportHarness h;
        auto film = h.export_film(video, {{"aspect", "16:9"}, {"smartZoom", false}, {"loudnessNorm", false}, {"fileName", name},
                                          {"sfxCues", Json::parse(R"([{"kind":"whoosh","variant":0,"film":1,"gain":1}])")}}, 120s);
        ASSERT_TRUE(film);
        EXPECT_EQ(h.count("export-warning"), 0) << name;
        ASSERT_TRUE(fs::exists(atlas)) << "the atlas stays for the next export";
        if (written) EXPECT_EQ(fs::last_write_time(atlas), *written) << "written once";
        written = fs::last_write_time(atlas);
    }
    EXPECT_FALSE(fs::exists(fs::path(atlas).replace_extension("wav.tmp")));
    fs::remove_all(dir);
}

TEST(EditWorkflow, BadArgumentsAreRefusedBeforeAnythingStarts) {
    ExportHarness h;
    auto dir = fresh_dir("refuse");
    auto video = marked_recording(dir, 1.0, {0.5});
    ASSERT_TRUE(h.call("set_pending_export", {{"videoPath", video.string()}}));
    struct Case { Json args; const char* error; } cases[] = {
        {{{"aspect", "16:9"}, {"transitions", Json::parse(R"([[3,"dissolve"]])")}},
         "invalid args `transitions` for command `zoom_export_selected`: invalid length 2, expected struct TransitionExportConfig with 3 elements"},
        {{{"aspect", "16:9"}, {"userStickers", Json::object()}, {"transitions", 5}},
         "invalid args `userStickers` for command `zoom_export_selected`: invalid type: map, expected a sequence"},
        {{{"aspect", "16:9"}, {"canvasBgAngle", 45.5}},
         "invalid args `canvasBgAngle` for command `zoom_export_selected`: invalid type: floating point `45.5`, expected i32"},
        {{{"aspect", "16:9"}, {"inserts", Json::parse(R"([{"image_path":"a","time":1,"duration":1,"badges":[[0.5,0.5,-1,"#fff"]]}])")}},
         "invalid args `inserts` for command `zoom_export_selected`: invalid value: integer `-1`, expected u32"},
        {{{"aspect", "16:9"}, {"userHighlights", Json::parse("[1.5]")}},
         "invalid args `userHighlights` for command `zoom_export_selected`: invalid type: floating point `1.5`, expected a sequence"},
        // Scalars of the wrong kind are refused, not taken as their defaults.
        {{{"aspect", "16:9"}, {"strength", "0.9"}},
         "invalid args `strength` for command `zoom_export_selected`: invalid type: string \"0.9\", expected f64"},
        {{{"aspect", "16:9"}, {"userOffset", 1.5}},
         "invalid args `userOffset` for command `zoom_export_selected`: invalid type: floating point `1.5`, expected i64"},
        {{{"aspect", "16:9"}, {"reveal", "no"}},
         "invalid args `reveal` for command `zoom_export_selected`: invalid type: string \"no\", expected a boolean"},
        // Clips no film can be made of: refused before the export, the clip named.
        {{{"aspect", "16:9"}, {"trimSegments", Json::parse("[[0,0.5],[0.9,0.2]]")}},
         "invalid args `trimSegments` for command `zoom_export_selected`: clip 2 ends at 0.2 s, before its start at 0.9 s"},
        {{{"aspect", "16:9"}, {"trimSegments", Json::parse("[[0.5,0.5]]")}},
         "invalid args `trimSegments` for command `zoom_export_selected`: clip 1 is zero long (it starts and ends at 0.5 s)"},
        {{{"aspect", "16:9"}, {"inserts", Json::parse(R"([{"image_path":"a.png","time":0.5,"duration":-5}])")}},
         "invalid args `inserts` for command `zoom_export_selected`: card 1 (a.png) has a length of -5 s; a card lasts 0 to 600 s"},
        {{{"aspect", "16:9"}, {"inserts", Json::parse(R"([{"image_path":"a.png","time":0.5,"duration":1e308}])")}},
         "invalid args `inserts` for command `zoom_export_selected`: card 1 (a.png) lasts 1e+308 s, longer than the longest card of 600 s"},
    };
    const auto settings_before = export_settings();
    for (auto& c : cases) {
        auto r = h.call("zoom_export_selected", c.args);
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_EQ(export_settings(), settings_before) << "a refused request leaves the export-wide settings as they were";
    // Clips the recording (a second at 30 frames a second) cannot give: one after its end,
    // one shorter than its frames.
    for (const auto& [trims, said] : std::vector<std::pair<const char*, std::string>>{
             {"[[0,0.5],[50,60]]", "clip 2 starts at 50 s, after the recording's end at 1"},
             {"[[0,0.5],[0.605,0.625]]", "clip 2 lasts 0.02 s, less than one frame of the recording (0.033 s)"}}) {
        auto r = h.call("zoom_export_selected", {{"aspect", "16:9"}, {"trimSegments", Json::parse(trims)}});
        ASSERT_TRUE(r);
        EXPECT_FALSE((*r)["success"].get<bool>());
        const std::string why = (*r)["error"].is_string() ? (*r)["error"].get<std::string>() : r->dump();
        EXPECT_TRUE(why.starts_with("invalid args `trimSegments` for command `zoom_export_selected`: " + said)) << why;
    }
    for (const char* name : {"../out.mp4", "a/b.mp4"}) {
        auto r = h.call("zoom_export_selected", {{"aspect", "16:9"}, {"fileName", name}});
        ASSERT_TRUE(r);
        EXPECT_FALSE((*r)["success"].get<bool>()) << name;
    }
    EXPECT_EQ(h.count("export-progress"), 0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace velkaro::exporting
