// An adapter pulled out and plugged in again: from its link appearing to the port open again,
// what waiting for one that does not come back costs, and what each coming and going of
// its link costs the window among thousands of aliases.

#include "figure.h"
#include "fixture.h"
#include "measure.h"
#include "vacomm.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include <pthread.h>

namespace bench {
namespace {

// The window's CPU, in milliseconds, for each time an adapter's link goes or comes, with
// `count` adapters plugged in and as many aliases: a fresh window on fresh folders.
double cpuPerLinkEvent(int count, int events) {
    namespace fs = std::filesystem;
    Workplace place;
    place.removeAliases();
    const PortFolders folders = testPortFolders();
    FakeDevice device;
    const std::string adapter = "usb-Bench_Adapter_0001-if00-port0";
    place.plugAdapter(adapter, device);
    fs::create_directories(folders.aliases);
    for (int n = 2; n <= count; ++n) {
        const std::string other = "usb-Bench_Other_" + std::to_string(n) + "-if00-port0";
        // Each on a node of its own, as real adapters are; none is there to open.
        fs::create_symlink(folders.devices / ("ttyUSB" + std::to_string(n)),
                           folders.adapters / other);
        fs::create_symlink(folders.adapters / other, folders.aliases / ("COM" + std::to_string(n)));
    }
    Window w;
    QSignalSpy changed(w.form->Ports, &PortNames::changed);
    const auto waitForChange = [&](int seen) {
        if (!QTest::qWaitFor([&] { return changed.count() > seen; }, 5000))
            throw std::runtime_error("a link's change was not told");
    };
    // The link changes on a thread of its own, as udev changes it in a process of its own:
    // what the system spends on it is not the window's.
    const auto elsewhere = [](const std::function<void()>& change) {
        std::thread([&] {
            ::pthread_setname_np(::pthread_self(), "udev");
            change();
        }).join();
    };
    const ThreadCpu before = threadCpu();
    for (int e = 0; e < events; e += 2) {
        elsewhere([&] { ::unlink(place.adapterPath(adapter).c_str()); });
        waitForChange(e);
        elsewhere([&] { place.plugAdapter(adapter, device); });
        waitForChange(e + 1);
    }
    return spent(before, threadCpu(), "bench") / events;
}

void linkEventFigures(const Options& options) {
    const int events = options.quick ? 20 : 200;
    const int rounds = options.quick ? 1 : 5;
    std::vector<double> few, many, ratios;
    alternate(
        rounds, [&](int) { few.push_back(cpuPerLinkEvent(20, events)); },
        [&](int) { many.push_back(cpuPerLinkEvent(2000, events)); });
    for (std::size_t r = 0; r < many.size(); ++r)
        ratios.push_back(many[r] / few[r]);
    const double ratio = median(ratios);
    report("CPU per link event, 2,000 aliases over 20",
           format("%.2f x (median of %d, %s; %s ms against %s ms)", ratio, rounds,
                  range(ratios, "%.2f").c_str(), range(many, "%.3f").c_str(),
                  range(few, "%.3f").c_str()),
           "<= 2 x", ratio <= 2);
}

void replugFigures(const Options& options) {
    const int waitSeconds = options.quick ? 3 : 30;
    Workplace place;
    place.removeAliases();
    const std::string adapter = "usb-Bench_Adapter_0001-if00-port0";
    auto device = std::make_unique<FakeDevice>();
    place.plugAdapter(adapter, *device);
    Window w;
    TVaComm& port = *w.form->VaComm1;
    if (!port.Active())
        throw std::runtime_error("the window did not open the adapter as COM1");
    const auto lose = [&] {
        place.unplugAdapter(adapter, *device);
        if (!QTest::qWaitFor([&] { return !w.reporter.boxes.empty(); }, 5000))
            throw std::runtime_error("the adapter's loss was not told");
        w.takeBoxes();
    };

    const auto handler = port.OnDeviceReturned;
    std::vector<double> reopenMs;
    for (int round = 0; round < 10; ++round) {
        auto next = std::make_unique<FakeDevice>(); // before the loss, so on a node of its own
        lose();
        QEventLoop loop;
        Clock::time_point opened{};
        port.OnDeviceReturned = [&] {
            opened = Clock::now();
            handler();
            loop.quit();
        };
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        const auto plugged = Clock::now();
        place.plugAdapter(adapter, *next);
        loop.exec();
        reopenMs.push_back(opened == Clock::time_point{} ? 5000 : millis(opened - plugged));
        device = std::move(next);
    }
    port.OnDeviceReturned = handler;
    const double reopen = median(reopenMs);
    report("replugged adapter open after its link came",
           format("%.2f ms (median of 10, worst %.2f)", reopen,
                  *std::max_element(reopenMs.begin(), reopenMs.end())),
           "<= 1000 ms", reopen <= 1000);

    lose();
    const double before = total(threadCpu());
    const auto start = Clock::now();
    QEventLoop idle;
    QTimer::singleShot(waitSeconds * 1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double share = (total(threadCpu()) - before) / millis(Clock::now() - start) * 100;
    report(format("CPU while waiting %d s for an adapter", waitSeconds),
           format("%.4f %% of a core", share), "<= 0.1 %", share <= 0.1 && !port.Active());
}

void portFigures(const Options& options) {
    section("Ports");
    replugFigures(options);
    linkEventFigures(options);
}

const bool registered = addGroup({"ports", 80, portFigures});

} // namespace
} // namespace bench
