#pragma once
// Debian's ser2net as a test's own serial server: one pseudo-terminal served on 127.0.0.1 and
// a free port, from a configuration of the test's own, never the machine's.
//
// It runs in a private mount namespace whose /dev holds only what it needs (null, zero,
// random, urandom, ptmx and the pseudo-terminals), so that nothing it does can reach the
// machine's serial ports, one of which may be its console. Only pseudo-terminals are served.

#include <QTemporaryDir>

#include <string>
#include <sys/types.h>

class Ser2net {
public:
    enum class Accepter { comPort, raw }; // telnet(rfc2217), or a bare TCP stream
    // Starts serving `devicePath` (a /dev/pts/N), opened at `baud` 8N1; waits until it listens.
    explicit Ser2net(const std::string& devicePath, Accepter accepter = Accepter::comPort,
                     int baud = 9600);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    int port() const { return port_; }
    // The name that leads to the served port: rfc2217://127.0.0.1:PORT or tcp://...
    std::string url() const;
    // Starts it again on the same port, after stop or kill.
    void start();
    // Ends it and waits: asked to (SIGTERM), or at once (SIGKILL), as a crash would.
    void stop();
    void kill();
    bool running() const { return pid_ > 0; }
    // What it printed, for a test's failure message.
    std::string output() const;

private:
    void end(int signal);

    QTemporaryDir dir_;
    Accepter accepter_;
    int port_;
    pid_t pid_ = -1;
};
