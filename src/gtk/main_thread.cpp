/*
 * Checks the current thread and, off the first thread, ends the process through fatal with the
 * caller's function, file and line.
 */
#include "gtk/main_thread.hpp"

#include "base/fatal.hpp"
#include "base/thread.hpp"

#include <fmt/format.h>

namespace velmorant {

void expect_main_thread(std::source_location caller) {
    if (on_first_thread()) return;
    fatal(fmt::format("{} ran off the main thread ({}:{})", caller.function_name(), caller.file_name(), caller.line()));
}

}  // namespace velmorant
