#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmorant {

struct UrlRecord;
struct UrlRecordView;

// A parsed URL as the WHATWG URL Standard defines it: parsing, serialization
// and the parts web pages see through their URL objects.
//
// A Url keeps its serialization (href) and the offsets of its parts, so the
// getters are views into href(): they stay valid while the Url lives and is
// not changed.
class Url {
public:
    // Parses `input`, relative to `base` when given. None when the input is not
    // a valid URL (or not valid relative to `base`).
    static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

    // The names web pages know, with the same text.
    std::string_view href() const { return href_; }
    std::string_view protocol() const { return slice(0, scheme_end_ + 1); }  // "https:"
    std::string_view username() const;
    std::string_view password() const;
    std::string_view host() const;      // hostname, plus ":port" when a port is set
    std::string_view hostname() const;  // "[::1]" keeps its brackets
    std::string_view port() const;      // "" when absent or the scheme's default
    std::string_view pathname() const { return slice(pathname_start_, search_start_); }
    std::string_view search() const;  // "?…", or "" when the query is absent or empty
    std::string_view hash() const;    // "#…", or "" when the fragment is absent or empty
    // "scheme://host[:port]" for http(s), ws(s) and ftp, the inner URL's for
    // blob:, else "null". "null" stands for an opaque origin, which equals no
    // other: two URLs whose origins are both "null" are not same-origin.
    std::string origin() const;

    std::string_view scheme() const { return slice(0, scheme_end_); }
    std::optional<uint16_t> port_number() const { return port_; }
    std::optional<std::string> query() const;     // without "?"; none when absent
    std::optional<std::string> fragment() const;  // without "#"; none when absent
    bool has_opaque_path() const { return opaque_path_; }

    // Replaces the query, percent-encoding it as the parser would; none
    // removes it.
    void set_query(std::optional<std::string_view> query);
    void clear_query() { set_query(std::nullopt); }
    void clear_fragment();

    // `reference` parsed with this URL as its base.
    std::optional<Url> resolve(std::string_view reference) const { return parse(reference, this); }

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
    Url() = default;
    static std::optional<Url> from_record(const UrlRecord& record);
    UrlRecordView record_view() const;
    std::string_view slice(uint32_t begin, uint32_t end) const {
        return std::string_view(href_).substr(begin, end - begin);
    }
    bool has_host() const { return host_start_ > scheme_end_ + 1; }

    // href_ = scheme ":" ["//" [username [":" password] "@"] hostname [":" port]]
    //         ["/."] pathname ["?" query] ["#" fragment]
    std::string href_;
    uint32_t scheme_end_ = 0;    // the ":" after the scheme
    uint32_t username_end_ = 0;  // ":" before a password, "@", or host_start_
    uint32_t host_start_ = 0;    // scheme_end_ + 1 when there is no host
    uint32_t host_end_ = 0;
    uint32_t pathname_start_ = 0;
    uint32_t search_start_ = 0;  // the "?", or the end of the path without a query
    uint32_t hash_start_ = 0;    // the "#", or href_.size() without a fragment
    std::optional<uint16_t> port_;
    bool opaque_path_ = false;
};

}  // namespace velmorant
