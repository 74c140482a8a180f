#pragma once
// What a device's owner and its reader thread share. The reader takes bytes off the line as
// fast as they come, whatever the owner's thread is busy with, and leaves them in an inbox
// until the owner reads them on its own thread; the owner's listener is told (portReadable)
// when bytes or a failure wait, and the reader waits while kLimit bytes are unread, leaving
// the rest in the driver until the owner catches up. The listener is also told when the
// device's descriptor can take more (portWritable), while that is watched.

#include "port_device.h"

#include "fd.h"
#include "worker_thread.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

class QSocketNotifier;

class PortReader {
public:
    // `writable` runs when the descriptor `fd` can take more. Throws EVaCommError
    // (" Error setting EventMask") when the notifications or the thread cannot be had.
    PortReader(PortDevice::Listener& listener, int fd, std::function<void()> writable);
    // Ends the reader and waits for it; the notifications go later, since this may run
    // inside one of them.
    ~PortReader();
    PortReader(const PortReader&) = delete;
    PortReader& operator=(const PortReader&) = delete;

    // Runs `loop` on the reader thread, once.
    void start(std::function<void()> loop);

    // The owner's side: PortDevice::read, and pausing the notifications.
    PortDevice::Result read(std::string& into, Arrivals& arrivals);
    void watchReadable(bool on);
    void watchWritable(bool on);

    // The reader's side. Waits for room; false once the reader is to end.
    bool awaitRoom();
    // Waits for `events` on `fd`, and tells which came; false once the reader is to end,
    // or when the wait itself failed (then told as the device's failure).
    bool await(int fd, short events, short& came);
    // Takes the bytes of one read, leaving `bytes` empty; they change hands without a copy
    // while the owner keeps up.
    void deliver(std::string& bytes);
    // The device failed: told once the bytes before it are read.
    void finish(int error);

    static constexpr std::size_t kLimit = 4 * 1024 * 1024;

private:
    static void signal(int eventFd);

    PortDevice::Listener& listener_;
    files::Fd arrived_, stop_;
    QSocketNotifier* readable_ = nullptr;
    QSocketNotifier* writable_ = nullptr;
    std::mutex mutex_;
    std::condition_variable room_;
    std::string bytes_;
    Arrivals arrivals_; // of bytes_
    int error_ = 0;
    WorkerThread thread_;
};
