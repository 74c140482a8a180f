// Start-up and close when the hive file is shared with other programs that keep thousands of
// keys in it, against the hive of a first run, which holds the tool's key alone.

#include "figure.h"
#include "fixture.h"
#include "measure.h"
#include "hive_file.h"
#include "registry.h"

#include <QTemporaryDir>

#include <fstream>
#include <memory>

namespace bench {
namespace {

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A hive that other programs share: `keys` keys of their own before the tool's.
std::string crowdedHive(const std::string& own, std::size_t keys) {
    std::string hive = "REGEDIT4\r\n\r\n";
    for (std::size_t i = 0; i < keys; ++i)
        hive += format("[HKEY_LOCAL_MACHINE\\K%05zu]\r\n\r\n", i);
    return hive + own.substr(own.find('['));
}

void crowdedHiveFigures(const Options& options) {
    section("Settings in a shared hive");
    Workplace place;
    FakeDevice device;
    place.alias("COM1", device.portPath());
    const std::string hive = machineHivePath().string();
    // The windows of this process hold the single-instance guard of a runtime folder of
    // their own, so that the programs started meanwhile do not find a copy running.
    const QByteArray programsRuntime = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir windowsRuntime;
    const auto window = [&] {
        qputenv("XDG_RUNTIME_DIR", windowsRuntime.path().toUtf8());
        auto w = std::make_unique<Window>(false);
        qputenv("XDG_RUNTIME_DIR", programsRuntime);
        return w;
    };
    window()->form->close();
    std::string own;
    std::getline(std::ifstream(hive, std::ios::binary), own, '\0');
    const int runs = options.quick ? 1 : 5;
    const cpu_set_t core = lastCore();

    // Start-up as the hive doubles: the time it adds must grow with the keys, no faster.
    const std::vector<std::size_t> sizes = {50000, 100000, 200000, 400000};
    std::vector<std::string> crowded;
    for (const std::size_t keys : sizes)
        crowded.push_back(crowdedHive(own, keys));
    std::vector<double> alone;
    std::vector<std::vector<double>> shared(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i)
        alternate(
            runs,
            [&](int) {
                writeBytes(hive, own);
                alone.push_back(startUp(STARTUP_APP, core));
            },
            [&](int) {
                writeBytes(hive, crowded[i]);
                shared[i].push_back(startUp(STARTUP_APP, core));
            });
    const double base = median(alone);
    std::vector<double> added;
    for (const auto& times : shared)
        added.push_back(median(times) - base);
    report(format("start-up, hive of %zu keys (%.0f MB) vs its own key", sizes.back(),
                  static_cast<double>(crowded.back().size()) / kMB),
           format("%.0f ms vs %.0f ms: %+.0f ms (medians of %d)", (base + added.back()) * 1e3,
                  base * 1e3, added.back() * 1e3, runs),
           "<= +300 ms", added.back() <= 0.3);
    std::string steps;
    double worst = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        steps += format("%s%+.0f", i == 0 ? "" : ", ", added[i] * 1e3);
        // A step from nothing measurable tells nothing of the growth.
        if (i > 0 && added[i - 1] > 0)
            worst = std::max(worst, added[i] / added[i - 1]);
    }
    report(format("start-up, each doubling from %zu keys", sizes.front()),
           format("%s ms: x%.2f at worst", steps.c_str(), worst), "<= x2.2", worst <= 2.2);

    // The close writes the settings back: three writes, each of the whole hive.
    const std::string closing = crowdedHive(own, 20000);
    std::vector<double> closeAlone, closeShared;
    const auto closeWith = [&](const std::string& bytes, std::vector<double>& into) {
        writeBytes(hive, bytes);
        const auto w = window();
        const auto start = Clock::now();
        w->form->close();
        into.push_back(seconds(Clock::now() - start));
    };
    alternate(
        runs, [&](int) { closeWith(own, closeAlone); },
        [&](int) { closeWith(closing, closeShared); });
    const double closedAlone = median(closeAlone), closedShared = median(closeShared);
    report(format("close, hive of 20000 keys (%zu KB) vs its own key", closing.size() / 1000),
           format("%.0f ms vs %.0f ms: %+.0f ms (medians of %d)", closedShared * 1e3,
                  closedAlone * 1e3, (closedShared - closedAlone) * 1e3, runs),
           "<= +200 ms", closedShared - closedAlone <= 0.2);
}

const bool registered = addGroup({"hive", 20, crowdedHiveFigures});

} // namespace
} // namespace bench
