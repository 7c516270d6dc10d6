// Logs N numbered lines as fast as it can, says "done" on standard output,
// then, once its standard input closes (and its standard error is read),
// logs its last line and ends.

#include "base/log.hpp"

#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv) {
    long lines = argc > 1 ? std::atol(argv[1]) : 0;
    for (long i = 0; i < lines; ++i) velmorant::log("logs line {} of a chatty run", i);
    velmorant::print_line("done");
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {}
    // What was held, and the count of what was dropped, however slowly it
    // is read.
    for (int tries = 0; tries < 30 && !velmorant::flush_log(); ++tries) {}
    velmorant::log("logs its last line");
    return 0;
}
