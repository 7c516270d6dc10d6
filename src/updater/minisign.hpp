#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velmorant {

// A minisign public key: its id and its Ed25519 key.
struct MinisignKey {
    std::array<uint8_t, 8> id{};
    std::array<uint8_t, 32> key{};
};

// Reads the base64 text of a whole public-key file (comment line, key line).
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view base64_file);

// Checks `message` against the base64 text of a whole .minisig file: the
// Ed25519 signature (plain, or over the BLAKE2b-512 hash of the message) and
// the global signature over the trusted comment. Answers the trusted
// comment's text.
std::expected<std::string, std::string> verify_minisign(const MinisignKey& key, std::span<const uint8_t> message,
                                                        std::string_view base64_signature_file);

// The same for the file open at `fd`, read from its start (in blocks for
// the hashed form).
std::expected<std::string, std::string> verify_minisign_fd(const MinisignKey& key, int fd,
                                                           std::string_view base64_signature_file);
// The same for the file at `path`.
std::expected<std::string, std::string> verify_minisign_file(const MinisignKey& key, const std::filesystem::path& path,
                                                             std::string_view base64_signature_file);

// Whether a .minisig file's text reads and was made with `key`, before
// anything it signs is fetched.
std::expected<void, std::string> signature_made_with(const MinisignKey& key, std::string_view base64_signature_file);

// Whether a trusted comment holds the field `version:<version>`.
bool trusted_comment_names_version(std::string_view comment, std::string_view version);

}  // namespace velmorant
