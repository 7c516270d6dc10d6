#include "app/backend_output.hpp"

#include "base/fd_io.hpp"
#include "base/utf8.hpp"

#include <climits>
#include <string>

namespace velmorant {
namespace {

// Lines to pass through, written together. A pipe takes PIPE_BUF bytes in
// one piece, so a run never tears a line that another writer could split.
class PassThrough {
public:
    explicit PassThrough(int fd) : fd_(fd) { run_.reserve(PIPE_BUF); }
    ~PassThrough() { flush(); }
    PassThrough(const PassThrough&) = delete;
    PassThrough& operator=(const PassThrough&) = delete;

    // A piece of a longer line goes without the "\n" unless it ends it.
    void add(std::string_view line, bool ends_line = true) {
        if (run_.size() + line.size() + 1 > PIPE_BUF) flush();
        if (line.size() >= PIPE_BUF) {
            write_all(fd_, line);
        } else {
            run_.append(line);
        }
        if (ends_line) run_.push_back('\n');
    }

    void flush() {
        write_all(fd_, run_);
        run_.clear();
    }

private:
    int fd_;
    std::string run_;
};

// Every message is a JSON object or array: a line whose first byte after
// JSON whitespace opens neither is no message, and is not parsed.
bool may_be_message(std::string_view line) {
    for (char c : line) {
        if (c == '{' || c == '[') return true;
        if (c != ' ' && c != '\t' && c != '\r') return false;  // a line holds no "\n"
    }
    return false;
}

}  // namespace

std::expected<void, std::string> read_output_lines(LineReader& reader, int pass_to,
                                                   const std::function<void(Told&)>& on_message) {
    PassThrough passed(pass_to);
    for (;;) {
        std::optional<std::string_view> line = reader.buffered_line();
        if (!line) {
            passed.flush();  // before waiting for more
            auto more = reader.fill();
            if (!more) return std::unexpected(more.error());
            if (*more) continue;
            line = reader.buffered_line();  // a last line without "\n"
            if (!line) return {};
        }
        // A piece of an overlong line, or a line that is not UTF-8, is never
        // a message; it goes on as it came.
        std::optional<Told> told;
        if (!reader.piece() && may_be_message(*line) && is_valid_utf8(*line)) told = read_told(*line);
        if (!told) {
            passed.add(*line, reader.line_ended());
            continue;
        }
        passed.flush();
        on_message(*told);
    }
}

}  // namespace velmorant
