// The fuzz driver for compilers without libFuzzer: it mutates backend output
// built from message lines with a fixed seed (see mutation_driver.hpp for the
// loop).
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mutation_driver.hpp"

namespace {

// Fields shared by the placed and notify seeds below, so both message kinds start with a full set
// of values.
const std::string news =
    R"("project":7,"message":42,"title":"Ines","icon":"IH","person":true,"colour":"#d9822b","line":"Lunch?",)"
    R"("from":"ines@example.test","about":"Hi","count":3,"open":"Open")";

// Starting inputs: messages in object and array form, CRLF endings, string escapes, numbers at the
// top of the 32- and 64-bit unsigned ranges, two messages with no final newline, a NUL inside a
// line, bytes that are not UTF-8, plain log lines and a 9000-byte line.
const std::vector<std::string> seeds = {
    R"({"velmorant":"ready","origin":"http://127.0.0.1:5000","signIn":"http://127.0.0.1:5000/sign-in"})"
    "\n",
    R"(["ready","http://127.0.0.1:5000","http://127.0.0.1:5000/sign-in"])"
    "\n",
    R"({"velmorant":"open","url":"http://127.0.0.1:5000/?view=mail&mail=3"})"
    "\n",
    R"(["open","http://x.test/"])"
    "\r\n",
    R"({"velmorant":"failed","error":"The disk is full."})"
    "\n",
    R"(["failed","a\"b\u00e9\n\ud83d\ude00"])"
    "\n",
    R"({"velmorant":"placed",)" + news + "}\n",
    R"({"velmorant":"notify",)" + news + "}\n",
    R"(["placed",null,42,"t","i",false,"red","l","f","a",4294967295,"o"])"
    "\n",
    R"({"count":3,"velmorant":"unread"})"
    "\n"
    R"(["unread",18446744073709551615])",
    "Listening on 5000\n\n   \r\n\tplain\r\n",
    std::string(R"({"velmorant":"unread","count":3})") + '\0' + "xy\n",
    "\xef\xbb\xbf[\"unread\",1]\n\xff\xfe\n[\"unread\",2]\n",
    "GET /api 200 3.2 ms\n" + std::string(9000, 'x') + "\n" + R"(["unread",7])",
};

// Fragments to insert or swap in: line breaks, JSON punctuation and literals, message keys, and
// multibyte and malformed UTF-8 sequences.
constexpr const char* pieces[] = {
    "\n",
    "\r\n",
    "\r",
    "\0",
    " ",
    "\t",
    "{",
    "}",
    "[",
    "]",
    ",",
    ":",
    "\"",
    "\\",
    "\\u0000",
    "null",
    "true",
    "-0",
    "1e3",
    "1.0",
    "18446744073709551616",
    "\"velmorant\":",
    "\"unread\"",
    "\"count\":",
    "\xc3\xa9",
    "\xe2\x98\x83",
    "\xff",
    "\xc3",
    "\xed\xa0\x80",
    "\xf4\x90\x80\x80",
};

class Mutator {
public:
    explicit Mutator(uint64_t seed) : random_(seed) {}

    std::string mutate(std::string input) {
        // Applies one to four mutations in a row to its own copy of the input.
        for (uint64_t count = 1 + below(4); count > 0; --count) mutate_once(input);
        return input;
    }

    // A number from 0 to limit−1, taken as the generator's output modulo limit; limit must not be
    // zero.
    uint64_t below(uint64_t limit) { return random_() % limit; }

private:
    std::string_view piece() {
        std::string_view chosen = pieces[below(std::size(pieces))];
        // The "\0" literal turns into an empty view, because its length stops at the NUL, so it is
        // replaced by a one-byte view holding a NUL.
        return chosen.empty() ? std::string_view("\0", 1) : chosen;
    }

    void mutate_once(std::string& input) {
        // at may equal the size, which is an append position; length is then 0, so erase and
        // self-copy do nothing, replace only inserts, and case 2 is skipped.
        size_t at = below(input.size() + 1);
        size_t length = std::min<size_t>(below(16) + 1, input.size() - at);
        switch (below(7)) {
        case 0: input.insert(at, piece()); break;
        case 1: input.erase(at, length); break;
        case 2:
            if (at < input.size()) input[at] = static_cast<char>(below(256));
            break;
        case 3: input.replace(at, length, piece()); break;
        case 4: input.insert(at, seeds[below(seeds.size())]); break;
        case 5: {
            // Long lines, across the reader's buffer.
            std::string run = input.substr(at, length);
            // Up to 599 copies of up to 16 bytes, so one step can add up to 9584 bytes.
            for (uint64_t copies = below(600); copies > 0; --copies) input.insert(at, run);
            break;
        }
        default: input.insert(at, input.substr(at, length)); break;
        }
        // Capped after each mutation, so an input never exceeds 40000 bytes however many copies
        // were added.
        if (input.size() > 40000) input.resize(40000);
    }

    std::mt19937_64 random_;
};

}  // namespace

int main(int argc, char** argv) {
    // A fixed seed makes each run produce the same sequence of inputs.
    Mutator mutator(0x5eed);
    return velmorant::fuzz::run_mutation_driver({"backend_output_fuzz", 1024, 64}, argc, argv, seeds, mutator);
}
