#pragma once
// A thread of a unit's own: started by the unit, named for the operator's process tools
// beside the window's thread, and told to stop, woken and waited for before the unit goes.
//
// The unit's loop waits on a condition of the unit's, under the unit's lock, and looks at
// stopping() whenever it wakes; stop() notifies that condition under that lock, so the loop
// cannot miss it between looking and waiting. A loop that also waits on something else (a
// descriptor) is woken there by the unit's `wake`. Declared last of the unit's members, the
// worker goes first, while what its loop uses still stands.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class WorkerThread {
public:
    WorkerThread() = default;
    // Stops the loop, if the unit has not.
    ~WorkerThread() { stop(); }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs `loop` once on a new thread named `name` (a literal of 15 characters at most);
    // once only. Throws std::system_error when the system gives no thread.
    void start(const char* name, std::mutex& mutex, std::condition_variable& condition,
               std::function<void()> loop, std::function<void()> wake = {});
    // Tells the loop to end, wakes it and waits until it has; nothing when it never started
    // or has been stopped.
    void stop();
    // For the loop: whether it is to end.
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }

    // A thread named as above whose end nobody waits for: for work that may outlive its
    // owner, such as a name's resolution, which nothing can cut short.
    static void detach(const char* name, std::function<void()> work);

private:
    std::mutex* mutex_ = nullptr;
    std::condition_variable* condition_ = nullptr;
    std::function<void()> wake_;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};
