// The worker thread by itself: a stop is never lost, even between the loop's look and its
// wait, it reaches a loop that waits on a descriptor, and the thread bears its name.

#include "worker_thread.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

// A unit whose loop waits on its condition until told to stop. Its first look at stopping()
// lingers before the wait, holding the unit's lock, for the stop to fall right there.
struct Waiter {
    std::mutex mutex;
    std::condition_variable condition;
    bool released = false; // frees a loop whose stop was lost
    std::atomic<bool> looked = false;
    WorkerThread thread;

    void start() {
        thread.start("test waiter", mutex, condition, [this] {
            std::unique_lock lock(mutex);
            condition.wait(lock, [this] {
                const bool stop = thread.stopping();
                if (!looked.exchange(true))
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return stop || released;
            });
        });
    }
};

// What a detached thread shares with the test, held by both, since the thread may go last.
struct Seen {
    std::mutex mutex;
    std::condition_variable condition;
    std::string name;
    bool done = false;
};

} // namespace

class TestWorkerThread : public QObject {
    Q_OBJECT
private slots:
    // The stop falls between the loop's look at stopping() and its wait: the moment where a
    // stop not made under the unit's lock is lost, and the loop would wait for ever.
    void stopBetweenLookAndWait() {
        Waiter waiter;
        waiter.start();
        while (!waiter.looked)
            std::this_thread::yield();
        auto stopped = std::async(std::launch::async, [&] { waiter.thread.stop(); });
        if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            {
                const std::lock_guard lock(waiter.mutex);
                waiter.released = true;
            }
            waiter.condition.notify_all();
            stopped.wait();
            QFAIL("the stop was lost");
        }
    }

    // A loop that waits on a descriptor rather than on the condition is woken by the unit's own
    // wake-up, and the loop has ended when stop returns.
    void wakeReachesALoopOnADescriptor() {
        int pipeFds[2];
        QCOMPARE(::pipe(pipeFds), 0);
        std::mutex mutex;
        std::condition_variable condition;
        std::atomic<bool> ended = false;
        {
            WorkerThread thread;
            thread.start(
                "test poller", mutex, condition,
                [&] {
                    pollfd p{pipeFds[0], POLLIN, 0};
                    while (!thread.stopping())
                        ::poll(&p, 1, -1);
                    ended = true;
                },
                [&] {
                    const char byte = 0;
                    QCOMPARE(::write(pipeFds[1], &byte, 1), ssize_t(1));
                });
            thread.stop();
            QVERIFY(ended);
            thread.stop(); // once stopped, nothing
        }
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
    }

    // Never started, the worker stops at once; a detached one runs on by itself. Both bear
    // their names where the operator's process tools look.
    void namesAndLifetimes() {
        {
            WorkerThread never;
            never.stop();
        }
        const auto seen = std::make_shared<Seen>();
        WorkerThread::detach("test detached", [seen] {
            std::ifstream comm("/proc/thread-self/comm");
            std::string name;
            std::getline(comm, name);
            const std::lock_guard lock(seen->mutex);
            seen->name = name;
            seen->done = true;
            seen->condition.notify_all();
        });
        std::unique_lock lock(seen->mutex);
        seen->condition.wait(lock, [&] { return seen->done; });
        QCOMPARE(seen->name, std::string("test detached"));
    }
};

QTEST_GUILESS_MAIN(TestWorkerThread)
#include "test_worker_thread.moc"
