/*
 * Runs ser2net as a child process for one test. The constructor picks a free loopback port and
 * writes a YAML configuration into a temporary folder. start forks into unshare, which runs a
 * shell script that covers /dev and then execs ser2net; the parent polls /proc/net/tcp until the
 * port listens. stop and kill signal the child and reap it, leaving pid_ at -1 so start can run
 * again on the same port. output returns the log that the child's stdout and stderr append to.
 */
#include "ser2net.h"

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Covers /dev with a folder of its own before ser2net starts: $1 is an empty folder to build
// it in, $2 the configuration, $3 the pid file.
constexpr const char* kPrivateDev = R"(set -eu
mount -t tmpfs -o mode=755,size=64k kestrov-dev "$1"
for node in null zero random urandom ptmx; do
    : > "$1/$node"
    mount --bind "/dev/$node" "$1/$node"
done
mkdir "$1/pts"
mount --bind /dev/pts "$1/pts"
mount --move "$1" /dev
if ls /dev | grep -q ttyS; then exit 99; fi
exec ser2net -n -u -P "$3" -c "$2"
)";

// Binding to port 0 makes the kernel pick a free port. The number is read back, and the socket is
// closed so ser2net can bind it.
int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        throw std::runtime_error("no free port");
    ::close(s);
    return ntohs(a.sin_port);
}

// Whether a socket listens on 127.0.0.1:port, as the kernel lists it: no connection is made.
bool listening(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char wanted[32];
    // /proc/net/tcp writes the address as hex in kernel byte order and the port as four uppercase
    // hex digits. For example, port 4660 is matched as "0100007F:1234".
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    // Skips the column header line.
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is a listening socket.
        if (local == wanted && state == "0A")
            return true;
    }
    return false;
}

} // namespace

Ser2net::Ser2net(const std::string& devicePath, Accepter accepter, int baud)
    : accepter_(accepter), port_(freePort()) {
    // Only pseudo-terminals can be served, because the private /dev binds /dev/pts and no other
    // device folder.
    if (devicePath.rfind("/dev/pts/", 0) != 0)
        throw std::logic_error("ser2net serves pseudo-terminals only: " + devicePath);
    std::ofstream(dir_.filePath("ser2net.yaml").toStdString())
        << "%YAML 1.1\n---\n"
        << "connection: &served\n"
        << "    accepter: " << (accepter == Accepter::comPort ? "telnet(rfc2217),tcp" : "tcp")
        << ",127.0.0.1," << port_ << "\n"
        << "    enable: on\n"
        << "    options:\n"
        << "      kickolduser: true\n"
        << "    connector: serialdev," << devicePath << "," << baud << "n81,local\n";
    start();
}

Ser2net::~Ser2net() {
    if (running())
        stop();
}

std::string Ser2net::url() const {
    return (accepter_ == Accepter::comPort ? "rfc2217://127.0.0.1:" : "tcp://127.0.0.1:") +
           std::to_string(port_);
}

void Ser2net::start() {
    if (running())
        return;
    const std::string dev = dir_.filePath("dev").toStdString();
    const std::string config = dir_.filePath("ser2net.yaml").toStdString();
    const std::string pidFile = dir_.filePath("ser2net.pid").toStdString();
    const std::string log = dir_.filePath("ser2net.log").toStdString();
    ::mkdir(dev.c_str(), 0700);
    // Private propagation keeps the script's mounts inside the new namespace.
    std::vector<const char*> argv{"unshare", "--mount", "--propagation", "private"};
    // An unprivileged run maps its user to root in a namespace of its own, to mount there.
    if (::geteuid() != 0)
        argv.push_back("--map-root-user");
    // After the script, "ser2net" becomes $0 and the three paths become $1 to $3. The null pointer
    // ends argv for execvp.
    for (const char* arg : {"--", "sh", "-c", kPrivateDev, "ser2net", dev.c_str(), config.c_str(),
                            pidFile.c_str(), static_cast<const char*>(nullptr)})
        argv.push_back(arg);
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The log is appended to, so output() shows every run after restarts.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::execvp(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Checks every 5 ms for up to 10 s. A child that exits, such as the script's exit 99 when a
    // ttyS node is visible, throws at once with the log.
    while (!listening(port_)) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // Already reaped, so it is marked not running.
            pid_ = -1;
            throw std::runtime_error("ser2net did not start: " + output());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill();
            throw std::runtime_error("ser2net does not listen: " + output());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Ser2net::stop() {
    end(SIGTERM);
}

void Ser2net::kill() {
    end(SIGKILL);
}

void Ser2net::end(int signal) {
    if (!running())
        return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string Ser2net::output() const {
    std::ifstream log(dir_.filePath("ser2net.log").toStdString());
    // The whole log file, read into one string.
    return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
}
