#include "banner/banner.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <charconv>
#include <ranges>
#include <vector>

namespace velmorant {
namespace {

// Initials ("HB" for Harbour Builds) are letters and digits only; a symbol
// or an emoji has none.
bool is_initials(std::string_view icon) {
    // Ill-formed bytes read as U+FFFD, which is no letter.
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(icon.data(), static_cast<int32_t>(icon.size())));
    for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        if (!u_isalnum(text.char32At(at))) return false;
    }
    return true;
}

// A symbol leads the title; initials would only repeat the sender's name,
// and a notification has no avatar to set them apart, so they stay out.
std::string banner_title(const News& news) {
    if (news.person || news.icon.empty() || is_initials(news.icon)) return news.title;
    return fmt::format("{} {}", news.icon, news.title);
}

std::string banner_body(const News& news) {
    if (!news.about.empty()) return news.about;
    if (news.from.empty() && !news.person) return news.line;
    return {};
}

// Decimal digits with an optional leading "+", at most 2^64 - 1.
std::optional<uint64_t> parse_id(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> segments(std::string_view text) {
    std::vector<std::string_view> parts;
    for (auto part : std::views::split(text, '.')) parts.emplace_back(part.begin(), part.end());
    return parts;
}

}  // namespace

Banner make_banner(const News& news) {
    return Banner{
        .identifier = news.project ? fmt::format("mail.{}.project.{}", news.message, *news.project)
                                   : fmt::format("mail.{}", news.message),
        .title = banner_title(news),
        .subtitle = news.from,
        .body = banner_body(news),
        .thread = news.project ? fmt::format("project.{}", *news.project) : std::string("mail"),
    };
}

std::optional<OpenTarget> parse_notification_id(std::string_view identifier) {
    std::vector<std::string_view> parts = segments(identifier);
    if (parts.size() != 2 && parts.size() != 4) return std::nullopt;
    if (parts[0] != "mail") return std::nullopt;
    std::optional<uint64_t> message = parse_id(parts[1]);
    if (!message) return std::nullopt;
    if (parts.size() == 2) return OpenTarget{OpenTarget::Kind::Mail, *message};
    if (parts[2] != "project") return std::nullopt;
    std::optional<uint64_t> project = parse_id(parts[3]);
    if (!project) return std::nullopt;
    return OpenTarget{OpenTarget::Kind::Project, *project};
}

}  // namespace velmorant
