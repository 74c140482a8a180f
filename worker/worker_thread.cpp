/*
 * Runs a unit's loop on a named thread and ends it: start keeps the unit's lock, condition and
 * wake so that stop can set the flag, notify, wake and join.
 */
#include "worker_thread.h"

#include <utility>

#include <pthread.h>

namespace {
// Named for the operator's process tools, next to the window's own thread.
std::thread named(const char* name, std::function<void()> work) {
    // The name is set from inside the new thread, so it names that thread and not the caller's.
    return std::thread([name, work = std::move(work)] {
        ::pthread_setname_np(::pthread_self(), name);
        work();
    });
}
} // namespace

void WorkerThread::start(const char* name, std::mutex& mutex, std::condition_variable& condition,
                         std::function<void()> loop, std::function<void()> wake) {
    mutex_ = &mutex;
    condition_ = &condition;
    wake_ = std::move(wake);
    thread_ = named(name, std::move(loop));
}

void WorkerThread::stop() {
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard lock(*mutex_);
        stopping_.store(true, std::memory_order_release);
    }
    condition_->notify_all();
    if (wake_)
        wake_();
    // Joined only after both wakeups, so a loop blocked on its condition or on a descriptor can
    // return.
    thread_.join();
}

void WorkerThread::detach(const char* name, std::function<void()> work) {
    named(name, std::move(work)).detach();
}
