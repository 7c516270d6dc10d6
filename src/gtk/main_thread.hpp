#pragma once

#include <source_location>

namespace velmorant {

// GTK, WebKit and the desktop objects built on them are used from the main
// thread only (the one the process started on). Each entry point from the
// runtime checks it: a call from elsewhere stops the process, naming the
// caller, before it can corrupt GTK's state.
void expect_main_thread(std::source_location caller = std::source_location::current());

}  // namespace velmorant
