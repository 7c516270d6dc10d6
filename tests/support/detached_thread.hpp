#pragma once

// A thread the test lets run on its own: a reader of a child's output, or an
// answer given later. The program itself starts only workers its application
// owns (AppHandle::spawn).

#include <functional>
#include <thread>

namespace velmorant::testing {

inline void spawn_detached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace velmorant::testing
