/*
 * Reads a minisign public key and a signature file, each handed over as base64 of the whole file,
 * and checks the signature over a message in memory, an open descriptor or a path, answering the
 * trusted comment. read_signature first checks the layout and key id as plain text; only then is
 * the sodium library loaded and asked to check the signature, either over the bytes themselves or
 * over their generic hash, and then the trusted comment in finish.
 */
#include "updater/minisign.hpp"

#include "base/base64.hpp"
#include "base/unique_fd.hpp"
#include "updater/sodium_library.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmorant {
namespace {

// The untrusted prefix is only looked for at the start of a line; the trusted one includes its
// space, which is cut off with it from the comment.
constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Reading the key and the signature's text needs no cryptography, so an
// update check that finds nothing new never loads the signature library.
std::optional<std::vector<uint8_t>> decode_lines(std::string_view text) { return decode_base64(text, " \r\n"); }

// The file's lines without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    // Splits on '\n' and drops one trailing '\r'; a final line end adds no empty line, e.g.
    // "a\r\nb\n" gives "a" and "b", while blank lines in between stay as empty entries.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Spaces and line ends in the outer base64 are skipped; the decoded bytes are the text of the
// file.
std::optional<std::string> decode_file(std::string_view base64_file) {
    auto bytes = decode_lines(base64_file);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view base64_file) {
    auto file = decode_file(base64_file);
    if (!file) return std::unexpected("the update public key is not base64");
    auto lines = lines_of(*file);
    // Lines after the second are ignored.
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix))
        return std::unexpected("the update public key is not a minisign public key");
    // 42 bytes: two for the algorithm, an 8-byte key id and the 32-byte Ed25519 key.
    auto raw = decode_lines(lines[1]);
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected("the update public key is not a minisign public key");
    MinisignKey key;
    // The id sits at bytes 2 to 9 and the key at bytes 10 to 41.
    std::copy_n(raw->begin() + 2, 8, key.id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

namespace {

// The parts of a .minisig file, decoded.
struct SignatureFile {
    bool prehashed = false;
    std::vector<uint8_t> signature;  // algorithm, key id, Ed25519 signature
    std::vector<uint8_t> global;
    std::string comment;
};

std::expected<SignatureFile, std::string> read_signature(const MinisignKey& key, std::string_view base64_file) {
    auto file = decode_file(base64_file);
    if (!file) return std::unexpected("the update's signature is not base64");
    auto lines = lines_of(*file);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return std::unexpected("the update's signature is not a minisign signature");
    auto signature = decode_lines(lines[1]);
    auto global = decode_lines(lines[3]);
    // 74 bytes are two for the algorithm, the 8-byte key id and a 64-byte signature; the global
    // signature is 64 bytes alone.
    if (!signature || signature->size() != 74 || !global || global->size() != 64)
        return std::unexpected("the update's signature is not a minisign signature");
    const uint8_t* algorithm = signature->data();
    // "ED" signs the hash of the message, "Ed" the message itself.
    bool prehashed = algorithm[0] == 'E' && algorithm[1] == 'D';
    bool legacy = algorithm[0] == 'E' && algorithm[1] == 'd';
    if (!prehashed && !legacy) return std::unexpected("the update's signature uses an unknown algorithm");
    // The key id is compared before any cryptography, so a file signed with another key fails
    // without loading the library.
    if (!std::equal(key.id.begin(), key.id.end(), signature->begin() + 2))
        return std::unexpected("the update was signed with another key");
    return SignatureFile{prehashed, std::move(*signature), std::move(*global),
                         std::string(lines[2].substr(trusted_prefix.size()))};
}

// Checks the signed message (or its hash) and then the trusted comment.
std::expected<std::string, std::string> finish(const SodiumLibrary& sodium, const MinisignKey& key,
                                               const SignatureFile& file, std::span<const uint8_t> signed_bytes) {
    // Offset 10 skips the algorithm and the key id.
    const uint8_t* sig = file.signature.data() + 10;
    if (sodium.crypto_sign_verify_detached(sig, signed_bytes.data(), signed_bytes.size(), key.key.data()) != 0)
        return std::unexpected("the update's signature does not match its contents");
    // The global signature covers the 64 signature bytes followed by the comment, which ties the
    // comment to this very signature.
    std::vector<uint8_t> signed_comment(sig, sig + 64);
    signed_comment.insert(signed_comment.end(), file.comment.begin(), file.comment.end());
    if (sodium.crypto_sign_verify_detached(file.global.data(), signed_comment.data(), signed_comment.size(),
                                           key.key.data()) != 0)
        return std::unexpected("the update's trusted comment does not match its signature");
    // The comment comes back only after both checks pass.
    return file.comment;
}

using Hash = std::array<uint8_t, crypto_generichash_BYTES_MAX>;

}  // namespace

std::expected<std::string, std::string> verify_minisign(const MinisignKey& key, std::span<const uint8_t> message,
                                                        std::string_view base64_signature_file) {
    auto file = read_signature(key, base64_signature_file);
    if (!file) return std::unexpected(file.error());
    // The library is reached only once the text of the signature has passed.
    const auto& sodium = sodium_library();
    if (!sodium) return std::unexpected(sodium.error());
    if (!file->prehashed) return finish(*sodium, key, *file, message);
    // The whole message is hashed at the largest output size, the size the streamed form uses too.
    Hash hash{};
    sodium->crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    return finish(*sodium, key, *file, hash);
}

std::expected<std::string, std::string> verify_minisign_fd(const MinisignKey& key, int fd,
                                                           std::string_view base64_signature_file) {
    auto file = read_signature(key, base64_signature_file);
    if (!file) return std::unexpected(file.error());
    const auto& sodium = sodium_library();
    if (!sodium) return std::unexpected(sodium.error());
    if (!file->prehashed) {
        // The plain form signs the bytes themselves, so they are mapped
        // rather than read; the download's size cap bounds them.
        struct stat info {};
        if (::fstat(fd, &info) != 0) return std::unexpected("could not read the update");
        size_t size = static_cast<size_t>(info.st_size);
        // mmap refuses a length of zero, so an empty file is checked as an empty message.
        if (size == 0) return finish(*sodium, key, *file, {});
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED) return std::unexpected("could not read the update");
        auto checked = finish(*sodium, key, *file, {static_cast<const uint8_t*>(mapped), size});
        ::munmap(mapped, size);
        return checked;
    }
    // The hashed form streams the file in 64 KiB blocks; pread from offset 0 leaves the
    // descriptor's own offset alone, and an interrupted read is tried again.
    crypto_generichash_state state;
    sodium->crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<uint8_t> block(64 * 1024);
    for (off_t offset = 0;;) {
        ssize_t got = ::pread(fd, block.data(), block.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(fmt::format("could not read the update: {}", std::strerror(errno)));
        if (got == 0) break;
        offset += got;
        sodium->crypto_generichash_update(&state, block.data(), static_cast<size_t>(got));
    }
    Hash hash{};
    sodium->crypto_generichash_final(&state, hash.data(), hash.size());
    return finish(*sodium, key, *file, hash);
}

std::expected<std::string, std::string> verify_minisign_file(const MinisignKey& key, const std::filesystem::path& path,
                                                             std::string_view base64_signature_file) {
    // Opened read-only and closed on exec.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(fmt::format("could not read the update: {}", std::strerror(errno)));
    return verify_minisign_fd(key, fd.get(), base64_signature_file);
}

// Checks only the layout, the algorithm and the key id, without the library or any cryptography.
std::expected<void, std::string> signature_made_with(const MinisignKey& key, std::string_view base64_signature_file) {
    auto file = read_signature(key, base64_signature_file);
    if (!file) return std::unexpected(file.error());
    return {};
}

// Splits the comment on spaces and tabs and looks for a field "version:" followed by exactly
// `version`: in "timestamp:1 version:2.3", "2.3" matches but "2.30" and "2" do not.
bool trusted_comment_names_version(std::string_view comment, std::string_view version) {
    constexpr std::string_view separators = " \t";
    while (!comment.empty()) {
        size_t start = comment.find_first_not_of(separators);
        if (start == std::string_view::npos) return false;
        comment.remove_prefix(start);
        std::string_view field = comment.substr(0, comment.find_first_of(separators));
        // 8 is the length of "version:".
        if (field.starts_with("version:") && field.substr(8) == version) return true;
        comment.remove_prefix(field.size());
    }
    return false;
}

}  // namespace velmorant
