// The video writer: BGRA pictures fed to an FFmpeg child encoding H.264 or HEVC into MP4,
// with its ring of surfaces and sample times.
#include "capture/mf_writer.h"

#include <fcntl.h>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "media_io/ffmpeg_child.h"
#include "util/log.h"

namespace velkaro::capture {

namespace {
auto mf_writer_log() { return log_for("mf_writer"); }
std::uint32_t even(std::uint32_t v) { return v & ~1u; }
}  // namespace

struct MfWriterState {
    platform::Child child;
    std::vector<std::uint8_t> picture;  // ring_width * ring_height * 4, BGRA
    std::thread stderr_reader;
    std::shared_ptr<std::string> stderr_text = std::make_shared<std::string>();
    std::shared_ptr<std::mutex> stderr_mutex = std::make_shared<std::mutex>();

    ~MfWriterState() {
        if (child.valid()) {
            child.close_stdin();
            child.kill_group();
        }
        if (stderr_reader.joinable()) stderr_reader.join();
    }
};

MfWriter::MfWriter() = default;
MfWriter::MfWriter(MfWriter&&) noexcept = default;
MfWriter& MfWriter::operator=(MfWriter&&) noexcept = default;
MfWriter::~MfWriter() = default;

std::pair<std::uint32_t, std::uint32_t> mf_output_size(const MfWriterOptions& o) {
    std::uint32_t w = o.capture_width < 3 ? 2 : o.capture_width;
    std::uint32_t h = o.capture_height < 3 ? 2 : o.capture_height;
    std::uint32_t ow = w, oh = h;
    if (o.scale && o.max_height >= 2 && o.max_height < h) {
        oh = o.max_height;
        double v = std::round(static_cast<double>(o.max_height) * w / h);
        v = std::clamp(v, 0.0, 4294967295.0);
        ow = static_cast<std::uint32_t>(v);
        if (ow < 3) ow = 2;
    }
    return {even(ow), even(oh)};
}

std::uint64_t mf_sample_duration(std::uint32_t fps) { return fps == 0 ? 0 : 10'000'000ull / fps; }
std::uint64_t mf_sample_time(std::uint64_t n, std::uint32_t fps) { return n * mf_sample_duration(fps); }

bool ffmpeg_has_encoder(const std::string& name) {
    static std::mutex m;
    static std::map<std::string, bool> known;
    std::lock_guard lk(m);
    if (auto it = known.find(name); it != known.end()) return it->second;
    bool found = false;
    if (auto ff = media_io::find_ffmpeg()) {
        platform::Command cmd(*ff, {"-hide_banner", "-encoders"});
        cmd.stdout_mode = platform::Stdio::Pipe;
        cmd.stderr_mode = platform::Stdio::Null;
        if (auto out = media_io::run_command_timed(cmd, std::chrono::seconds(15), "encoders"))
            found = out->stdout_bytes.find(" " + name + " ") != std::string::npos;
    }
    known[name] = found;
    return found;
}

Result<MfWriter> create_mf_writer(const std::string& path, std::uint32_t cw, std::uint32_t ch, std::uint32_t ow,
                                  std::uint32_t oh, const MfWriterOptions& o) {
    cw = even(cw);
    ch = even(ch);
    ow = even(ow);
    oh = even(oh);
    if (o.fps == 0) return fail("fps must not be 0");
    if (cw == 0 || ch == 0 || ow == 0 || oh == 0) return fail("empty frame size {}x{}", cw, ch);
    if (o.hevc && !ffmpeg_has_encoder("libx265")) return fail("HEVC encoder libx265 not available");
    auto ff = media_io::find_ffmpeg();
    if (!ff) return fail("FFmpeg not found");
    const PipePixels pixels = yuv420p_conversion_built_in() ? o.pixels : PipePixels::Bgra;

    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt",
                                     std::string(pipe_pixel_format_name(pixels)),
                                     "-s", fmt::format("{}x{}", cw, ch), "-framerate", std::to_string(o.fps),
                                     "-i", "pipe:0"};
    if (ow != cw || oh != ch) {
        args.push_back("-vf");
        args.push_back(fmt::format("scale={}:{}:flags=bicubic", ow, oh));
    }
    if (o.hevc) {
        args.insert(args.end(), {"-c:v", "libx265", "-preset", "ultrafast", "-tag:v", "hvc1", "-x265-params", "log-level=error"});
    } else if (o.still_desktop) {
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "stillimage,zerolatency", "-profile:v",
                                 "high", "-threads", "1", "-x264-params", "rc-lookahead=0:bframes=0:sync-lookahead=0"});
    } else {
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v", "high"});
    }
    args.insert(args.end(), {"-pix_fmt", "yuv420p"});
    if (o.keyframe_interval > 0) args.insert(args.end(), {"-g", std::to_string(o.keyframe_interval)});
    if (o.quality != 0) {
        // Quality mode: the encoder's constant-quality factor from the 1..100 scale.
        int crf = std::clamp(51 - static_cast<int>(o.quality) * 51 / 100, 0, 51);
        args.insert(args.end(), {"-crf", std::to_string(crf)});
    } else if (o.bitrate > 0) {
        args.insert(args.end(), {"-b:v", std::to_string(o.bitrate), "-maxrate", std::to_string(o.bitrate),
                                 "-bufsize", std::to_string(o.bitrate * 2ull)});
    }
    bool fragmented = o.fragmented && !o.hevc;
    // Each fragment goes to the file when it is complete, also when it is smaller than
    // the output buffer (a still screen), so a killed writer leaves every whole fragment.
    if (fragmented)
        args.insert(args.end(), {"-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-flush_packets", "1"});
    args.insert(args.end(), {"-f", "mp4", "-y", "file:" + path});

    platform::Command cmd(*ff, args);
    cmd.stdin_mode = platform::Stdio::Pipe;
    cmd.stdout_mode = platform::Stdio::Null;
    cmd.stderr_mode = platform::Stdio::Pipe;
    auto child = platform::spawn(cmd);
    if (!child) return fail("SinkWriter: {}", child.error().message);
    // A still desktop's writer wakes its encoder once a picture rather than for every
    // 64 KiB of it (the pipe's default size); refused sizes keep the default.
    if (o.still_desktop && child->stdin_pipe()) (void)::fcntl(child->stdin_pipe().get(), F_SETPIPE_SZ, 1 << 20);

    MfWriter w;
    w.state = std::make_unique<MfWriterState>();
    w.state->child = std::move(*child);
    auto err_pipe = w.state->child.take_stderr();
    w.state->stderr_reader = std::thread([fd = std::move(err_pipe), text = w.state->stderr_text,
                                          m = w.state->stderr_mutex]() mutable {
        platform::for_each_line(fd.get(), [&](std::string_view line) {
            mf_writer_log()->warn("[MFWriter] ffmpeg: {}", line);
            std::lock_guard lk(*m);
            if (text->size() < 4096) text->append(line).append("\n");
            return true;
        });
    });
    w.ring_width = cw;
    w.ring_height = ch;
    // Cleared to black when opened: a sample written before any picture is black.
    w.pixels = pixels;
    clear_next_ring_texture(w);
    w.output_width = ow;
    w.output_height = oh;
    w.fps = o.fps;
    w.hevc = o.hevc;
    w.fragmented = fragmented;
    w.path = path;
    mf_writer_log()->info("[MFWriter] Encoding: {}", o.hevc ? "HEVC (H.265)" : "H.264");
    if (fragmented)
        mf_writer_log()->info(
            "[MFWriter] Fragmented MP4: the index is written as it records, so the file plays while it is being "
            "recorded");
    if (ow == cw && oh == ch)
        mf_writer_log()->info("[MFWriter] Zero-copy pipeline ready: {}x{} @{}fps {}kbps → {}", ow, oh, o.fps,
                              o.bitrate / 1000, path);
    else
        mf_writer_log()->info("[MFWriter] Zero-copy pipeline ready: capture {}x{} → output {}x{} @{}fps {}kbps → {}",
                              cw, ch, ow, oh, o.fps, o.bitrate / 1000, path);
    return w;
}

Result<MfWriter> open_mf_writer(const std::string& path, const MfWriterOptions& o) {
    std::uint32_t w = o.capture_width < 3 ? 2 : o.capture_width;
    std::uint32_t h = o.capture_height < 3 ? 2 : o.capture_height;
    auto [ow, oh] = mf_output_size(o);
    if (ow != even(w) || oh != even(h)) {
        auto r = create_mf_writer(path, w, h, ow, oh, o);
        if (r) return r;
        mf_writer_log()->warn(
            "[MFWriter] Scaling {}x{} → {}x{} was refused ({}): recording at the captured size — a larger file, still "
            "zero-copy",
            o.capture_width, o.capture_height, ow, oh, r.error().message);
    }
    return create_mf_writer(path, w, h, even(w), even(h), o);
}

Result<MfWriter> open_mf_writer_hevc_first(const std::string& path, MfWriterOptions o, bool try_hevc) {
    if (try_hevc) {
        o.hevc = true;
        auto r = open_mf_writer(path, o);
        if (r) return r;
        mf_writer_log()->warn(
            "[MFWriter] HEVC is not available ({}): falling back to H.264 — a lower quality at the same bitrate",
            r.error().message);
    }
    o.hevc = false;
    return open_mf_writer(path, o);
}

void copy_frame_to_ring(MfWriter& w, const platform::BgraFrame& src) {
    if (!w.state) return;
    auto& pic = w.state->picture;
    if (w.pixels != PipePixels::Bgra) {
        if (src.width != w.last_source_width || src.height != w.last_source_height) {
            pic = blank_pipe_frame(w.pixels, w.ring_width, w.ring_height);
            w.last_source_width = src.width;
            w.last_source_height = src.height;
        }
        paint_pipe_frame(w.pixels, src, pic.data(), w.ring_width, w.ring_height);
        return;
    }
    if (src.width != w.last_source_width || src.height != w.last_source_height) {
        for (std::size_t i = 0; i < pic.size(); i += 4) {
            pic[i] = pic[i + 1] = pic[i + 2] = 0;
            pic[i + 3] = 255;
        }
        w.last_source_width = src.width;
        w.last_source_height = src.height;
    }
    std::size_t rows = std::min(w.ring_height, src.height), cols = std::min(w.ring_width, src.width);
    if (src.pixels.size() < static_cast<std::size_t>(src.width) * src.height * 4) return;
    for (std::size_t y = 0; y < rows; ++y)
        std::memcpy(pic.data() + y * w.ring_width * 4, src.pixels.data() + y * src.width * 4, cols * 4);
}

void paint_rows_to_ring(MfWriter& w, const platform::BgraView& source, const std::vector<platform::RowBand>& rows) {
    if (!w.state) return;
    for (const auto& band : rows)
        paint_pipe_rows(w.pixels, source, w.state->picture.data(), w.ring_width, w.ring_height, band.top, band.bottom);
    w.last_source_width = source.width;
    w.last_source_height = source.height;
}

void clear_next_ring_texture(MfWriter& w) {
    if (!w.state) return;
    auto& pic = w.state->picture;
    if (w.pixels != PipePixels::Bgra) {
        pic = blank_pipe_frame(w.pixels, w.ring_width, w.ring_height);
        w.last_source_width = w.last_source_height = 0;
        return;
    }
    pic.resize(static_cast<std::size_t>(w.ring_width) * w.ring_height * 4);
    for (std::size_t i = 0; i < pic.size(); i += 4) {
        pic[i] = pic[i + 1] = pic[i + 2] = 0;
        pic[i + 3] = 255;
    }
    w.last_source_width = w.last_source_height = 0;
}

Result<void> write_surface_sample(MfWriter& w) {
    if (!w.state || !w.state->child.valid()) return fail("WriteSample: the writer is closed");
    const auto& pic = w.state->picture;
    auto r = w.state->child.write_stdin(std::string_view(reinterpret_cast<const char*>(pic.data()), pic.size()));
    if (!r) return fail("WriteSample: {}", r.error().message);
    ++w.frames_written;
    return {};
}

Result<std::uint64_t> finalize_mf_writer(MfWriter w) {
    if (!w.state) return fail("Finalize: the writer is closed");
    auto& st = *w.state;
    st.child.close_stdin();
    auto status = st.child.wait_for(std::chrono::seconds(60));
    if (!status || !*status) {
        st.child.kill_group();
        if (st.stderr_reader.joinable()) st.stderr_reader.join();
        return fail("Finalize: the encoder did not finish in 60 s");
    }
    if (st.stderr_reader.joinable()) st.stderr_reader.join();
    if (!(*status)->success()) {
        std::lock_guard lk(*st.stderr_mutex);
        return fail("Finalize: encoder ended with {}: {}", (*status)->describe(), *st.stderr_text);
    }
    mf_writer_log()->info("[MFWriter] finalized, {} frames", w.frames_written);
    return w.frames_written;
}

}  // namespace velkaro::capture
