// How fast the backend's standard output is read: lines through a real pipe,
// framed, checked as UTF-8 and read as messages; lines that are no message
// are passed on to standard output (here /dev/null), as the shell does.
// `cat` carries the same lines through the same kind of pipe to the same
// place: the limit that the reader's pass-through is measured against.

#include "app/backend_output.hpp"
#include "base/child_process.hpp"
#include "base/line_reader.hpp"
#include "base/unique_fd.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace velmorant {
namespace {

constexpr int lines_per_chunk = 64;
constexpr int lines_per_round = 200000 / lines_per_chunk * lines_per_chunk;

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

// Writes one round of `chunk`s into `fd` and closes it.
void write_round(UniqueFd fd, const std::string& chunk) {
    for (int written = 0; written < lines_per_round; written += lines_per_chunk) {
        for (size_t done = 0; done < chunk.size();) {
            ssize_t wrote = ::write(fd.get(), chunk.data() + done, chunk.size() - done);
            if (wrote <= 0) return;
            done += static_cast<size_t>(wrote);
        }
    }
}

std::string chunk_of(const std::string& text) {
    std::string chunk;
    for (int i = 0; i < lines_per_chunk; ++i) chunk += text + "\n";
    return chunk;
}

void count_round(benchmark::State& state, const std::string& text) {
    int64_t lines = state.iterations() * lines_per_round;
    state.SetItemsProcessed(lines);
    state.SetBytesProcessed(lines * static_cast<int64_t>(text.size() + 1));
}

void read_through_pipe(benchmark::State& state, const std::string& text) {
    QuietStdout quiet;
    std::string chunk = chunk_of(text);
    int64_t messages = 0;
    for (auto _ : state) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) state.SkipWithError("pipe2 failed");
        UniqueFd read_end(ends[0]);
        std::thread writer(write_round, UniqueFd(ends[1]), std::cref(chunk));
        LineReader reader(read_end.get());
        read_output_lines(reader, STDOUT_FILENO, [&](Told&) { ++messages; });
        writer.join();
    }
    benchmark::DoNotOptimize(messages);
    count_round(state, text);
}

// The same lines through `cat`, from a pipe to /dev/null.
void cat_through_pipe(benchmark::State& state, const std::string& text) {
    QuietStdout quiet;
    std::string chunk = chunk_of(text);
    for (auto _ : state) {
        auto cat = spawn_process({.program = "/bin/cat", .pipe_stdout = false, .pipe_stderr = false});
        if (!cat) {
            state.SkipWithError("cat could not be started");
            return;
        }
        write_round(std::move(cat->stdin_write), chunk);
        (void)cat->wait();
    }
    count_round(state, text);
}

void PassThroughLines(benchmark::State& state) { read_through_pipe(state, log_line_text); }
void CatSameLines(benchmark::State& state) { cat_through_pipe(state, log_line_text); }
void UnreadMessages(benchmark::State& state) { read_through_pipe(state, unread_text); }
void PlacedMessages(benchmark::State& state) { read_through_pipe(state, placed_text); }

BENCHMARK(PassThroughLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CatSameLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UnreadMessages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlacedMessages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmorant

BENCHMARK_MAIN();
