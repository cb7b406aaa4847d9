// Reading and writing ZIP archives through libzip, with inflated-size limits, entry-name
// checks and WinZip AES-256.
#include "cursor/zip_archive.h"

#include <cstring>

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace velkaro::cursor {
namespace {

std::string zip_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string s = zip_error_strerror(&e);
    zip_error_fini(&e);
    return s;
}

std::string archive_text(::zip* z) { return zip_error_strerror(zip_get_error(z)); }

constexpr std::uint32_t kUnixSymlink = 0120000;

// WinZip AES-256 of a stored entry, done here: libzip 1.7.3 checks such an entry's
// zero CRC field (AE-2 carries none) even when the data is read compressed, and fails.
// Layout: salt (16) | password verifier (2) | data | authentication code (10).
Result<std::vector<std::uint8_t>> decrypt_winzip_aes256(const std::vector<std::uint8_t>& raw, const std::string& password,
                                                        bool& wrong_password) {
    wrong_password = false;
    constexpr std::size_t kSalt = 16, kVerifier = 2, kMac = 10, kKey = 32;
    if (raw.size() < kSalt + kVerifier + kMac) return fail_text("Compressed data invalid");
    std::uint8_t material[2 * kKey + kVerifier];
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()), raw.data(), kSalt, 1000,
                               sizeof material, material) != 1) {
        return fail_text("key derivation failed");
    }
    if (material[2 * kKey] != raw[kSalt] || material[2 * kKey + 1] != raw[kSalt + 1]) {
        wrong_password = true;
        return fail_text("Wrong password provided");
    }
    const std::uint8_t* data = raw.data() + kSalt + kVerifier;
    const std::size_t n = raw.size() - kSalt - kVerifier - kMac;
    std::uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned mac_len = 0;
    HMAC(EVP_sha1(), material + kKey, kKey, data, n, mac, &mac_len);
    if (CRYPTO_memcmp(mac, data + n, kMac) != 0) {
        wrong_password = true;
        return fail_text("Wrong password provided");
    }
    std::vector<std::uint8_t> out(n);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, material, nullptr) != 1) {
        if (ctx) EVP_CIPHER_CTX_free(ctx);
        return fail_text("cipher could not start");
    }
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::uint8_t counter[16] = {0}, stream[16];
    for (std::size_t at = 0; at < n; at += 16) {
        for (int i = 0; i < 16 && ++counter[i] == 0; ++i) {}  // little-endian counter from 1
        int len = 0;
        EVP_EncryptUpdate(ctx, stream, &len, counter, 16);
        for (std::size_t i = 0; i < 16 && at + i < n; ++i) out[at + i] = data[at + i] ^ stream[i];
    }
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

}  // namespace

ZipReader::ZipReader(ZipReader&& o) noexcept : archive_(o.archive_), buffer_(std::move(o.buffer_)) { o.archive_ = nullptr; }
ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
    if (this != &o) {
        if (archive_) zip_discard(archive_);
        archive_ = o.archive_;
        buffer_ = std::move(o.buffer_);
        o.archive_ = nullptr;
    }
    return *this;
}
ZipReader::~ZipReader() {
    if (archive_) zip_discard(archive_);
}

Result<ZipReader> ZipReader::open_file(const std::filesystem::path& path) {
    int err = 0;
    ::zip* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) return fail_text(zip_text(err));
    ZipReader r;
    r.archive_ = z;
    return r;
}

Result<ZipReader> ZipReader::open_bytes(std::vector<std::uint8_t> bytes) {
    ZipReader r;
    r.buffer_ = std::make_unique<std::vector<std::uint8_t>>(std::move(bytes));
    zip_error_t e;
    zip_error_init(&e);
    zip_source_t* src = zip_source_buffer_create(r.buffer_->data(), r.buffer_->size(), 0, &e);
    if (!src) {
        std::string t = zip_error_strerror(&e);
        zip_error_fini(&e);
        return fail_text(t);
    }
    ::zip* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &e);
    if (!z) {
        zip_source_free(src);
        std::string t = zip_error_strerror(&e);
        zip_error_fini(&e);
        return fail_text(t);
    }
    zip_error_fini(&e);
    r.archive_ = z;
    return r;
}

std::uint64_t ZipReader::entry_count() const {
    const zip_int64_t n = zip_get_num_entries(archive_, 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<ZipEntryInfo> ZipReader::entry(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) return fail_text(archive_text(archive_));
    ZipEntryInfo info;
    info.index = index;
    info.name = st.name ? st.name : "";
    info.is_dir = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
    info.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    info.declared_size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    info.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(archive_, index, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
        info.is_symlink = ((attr >> 16) & 0170000) == kUnixSymlink;
    }
    return info;
}

bool ZipReader::opens_without_password(std::uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) return false;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) return false;
    zip_file_t* f = zip_fopen_index(archive_, index, 0);
    if (!f) return false;
    zip_fclose(f);
    return true;
}

Result<std::vector<std::uint8_t>> ZipReader::read(std::uint64_t index, const std::optional<std::string>& password,
                                                  std::uint64_t max_bytes, std::uint64_t& total, std::uint64_t max_total,
                                                  ReadFailure* failure) const {
    auto failed = [&](ReadFailure kind, std::string text) -> Result<std::vector<std::uint8_t>> {
        if (failure) *failure = kind;
        return fail_text(std::move(text));
    };
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) return failed(ReadFailure::Format, archive_text(archive_));
    const bool deflated = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE;
    const bool stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
    if (!deflated && !stored) return failed(ReadFailure::Format, "unsupported compression method");
    const bool aes = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) &&
                     (st.encryption_method == ZIP_EM_AES_128 || st.encryption_method == ZIP_EM_AES_192 ||
                      st.encryption_method == ZIP_EM_AES_256);
    if (stored && aes) {
        if (!password) return failed(ReadFailure::Password, zip_text(ZIP_ER_NOPASSWD));
        if (st.encryption_method != ZIP_EM_AES_256) return failed(ReadFailure::Format, zip_text(ZIP_ER_ENCRNOTSUPP));
        if (st.comp_size > max_bytes + 64) return failed(ReadFailure::Limit, "entry larger than its limit");
        zip_file_t* raw_file = zip_fopen_index(archive_, index, ZIP_FL_ENCRYPTED);
        if (!raw_file) return failed(ReadFailure::Format, archive_text(archive_));
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(st.comp_size));
        const zip_int64_t got = zip_fread(raw_file, raw.data(), raw.size());
        zip_fclose(raw_file);
        if (got != static_cast<zip_int64_t>(raw.size())) return failed(ReadFailure::Format, "Read error");
        bool wrong = false;
        auto plain = decrypt_winzip_aes256(raw, *password, wrong);
        if (!plain) return failed(wrong ? ReadFailure::Password : ReadFailure::Format, plain.error().message);
        if (plain->size() > max_bytes) return failed(ReadFailure::Limit, "entry larger than its limit");
        if (total + plain->size() > max_total) return failed(ReadFailure::Limit, "archive larger than its limit");
        total += plain->size();
        if (failure) *failure = ReadFailure::None;
        return std::move(*plain);
    }
    // The entry is opened compressed: libzip decrypts and authenticates it (WinZip AES
    // or traditional), and the data is inflated here with every byte counted. (Debian's
    // libzip reports a CRC error on AES entries whose CRC field is 0, as 7z writes them.)
    zip_file_t* f = password ? zip_fopen_index_encrypted(archive_, index, ZIP_FL_COMPRESSED, password->c_str())
                             : zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED);
    if (!f) {
        const int code = zip_error_code_zip(zip_get_error(archive_));
        return failed(code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD ? ReadFailure::Password : ReadFailure::Format,
                      archive_text(archive_));
    }
    std::vector<std::uint8_t> out;
    std::string error;
    ReadFailure kind = ReadFailure::None;
    z_stream zs{};
    bool inflating = false;
    if (deflated) {
        if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
            zip_fclose(f);
            return failed(ReadFailure::Format, "inflate could not start");
        }
        inflating = true;
    }
    auto take = [&](const std::uint8_t* data, std::size_t n) -> bool {
        if (out.size() + n > max_bytes) {
            kind = ReadFailure::Limit;
            error = "entry larger than its limit";
            return false;
        }
        if (total + n > max_total) {
            kind = ReadFailure::Limit;
            error = "archive larger than its limit";
            return false;
        }
        out.insert(out.end(), data, data + n);
        total += n;
        return true;
    };
    std::vector<std::uint8_t> in(64 * 1024), inflated(64 * 1024);
    bool ended = !deflated;
    for (;;) {
        const zip_int64_t got = zip_fread(f, in.data(), in.size());
        if (got < 0) {
            const int code = zip_error_code_zip(zip_file_get_error(f));
            kind = code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_CRC ? ReadFailure::Password : ReadFailure::Format;
            error = zip_error_strerror(zip_file_get_error(f));
            break;
        }
        if (got == 0) break;
        if (!deflated) {
            if (!take(in.data(), static_cast<std::size_t>(got))) break;
            continue;
        }
        zs.next_in = in.data();
        zs.avail_in = static_cast<uInt>(got);
        while (zs.avail_in > 0 && !ended) {
            zs.next_out = inflated.data();
            zs.avail_out = static_cast<uInt>(inflated.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) {
                kind = ReadFailure::Format;
                error = "Compressed data invalid";
                break;
            }
            if (!take(inflated.data(), inflated.size() - zs.avail_out)) break;
            if (rc == Z_STREAM_END) ended = true;
        }
        if (kind != ReadFailure::None) break;
    }
    if (inflating) inflateEnd(&zs);
    const int closed = zip_fclose(f);
    if (kind == ReadFailure::None && closed != 0) {
        kind = closed == ZIP_ER_WRONGPASSWD || closed == ZIP_ER_CRC ? ReadFailure::Password : ReadFailure::Format;
        error = zip_text(closed);
    }
    if (kind == ReadFailure::None && !ended) {
        kind = ReadFailure::Format;
        error = "Compressed data invalid";
    }
    if (kind == ReadFailure::None && (st.valid & ZIP_STAT_CRC) && st.crc != 0) {
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data(), static_cast<uInt>(out.size()));
        if (crc != st.crc) {
            kind = ReadFailure::Format;
            error = zip_text(ZIP_ER_CRC);
        }
    }
    if (kind != ReadFailure::None) return failed(kind, error);
    if (failure) *failure = ReadFailure::None;
    return out;
}

bool is_safe_entry_name(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    if (name.front() == '/' || name.front() == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return name.find("..") == std::string_view::npos;
}

std::string entry_file_name(std::string_view name) {
    auto at = name.find_last_of("/\\");
    return std::string(at == std::string_view::npos ? name : name.substr(at + 1));
}

Result<void> write_zip(const std::filesystem::path& path, const std::vector<ZipWriteEntry>& entries,
                       const std::optional<std::string>& password) {
    int err = 0;
    ::zip* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return fail_text(zip_text(err));
    auto abandon = [&](std::string text) -> Result<void> {
        zip_discard(z);
        return fail_text(std::move(text));
    };
    // 1980-01-01 00:00:00 in DOS form: date (year-1980)<<9 | month<<5 | day, time 0.
    constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
    for (const auto& e : entries) {
        zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
        if (!src) return abandon(archive_text(z));
        const zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) {
            zip_source_free(src);
            return abandon(archive_text(z));
        }
        const auto i = static_cast<zip_uint64_t>(idx);
        if (zip_set_file_compression(z, i, ZIP_CM_DEFLATE, 0) != 0) return abandon(archive_text(z));
        if (zip_file_set_dostime(z, i, 0, kDosDate, 0) != 0) return abandon(archive_text(z));
        if (password && !password->empty()) {
            if (zip_file_set_encryption(z, i, ZIP_EM_AES_256, password->c_str()) != 0) return abandon(archive_text(z));
        }
    }
    if (zip_close(z) != 0) return abandon(archive_text(z));
    return {};
}

}  // namespace velkaro::cursor
