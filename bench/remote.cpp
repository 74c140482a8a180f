// A port on another machine, as ser2net serves it on 127.0.0.1: how fast the window drains it
// against a bare client of the same server, how fast typed keys reach the device through it,
// and how long connecting takes.

#include "figure.h"
#include "log_text.h"
#include "stream.h"
#include "telnet.h"
#include "vacomm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace bench {
namespace {

// A client of the server's port with no window: the telnet set-up, then a loop of reads, each
// undone from its telnet form. The rate the server itself allows, in bytes per second.
double bareClientRate(const std::string& block, std::uint64_t total) {
    FakeDevice device;
    Ser2net server(device.portPath());
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("the bare client could not connect");
    telnet::ComPortClient client;
    std::string out, data;
    const auto sendOut = [&] {
        if (!out.empty() && ::send(s, out.data(), out.size(), MSG_NOSIGNAL) < 0)
            throw std::runtime_error("the bare client could not send");
        out.clear();
    };
    std::vector<char> buffer(64 * 1024);
    const auto receive = [&] {
        const ssize_t n = ::recv(s, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            throw std::runtime_error("the server closed the bare client's connection");
        client.receive(std::string_view(buffer.data(), static_cast<std::size_t>(n)), data, out);
        sendOut();
    };
    client.start(out);
    sendOut();
    while (!client.ready())
        receive();
    std::uint64_t got = data.size();
    double rate = 0;
    {
        DeviceSide side(device.deviceFd(), block, total);
        while (got < total) {
            data.clear();
            receive();
            got += data.size();
        }
        rate = static_cast<double>(got) / seconds(Clock::now() - side.started);
    }
    ::close(s);
    return rate;
}

void remoteFigures(const Options& options) {
    section("Remote port: 20 MB of 80-character lines through ser2net on 127.0.0.1");
    const int rounds = options.quick ? 1 : 11;
    const std::size_t lines = 20 * kMB / kLineBytes;
    const std::string block = lineBlock(lines, "\r\n");
    std::vector<double> bare, window;
    Observed all;
    all.finished = true;
    betweenBaselines(
        rounds, [&] { bare.push_back(bareClientRate(block, block.size())); },
        [&](int) {
            Rig rig(true);
            const std::size_t target = rig.log().lineCount() + lines;
            const Observed seen =
                drive(rig, block, block.size(), [&] { return rig.log().lineCount() >= target; });
            window.push_back(static_cast<double>(block.size()) / seen.seconds);
            all.finished = all.finished && seen.finished;
            all.longestTickGapMs = std::max(all.longestTickGapMs, seen.longestTickGapMs);
            all.keyLatencyMs.insert(all.keyLatencyMs.end(), seen.keyLatencyMs.begin(),
                                    seen.keyLatencyMs.end());
        });
    const std::vector<double> ratios = ratiosToNeighbours(window, bare);
    const double ratio = median(ratios);
    report("drain rate vs a bare client of the same server",
           format("%.1f MB/s vs %.1f MB/s: %.2f (medians of %d, rounds %s)", median(window) / kMB,
                  median(bare) / kMB, ratio, rounds, range(ratios, "%.2f").c_str()),
           ">= 0.80", all.finished && ratio >= 0.8);
    responsiveness("through ser2net", all, true);

    // Each time afresh: the server has the port closed and opens it for the connection.
    Rig rig(true);
    TVaComm& port = *rig.form().VaComm1;
    std::vector<double> connectMs;
    for (int round = 0; round < (options.quick ? 3 : 21); ++round) {
        port.Close();
        const auto start = Clock::now();
        port.Open();
        connectMs.push_back(millis(Clock::now() - start));
    }
    const double connect = median(connectMs);
    report("connect: resolution, connection and telnet set-up",
           format("%.2f ms (median of %zu, %s)", connect, connectMs.size(),
                  range(connectMs, "%.2f").c_str()),
           "<= 100 ms", connect <= 100);
}

const bool registered = addGroup({"remote", 35, remoteFigures});

} // namespace
} // namespace bench
