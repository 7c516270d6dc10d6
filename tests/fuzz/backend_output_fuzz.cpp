// Random backend output through the whole line path: a real pipe, framing,
// UTF-8, message reading and pass-through. Built as a libFuzzer target with
// clang; with other compilers backend_output_fuzz_driver.cpp supplies a
// main() that mutates message lines itself. Both take -max_total_time=SECONDS
// and -runs=COUNT.
//
// Besides "no crash", each input is checked against a plain reading of the
// same bytes: the same lines pass through, byte for byte, and the same
// messages are taken, in their order.
#include "app/backend_output.hpp"
#include "base/fd_io.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace velmorant {
namespace {

// What a pipe takes before its writer would have to wait.
constexpr size_t max_input = 60000;

[[noreturn]] void violated(const char* what, std::string_view input) {
    std::fprintf(stderr, "backend_output_fuzz: %s\n  input:", what);
    for (char c : input) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
    std::fprintf(stderr, "\n");
    std::abort();
}

struct Reading {
    std::string passed;
    std::vector<Told> messages;
};

// The line path's rules, one plain step at a time.
Reading expected_reading(std::string_view input) {
    Reading reading;
    while (!input.empty()) {
        size_t newline = input.find('\n');
        std::string_view line = input.substr(0, newline);
        if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        input.remove_prefix(newline == std::string_view::npos ? input.size() : newline + 1);
        // A line that is not UTF-8 is no message; it passes through too.
        std::optional<Told> told;
        if (is_valid_utf8(line)) told = read_told(line);
        if (told) {
            reading.messages.push_back(std::move(*told));
        } else {
            reading.passed.append(line);
            reading.passed.push_back('\n');
        }
    }
    return reading;
}

std::string contents_of(int fd) {
    ::lseek(fd, 0, SEEK_SET);
    return read_all(fd);
}

Reading actual_reading(std::string_view input) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) violated("no pipe", input);
    UniqueFd read_end(ends[0]);
    {
        UniqueFd write_end(ends[1]);
        if (::write(write_end.get(), input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
            violated("the pipe took less than the input", input);
        }
    }
    UniqueFd passed(::memfd_create("passed", MFD_CLOEXEC));
    if (!passed) violated("no memfd", input);
    Reading reading;
    LineReader reader(read_end.get());
    (void)read_output_lines(reader, passed.get(), [&](Told& told) { reading.messages.push_back(std::move(told)); });
    reading.passed = contents_of(passed.get());
    return reading;
}

}  // namespace
}  // namespace velmorant

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmorant;
    std::string_view input(reinterpret_cast<const char*>(data), std::min(size, max_input));
    Reading expected = expected_reading(input);
    Reading actual = actual_reading(input);
    if (actual.passed != expected.passed) violated("the lines passed through differ", input);
    if (actual.messages != expected.messages) violated("the messages differ", input);
    return 0;
}
