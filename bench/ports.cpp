// An adapter pulled out and plugged in again: from its link appearing to the port open again,
// and what waiting for one that does not come back costs.

#include "figure.h"
#include "fixture.h"
#include "measure.h"
#include "vacomm.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace bench {
namespace {

void portFigures(const Options& options) {
    section("Ports");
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

const bool registered = addGroup({"ports", 80, portFigures});

} // namespace
} // namespace bench
