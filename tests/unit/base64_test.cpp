#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <optional>
#include <string>

namespace velmorant {
namespace {

std::optional<std::string> decoded(std::string_view text, std::string_view ignored = {}) {
    auto bytes = decode_base64(text, ignored);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

TEST(Base64, TakesOnlyWholePaddedGroupsOfTheStandardAlphabet) {
    constexpr std::string_view lines = " \r\n";
    struct Case {
        std::string_view text;
        std::string_view ignored;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", {}, ""},
        {"TWFu", {}, "Man"},
        {"TWE=", {}, "Ma"},
        {"TQ==", {}, "M"},
        {"TWFuTQ==", {}, "ManM"},
        {"+/+/", {}, "\xfb\xff\xbf"},
        {"TW\r\nFu TQ\n=\r\n= \n", lines, "ManM"},
        {"TW Fu", {}, std::nullopt},  // white space only where the caller allows it
        {"TQ", {}, std::nullopt},     // the padding is required
        {"TQ=", {}, std::nullopt},
        {"TQ===", {}, std::nullopt},
        {"TWE==", {}, std::nullopt},
        {"TWFu=", {}, std::nullopt},
        {"T", {}, std::nullopt},  // one digit makes no byte
        {"T===", {}, std::nullopt},
        {"TR==", {}, std::nullopt},  // bits left over in the last group
        {"TWF=", {}, std::nullopt},
        {"TQ==TQ==", {}, std::nullopt},  // text after the padding
        {"=TQ=", {}, std::nullopt},
        {"TW-u", {}, std::nullopt},  // the URL-safe alphabet is another encoding
        {"TW_u", {}, std::nullopt},
        {std::string_view("TW\0u", 4), {}, std::nullopt},
        {"TWFu\xc3\xa9", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(decoded(c.text, c.ignored), c.bytes) << c.text;
}

// Against an encoder of its own: every byte value, at every offset within a group.
TEST(Base64, ReadsBackWhatAnotherEncoderWrote) {
    std::string bytes;
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
    for (size_t length : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
        std::string text(4 * ((length + 2) / 3) + 1, '\0');
        int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(length));
        text.resize(static_cast<size_t>(written));
        EXPECT_EQ(decoded(text), bytes.substr(0, length)) << text;
    }
}

}  // namespace
}  // namespace velmorant
