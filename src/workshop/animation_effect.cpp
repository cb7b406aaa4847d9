// Packing the animated cursor effect as a workshop item folder with its preview.
#include "workshop/animation_effect.h"

#include <cmath>
#include <fstream>

#include "cursor/scheme_store.h"
#include "media_io/ffmpeg_child.h"
#include "media_io/image_codec.h"
#include "settings/asset_store.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/temp_name.h"
#include "util/text.h"

namespace velkaro::workshop {
namespace {

namespace fs = std::filesystem;

auto logger() { return log_for("cmd_workshop"); }

std::string os_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

constexpr const char* kCopiedKeys[] = {
    "cursorAnimation", "cursorSize",        "cursorOpacity",       "chainAnchorPoint",     "chainGravity",
    "chainFriction",   "chainInertia",      "chainStiffness",      "chainOffsetX",         "chainOffsetY",
    "chainLineWidth",  "chainLineColor",    "chainLineOpacity",    "chainLength",          "chainDynamic",
    "chainDynamicStrength", "chainDynamicMode", "chainSpriteDirection", "chainSpriteImages", "chainIdleMode",
    "chainIdleImages", "chainIdleSpeed",    "brandShowLine",       "brandOffset",          "brandDistance"};

bool is_image_data_url(const Json& v) {
    return v.is_string() && v.get_ref<const std::string&>().size() >= 11 && v.get_ref<const std::string&>().starts_with("data:image/");
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Width and height from a PNG or JPEG header, without decoding.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(std::span<const std::uint8_t> b) {
    if (b.size() >= 24 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') {
        auto be32 = [&](std::size_t at) { return (std::uint32_t(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]; };
        return std::pair{be32(16), be32(20)};
    }
    if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
        std::size_t i = 2;
        while (i + 9 < b.size()) {
            if (b[i] != 0xFF) return std::nullopt;
            const std::uint8_t marker = b[i + 1];
            const std::size_t len = (b[i + 2] << 8) | b[i + 3];
            if ((marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                return std::pair{std::uint32_t((b[i + 7] << 8) | b[i + 8]), std::uint32_t((b[i + 5] << 8) | b[i + 6])};
            }
            i += 2 + len;
        }
    }
    return std::nullopt;
}

Result<void> save_png(const fs::path& output, const media_io::RgbaImage& img, std::string_view what) {
    auto png = media_io::encode_png(img);
    if (!png) return fail("{}{}", what, png.error().message);
    if (auto ok = cursor::write_file_replacing(output, *png); !ok) return fail("{}{}", what, ok.error().message);
    return {};
}

Result<void> write_text(const fs::path& p, const std::string& text, std::string_view what) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (auto ok = cursor::write_file_replacing(p, bytes); !ok) return fail("{}{}", what, ok.error().message);
    return {};
}

}  // namespace

Result<DataUrlParts> decode_image_data_url(std::string_view url) {
    auto comma = url.find(',');
    if (comma == std::string_view::npos) return fail_text("Invalid data URL for animation effect asset");
    DataUrlParts out;
    out.header = std::string(url.substr(0, comma));
    std::string_view payload = url.substr(comma + 1);
    if (out.header.find(";base64") != std::string::npos) {
        auto bytes = base64_decode_lenient(payload);
        if (!bytes) return std::unexpected(bytes.error());
        out.bytes = std::move(*bytes);
    } else {
        const std::string text = percent_decode(payload);
        out.bytes.assign(text.begin(), text.end());
    }
    return out;
}

std::string extension_for_mime(std::string_view header) {
    if (header.find("image/gif") != std::string_view::npos) return "gif";
    if (header.find("image/webp") != std::string_view::npos) return "webp";
    if (header.find("image/jpeg") != std::string_view::npos || header.find("image/jpg") != std::string_view::npos) return "jpg";
    if (header.find("image/svg+xml") != std::string_view::npos) return "svg";
    return "png";
}

bool make_gif_preview(const fs::path& input, const fs::path& output) {
    auto ffmpeg = media_io::find_ffmpeg();
    if (!ffmpeg) {
        logger()->warn("[Workshop] FFmpeg not found; falling back to static preview");
        return false;
    }
    struct Attempt {
        const char *duration, *fps, *width, *colors;
    };
    static constexpr Attempt attempts[] = {{"2.6", "10", "480", "64"}, {"2.2", "8", "384", "48"}, {"1.8", "6", "320", "32"}};
    for (const auto& a : attempts) {
        const std::string filter = fmt::format(
            "fps={},scale={}:-1:flags=lanczos,split[s0][s1];[s0]palettegen=max_colors={}[p];[s1][p]paletteuse=dither=bayer:bayer_scale=5",
            a.fps, a.width, a.colors);
        auto out = media_io::run_captured(*ffmpeg,
                                          {"-nostdin", "-y", "-t", a.duration, "-i", "file:" + fs::absolute(input).string(),
                                           "-vf", filter, "-loop", "0", "file:" + fs::absolute(output).string()},
                                          std::chrono::seconds(60), "gif_preview");
        if (!out) {
            logger()->warn("[Workshop] Failed to run FFmpeg for GIF preview: it could not start or ran past 60 s");
            continue;
        }
        if (out->exit_code != 0) {
            logger()->warn("[Workshop] GIF preview compression failed: {}", out->stderr_text());
            continue;
        }
        std::error_code ec;
        const auto size = fs::file_size(output, ec);
        const std::uint64_t bytes = ec ? UINT64_MAX : size;
        logger()->info("[Workshop] GIF preview compressed: {} bytes ({}s {}fps {}px {} colors)", bytes, a.duration, a.fps, a.width, a.colors);
        if (bytes >= 1 && bytes <= kMaxPreviewGifBytes) return true;
    }
    return false;
}

Result<void> write_static_preview(const fs::path& output, std::string_view ext, std::span<const std::uint8_t> bytes) {
    media_io::RgbaImage canvas;
    canvas.width = canvas.height = 512;
    canvas.pixels.resize(512 * 512 * 4);
    for (std::size_t i = 0; i < 512 * 512; ++i) {
        canvas.pixels[i * 4] = 15;
        canvas.pixels[i * 4 + 1] = 24;
        canvas.pixels[i * 4 + 2] = 39;
        canvas.pixels[i * 4 + 3] = 255;
    }
    if (ext == "png" || ext == "jpg" || ext == "jpeg") {
        auto size = picture_size(bytes);
        const bool bounded = size && size->first > 0 && size->second > 0 &&
                             static_cast<std::uint64_t>(size->first) * size->second <= kMaxDecodedPixels;
        std::optional<media_io::RgbaImage> img = bounded ? media_io::decode_image(bytes) : std::nullopt;
        if (img && img->width > 0 && img->height > 0) {
            const double factor = std::min(384.0 / img->width, 384.0 / img->height);
            const auto nw = static_cast<std::uint32_t>(std::max(1.0, std::round(img->width * factor)));
            const auto nh = static_cast<std::uint32_t>(std::max(1.0, std::round(img->height * factor)));
            const std::uint32_t ox = (512 - nw) / 2, oy = (512 - nh) / 2;
            for (std::uint32_t y = 0; y < nh; ++y) {
                const double y0 = y / factor, y1 = (y + 1) / factor;
                for (std::uint32_t x = 0; x < nw; ++x) {
                    const double x0 = x / factor, x1 = (x + 1) / factor;
                    double acc[4] = {0, 0, 0, 0}, area = 0;
                    for (auto sy = static_cast<std::uint32_t>(y0); sy < std::min<double>(img->height, std::ceil(y1)); ++sy) {
                        const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                        for (auto sx = static_cast<std::uint32_t>(x0); sx < std::min<double>(img->width, std::ceil(x1)); ++sx) {
                            const double wx = std::min<double>(sx + 1, x1) - std::max<double>(sx, x0);
                            const double w = wx * wy;
                            const std::uint8_t* p = img->pixels.data() + (static_cast<std::size_t>(sy) * img->width + sx) * 4;
                            for (int c = 0; c < 4; ++c) acc[c] += p[c] * w;
                            area += w;
                        }
                    }
                    if (area <= 0) continue;
                    std::uint8_t* d = canvas.pixels.data() + (static_cast<std::size_t>(oy + y) * 512 + ox + x) * 4;
                    const double a = acc[3] / area / 255.0;
                    for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>(std::lround(acc[c] / area * a + d[c] * (1 - a)));
                    d[3] = 255;
                }
            }
            return save_png(output, canvas, "Failed to write animation effect preview: ");
        }
    }
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            const float d = std::sqrt(static_cast<float>((x - 256) * (x - 256) + (y - 256) * (y - 256)));
            std::uint8_t* p = canvas.pixels.data() + (static_cast<std::size_t>(y) * 512 + x) * 4;
            if ((d > 116 && d < 124) || (d > 78 && d < 84)) {
                p[0] = 0, p[1] = 210, p[2] = 211, p[3] = 210;
            } else if (d < 54) {
                p[0] = 25, p[1] = 211, p[2] = 218, p[3] = 48;
            }
        }
    }
    return save_png(output, canvas, "Failed to write preview PNG: ");
}

Result<Json> workshop_pack_animation_effect(const fs::path& data_dir, const std::string& title, const std::string& description,
                                            Json settings) {
    const std::string name = cursor::trim_unicode_space(title);
    if (name.empty()) return fail_text("Animation effect title cannot be empty");
    settings::inline_asset_refs(settings, settings::assets_dir_in(data_dir));
    if (!settings.is_object() || !is_image_data_url(settings.value("customImage", Json()))) {
        return fail_text("No current animation effect image found. Select a custom image or GIF first.");
    }
    auto image = decode_image_data_url(settings["customImage"].get<std::string>());
    if (!image) return std::unexpected(image.error());
    if (image->bytes.empty()) return fail_text("Current animation effect image is empty");

    const fs::path staging_root = data_dir / "workshop-staging";
    std::error_code ec;
    fs::create_directories(staging_root, ec);
    if (ec) return fail("Failed to create animation effect package: {}", os_text(ec));
    // A new stamp that no item folder or preview has yet: nothing existing is replaced.
    std::string stamp;
    for (;;) {
        stamp = std::to_string(unique_clock_id_ms());
        bool taken = fs::exists(staging_root / ("animation_effect_" + stamp), ec);
        for (const char* ext : {"gif", "png", "jpg", "webp", "svg"}) {
            taken = taken || fs::exists(staging_root / fmt::format("animation_effect_{}_preview.{}", stamp, ext), ec);
        }
        if (!taken) break;
    }
    const fs::path item = staging_root / ("animation_effect_" + stamp);
    const fs::path work = staging_root / ("." + temp_file_name("pack"));
    auto abandon = [&](Error e) -> Result<Json> {
        cursor::remove_folder_quietly(work);
        return std::unexpected(std::move(e));
    };
    const fs::path layer = work / "item" / "animation-effect";
    fs::create_directories(layer / "assets", ec);
    if (ec) return abandon(Error{fmt::format("Failed to create animation effect package: {}", os_text(ec)), {}});
    const std::string ext = extension_for_mime(image->header);
    const fs::path asset = layer / "assets" / ("effect." + ext);
    if (auto ok = cursor::write_file_replacing(asset, image->bytes); !ok) {
        return abandon(Error{"Failed to write animation effect asset: " + ok.error().message, {}});
    }
    std::optional<std::string> preview_url;
    if (settings.contains("previewImage") && is_image_data_url(settings["previewImage"])) preview_url = settings["previewImage"].get<std::string>();

    fs::path preview_name;
    fs::path work_preview;
    bool done = false;
    if (ext == "gif" && image->bytes.size() < kMaxGifInputBytes) {
        preview_name = fmt::format("animation_effect_{}_preview.gif", stamp);
        work_preview = work / preview_name;
        done = make_gif_preview(asset, work_preview);
    }
    if (!done && preview_url) {
        auto p = decode_image_data_url(*preview_url);
        if (!p) return abandon(p.error());
        preview_name = fmt::format("animation_effect_{}_preview.{}", stamp, extension_for_mime(p->header));
        work_preview = work / preview_name;
        if (!p->bytes.empty()) {
            if (auto ok = cursor::write_file_replacing(work_preview, p->bytes); !ok) {
                return abandon(Error{"Failed to write animation effect preview: " + ok.error().message, {}});
            }
        } else if (auto ok = write_static_preview(work_preview, ext, image->bytes); !ok) {
            return abandon(ok.error());
        }
        done = true;
    }
    if (!done) {
        preview_name = fmt::format("animation_effect_{}_preview.png", stamp);
        work_preview = work / preview_name;
        if (auto ok = write_static_preview(work_preview, ext, image->bytes); !ok) return abandon(ok.error());
    }
    Json copied = Json::object();
    for (const char* key : kCopiedKeys) {
        if (auto it = settings.find(key); it != settings.end()) copied[key] = *it;
    }
    Json config = Json::object();
    config["formatVersion"] = 1;
    config["type"] = "animation-effect";
    config["asset"] = "assets/effect." + ext;
    config["settings"] = std::move(copied);
    auto config_text = dump_json(config, 2);
    if (!config_text) return abandon(config_text.error());
    if (auto ok = write_text(layer / "config.json", *config_text, "Failed to write animation effect config: "); !ok) return abandon(ok.error());
    std::string desc = cursor::trim_unicode_space(description);
    if (desc.empty()) desc = "An animated cursor effect shared from Velkaro.";
    Json manifest = Json::object();
    manifest["formatVersion"] = 1;
    manifest["name"] = name;
    manifest["author"] = "Velkaro Creator";
    manifest["description"] = desc;
    manifest["version"] = "1.0.0";
    manifest["tags"] = Json::array({"animated", "velkaro", "cursor"});
    manifest["category"] = "animation-effect";
    manifest["layers"] = Json::array({"animation-effect"});
    manifest["compatibility"] = Json{{"minAppVersion", "0.2.0"}};
    auto manifest_text = dump_json(manifest, 2);
    if (!manifest_text) return abandon(manifest_text.error());
    if (auto ok = write_text(work / "item" / "workshop.json", *manifest_text, "Failed to write workshop manifest: "); !ok) return abandon(ok.error());
    // Put the finished package in place.
    fs::rename(work / "item", item, ec);
    if (ec) return abandon(Error{fmt::format("Failed to create animation effect package: {}", os_text(ec)), {}});
    const fs::path preview = staging_root / preview_name;
    fs::rename(work_preview, preview, ec);
    cursor::remove_folder_quietly(work);
    if (ec) {
        cursor::remove_folder_quietly(item);
        return fail("Failed to write animation effect preview: {}", os_text(ec));
    }
    Json reply = Json::object();
    reply["contentFolder"] = decode_utf8_lossy(item.string());
    reply["previewPath"] = decode_utf8_lossy(preview.string());
    return reply;
}

}  // namespace velkaro::workshop
