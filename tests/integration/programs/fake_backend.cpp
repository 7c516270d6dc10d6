// A stand-in for the backend that integration tests start as a real process.
// Its only argument is the path of a script (where the real backend has its
// server.mjs); each line of the script is one step:
//
//   out TEXT       TEXT and "\n" on standard output
//   outhex HEX     the bytes HEX on standard output, nothing added
//   err TEXT       TEXT and "\n" on standard error
//   errhex HEX     the bytes HEX on standard error, nothing added
//   outlong N TEXT N bytes of "a" on standard output, then TEXT and "\n"
//   errlong N      N bytes of "e" and "\n" on standard error
//   started PATH   appends "started" to the file PATH
//   term-out TEXT  on SIGTERM: TEXT and "\n" on standard output, then exit 0
//   errs N         "error line 1" … "error line N" on standard error
//   env NAME       "env NAME=value" (or "env NAME unset") on standard output
//   args           "args" and each argument on standard output
//   fds            "fds" and each open descriptor on standard output
//   ignore-term    ignore SIGTERM from now on
//   await-stdin    read standard input to its end; any byte read is an error
//   close-stdout   close standard output
//   fork-holder [pipes] [deaf] [setsid]
//                  start a child that keeps standard error (with "pipes"
//                  standard output too) open and hangs, deaf to SIGTERM with
//                  "deaf", in a session of its own with "setsid"; "holder
//                  PID" on standard output names it
//   flood N TEXT   TEXT and "\n" on standard output N times, as fast as the
//                  pipe takes them; N 0 is forever
//   raise N        die by signal N
//   hang           wait for a signal forever
//   exit N         exit with status N (the end of the script exits with 0)

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) std::exit(98);
        done += static_cast<size_t>(written);
    }
}

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string open_descriptors() {
    std::string list = "fds";
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return "fds unreadable";
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        list += ' ';
        list += entry->d_name;
    }
    ::closedir(dir);
    return list;
}

void await_stdin_end() {
    char byte;
    for (;;) {
        ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got == 0) return;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) std::exit(97);
        write_all(STDERR_FILENO, "the lifeline carried data\n");
        std::exit(96);
    }
}

// Never outlive the test that started us, even one that crashed. A parent
// death signal would follow the thread that started us, and the shell starts
// its backend on a worker that ends at once, so the process is watched.
void end_with_parent() {
    pid_t parent = ::getppid();
    std::thread([parent] {
        while (::getppid() == parent) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::_Exit(97);
    }).detach();
}

std::string term_text;

void write_on_term(int) {
    (void)!::write(STDOUT_FILENO, term_text.data(), term_text.size());
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    end_with_parent();
    if (argc < 2) return 95;
    std::vector<std::string> steps;
    {
        std::ifstream script(argv[1]);
        for (std::string line; std::getline(script, line);) steps.push_back(line);
    }
    for (const std::string& line : steps) {
        size_t space = line.find(' ');
        std::string step = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (step == "out") {
            write_all(STDOUT_FILENO, rest + "\n");
        } else if (step == "outhex") {
            write_all(STDOUT_FILENO, from_hex(rest));
        } else if (step == "errhex") {
            write_all(STDERR_FILENO, from_hex(rest));
        } else if (step == "outlong" || step == "errlong") {
            size_t space_after = rest.find(' ');
            long count = std::atol(rest.substr(0, space_after).c_str());
            std::string chunk(64 * 1024, step == "outlong" ? 'a' : 'e');
            int fd = step == "outlong" ? STDOUT_FILENO : STDERR_FILENO;
            for (long done = 0; done < count; done += static_cast<long>(chunk.size())) {
                if (count - done < static_cast<long>(chunk.size())) chunk.resize(static_cast<size_t>(count - done));
                write_all(fd, chunk);
            }
            write_all(fd, (space_after == std::string::npos ? "" : rest.substr(space_after + 1)) + "\n");
        } else if (step == "started") {
            std::ofstream(rest, std::ios::app) << "started\n";
        } else if (step == "term-out") {
            term_text = rest + "\n";
            std::signal(SIGTERM, write_on_term);
        } else if (step == "err") {
            write_all(STDERR_FILENO, rest + "\n");
        } else if (step == "errs") {
            for (int i = 1; i <= std::atoi(rest.c_str()); ++i)
                write_all(STDERR_FILENO, "error line " + std::to_string(i) + "\n");
        } else if (step == "env") {
            const char* value = std::getenv(rest.c_str());
            write_all(STDOUT_FILENO, "env " + rest + (value ? "=" + std::string(value) : " unset") + "\n");
        } else if (step == "args") {
            std::string list = "args";
            for (int i = 1; i < argc; ++i) list += std::string(" ") + argv[i];
            write_all(STDOUT_FILENO, list + "\n");
        } else if (step == "fds") {
            write_all(STDOUT_FILENO, open_descriptors() + "\n");
        } else if (step == "ignore-term") {
            std::signal(SIGTERM, SIG_IGN);
        } else if (step == "await-stdin") {
            await_stdin_end();
        } else if (step == "flood") {
            size_t space_after = rest.find(' ');
            long count = std::atol(rest.substr(0, space_after).c_str());
            std::string text = rest.substr(space_after + 1) + "\n";
            std::string chunk;
            int per_chunk = 64;
            for (int i = 0; i < per_chunk; ++i) chunk += text;
            for (long done = 0; count == 0 || done < count; done += per_chunk) {
                if (count != 0 && count - done < per_chunk)
                    chunk.resize(text.size() * static_cast<size_t>(count - done));
                write_all(STDOUT_FILENO, chunk);
            }
        } else if (step == "fork-holder") {
            bool keep_output = rest.find("pipes") != std::string::npos;
            bool deaf = rest.find("deaf") != std::string::npos;
            bool own_session = rest.find("setsid") != std::string::npos;
            pid_t holder = ::fork();
            if (holder == 0) {
                if (own_session) ::setsid();
                if (deaf) std::signal(SIGTERM, SIG_IGN);
                ::close(STDIN_FILENO);
                if (!keep_output) ::close(STDOUT_FILENO);
                ::alarm(60);  // the test kills it sooner
                for (;;) ::pause();
            }
            write_all(STDOUT_FILENO, "holder " + std::to_string(holder) + "\n");
        } else if (step == "close-stdout") {
            ::close(STDOUT_FILENO);
        } else if (step == "raise") {
            std::signal(std::atoi(rest.c_str()), SIG_DFL);
            ::raise(std::atoi(rest.c_str()));
        } else if (step == "hang") {
            for (;;) ::pause();
        } else if (step == "exit") {
            return std::atoi(rest.c_str());
        }
    }
    return 0;
}
