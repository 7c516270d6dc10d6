// How fast the backend's standard output is read: lines through a real pipe,
// framed, checked as UTF-8 and read as messages; lines that are no message
// are passed on to standard output (here /dev/null), as the shell does.

#include "app/backend_messages.hpp"
#include "base/line_reader.hpp"
#include "base/log.hpp"
#include "base/unique_fd.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace velmorant {
namespace {

constexpr int lines_per_round = 20000;

const std::string log_line_text = "GET /api/mail?folder=inbox 200 3.2 ms - 1841 bytes";
const std::string unread_text = R"({"velmorant":"unread","count":42})";
const std::string placed_text =
    R"({"velmorant":"placed","project":7,"message":1042,"title":"Ines Halvorsen","icon":"IH","person":true,)"
    R"("colour":"#d9822b","line":"Lunch on Thursday?","from":"ines@halvorsen.test","about":"The new place by the )"
    R"(harbour opens this week.","count":3,"open":"Open"})";

// Standard output goes to /dev/null while it lives.
class QuietStdout {
public:
    QuietStdout() : saved_(::dup(STDOUT_FILENO)) {
        UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        ::dup2(null.get(), STDOUT_FILENO);
    }
    ~QuietStdout() { ::dup2(saved_.get(), STDOUT_FILENO); }

private:
    UniqueFd saved_;
};

void read_through_pipe(benchmark::State& state, const std::string& text) {
    QuietStdout quiet;
    std::string chunk;
    for (int i = 0; i < 64; ++i) chunk += text + "\n";
    int64_t messages = 0;
    for (auto _ : state) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) state.SkipWithError("pipe2 failed");
        UniqueFd read_end(ends[0]);
        std::thread writer([fd = ends[1], &chunk] {
            for (int written = 0; written < lines_per_round; written += 64) {
                for (size_t done = 0; done < chunk.size();) done += ::write(fd, chunk.data() + done, chunk.size() - done);
            }
            ::close(fd);
        });
        for_each_utf8_line(read_end.get(), [&](std::string& line) {
            if (read_told(line)) {
                ++messages;
            } else {
                print_line(line);
            }
        });
        writer.join();
    }
    benchmark::DoNotOptimize(messages);
    int64_t lines = state.iterations() * ((lines_per_round + 63) / 64 * 64);
    state.SetItemsProcessed(lines);
    state.SetBytesProcessed(lines * static_cast<int64_t>(text.size() + 1));
}

void PassThroughLines(benchmark::State& state) { read_through_pipe(state, log_line_text); }
void UnreadMessages(benchmark::State& state) { read_through_pipe(state, unread_text); }
void PlacedMessages(benchmark::State& state) { read_through_pipe(state, placed_text); }

BENCHMARK(PassThroughLines)->Unit(benchmark::kMillisecond);
BENCHMARK(UnreadMessages)->Unit(benchmark::kMillisecond);
BENCHMARK(PlacedMessages)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmorant

BENCHMARK_MAIN();
