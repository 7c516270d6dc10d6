/*
 * Parses minisign public keys and checks minisign signatures with libsodium, where both files
 * arrive as one base64 string that decodes to the text file. parse_minisign_key and
 * verify_minisign each decode that outer layer, split the text into lines and base64-decode the
 * payload lines. The key supplies an 8-byte key id and a 32-byte public key. Verification checks
 * the algorithm tag and key id, then the signature over the message, then the global signature
 * over the signature plus the trusted comment, and returns that comment.
 * trusted_comment_names_version then searches the returned comment for a version field.
 */
#include "runtime/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace velmorant {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The buffer sized to the input always fits the output, since base64 decodes to fewer bytes than
// its text; spaces, CR and LF are skipped, and any text libsodium rejects gives nullopt.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
    std::vector<uint8_t> bytes(text.size());
    size_t length = 0;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), " \r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Shrinks the buffer to the bytes actually written.
    bytes.resize(length);
    return bytes;
}

// The file's lines without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Strips CR so that CRLF files give the same lines as LF files.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // A last line without a newline ends the loop here; a trailing newline adds no empty line,
        // so "a\nb\n" gives {"a", "b"}.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<std::string> decode_file(std::string_view base64_file) {
    auto bytes = decode_base64(base64_file);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

bool sodium_ready() {
    // The function-local static runs sodium_init once, even across threads; a failed start stays
    // failed for every later call.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view base64_file) {
    auto file = decode_file(base64_file);
    if (!file) return std::unexpected("the update public key is not base64");
    auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix))
        return std::unexpected("the update public key is not a minisign public key");
    auto raw = decode_base64(lines[1]);
    // The payload is a 2-byte tag "Ed", the 8-byte key id at offset 2 and the 32-byte key at
    // offset 10, 2 + 8 + 32 = 42 bytes.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected("the update public key is not a minisign public key");
    MinisignKey key;
    std::copy_n(raw->begin() + 2, 8, key.id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<std::string, std::string> verify_minisign(const MinisignKey& key, std::span<const uint8_t> message,
                                                        std::string_view base64_signature_file) {
    if (!sodium_ready()) return std::unexpected("the signature library could not start");
    auto file = decode_file(base64_signature_file);
    if (!file) return std::unexpected("the update's signature is not base64");
    auto lines = lines_of(*file);
    // Lines are: untrusted comment, signature payload, trusted comment, global signature.
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return std::unexpected("the update's signature is not a minisign signature");
    auto signature = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    // The payload is a 2-byte tag, an 8-byte key id and a 64-byte signature, 2 + 8 + 64 = 74; the
    // global signature is a bare 64 bytes.
    if (!signature || signature->size() != 74 || !global || global->size() != 64)
        return std::unexpected("the update's signature is not a minisign signature");

    const uint8_t* algorithm = signature->data();
    bool prehashed = algorithm[0] == 'E' && algorithm[1] == 'D';
    bool legacy = algorithm[0] == 'E' && algorithm[1] == 'd';
    if (!prehashed && !legacy) return std::unexpected("the update's signature uses an unknown algorithm");
    // Comparing the id before any cryptography reports a wrong key as such rather than as a bad
    // signature.
    if (!std::equal(key.id.begin(), key.id.end(), signature->begin() + 2))
        return std::unexpected("the update was signed with another key");

    const uint8_t* sig = signature->data() + 10;
    int checked;
    if (prehashed) {
        // For the "ED" tag the signature covers a hash of the message at the largest generichash
        // output size, not the message itself.
        std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
        checked = crypto_sign_verify_detached(sig, hash.data(), hash.size(), key.key.data());
    } else {
        checked = crypto_sign_verify_detached(sig, message.data(), message.size(), key.key.data());
    }
    if (checked != 0) return std::unexpected("the update's signature does not match its contents");

    std::string_view comment = lines[2].substr(trusted_prefix.size());
    // The global signature covers the 64 signature bytes followed by the comment text, tying the
    // comment to this signature.
    std::vector<uint8_t> signed_comment(sig, sig + 64);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
        return std::unexpected("the update's trusted comment does not match its signature");
    return std::string(comment);
}

// Scans space- or tab-separated fields for one equal to "version:" plus `version`; for "v2.1",
// "time:5 version:v2.1" gives true, while "version:v2.10" gives false because the whole field must
// match.
bool trusted_comment_names_version(std::string_view comment, std::string_view version) {
    constexpr std::string_view separators = " \t";
    while (!comment.empty()) {
        size_t start = comment.find_first_not_of(separators);
        // Only separators remain, so no field is left.
        if (start == std::string_view::npos) return false;
        comment.remove_prefix(start);
        std::string_view field = comment.substr(0, comment.find_first_of(separators));
        if (field.starts_with("version:") && field.substr(8) == version) return true;
        comment.remove_prefix(field.size());
    }
    return false;
}

}  // namespace velmorant
