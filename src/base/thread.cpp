/*
 * Runs a callable on a new, named pthread with a chosen stack size and joins it, and records the
 * thread that ran static initialisation.
 */
#include "base/thread.hpp"

#include "base/fatal.hpp"

#include <memory>
#include <pthread.h>
#include <thread>

namespace velmorant {
namespace {

const std::thread::id first_thread = std::this_thread::get_id();

void* run_body(void* raw) {
    // Takes back ownership from the raw pointer, so the callable is freed when the body returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
    (*body)();
    return nullptr;
}

}  // namespace

bool run_on_thread_and_join(const std::string& name, size_t stack_size, std::function<void()> body) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attributes, stack_size) == 0;
    pthread_t thread{};
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    // Only the pointer crosses to the new thread; if creation fails, owned still frees the
    // callable.
    ok = ok && pthread_create(&thread, &attributes, run_body, owned.get()) == 0;
    pthread_attr_destroy(&attributes);
    if (!ok) return false;
    (void)owned.release();  // run_body owns it now
    // Linux keeps thread names to 15 bytes.
    pthread_setname_np(thread, name.substr(0, 15).c_str());
    pthread_join(thread, nullptr);
    return true;
}

bool on_first_thread() { return std::this_thread::get_id() == first_thread; }

}  // namespace velmorant
