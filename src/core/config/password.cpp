// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/password.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/files.h"
#include "base/paths.h"

namespace tallowick {
namespace {

// The version in the marker is bound into the sealed box as associated data, so a box cannot be
// passed off under another version's rules.
constexpr std::string_view kMarkerFamily = "tallowick:v";
constexpr std::string_view kMarker = "tallowick:v1:";
constexpr std::string_view kKeyFileName = "secret.key";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = std::array<unsigned char, kKeySize>;

// Wipes what it holds when it goes away, so key and password bytes do not linger in freed memory.
template <typename Buffer>
struct Wiped {
    Buffer bytes{};
    ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Serialises key creation within the process; the file system settles races between processes.
// The key is read afresh on every use (32 bytes, at most once per mail or save): a cache keyed by
// the file's identity could outlive a replaced key file whose inode number was reused.
std::mutex keyMu;

enum class KeyUse { ExistingOnly, CreateWhenMissing };

std::string keyPath(const std::string& folder) { return (std::filesystem::path(folder) / kKeyFileName).string(); }

// Gives the key in `path`, or nullopt when there is no file there. Refuses a key another account
// could read or that is not exactly one key long.
Result<std::optional<Key>> readKeyLocked(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<Key>();
        return fail("cannot open the password key " + path + ": " + std::strerror(errno));
    }
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
    struct stat info{};
    if (::fstat(fd, &info) != 0) return fail("cannot inspect the password key " + path + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return fail("the password key " + path + " is not a regular file");
    if (info.st_uid != ::geteuid()) return fail("the password key " + path + " belongs to another user");
    if ((info.st_mode & 077) != 0)
        return fail("the password key " + path + " is open to other users (its mode must be 0600)");
    if (info.st_size != static_cast<off_t>(kKeySize)) return fail("the password key " + path + " has the wrong size");

    Wiped<Key> key;
    std::size_t got = 0;
    while (got < kKeySize) {
        ssize_t n = ::read(fd, key.bytes.data() + got, kKeySize - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot read the password key " + path);
        got += static_cast<std::size_t>(n);
    }
    return std::optional<Key>(key.bytes);
}

// The key folder is private to its user (0700).
Result<void> prepareKeyFolder(const std::string& folder) {
    if (auto made = preparePrivateFolder(folder); !made)
        return fail("cannot prepare the password key folder: " + made.error().message);
    return {};
}

Result<Key> loadKey(KeyUse use) {
    const std::string folder = passwordKeyFolder();
    if (folder.empty()) return fail("no folder for the password key: the home folder is unknown");
    const std::string path = keyPath(folder);

    std::lock_guard lock(keyMu);
    // A second round reads the key that this process or a racing one has just placed.
    for (int round = 0; round < 2; ++round) {
        auto existing = readKeyLocked(path);
        if (!existing) return std::unexpected(existing.error());
        if (*existing) return **existing;
        if (use == KeyUse::ExistingOnly) return fail("no password key in " + folder);

        if (auto ready = prepareKeyFolder(folder); !ready) return std::unexpected(ready.error());
        Wiped<Key> fresh;
        if (RAND_bytes(fresh.bytes.data(), static_cast<int>(kKeySize)) != 1)
            return fail("cannot make a password key: no random bytes");
        // Linked into place whole, never over a key another process placed first.
        auto placed = createNewFile(
            std::string_view(reinterpret_cast<const char*>(fresh.bytes.data()), kKeySize), 0600,
            [&](unsigned attempt) { return attempt == 0 ? std::optional<std::string>(path) : std::nullopt; });
        if (!placed) return std::unexpected(placed.error());
    }
    return fail("cannot create the password key in " + folder);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string base64Encode(const std::vector<unsigned char>& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                 static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Strict standard Base64 with padding: anything else is a damaged value.
std::optional<std::vector<unsigned char>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int v = j >= 4 - static_cast<std::size_t>(padding) ? 0 : value(text[i + j]);
            if (v < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<unsigned char>(group >> 16));
        if (padding < 2) out.push_back(static_cast<unsigned char>(group >> 8));
        if (padding < 1) out.push_back(static_cast<unsigned char>(group));
        // Unused bits must be zero, so every value has exactly one spelling.
        if ((padding == 1 && (group & 0xff) != 0) || (padding == 2 && (group & 0xffff) != 0)) return std::nullopt;
    }
    return out;
}

Result<std::string> sealBox(const Key& key, std::string_view plain) {
    std::vector<unsigned char> box(kNonceSize + plain.size() + kTagSize);
    if (RAND_bytes(box.data(), static_cast<int>(kNonceSize)) != 1) return fail("cannot protect the password: no random bytes");
    CipherContext ctx = newContext();
    int length = 0;
    unsigned char* out = box.data() + kNonceSize;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
                    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), box.data()) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytesOf(kMarker), static_cast<int>(kMarker.size())) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), out, &length, bytesOf(plain), static_cast<int>(plain.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), out + length, &length) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, box.data() + kNonceSize + plain.size()) == 1;
    if (!ok) {
        OPENSSL_cleanse(box.data(), box.size());
        return fail("cannot protect the password: the cipher failed");
    }
    return std::string(kMarker) + base64Encode(box);
}

// The plain text of a sealed box, or nullopt when it does not open under `key`.
std::optional<std::string> openBox(const Key& key, std::string_view encoded) {
    auto box = base64Decode(encoded);
    if (!box || box->size() < kNonceSize + kTagSize) return std::nullopt;
    const std::size_t sealedSize = box->size() - kNonceSize - kTagSize;
    unsigned char* sealed = box->data() + kNonceSize;
    std::string plain(sealedSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherContext ctx = newContext();
    int length = 0;
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
                    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), box->data()) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytesOf(kMarker), static_cast<int>(kMarker.size())) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), out, &length, sealed, static_cast<int>(sealedSize)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, sealed + sealedSize) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out + length, &length) == 1;
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

}  // namespace

bool isProtectedPassword(std::string_view value) {
    if (!value.starts_with(kMarkerFamily)) return false;
    std::size_t digits = kMarkerFamily.size();
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    return digits > kMarkerFamily.size() && digits < value.size() && value[digits] == ':';
}

Result<std::string> protectPassword(std::string_view value) {
    if (value.empty() || isProtectedPassword(value)) return std::string(value);
    auto key = loadKey(KeyUse::CreateWhenMissing);
    if (!key) return fail("cannot protect the password: " + key.error().message);
    Wiped<Key> held{*key};
    OPENSSL_cleanse(key->data(), key->size());
    return sealBox(held.bytes, value);
}

std::string revealPassword(std::string_view value) {
    if (!isProtectedPassword(value)) return std::string(value);
    // A box of a later version than this program knows cannot be opened here.
    if (!value.starts_with(kMarker)) return {};
    auto key = loadKey(KeyUse::ExistingOnly);
    if (!key) return {};
    Wiped<Key> held{*key};
    OPENSSL_cleanse(key->data(), key->size());
    return openBox(held.bytes, value.substr(kMarker.size())).value_or(std::string());
}

std::string passwordKeyFolder() { return pathState("Tallowick"); }

}  // namespace tallowick
