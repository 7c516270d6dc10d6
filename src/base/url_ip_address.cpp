/*
 * Parses and serializes the IPv4 and IPv6 forms a URL host can take. parse_ipv4 splits on dots and
 * reads each part through parse_ipv4_number, which picks decimal, octal or hex from the prefix;
 * ends_in_number uses the same reader to decide whether a host must be treated as IPv4. parse_ipv6
 * hands the text to Ipv6Reader, which fills pieces left to right, remembers where "::" stood, may
 * read a dotted tail, and then shifts the pieces after "::" to the end. serialize_ipv6 compresses
 * the run that compressed_run picks and writes lower-case hex without leading zeros.
 */
#include "base/url_ip_address.hpp"

#include <utility>

namespace velmorant {
namespace {

// Returns -1 for any character that is not a digit below `radix`: '9' with radix 8 gives -1, 'F'
// with radix 16 gives 15.
int digit_value(char c, unsigned radix) {
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    return value >= 0 && static_cast<unsigned>(value) < radix ? value : -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Values only matter up to 2^32; anything larger is held at this so that long
// digit strings cannot overflow while the rest of the part is still checked.
constexpr uint64_t too_large = uint64_t{1} << 33;

std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    unsigned radix = 10;
    // A bare "0x" leaves an empty part that reads as 0; a lone "0" stays decimal, while "012" is
    // octal.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    uint64_t value = 0;
    for (char c : part) {
        int digit = digit_value(c, radix);
        if (digit < 0) return std::nullopt;
        // While value is below 2^33, value * 16 + 15 cannot overflow 64 bits. Once it reaches
        // too_large it stays there, and the range check in parse_ipv4 then rejects it.
        value = value >= too_large ? too_large : value * radix + static_cast<uint64_t>(digit);
    }
    return value;
}

std::string_view last_label(std::string_view domain) {
    // "a.b." gives "b"; "." gives an empty label, which ends_in_number treats as no number.
    if (domain.ends_with('.')) domain.remove_suffix(1);
    size_t dot = domain.rfind('.');
    return dot == std::string_view::npos ? domain : domain.substr(dot + 1);
}

}  // namespace

bool ends_in_number(std::string_view domain) {
    std::string_view last = last_label(domain);
    if (last.empty()) return false;
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    // "08" is all digits but invalid octal, so the host still counts as ending in a number and
    // then fails as IPv4 rather than passing as a domain.
    return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view text) {
    // Only one trailing dot is dropped: in "1.2.3.4.." the remaining empty last part fails.
    if (text.ends_with('.')) text.remove_suffix(1);
    std::array<uint64_t, 4> numbers{};
    size_t count = 0;
    while (true) {
        // A fifth part is rejected before it is read.
        if (count == numbers.size()) return std::nullopt;
        size_t dot = text.find('.');
        auto number = parse_ipv4_number(text.substr(0, dot));
        if (!number) return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    uint64_t address = numbers[count - 1];
    // The last part fills the bytes the earlier parts left over.
    if (address >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    for (size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
        address += numbers[i] << (8 * (3 - i));
    }
    return static_cast<uint32_t>(address);
}

// Writes the most significant byte first.
std::string serialize_ipv4(uint32_t address) {
    std::string out;
    out.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) out += '.';
    }
    return out;
}

namespace {

// Walks an IPv6 text one character at a time; at() answers '\0' past the end.
class Ipv6Reader {
public:
    explicit Ipv6Reader(std::string_view text) : text_(text) {}

    std::optional<Ipv6Address> read();

private:
    // Past the end '\0' is neither a hex digit, ':' nor '.', so every loop that reads stops there.
    char at(size_t offset = 0) const { return pointer_ + offset < text_.size() ? text_[pointer_ + offset] : '\0'; }
    bool done() const { return pointer_ >= text_.size(); }
    bool read_ipv4_tail();
    void expand_compression();

    std::string_view text_;
    size_t pointer_ = 0;
    Ipv6Address address_{};
    size_t piece_index_ = 0;
    std::optional<size_t> compress_;
};

std::optional<Ipv6Address> Ipv6Reader::read() {
    if (at() == ':') {
        if (at(1) != ':') return std::nullopt;
        pointer_ += 2;
        // A leading "::" leaves piece 0 as zero, and compression starts at piece 1.
        compress_ = ++piece_index_;
    }
    while (!done()) {
        if (piece_index_ == 8) return std::nullopt;
        if (at() == ':') {
            if (compress_) return std::nullopt;
            ++pointer_;
            // The second colon of "::" also reserves one zero piece, so "::" always stands for at
            // least one zero.
            compress_ = ++piece_index_;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        // At most four hex digits are read; a fifth is left at the pointer and rejected as a
        // trailing character.
        for (int digit; length < 4 && (digit = digit_value(at(), 16)) >= 0; ++length, ++pointer_) {
            value = value * 16 + static_cast<unsigned>(digit);
        }
        if (at() == '.') {
            if (length == 0) return std::nullopt;
            // Rewinds the digits just read so that the tail reads them again as decimal.
            pointer_ -= length;
            if (!read_ipv4_tail()) return std::nullopt;
            break;
        }
        if (at() == ':') {
            ++pointer_;
            // A single trailing ':' is rejected.
            if (done()) return std::nullopt;
        } else if (!done()) {
            return std::nullopt;
        }
        address_[piece_index_++] = static_cast<uint16_t>(value);
    }
    if (!compress_ && piece_index_ != 8) return std::nullopt;
    expand_compression();
    return address_;
}

// Reads the dotted tail ("::ffff:1.2.3.4") into the last two pieces; it must be
// exactly four decimal numbers without leading zeros.
bool Ipv6Reader::read_ipv4_tail() {
    // The tail needs two free pieces.
    if (piece_index_ > 6) return false;
    int numbers_seen = 0;
    while (!done()) {
        if (numbers_seen > 0) {
            if (at() != '.' || numbers_seen >= 4) return false;
            ++pointer_;
        }
        if (!is_digit(at())) return false;
        std::optional<unsigned> piece;
        for (; is_digit(at()); ++pointer_) {
            unsigned number = static_cast<unsigned>(at() - '0');
            // A number that starts with 0 and has a further digit is rejected; "0" on its own is
            // allowed.
            if (piece == 0u) return false;
            piece = piece ? *piece * 10 + number : number;
            if (*piece > 255) return false;
        }
        // Each number shifts into the current piece, so two numbers fill one piece: "1.2" gives
        // 0x0102.
        address_[piece_index_] = static_cast<uint16_t>(address_[piece_index_] * 0x100 + *piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index_;
    }
    return numbers_seen == 4;
}

// Moves the pieces after "::" to the end of the address; zeros fill the gap.
void Ipv6Reader::expand_compression() {
    if (!compress_) return;
    // Example: "1::2:3" reads pieces [1,0,2,3] with compress_ 2 and piece_index_ 4. The two swaps
    // give [1,0,0,0,0,0,2,3].
    size_t swaps = piece_index_ - *compress_;
    for (size_t index = 7; index != 0 && swaps > 0; --index, --swaps) {
        std::swap(address_[index], address_[*compress_ + swaps - 1]);
    }
}

// The first of the longest runs of two or more zero pieces, which "::" replaces.
std::optional<size_t> compressed_run(const Ipv6Address& address) {
    std::optional<size_t> best;
    // Starting at 1 means a single zero piece is never compressed. The strict comparison keeps the
    // first run on ties: [1,0,0,2,0,0,3,4] gives 1.
    size_t best_length = 1;
    for (size_t i = 0; i < address.size();) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < address.size() && address[end] == 0) ++end;
        if (end - i > best_length) {
            best = i;
            best_length = end - i;
        }
        i = end;
    }
    return best;
}

}  // namespace

std::optional<Ipv6Address> parse_ipv6(std::string_view text) { return Ipv6Reader(text).read(); }

std::string serialize_ipv6(const Ipv6Address& address) {
    constexpr char hex[] = "0123456789abcdef";
    std::optional<size_t> compress = compressed_run(address);
    std::string out;
    out.reserve(39);
    for (size_t i = 0; i < address.size(); ++i) {
        if (compress == i) {
            // Inside the address the previous piece has already written ':', so one more colon
            // makes "::". Skipping the run then gives "1::" when it reaches the end.
            out += i == 0 ? "::" : ":";
            while (i + 1 < address.size() && address[i + 1] == 0) ++i;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned nibble = (address[i] >> shift) & 0xF;
            // Leading zero nibbles are dropped but the last is always written, so piece 0 prints
            // as "0".
            leading = leading && nibble == 0 && shift > 0;
            if (!leading) out += hex[nibble];
        }
        if (i != 7) out += ':';
    }
    return out;
}

}  // namespace velmorant
