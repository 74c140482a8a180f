// Start-up and close when the hive file is shared with other programs that keep thousands of
// keys in it, against the hive of a first run, which holds the tool's key alone.

#include "figure.h"
#include "fixture.h"
#include "measure.h"
#include "hive_file.h"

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

    // Start-up with the largest hive, against the hive of a first run, both as whole programs.
    const std::vector<std::size_t> sizes = {50000, 100000, 200000, 400000};
    std::vector<std::string> crowded;
    for (const std::size_t keys : sizes)
        crowded.push_back(crowdedHive(own, keys));
    std::vector<double> alone, shared;
    alternate(
        runs,
        [&](int) {
            writeBytes(hive, own);
            alone.push_back(startUp(STARTUP_APP, core));
        },
        [&](int) {
            writeBytes(hive, crowded.back());
            shared.push_back(startUp(STARTUP_APP, core));
        });
    const double base = median(alone), added = median(shared) - base;
    report(format("start-up, hive of %zu keys (%.0f MB) vs its own key", sizes.back(),
                  static_cast<double>(crowded.back().size()) / kMB),
           format("%.0f ms vs %.0f ms: %+.0f ms (medians of %d)", (base + added) * 1e3,
                  base * 1e3, added * 1e3, runs),
           "<= +300 ms", added <= 0.3);

    // As the hive doubles, what start-up does with it (the settings' load, in a fresh process
    // as at start-up: its heap takes fresh memory) must grow with the keys, no faster. Timed
    // inside that process: a whole program's start-up varies by more than the smaller hives
    // add to it. The sizes take turns, so that a drift of the machine's pace spreads over all.
    const int loads = options.quick ? 3 : 11;
    std::vector<std::vector<double>> loaded(sizes.size());
    for (int round = 0; round < loads; ++round)
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const std::size_t i = (k + static_cast<std::size_t>(round)) % sizes.size();
            writeBytes(hive, crowded[i]);
            const std::string took = runOn(HIVE_LOAD, core);
            loaded[i].push_back(took.empty() ? 1e9 : std::stod(took));
        }
    std::string steps;
    double worst = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        steps += format("%s%.1f", i == 0 ? "" : ", ", median(loaded[i]) * 1e3);
        if (i > 0)
            worst = std::max(worst, median(loaded[i]) / median(loaded[i - 1]));
    }
    report(format("settings' load, each doubling of the hive from %zu keys", sizes.front()),
           format("%s ms (medians of %d): x%.2f at worst", steps.c_str(), loads, worst),
           "<= x2.2", worst <= 2.2);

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
