// Start-up to the first painted window, against an empty Qt window of the same size.

#include "figure.h"
#include "fixture.h"
#include "measure.h"

namespace bench {
namespace {

void startUpFigures(const Options& options) {
    section("Start-up to the first painted window");
    Workplace place;
    FakeDevice device;
    place.alias("COM1", device.portPath());
    const int runs = options.quick ? 3 : 7;
    const cpu_set_t core = lastCore();
    std::vector<double> app, empty;
    alternate(
        runs, [&](int) { empty.push_back(startUp(STARTUP_EMPTY, core)); },
        [&](int) { app.push_back(startUp(STARTUP_APP, core)); });
    const double a = median(app), e = median(empty);
    report("start-up vs an empty Qt window",
           format("%.0f ms vs %.0f ms: %.2f (medians of %d)", a * 1e3, e * 1e3, a / e, runs),
           "<= 1.30", a <= 1.3 * e);
}

const bool registered = addGroup({"startup", 10, startUpFigures});

} // namespace
} // namespace bench
