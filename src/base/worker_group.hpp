#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmorant {

// Threads with an owner. Every background thread of the application is a
// worker of one group, which its owner ends at teardown with finish():
//
// - a worker started with `Ending::Await` is waited for without limit; the
//   stop of the backend at quit is one, so the process ends only once the
//   backend is gone;
// - the others get `grace` after the awaited ones are done, then they are
//   abandoned: their threads are detached and end with the process. Until
//   then they may still run, so whatever they touch must outlive the group
//   or refuse them (the runtime's post to the main thread answers false).
//
// A body that throws is logged as "Velmorant's {name} thread failed: {what}"
// and ends only its own thread. A thread that cannot be started is a fatal
// stop with "failed to spawn thread". Any thread may start workers; after
// finish() nothing starts any more.
class WorkerGroup {
public:
    enum class Ending { Abandon, Await };

    WorkerGroup() = default;
    // Finishes with no grace, so awaited workers are still waited for.
    ~WorkerGroup();
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // Any thread. Runs `body` on a new thread called `name` (the system keeps
    // 15 bytes of it). False, leaving `body` unrun, once the group is
    // finishing.
    bool start(const std::string& name, std::function<void()> body, Ending ending = Ending::Abandon);

    // Any thread but a worker's. Waits as said above and answers the names
    // of the workers that were abandoned.
    std::vector<std::string> finish(std::chrono::steady_clock::duration grace);

    // Any thread. How many workers run now.
    size_t running() const;

private:
    struct Worker {
        std::string name;
        Ending ending;
        std::thread thread;
    };
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable changed;
        // Started and not yet done; a thread still being started has none.
        std::map<uint64_t, Worker> running;
        std::vector<std::thread> done;  // to be joined
        uint64_t next_id = 0;
        size_t awaited = 0;  // running with Ending::Await
        bool finishing = false;
    };
    static void run(const std::shared_ptr<Shared>& shared, uint64_t id, const std::string& name,
                    const std::function<void()>& body) noexcept;
    static void ended(Shared& shared, uint64_t id);
    void join_done();

    // Abandoned threads still hold it.
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace velmorant
