/*
 * Builds the updater from the configuration's "updater" entry and runs its three steps. check
 * fetches a JSON manifest from each HTTPS endpoint in turn and takes this platform's entry when
 * its version is above the running one. download first makes sure the release's minisign signature
 * was made with the configured key, then streams the archive to a file beside the bundle and
 * verifies that file and the version it names. install unpacks that same file over the bundle.
 * Text from the manifest or the server is cleaned and cut before it reaches an error, because none
 * of it is signed.
 */
#include "updater/updater.hpp"

#include "runtime/app_context.hpp"
#include "updater/bundle_install.hpp"
#include "updater/https_client.hpp"

#include "base/base64.hpp"
#include "base/outside_text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmorant {
namespace {

using Kind = UpdaterError::Kind;

// A manifest body above 1 MiB is not taken; the limit is passed to the client as max_body.
constexpr size_t manifest_limit = 1024 * 1024;
// The manifest is not signed: what it says reaches logs and alerts only
// without control characters and cut to these lengths (bytes).
constexpr size_t notes_limit = 2000;
constexpr size_t field_limit = 200;
// The one error text for a manifest that cannot be fetched, answers with a status outside 2xx, or
// does not read.
constexpr std::string_view manifest_failure = "Could not fetch a valid release JSON from the remote";

// Every text an error carries reaches logs and alerts: cut and clean here.
std::unexpected<UpdaterError> failure(Kind kind, std::string_view text) {
    // Uses outside_text's default length; field_text below cuts quoted manifest values to the
    // tighter field_limit.
    return std::unexpected(UpdaterError{kind, outside_text(text)});
}

std::string field_text(std::string_view text) { return outside_text(text, field_limit); }

// The notes in a trusted comment's field "notes:<base64>", fit to show.
std::optional<std::string> signed_notes(std::string_view comment) {
    // Walks the comment as fields split by spaces and tabs, and only the first field starting with
    // "notes:" counts. In "version:2.0.0 notes:QUJD" the first field is skipped, and QUJD is
    // decoded, cleaned and cut to notes_limit bytes. If the first notes field does not decode, the
    // result is no notes, and later fields are not tried.
    constexpr std::string_view separators = " \t";
    while (!comment.empty()) {
        size_t start = comment.find_first_not_of(separators);
        if (start == std::string_view::npos) break;
        comment.remove_prefix(start);
        std::string_view field = comment.substr(0, comment.find_first_of(separators));
        comment.remove_prefix(field.size());
        if (!field.starts_with("notes:")) continue;
        auto bytes = decode_base64(field.substr(6), "");
        if (!bytes) return std::nullopt;
        return outside_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), notes_limit,
                            true);
    }
    return std::nullopt;
}

bool is_https(std::string_view url) { return url.starts_with("https://"); }

// A missing key and a value of another JSON type both read as absent.
std::optional<std::string> text_field(const nlohmann::json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// The manifest's release for `target`, or nothing when it is malformed.
std::optional<Release> read_manifest(std::span<const uint8_t> body, const std::string& target) {
    // Parses without exceptions: malformed JSON comes back as a discarded value, which fails the
    // is_object test below.
    nlohmann::json manifest = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (!manifest.is_object()) return std::nullopt;
    auto version = text_field(manifest, "version");
    auto platforms = manifest.find("platforms");
    if (!version || platforms == manifest.end() || !platforms->is_object()) return std::nullopt;
    auto entry = platforms->find(target);
    // A manifest without an entry for this target counts as malformed, not as having no release.
    if (entry == platforms->end() || !entry->is_object()) return std::nullopt;
    auto url = text_field(*entry, "url");
    auto signature = text_field(*entry, "signature");
    if (!url || !signature) return std::nullopt;
    // The manifest's own notes are not signed: the signature's are shown instead.
    return Release{.version = *version, .notes = std::nullopt, .url = *url, .signature = *signature};
}

// Releases published as a manifest over HTTPS and signed with minisign.
class SignedUpdater final : public Updater {
public:
    SignedUpdater(UpdaterSettings settings, MinisignKey key, SemVer current, UpdaterOptions options)
        : settings_(std::move(settings)), key_(key), current_(std::move(current)), options_(std::move(options)) {}

    std::expected<std::optional<Release>, UpdaterError> check() override;
    std::expected<DownloadFile, UpdaterError> download(Release& release, const std::filesystem::path& bundle) override;
    std::expected<void, UpdaterError> install(const Release& release, const DownloadFile& archive,
                                              const std::filesystem::path& bundle, std::stop_token stop) override;

private:
    std::expected<std::optional<Release>, UpdaterError> check_endpoint(const std::string& endpoint) const;

    UpdaterSettings settings_;
    MinisignKey key_;
    SemVer current_;
    UpdaterOptions options_;
};

}  // namespace

// Each missing or wrongly typed setting keeps its default: no endpoints, an empty key, no version
// demand. Endpoint items that are not strings are skipped, not rejected.
UpdaterSettings updater_settings(const AppConfig& config) {
    UpdaterSettings settings;
    auto found = config.plugin_settings.find("updater");
    if (found == config.plugin_settings.end() || !found->second.is_object()) return settings;
    const auto& updater = found->second;
    if (auto endpoints = updater.find("endpoints"); endpoints != updater.end() && endpoints->is_array()) {
        for (const auto& endpoint : *endpoints)
            if (endpoint.is_string()) settings.endpoints.push_back(endpoint.get<std::string>());
    }
    if (auto pubkey = updater.find("pubkey"); pubkey != updater.end() && pubkey->is_string())
        settings.pubkey = pubkey->get<std::string>();
    if (auto signed_version = updater.find("requireSignedVersion");
        signed_version != updater.end() && signed_version->is_boolean())
        settings.require_signed_version = signed_version->get<bool>();
    return settings;
}

// Checks everything that needs no network (at least one endpoint, every endpoint HTTPS, a key that
// reads), so a SignedUpdater is made only from such settings.
std::expected<std::unique_ptr<Updater>, UpdaterError> build_updater(UpdaterSettings settings, SemVer current,
                                                                    UpdaterOptions options) {
    if (settings.endpoints.empty()) return failure(Kind::NoEndpoints, "Updater does not have any endpoints set.");
    for (const std::string& endpoint : settings.endpoints)
        if (!is_https(endpoint))
            return failure(Kind::Other, fmt::format("The update address {} is not HTTPS", endpoint));
    auto key = parse_minisign_key(settings.pubkey);
    if (!key) return failure(Kind::Other, key.error());
    return std::make_unique<SignedUpdater>(std::move(settings), *key, std::move(current), std::move(options));
}

// Tries the endpoints in order and stops at the first success, and finding no newer release counts
// as a success. When every endpoint fails, the last one's error is returned; the starting manifest
// error is what an empty list yields.
std::expected<std::optional<Release>, UpdaterError> SignedUpdater::check() {
    std::expected<std::optional<Release>, UpdaterError> result =
        failure(Kind::ReleaseManifest, std::string(manifest_failure));
    for (const std::string& endpoint : settings_.endpoints) {
        result = check_endpoint(endpoint);
        if (result) return result;
    }
    return result;
}

std::expected<std::optional<Release>, UpdaterError> SignedUpdater::check_endpoint(const std::string& endpoint) const {
    auto response = https_get({.url = endpoint,
                               .timeout = options_.request_timeout,
                               .max_body = manifest_limit,
                               .ca_file = options_.ca_file});
    if (!response) return failure(Kind::Http, response.error());
    // Any status outside 200–299 is reported as a manifest failure, not as an HTTP one.
    if (response->status < 200 || response->status > 299)
        return failure(Kind::ReleaseManifest, std::string(manifest_failure));
    std::optional<Release> release = read_manifest(response->body, options_.target);
    if (!release) return failure(Kind::ReleaseManifest, std::string(manifest_failure));
    std::optional<SemVer> version = SemVer::parse(release->version);
    if (!version)
        return failure(Kind::Other,
                       fmt::format("The release's version {} is not a version", field_text(release->version)));
    // An equal or older version is a successful check with no release, and the URL is not looked
    // at then.
    if (*version <= current_) return std::optional<Release>();
    // The archive address is checked only for a newer release, so a bad address in an older entry
    // is no error.
    if (!is_https(release->url))
        return failure(Kind::Other, fmt::format("The release's address {} is not HTTPS", field_text(release->url)));
    return release;
}

std::expected<DownloadFile, UpdaterError> SignedUpdater::download(Release& release,
                                                                  const std::filesystem::path& bundle) {
    // The release comes from the caller and may differ from what check returned, so its address is
    // checked again here.
    if (!is_https(release.url))
        return failure(Kind::Other, fmt::format("The release's address {} is not HTTPS", field_text(release.url)));
    // A signature that is malformed or made with another key costs no download.
    if (auto readable = signature_made_with(key_, release.signature); !readable)
        return failure(Kind::Other, readable.error());
    // Created before the request; each failure below returns without handing the file to the
    // caller.
    auto file = DownloadFile::create_beside(bundle);
    if (!file) return failure(Kind::Other, file.error());
    auto status = https_get_to_file({.url = release.url,
                                     .timeout = release.download_timeout,
                                     .max_body = options_.archive_limit,
                                     .ca_file = options_.ca_file,
                                     .floor = options_.floor},
                                    file->fd());
    // The client marks failures on its own side as local, so an error writing the file is not
    // reported as a network failure.
    if (!status) return failure(status.error().local ? Kind::Local : Kind::Http, status.error().text);
    if (*status < 200 || *status > 299)
        return failure(Kind::DownloadRequest, fmt::format("Download request failed with status: {}", *status));
    // Verifies the bytes as they were written to the file, read back through its descriptor.
    auto comment = verify_minisign_fd(key_, file->fd(), release.signature);
    if (!comment) return failure(Kind::Other, comment.error());
    // With require_signed_version set, the trusted comment must carry version:<release.version>,
    // so a correctly signed archive of another version is refused.
    if (settings_.require_signed_version && !trusted_comment_names_version(*comment, release.version))
        return failure(Kind::Other, fmt::format("The signature does not name version {}", field_text(release.version)));
    // Only notes that the signature covers are shown as the release's.
    release.notes = signed_notes(*comment);
    // The caller gets the file only here, after both the signature and the version passed.
    return std::move(*file);
}

std::expected<void, UpdaterError> SignedUpdater::install(const Release& release, const DownloadFile& archive,
                                                         const std::filesystem::path& bundle, std::stop_token stop) {
    // Unpacks from the descriptor of the verified file rather than a path, passing the stop token
    // and the release's version.
    auto installed = install_bundle_archive(
        archive.fd(), bundle,
        {.stop = std::move(stop), .exchange = true, .version = release.version, .after_step = {}});
    // A full disk is told apart only by the installer's error text starting with "the disk is
    // full".
    if (!installed)
        return failure(installed.error().starts_with("the disk is full") ? Kind::DiskFull : Kind::Other,
                       installed.error());
    return {};
}

}  // namespace velmorant
