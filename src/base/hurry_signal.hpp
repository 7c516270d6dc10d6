#pragma once

namespace velmorant {

// While a quit waits for its children to end, a second SIGTERM or SIGINT
// (a session manager's, a second Ctrl+C) asks it to hurry instead of ending
// the waiting program. Until the first such wait the signals keep their
// handlers (the event loop's).

// Any thread, at the start of the wait: from now on SIGTERM and SIGINT only
// mark the hurry, for the rest of the process.
void await_hurry_signals();

// Any thread: whether such a signal has come since await_hurry_signals().
bool hurried();

}  // namespace velmorant
