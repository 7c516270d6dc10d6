/*
 * Builds a Url's href from a parsed UrlRecord and records the offsets where each part ends, so
 * every getter is a slice of that one string. parse passes the base to parse_url_record as a
 * UrlRecordView rebuilt from the base's own slices. set_query and clear_fragment edit href in
 * place. Because the query and fragment are the last parts, only hash_start_ has to move with
 * them.
 */
#include "base/url.hpp"

#include "base/percent_encoding.hpp"
#include "base/url_record.hpp"
#include "base/utf8.hpp"

#include <limits>

namespace velmorant {
namespace {

uint32_t offset(const std::string& text) { return static_cast<uint32_t>(text.size()); }

size_t serialized_size(const UrlRecord& record) {
    // This is an upper bound used for reserve and the size check. It counts 1 for ':' and 2 for a
    // "/." prefix. With a host it adds "//", the ':' and '@' separators, and 6 for ':' plus at
    // most five port digits.
    size_t size = record.scheme.size() + 1 + record.path.size() + 2;
    if (record.host) size += 2 + record.username.size() + 1 + record.password.size() + 1 + record.host->size() + 6;
    if (record.query) size += 1 + record.query->size();
    if (record.fragment) size += 1 + record.fragment->size();
    return size;
}

bool has_tuple_origin(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

}  // namespace

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
    std::optional<UrlRecordView> base_view;
    if (base) base_view = base->record_view();
    auto record = parse_url_record(input, base_view ? &*base_view : nullptr);
    if (!record) return std::nullopt;
    return from_record(*record);
}

std::optional<Url> Url::from_record(const UrlRecord& record) {
    size_t size = serialized_size(record);
    // Offsets are 32-bit; a URL of 4 GiB is not one we can hold.
    if (size >= std::numeric_limits<uint32_t>::max()) return std::nullopt;
    Url url;
    std::string& href = url.href_;
    href.reserve(size);
    href += record.scheme;
    // scheme_end_ marks the ':' itself, so protocol() slices one byte further to include it.
    url.scheme_end_ = offset(href);
    href += ':';
    if (record.host) {
        href += "//";
        href += record.username;
        url.username_end_ = offset(href);
        if (!record.password.empty()) {
            href += ':';
            href += record.password;
        }
        // The '@' is written only when there is userinfo, so without it username_end_ equals
        // host_start_. has_host() still holds because host_start_ lies past "//".
        if (!record.username.empty() || !record.password.empty()) href += '@';
        url.host_start_ = offset(href);
        href += *record.host;
        url.host_end_ = offset(href);
        if (record.port) {
            href += ':';
            href += std::to_string(*record.port);
        }
    } else {
        // All three offsets collapse onto the byte after ':', which is how has_host() recognises a
        // URL without a host.
        url.username_end_ = url.host_start_ = url.host_end_ = offset(href);
        // Without a host, "//" would read as the start of one: "web+demo:/.//p"
        // keeps the path "//p" apart from an authority.
        if (!record.opaque_path && record.path.starts_with("//")) href += "/.";
    }
    url.pathname_start_ = offset(href);
    href += record.path;
    url.search_start_ = offset(href);
    if (record.query) {
        href += '?';
        href += *record.query;
    }
    url.hash_start_ = offset(href);
    if (record.fragment) {
        href += '#';
        href += *record.fragment;
    }
    url.port_ = record.port;
    url.opaque_path_ = record.opaque_path;
    return url;
}

UrlRecordView Url::record_view() const {
    UrlRecordView view;
    view.scheme = scheme();
    view.username = username();
    view.password = password();
    if (has_host()) view.host = hostname();
    view.port = port_;
    view.path = pathname();
    view.opaque_path = opaque_path_;
    // search_start_ < hash_start_ means a '?' was written, even when the query is empty.
    if (search_start_ < hash_start_) view.query = slice(search_start_ + 1, hash_start_);
    return view;
}

std::string_view Url::username() const {
    // The + 3 skips ":" and "//".
    return has_host() ? slice(scheme_end_ + 3, username_end_) : std::string_view();
}

std::string_view Url::password() const {
    // A password sits between the ":" at username_end_ and the "@" before the host.
    return has_host() && host_start_ > username_end_ + 1 ? slice(username_end_ + 1, host_start_ - 1)
                                                         : std::string_view();
}

std::string_view Url::host() const { return has_host() ? slice(host_start_, pathname_start_) : std::string_view(); }

std::string_view Url::hostname() const { return slice(host_start_, host_end_); }

// The port text follows the ':' at host_end_, which from_record writes only when port_ is set.
std::string_view Url::port() const { return port_ ? slice(host_end_ + 1, pathname_start_) : std::string_view(); }

std::string_view Url::search() const {
    return hash_start_ - search_start_ > 1 ? slice(search_start_, hash_start_) : std::string_view();
}

std::string_view Url::hash() const {
    return href_.size() - hash_start_ > 1 ? slice(hash_start_, offset(href_)) : std::string_view();
}

std::optional<std::string> Url::query() const {
    if (search_start_ == hash_start_) return std::nullopt;
    return std::string(slice(search_start_ + 1, hash_start_));
}

std::optional<std::string> Url::fragment() const {
    if (hash_start_ == href_.size()) return std::nullopt;
    return std::string(slice(hash_start_ + 1, offset(href_)));
}

std::string Url::origin() const {
    std::string_view own_scheme = scheme();
    if (own_scheme == "blob") {
        // A blob: URL belongs to the web origin of the URL in its path.
        auto inner = Url::parse(pathname());
        bool web = inner && (inner->scheme() == "http" || inner->scheme() == "https");
        return web ? inner->origin() : "null";
    }
    if (!has_tuple_origin(own_scheme)) return "null";
    std::string origin;
    origin.reserve(pathname_start_);
    origin += protocol();
    origin += "//";
    origin += host();
    return origin;
}

void Url::set_query(std::optional<std::string_view> query) {
    std::string replacement;
    if (query) {
        replacement.reserve(query->size() + 1);
        replacement += '?';
        // As in the parser: tabs and newlines vanish, broken UTF-8 becomes U+FFFD.
        std::string cleaned;
        cleaned.reserve(query->size());
        for (char c : *query) {
            if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
        }
        if (!is_valid_utf8(cleaned)) cleaned = lossy_utf8(cleaned);
        bool special = is_special_scheme(scheme());
        percent_encode_append(replacement, cleaned, special ? EncodeSet::special_query : EncodeSet::query);
    }
    // Replaces everything from the '?' up to the '#' or the end, so the fragment is kept and the
    // pathname and earlier offsets do not move.
    href_.replace(search_start_, hash_start_ - search_start_, replacement);
    hash_start_ = search_start_ + offset(replacement);
}

// The fragment is always last, so cutting href at hash_start_ drops it. hash_start_ then equals
// the new size, which is the no-fragment state.
void Url::clear_fragment() { href_.resize(hash_start_); }

}  // namespace velmorant
