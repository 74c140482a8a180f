// Start-up and close when the hive file is shared with other programs that keep thousands of
// keys in it, against the hive of a first run, which holds the tool's key alone.

#include "figure.h"
#include "fixture.h"
#include "measure.h"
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
    section("Settings in a hive of 20,000 keys");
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
    const std::string crowded = crowdedHive(own, 20000);
    const int runs = options.quick ? 1 : 5;
    const cpu_set_t core = lastCore();
    std::vector<double> startSmall, startCrowded, closeSmall, closeCrowded;
    for (int i = 0; i < runs; ++i)
        for (const bool isCrowded : {false, true}) {
            writeBytes(hive, isCrowded ? crowded : own);
            (isCrowded ? startCrowded : startSmall).push_back(startUp(STARTUP_APP, core));
            writeBytes(hive, isCrowded ? crowded : own);
            const auto w = window();
            const auto start = Clock::now();
            w->form->close();
            (isCrowded ? closeCrowded : closeSmall).push_back(seconds(Clock::now() - start));
        }
    const double small = median(startSmall), large = median(startCrowded);
    report(format("start-up, hive of %zu KB vs its own key", crowded.size() / 1000),
           format("%.0f ms vs %.0f ms: %+.0f ms (medians of %d)", large * 1e3, small * 1e3,
                  (large - small) * 1e3, runs),
           "<= +200 ms", large - small <= 0.2);
    const double closedSmall = median(closeSmall), closedLarge = median(closeCrowded);
    report(format("close, hive of %zu KB vs its own key", crowded.size() / 1000),
           format("%.0f ms vs %.0f ms: %+.0f ms (medians of %d)", closedLarge * 1e3,
                  closedSmall * 1e3, (closedLarge - closedSmall) * 1e3, runs),
           "<= +200 ms", closedLarge - closedSmall <= 0.2);
}

const bool registered = addGroup({"hive", 20, crowdedHiveFigures});

} // namespace
} // namespace bench
