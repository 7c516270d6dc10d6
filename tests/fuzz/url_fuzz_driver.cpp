// The fuzz driver for compilers without libFuzzer: it mutates real URL
// fragments with a fixed seed (see mutation_driver.hpp for the loop).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mutation_driver.hpp"

namespace {

constexpr const char* seeds[] = {
    "http://user:pass@example.com:8080/a/b/../c/./d?x=1&y=2#frag",
    "https://[2001:db8::1]:443/path",
    "http://0x7f.0.0.1/",
    "http://192.168.0.257/",
    "http://4294967295/",
    "http://%30x%63%30.%30%32%35%30.01/",
    "file:///C:/Windows/../x",
    "file://localhost/etc/hosts",
    "file:c|/dir",
    "\\\\server\\share\\file",
    "foo://opaque.host:99/p?q#f",
    "web+demo:/.//not-a-host",
    "mailto:a@example.com?subject=Hi there",
    "data:text/plain,hello world#frag",
    "about:srcdoc",
    "blob:http://127.0.0.1:5000/uuid",
    "velmorant://localhost/index.html",
    "ws://h/%2e%2E/.%2e/x",
    "http://bücher.de/ü?ü#ü",
    "  \t http://h/ \n ",
    "//host/only",
    "?query-only",
    "#fragment-only",
    "../../up",
    "http://[::ffff:192.168.0.1]/",
    "http://a@b@c/",
    "non-special://[1:2:0:0:5:0:0:0]/",
};

constexpr const char* pieces[] = {
    "//",
    "/",
    "\\",
    ":",
    "@",
    "?",
    "#",
    "%",
    "%2e",
    "%2E%2e",
    "..",
    ".",
    "[",
    "]",
    "::",
    "0x",
    "%00",
    "%41",
    "%ff",
    " ",
    "\t",
    "\n",
    "\x01",
    "\x7f",
    "é",
    "ß",
    "\xe2\x98\x83",
    "xn--",
    "C:",
    "c|",
    "localhost",
    "65536",
    ":80",
    "[::ffff:1.2.3.4]",
    "1.2.3.4",
    "0x7f.1",
    "file:",
    "http:",
    "foo:",
    "blob:",
    "data:",
    "\xff",
    "\xc3",
    "^",
    "|",
};

class Mutator {
public:
    explicit Mutator(uint64_t seed) : random_(seed) {}

    std::string mutate(std::string input) {
        for (uint64_t count = 1 + below(4); count > 0; --count) mutate_once(input);
        return input;
    }

    uint64_t below(uint64_t limit) { return random_() % limit; }

private:
    void mutate_once(std::string& input) {
        size_t at = below(input.size() + 1);
        size_t length = std::min<size_t>(below(8) + 1, input.size() - at);
        switch (below(6)) {
        case 0: input.insert(at, pieces[below(std::size(pieces))]); break;
        case 1: input.erase(at, length); break;
        case 2:
            if (at < input.size()) input[at] = static_cast<char>(below(256));
            break;
        case 3: input.replace(at, length, pieces[below(std::size(pieces))]); break;
        case 4: {
            std::string_view other = seeds[below(std::size(seeds))];
            input = input.substr(0, at) + std::string(other.substr(below(other.size() + 1)));
            break;
        }
        default: input.insert(at, input.substr(at, length)); break;
        }
        // Keep inputs short enough that each run stays quick.
        if (input.size() > 512) input.resize(512);
    }

    std::mt19937_64 random_;
};

}  // namespace

int main(int argc, char** argv) {
    Mutator mutator(0x5eed);
    std::vector<std::string> pool(std::begin(seeds), std::end(seeds));
    return velmorant::fuzz::run_mutation_driver({"url_fuzz", 4096, 256}, argc, argv, std::move(pool), mutator);
}
