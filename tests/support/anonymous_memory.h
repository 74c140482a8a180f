#pragma once
// The process's own memory in use: its anonymous pages, not the files it has mapped (a font
// read in at the first paint, the log's temporary file read back).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Under the address sanitizer, whose quarantine keeps a quarter of a gigabyte of freed memory
// by design, the bytes the program holds allocated.
inline std::size_t anonymousBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#endif
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stoull(line.substr(8)) * 1024;
    return 0;
}

// The most those pages grow above what they were at construction, looked at every 2 ms on a
// thread of its own until grown() is first called.
class AnonymousPeak {
public:
    AnonymousPeak()
        : before_(anonymousBytes()), peak_(before_), sampler_([this] {
              while (!stop_) {
                  peak_ = std::max(peak_, anonymousBytes());
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~AnonymousPeak() { grown(); }
    AnonymousPeak(const AnonymousPeak&) = delete;
    AnonymousPeak& operator=(const AnonymousPeak&) = delete;

    std::size_t grown() {
        if (sampler_.joinable()) {
            stop_ = true;
            sampler_.join();
        }
        return peak_ - before_;
    }

private:
    const std::size_t before_;
    std::size_t peak_;
    std::atomic<bool> stop_ = false;
    std::thread sampler_;
};
