#include "base/child_process.hpp"
#include "base/fd_io.hpp"
#include "base/url.hpp"
#include "url_expectations.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <random>
#include <string>
#include <vector>

namespace velmorant {
namespace {

// Fragments of URLs that exercise the parser's branches: every special scheme
// and some others, slashes of both kinds, credentials, each host kind, ports
// around the defaults and limits, dot segments in their encoded forms, drive
// letters, stray percent signs, and text that needs encoding.
//
// Node 20 predates some later changes to the rules, which the conformance
// data checks instead; the generator steers around them:
// - "^" in paths (now encoded), a space right before "?" or "#" in an opaque
//   path (now "%20") and "xn--" labels in ASCII hosts (now kept as written)
//   are not generated;
// - no base has an opaque path (Node resolves "//h" against "data:,x");
// - a path of a non-special URL does not end in "..", which Node turns into
//   an empty path instead of "/".
// Non-ASCII hosts are limited to ones without bidi text, where Node does not
// apply the bidi rule.
struct Scheme {
    const char* text;
    bool special;
};
constexpr Scheme schemes[] = {{"http:", true},  {"https:", true},     {"HTTP:", true},       {"ws:", true},
                              {"wss:", true},   {"ftp:", true},       {"file:", true},       {"FILE:", true},
                              {"foo:", false},  {"web+demo:", false}, {"velmorant:", false}, {"mailto:", false},
                              {"data:", false}, {"about:", false},    {"blob:", false},      {"", false}};
constexpr Scheme bases[] = {
    {"http://example.com/dir/file?q#f", true}, {"file:///C:/dir/file", true},   {"foo://host/a/b", false},
    {"https://user:pw@h:8443/p/", true},       {"file://server/share/x", true}, {"web+demo:/x/y", false}};
constexpr const char* slashes[] = {"//", "//", "//", "/", "", "\\\\", "/\\", "///", "\\"};
constexpr const char* credentials[] = {"",  "",      "", "", "user@", "user:pass@", ":pw@", "a@b@", "us%er:p%3A@",
                                       "@", "u r:é@"};
constexpr const char* hosts[] = {"example.com",
                                 "EXAMPLE.com",
                                 "127.0.0.1",
                                 "0x7f.1",
                                 "0177.0.0.1",
                                 "2130706433",
                                 "[::1]",
                                 "[1:0:0::]",
                                 "[::ffff:1.2.3.4]",
                                 "[0:0:1:0:0:1:0:0]",
                                 "localhost",
                                 "bücher.de",
                                 "faß.de",
                                 "ＥＸＡＭＰＬＥ.com",
                                 "a.b.",
                                 "%41.com",
                                 "1.2.3.4.5",
                                 "256.0.0.1",
                                 "[::1",
                                 "ex ample",
                                 "x%00y",
                                 "h_st",
                                 "",
                                 "0x",
                                 "1.2.3.08",
                                 "[v1.x]",
                                 "a..b",
                                 "%zz"};
constexpr const char* ports[] = {"",  "",   "",       ":80",    ":443",  ":21", ":8080",
                                 ":", ":0", ":65535", ":65536", ":0080", ":x",  ":1.2"};
struct Segment {
    const char* text;
    bool climbs;  // a ".." in one of its spellings
};
constexpr Segment segments[] = {{"a", false},   {"b", false},     {"dir", false}, {".", false},     {"..", true},
                                {"%2e", false}, {"%2E%2e", true}, {".%2e", true}, {"C:", false},    {"c|", false},
                                {"%", false},   {"%zz", false},   {"%41", false}, {"é", false},     {"a b", false},
                                {"", false},    {"~user", false}, {"{x}", false}, {"\"q\"", false}, {"a<b>", false},
                                {"`t`", false}, {"x\\y", false},  {"%2f", false}};
constexpr const char* queries[] = {"", "", "?", "?a=b", "?q=a b", "?'x'", "?%", "?é", "?a=1&b=<2>", "?\"#"};
constexpr const char* fragments[] = {"", "", "#", "#f", "#a b", "#`x`", "#é", "#<>", "#%"};

class InputGenerator {
public:
    explicit InputGenerator(uint32_t seed) : random_(seed) {}

    nlohmann::json next() {
        const Scheme& scheme = pick(schemes);
        bool relative = *scheme.text == '\0';
        const Scheme* base = relative || random_() % 8 == 0 ? &pick(bases) : nullptr;
        bool special = relative ? base->special : scheme.special;
        std::string input = scheme.text;
        input += pick(slashes);
        input += pick(credentials);
        input += pick(hosts);
        input += pick(ports);
        bool climbed_last = false;
        for (uint32_t count = random_() % 4; count > 0; --count) {
            input += random_() % 2 ? "/" : "\\";
            const Segment& segment = pick(segments);
            input += segment.text;
            climbed_last = segment.climbs;
        }
        if (climbed_last && !special) input += '/';
        input += pick(queries);
        input += pick(fragments);
        input = with_whitespace(std::move(input));
        return {{"input", input}, {"base", base ? nlohmann::json(base->text) : nlohmann::json()}};
    }

private:
    template <typename T, size_t N>
    const T& pick(const T (&choices)[N]) {
        return choices[random_() % N];
    }

    // Tabs and newlines anywhere, spaces and controls only around the whole
    // input: the parser removes all of these.
    std::string with_whitespace(std::string input) {
        constexpr const char* around[] = {" ", "\t", "\x01", "\n ", " \x1f"};
        if (random_() % 4 == 0) {
            size_t at = character_start(input, random_() % (input.size() + 1));
            input.insert(at, 1, random_() % 2 ? '\t' : '\n');
        }
        if (random_() % 6 == 0) input = pick(around) + input;
        if (random_() % 6 == 0) input += pick(around);
        return input;
    }

    // The first position at or after `at` that does not split a UTF-8 sequence.
    static size_t character_start(const std::string& text, size_t at) {
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        return at;
    }

    std::mt19937 random_;
};

// Runs one Node process over all cases; its answers in the same order.
std::optional<nlohmann::json> parse_with_node(const nlohmann::json& cases) {
    SpawnOptions options;
    options.program = "/usr/bin/node";
    options.args = {VELMORANT_SOURCE_DIR "/tests/tools/url_node_parse.mjs"};
    options.pipe_stderr = false;
    auto child = spawn_process(options);
    if (!child) {
        ADD_FAILURE() << "cannot start node: " << child.error();
        return std::nullopt;
    }
    // Node reads all of its input before it writes, so writing first cannot
    // dead-lock; a Node that dies early must not kill us with SIGPIPE.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    bool written = write_all(child->stdin_write.get(), cases.dump());
    std::signal(SIGPIPE, previous);
    child->stdin_write.reset();
    std::string output = read_all(child->stdout_read.get());
    auto status = child->wait();
    if (!written || !status || *status != 0) {
        ADD_FAILURE() << "node did not parse the cases";
        return std::nullopt;
    }
    return nlohmann::json::parse(output);
}

TEST(UrlNodeComparison, AgreesWithNodeOnGeneratedInputs) {
    constexpr int count = 4000;
    InputGenerator generator(20240611);
    nlohmann::json cases = nlohmann::json::array();
    for (int i = 0; i < count; ++i) cases.push_back(generator.next());

    auto node = parse_with_node(cases);
    ASSERT_TRUE(node);
    ASSERT_EQ(node->size(), cases.size());

    int same = 0, different = 0, failures = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const nlohmann::json& test = cases[i];
        std::optional<Url> base;
        if (!test["base"].is_null()) base = Url::parse(test["base"].get<std::string>());
        auto url = Url::parse(test["input"].get<std::string>(), base ? &*base : nullptr);
        failures += url ? 0 : 1;
        std::string differences = url_differences(url, (*node)[i]);
        if (differences.empty()) {
            ++same;
            continue;
        }
        ++different;
        ADD_FAILURE() << "input: " << test["input"].dump() << "\nbase: " << test["base"].dump() << "\n" << differences;
    }
    std::printf("Node comparison: %d same, %d different (%d inputs that are not URLs)\n", same, different, failures);
}

}  // namespace
}  // namespace velmorant
