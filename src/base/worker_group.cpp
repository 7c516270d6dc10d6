/*
 * Runs each background body on its own thread and tracks it by id in state shared with that
 * thread. start() registers the worker before its thread exists. run() executes the body and calls
 * ended(), which moves the thread handle to the done list for join_done() to join from the owner's
 * side. finish() sets finishing, waits for awaited workers without limit and for the rest up to
 * the grace, then detaches whatever still runs.
 */
#include "base/worker_group.hpp"

#include "base/fatal.hpp"
#include "base/log.hpp"

#include <pthread.h>

namespace velmorant {

WorkerGroup::~WorkerGroup() { finish(std::chrono::steady_clock::duration::zero()); }

bool WorkerGroup::start(const std::string& name, std::function<void()> body, Ending ending) {
    // Joins threads that ended since the last call, so finished handles do not pile up across many
    // starts.
    join_done();
    uint64_t id = 0;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->finishing) return false;
        id = shared_->next_id++;
        // The entry exists before the thread does, so a body that ends at once still finds it in
        // ended(); its handle is filled in below.
        shared_->running.emplace(id, Worker{name, ending, {}});
        if (ending == Ending::Await) ++shared_->awaited;
    }
    std::thread thread;
    try {
        // The lambda holds its own reference to the shared state, so abandoned threads keep it
        // alive after the group is destroyed.
        thread = std::thread([shared = shared_, id, name, body = std::move(body)] { run(shared, id, name, body); });
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
    // Linux keeps thread names to 15 bytes.
    pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
    std::lock_guard lock(shared_->mutex);
    auto found = shared_->running.find(id);
    // Still running: the worker gets its handle. Gone while finishing: finish() dropped it or it
    // ended, so it is detached. Otherwise it already ended without a handle, which then waits in
    // done to be joined.
    if (found != shared_->running.end()) {
        found->second.thread = std::move(thread);
    } else if (shared_->finishing) {
        thread.detach();  // done already, or abandoned while it was starting
    } else {
        shared_->done.push_back(std::move(thread));
    }
    return true;
}

void WorkerGroup::run(const std::shared_ptr<Shared>& shared, uint64_t id, const std::string& name,
                      const std::function<void()>& body) noexcept {
    try {
        body();
    } catch (const std::exception& error) {
        log_line(fmt::format("{}'s {} thread failed: {}", product_name, name, error.what()));
    } catch (...) {
        log_line(fmt::format("{}'s {} thread failed", product_name, name));
    }
    ended(*shared, id);
}

void WorkerGroup::ended(Shared& shared, uint64_t id) {
    {
        std::lock_guard lock(shared.mutex);
        auto found = shared.running.find(id);
        // A worker that finish() erased was already removed from the counts, so nothing is updated
        // for it.
        if (found == shared.running.end()) return;  // abandoned
        if (found->second.ending == Ending::Await) --shared.awaited;
        if (found->second.thread.joinable()) shared.done.push_back(std::move(found->second.thread));
        shared.running.erase(found);
    }
    shared.changed.notify_all();
}

void WorkerGroup::join_done() {
    std::vector<std::thread> done;
    {
        std::lock_guard lock(shared_->mutex);
        done.swap(shared_->done);
    }
    for (std::thread& thread : done) {
        // A worker whose body held the group's last owner ends it from its
        // own thread, which cannot join itself.
        if (thread.get_id() == std::this_thread::get_id()) {
            thread.detach();
        } else {
            thread.join();
        }
    }
}

std::vector<std::string> WorkerGroup::finish(std::chrono::steady_clock::duration grace) {
    std::vector<std::string> abandoned;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->finishing = true;
        // The grace clock starts only after every awaited worker is done; the destructor's zero
        // grace still waits for those.
        shared_->changed.wait(lock, [&] { return shared_->awaited == 0; });
        shared_->changed.wait_for(lock, grace, [&] { return shared_->running.empty(); });
        for (auto& [id, worker] : shared_->running) {
            abandoned.push_back(worker.name);
            // A worker still being started has no handle yet; start() detaches it when it sees
            // finishing.
            if (worker.thread.joinable()) worker.thread.detach();
        }
        shared_->running.clear();
    }
    join_done();
    return abandoned;
}

size_t WorkerGroup::running() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->running.size();
}

}  // namespace velmorant
