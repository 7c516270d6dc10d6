#pragma once

#include "base/url.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velmorant {

// Compares a parse result with an expectation in the web's URL-object shape:
// {"failure": true} or the href and the component getters (origin optional).
// Answers "" when they agree, else one line per difference.
inline std::string url_differences(const std::optional<Url>& url, const nlohmann::json& expected) {
    bool expect_failure = expected.value("failure", false);
    if (expect_failure || !url) {
        if (expect_failure && !url) return "";
        return expect_failure ? "parsed as " + std::string(url->href()) + ", expected failure\n"
                              : "failed, expected " + expected.at("href").get<std::string>() + "\n";
    }
    std::pair<const char*, std::string> actual[] = {
        {"href", std::string(url->href())},
        {"protocol", std::string(url->protocol())},
        {"username", std::string(url->username())},
        {"password", std::string(url->password())},
        {"host", std::string(url->host())},
        {"hostname", std::string(url->hostname())},
        {"port", std::string(url->port())},
        {"pathname", std::string(url->pathname())},
        {"search", std::string(url->search())},
        {"hash", std::string(url->hash())},
        {"origin", url->origin()},
    };
    std::string differences;
    for (const auto& [key, value] : actual) {
        if (!expected.contains(key)) continue;
        const std::string& want = expected.at(key).get_ref<const std::string&>();
        if (value != want) differences += std::string(key) + ": got \"" + value + "\", expected \"" + want + "\"\n";
    }
    return differences;
}

}  // namespace velmorant
