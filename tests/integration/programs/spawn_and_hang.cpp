// Starts its arguments as a child that must end with us (from a thread that
// ends at once, as the shell's start thread does), prints "child PID", and
// hangs until it is killed.

#include "base/child_process.hpp"

#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    pid_t pid = -1;
    std::thread([&] {
        velmorant::SpawnOptions options{
            .program = argv[1], .pipe_stdin = false, .pipe_stdout = false, .pipe_stderr = false, .end_with_us = true};
        for (int i = 2; i < argc; ++i) options.args.emplace_back(argv[i]);
        auto child = velmorant::spawn_process(options);
        if (child) pid = child->pid;
    }).join();
    if (pid < 0) return 3;
    std::printf("child %d\n", pid);
    std::fflush(stdout);
    for (;;) ::pause();
}
