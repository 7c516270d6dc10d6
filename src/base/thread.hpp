#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace velmorant {

// Runs `body` on a new thread with the given name and stack size and waits
// for it. Answers false when the thread could not be created.
bool run_on_thread_and_join(const std::string& name, size_t stack_size, std::function<void()> body);

// Whether the caller runs on the thread the process started on (the one
// static initialisation ran on), the only one that may use GTK.
bool on_first_thread();

}  // namespace velmorant
