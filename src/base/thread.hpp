#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace velmorant {

// Starts a detached thread running `body`. A thread that cannot be started is
// a fatal stop with "failed to spawn thread". The application's threads are
// its workers (AppHandle::spawn); this is left for waits on a child process
// where no application is at hand.
void spawn_thread(std::function<void()> body);

// Runs `body` on a new thread with the given name and stack size and waits
// for it. Answers false when the thread could not be created.
bool run_on_thread_and_join(const std::string& name, size_t stack_size, std::function<void()> body);

}  // namespace velmorant
