#include "base/percent_encoding.hpp"
#include "base/url_host.hpp"
#include "base/url_path.hpp"
#include "base/url_record.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <cstddef>

namespace velmorant {
namespace {

constexpr int eof = -1;

enum class State : unsigned char {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool is_scheme_char(int c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return (c == '\t') | (c == '\n') | (c == '\r'); }

class UrlParser {
public:
    UrlParser(std::string_view input, const UrlRecordView* base) : input_(input), base_(base) {
        buffer_.reserve(input.size());
    }

    std::optional<UrlRecord> run();

private:
    int at(ptrdiff_t index) const {
        return index >= 0 && static_cast<size_t>(index) < input_.size()
                   ? static_cast<unsigned char>(input_[static_cast<size_t>(index)])
                   : eof;
    }
    bool next_is(char c) const { return at(pointer_ + 1) == c; }
    std::string_view slice(ptrdiff_t begin, ptrdiff_t end) const {
        return input_.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
    }
    std::string_view remaining_from_pointer() const { return input_.substr(static_cast<size_t>(pointer_)); }
    // "/", and for special schemes "\" as well.
    bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }
    bool ends_authority(int c) const { return c == eof || c == '?' || c == '#' || is_slash(c); }

    bool step(int c);
    void on_scheme_start(int c);
    void on_scheme(int);
    bool on_no_scheme(int c);
    void on_special_relative_or_authority(int c);
    void on_path_or_authority(int c);
    void on_relative(int c);
    void on_relative_slash(int c);
    void on_special_authority_slashes(int c);
    void on_special_authority_ignore_slashes(int c);
    bool on_authority(int);
    bool on_host(int);
    bool on_port(int);
    void on_file(int c);
    void on_file_slash(int c);
    bool on_file_host(int c);
    void on_path_start(int c);
    void on_path(int c);
    void on_opaque_path(int c);
    void on_query(int c);
    void on_fragment(int c);

    void set_scheme(std::string_view scheme);
    void copy_base_authority();
    bool take_host(std::string_view text, bool file_host);
    void start_query_or_fragment(int c);

    std::string_view input_;
    const UrlRecordView* base_;
    UrlRecord url_;
    bool special_ = false;
    State state_ = State::scheme_start;
    ptrdiff_t pointer_ = 0;
    std::string buffer_;
};

std::optional<UrlRecord> UrlParser::run() {
    // Each step sees the byte at the pointer (or the end). States that take a
    // run of bytes at once (scheme, authority, host, port, path segment,
    // query, fragment) leave the pointer on the run's last byte; a state may
    // move the pointer back to have a byte seen again by the next state.
    for (;;) {
        if (!step(at(pointer_))) return std::nullopt;
        if (pointer_ >= static_cast<ptrdiff_t>(input_.size())) return std::move(url_);
        ++pointer_;
    }
}

bool UrlParser::step(int c) {
    switch (state_) {
    case State::scheme_start: on_scheme_start(c); return true;
    case State::scheme: on_scheme(c); return true;
    case State::no_scheme: return on_no_scheme(c);
    case State::special_relative_or_authority: on_special_relative_or_authority(c); return true;
    case State::path_or_authority: on_path_or_authority(c); return true;
    case State::relative: on_relative(c); return true;
    case State::relative_slash: on_relative_slash(c); return true;
    case State::special_authority_slashes: on_special_authority_slashes(c); return true;
    case State::special_authority_ignore_slashes: on_special_authority_ignore_slashes(c); return true;
    case State::authority: return on_authority(c);
    case State::host: return on_host(c);
    case State::port: return on_port(c);
    case State::file: on_file(c); return true;
    case State::file_slash: on_file_slash(c); return true;
    case State::file_host: return on_file_host(c);
    case State::path_start: on_path_start(c); return true;
    case State::path: on_path(c); return true;
    case State::opaque_path: on_opaque_path(c); return true;
    case State::query: on_query(c); return true;
    case State::fragment: on_fragment(c); return true;
    }
    return false;
}

void UrlParser::on_scheme_start(int c) {
    if (is_alpha(c)) {
        buffer_ += to_lower(c);
        state_ = State::scheme;
        return;
    }
    state_ = State::no_scheme;
    --pointer_;
}

void UrlParser::on_scheme(int) {
    while (is_scheme_char(at(pointer_))) buffer_ += to_lower(at(pointer_++));
    if (at(pointer_) != ':') {
        // Not a scheme after all ("a/b", "10.0.0.1"): read the whole input
        // again as relative to the base.
        buffer_.clear();
        state_ = State::no_scheme;
        pointer_ = -1;
        return;
    }
    set_scheme(buffer_);
    buffer_.clear();
    if (url_.scheme == "file") {
        state_ = State::file;
    } else if (special_ && base_ && base_->scheme == url_.scheme) {
        // "http:foo" against an http: base is relative to that base.
        state_ = State::special_relative_or_authority;
    } else if (special_) {
        state_ = State::special_authority_slashes;
    } else if (next_is('/')) {
        state_ = State::path_or_authority;
        ++pointer_;
    } else {
        url_.opaque_path = true;
        state_ = State::opaque_path;
    }
}

bool UrlParser::on_no_scheme(int c) {
    if (!base_ || (base_->opaque_path && c != '#')) return false;
    if (base_->opaque_path) {
        // Only a fragment can be resolved against "data:…" or "mailto:…".
        set_scheme(base_->scheme);
        url_.path = base_->path;
        url_.opaque_path = true;
        if (base_->query) url_.query = std::string(*base_->query);
        url_.fragment.emplace();
        state_ = State::fragment;
        return true;
    }
    state_ = base_->scheme == "file" ? State::file : State::relative;
    --pointer_;
    return true;
}

void UrlParser::on_special_relative_or_authority(int c) {
    if (c == '/' && next_is('/')) {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
        return;
    }
    state_ = State::relative;
    --pointer_;
}

void UrlParser::on_path_or_authority(int c) {
    if (c == '/') {
        state_ = State::authority;
        return;
    }
    state_ = State::path;
    --pointer_;
}

void UrlParser::on_relative(int c) {
    set_scheme(base_->scheme);
    if (is_slash(c)) {
        state_ = State::relative_slash;
        return;
    }
    copy_base_authority();
    url_.path = base_->path;
    if (base_->query) url_.query = std::string(*base_->query);
    if (c == '?' || c == '#') {
        start_query_or_fragment(c);
    } else if (c != eof) {
        url_.query.reset();
        shorten_path(url_.path, url_.scheme == "file");
        state_ = State::path;
        --pointer_;
    }
}

void UrlParser::on_relative_slash(int c) {
    if (special_ && (c == '/' || c == '\\')) {
        state_ = State::special_authority_ignore_slashes;
    } else if (c == '/') {
        state_ = State::authority;
    } else {
        copy_base_authority();
        state_ = State::path;
        --pointer_;
    }
}

void UrlParser::on_special_authority_slashes(int c) {
    state_ = State::special_authority_ignore_slashes;
    if (c == '/' && next_is('/'))
        ++pointer_;
    else
        --pointer_;
}

void UrlParser::on_special_authority_ignore_slashes(int c) {
    // Any number of slashes may follow "http:"; the authority starts after them.
    if (c == '/' || c == '\\') return;
    state_ = State::authority;
    --pointer_;
}

bool UrlParser::on_authority(int) {
    // The authority runs to the first "/", "?" or "#" ("\\" too for special
    // schemes). Credentials end at its last "@"; an earlier "@" is part of
    // them (and encoded), and their first ":" starts the password.
    ptrdiff_t start = pointer_;
    ptrdiff_t end = start;
    while (!ends_authority(at(end))) ++end;
    std::string_view authority = slice(start, end);
    size_t at_sign = authority.rfind('@');
    if (at_sign != std::string_view::npos) {
        if (at_sign + 1 == authority.size()) return false;  // "user@" without a host
        std::string_view credentials = authority.substr(0, at_sign);
        size_t colon = credentials.find(':');
        percent_encode_append(url_.username, credentials.substr(0, colon), EncodeSet::userinfo);
        if (colon != std::string_view::npos) {
            percent_encode_append(url_.password, credentials.substr(colon + 1), EncodeSet::userinfo);
        }
        start += static_cast<ptrdiff_t>(at_sign) + 1;
    }
    state_ = State::host;
    pointer_ = start - 1;
    return true;
}

bool UrlParser::on_host(int) {
    // The host runs to a ":" outside "[…]" (a port follows) or to the end of
    // the authority.
    ptrdiff_t start = pointer_;
    ptrdiff_t end = start;
    bool inside_brackets = false;
    for (int c; !ends_authority(c = at(end)); ++end) {
        if (c == ':' && !inside_brackets) break;
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
    }
    std::string_view host = slice(start, end);
    bool port_follows = at(end) == ':';
    if ((port_follows || special_) && host.empty()) return false;
    if (!take_host(host, false)) return false;
    state_ = port_follows ? State::port : State::path_start;
    // Past the ":", or back to let the path see what ended the host.
    pointer_ = port_follows ? end : end - 1;
    return true;
}

bool UrlParser::on_port(int) {
    ptrdiff_t start = pointer_;
    ptrdiff_t end = start;
    uint32_t port = 0;
    for (; is_digit(at(end)); ++end) {
        port = port * 10 + static_cast<uint32_t>(at(end) - '0');
        if (port > 65535) return false;
    }
    if (!ends_authority(at(end))) return false;
    // "http://h:/" has no port; "http://h:80/" the default one, left out.
    if (end > start && default_port(url_.scheme) != port) url_.port = static_cast<uint16_t>(port);
    state_ = State::path_start;
    pointer_ = end - 1;
    return true;
}

void UrlParser::on_file(int c) {
    set_scheme("file");
    url_.host.emplace();
    if (c == '/' || c == '\\') {
        state_ = State::file_slash;
        return;
    }
    if (base_ && base_->scheme == "file") {
        url_.host = base_->host ? std::string(*base_->host) : std::string();
        url_.path = base_->path;
        if (base_->query) url_.query = std::string(*base_->query);
        if (c == '?' || c == '#') {
            start_query_or_fragment(c);
            return;
        }
        if (c == eof) return;
        url_.query.reset();
        // "C:/x" against a file: base names a drive of its own.
        if (starts_with_windows_drive_letter(remaining_from_pointer()))
            url_.path.clear();
        else
            shorten_path(url_.path, url_.scheme == "file");
    }
    state_ = State::path;
    --pointer_;
}

void UrlParser::on_file_slash(int c) {
    if (c == '/' || c == '\\') {
        state_ = State::file_host;
        return;
    }
    if (base_ && base_->scheme == "file") {
        url_.host = base_->host ? std::string(*base_->host) : std::string();
        // "/x" against "file:///C:/y" stays on drive C:.
        if (!starts_with_windows_drive_letter(remaining_from_pointer()))
            url_.path += leading_drive_segment(base_->path);
    }
    state_ = State::path;
    --pointer_;
}

bool UrlParser::on_file_host(int c) {
    if (c != eof && c != '/' && c != '\\' && c != '?' && c != '#') {
        buffer_ += static_cast<char>(c);
        return true;
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
        // "file://C:/x" names a drive, not a host; the path state takes the
        // buffer as its first segment.
        state_ = State::path;
        return true;
    }
    if (buffer_.empty()) {
        url_.host.emplace();
    } else if (!take_host(buffer_, true)) {
        return false;
    }
    buffer_.clear();
    state_ = State::path_start;
    return true;
}

void UrlParser::on_path_start(int c) {
    if (special_) {
        state_ = State::path;
        if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?' || c == '#') {
        start_query_or_fragment(c);
    } else if (c != eof) {
        state_ = State::path;
        if (c != '/') --pointer_;
    }
}

void UrlParser::on_path(int c) {
    if (c != eof && c != '?' && c != '#' && !is_slash(c)) {
        // Encode the rest of the segment in one go.
        ptrdiff_t end = pointer_ + 1;
        for (int next; (next = at(end)) != eof && next != '?' && next != '#' && !is_slash(next);) ++end;
        percent_encode_append(buffer_, slice(pointer_, end), EncodeSet::path);
        pointer_ = end - 1;
        return;
    }
    bool slash = is_slash(c);
    if (is_double_dot_segment(buffer_)) {
        shorten_path(url_.path, url_.scheme == "file");
        // "a/.." leaves the directory "a/" was in, as "a/../" would.
        if (!slash) url_.path += '/';
    } else if (is_single_dot_segment(buffer_)) {
        if (!slash) url_.path += '/';
    } else {
        if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
        url_.path += '/';
        url_.path += buffer_;
    }
    buffer_.clear();
    if (c == '?' || c == '#') start_query_or_fragment(c);
}

void UrlParser::on_opaque_path(int c) {
    if (c == '?' || c == '#') {
        start_query_or_fragment(c);
    } else if (c == ' ') {
        // A space right before "?" or "#" is encoded so that the path keeps
        // it when the query or fragment is removed later.
        url_.path += next_is('?') || next_is('#') ? "%20" : " ";
    } else if (c != eof) {
        char byte = static_cast<char>(c);
        percent_encode_append(url_.path, std::string_view(&byte, 1), EncodeSet::c0_control);
    }
}

void UrlParser::on_query(int c) {
    if (c == '#') {
        start_query_or_fragment(c);
        return;
    }
    if (c == eof) return;
    size_t start = static_cast<size_t>(pointer_);
    size_t end = std::min(input_.find('#', start), input_.size());
    percent_encode_append(*url_.query, input_.substr(start, end - start),
                          special_ ? EncodeSet::special_query : EncodeSet::query);
    pointer_ = static_cast<ptrdiff_t>(end) - 1;
}

void UrlParser::on_fragment(int c) {
    if (c == eof) return;
    percent_encode_append(*url_.fragment, remaining_from_pointer(), EncodeSet::fragment);
    pointer_ = static_cast<ptrdiff_t>(input_.size()) - 1;
}

void UrlParser::set_scheme(std::string_view scheme) {
    url_.scheme = scheme;
    special_ = is_special_scheme(scheme);
}

void UrlParser::copy_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    if (base_->host) url_.host = std::string(*base_->host);
    url_.port = base_->port;
}

bool UrlParser::take_host(std::string_view text, bool file_host) {
    auto host = parse_url_host(text, special_);
    if (!host) return false;
    // "file://localhost/x" is the same file as "file:///x".
    if (file_host && *host == "localhost") host->clear();
    url_.host = std::move(host);
    return true;
}

void UrlParser::start_query_or_fragment(int c) {
    if (c == '?') {
        url_.query.emplace();
        state_ = State::query;
    } else {
        url_.fragment.emplace();
        state_ = State::fragment;
    }
}

// What the parser reads: the input without leading and trailing C0 controls
// and spaces, without any tab or newline, as valid UTF-8. Copies only when it
// has to remove something from the middle or repair the encoding.
std::string_view clean_input(std::string_view input, std::string& storage) {
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    // One branch-free pass over every URL parsed: no short-circuits, so the
    // compiler can vectorize it.
    unsigned all_bits = 0;
    bool has_tab_or_newline = false;
    for (char c : input) {
        all_bits |= static_cast<unsigned char>(c);
        has_tab_or_newline |= is_tab_or_newline(c);
    }
    bool has_non_ascii = (all_bits & 0x80) != 0;
    if (has_tab_or_newline) {
        storage.reserve(input.size());
        for (char c : input) {
            if (!is_tab_or_newline(c)) storage += c;
        }
        input = storage;
    }
    if (has_non_ascii && !is_valid_utf8(input)) {
        storage = lossy_utf8(input);
        input = storage;
    }
    return input;
}

}  // namespace

std::optional<UrlRecord> parse_url_record(std::string_view input, const UrlRecordView* base) {
    std::string storage;
    return UrlParser(clean_input(input, storage), base).run();
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

}  // namespace velmorant
