// The remembered options: what the file gives at start-up, what the close writes, and that
// neither a damaged file nor an unwritable one touches start-up or the settings hive.

#include "fixture.h"
#include "log_menu.h"

#include "hive_file.h"
#include "options.h"
#include "vacomm.h"

#include <QFile>
#include <QTest>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string readFile(const std::filesystem::path& path) {
    QFile f(QString::fromStdString(path.string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<none>");
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    QFile f(QString::fromStdString(path.string()));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.data(), static_cast<qint64>(text.size()));
}

bool timesChecked(Window& w) {
    return w.form->Memo1->timesShown();
}

// The hive as a run leaves it in which the operator touched no option.
std::string untouchedHive() {
    Workplace place;
    place.aliasAllAbsent();
    {
        Window w;
        w.form->close();
    }
    return readFile(machineHivePath());
}

} // namespace

Q_DECLARE_METATYPE(Options)

class OptionsTest : public QObject {
    Q_OBJECT

private slots:
    void fileText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Options>("options");
        QTest::addColumn<bool>("damaged");
        Options all;
        all.showTimes = all.terminalKeys = all.colours = true;
        all.logging = Options::Logging::WithTimes;
        all.logFolder = "/tmp/a b";
        Options times;
        times.showTimes = true;
        Options logging;
        logging.logging = Options::Logging::On;
        Options odd;
        odd.logFolder = " /x\\y\nz=1 ";
        QTest::newRow("empty") << "" << Options{} << false;
        QTest::newRow("every option")
            << "show-times=on\nterminal-keys=on\ncolours=on\nlogging=with-times\n"
               "log-folder=/tmp/a b\n"
            << all << false;
        QTest::newRow("no last line end, empty lines") << "\n\nlogging=on" << logging << false;
        QTest::newRow("escaped folder") << "log-folder= /x\\\\y\\nz=1 \n" << odd << false;
        // What cannot be read gives the default and leaves the rest.
        QTest::newRow("unknown name") << "show-times=on\nbell=on\n" << times << true;
        QTest::newRow("bad switch") << "show-times=on\ncolours=yes\n" << times << true;
        QTest::newRow("blank around value") << "show-times=on\ncolours=on \n" << times << true;
        QTest::newRow("bad logging state") << "logging=always\nshow-times=on\n" << times << true;
        QTest::newRow("no equals sign") << "show-times\n" << Options{} << true;
        QTest::newRow("lone escape") << "log-folder=/x\\\n" << Options{} << true;
        QTest::newRow("unknown escape") << "log-folder=/x\\t\n" << Options{} << true;
        QTest::newRow("carriage return") << "show-times=on\r\n" << Options{} << true;
        QTest::newRow("binary") << QString::fromLatin1("\x01\xff=\x7f\n") << Options{} << true;
    }
    void fileText() {
        QFETCH(QString, text);
        QFETCH(Options, options);
        QFETCH(bool, damaged);
        const ParsedOptions parsed = parseOptions(text.toLatin1().toStdString());
        QVERIFY(parsed.options == options);
        QCOMPARE(parsed.damaged, damaged);
        // What is written reads back as it was.
        const ParsedOptions again = parseOptions(optionsText(options));
        QVERIFY(again.options == options);
        QVERIFY(!again.damaged);
    }

    // A run that changes nothing writes nothing; the choice made is what the next run shows;
    // the hive keeps its bytes all along.
    void showTimesIsRememberedApartFromTheHive() {
        const std::string hive = untouchedHive();
        Workplace place;
        place.aliasAllAbsent();
        const std::filesystem::path file = optionsFilePath();
        QCOMPARE(file, std::filesystem::path(place.configHome()) / "Kestrov" / "Kestrov.conf");
        {
            Window w;
            QVERIFY(!timesChecked(w));
            w.form->close();
        }
        QVERIFY(!std::filesystem::exists(file));
        {
            Window w;
            QVERIFY(choose(w.form->Memo1, QStringLiteral("Show times")));
            QVERIFY(timesChecked(w));
            w.form->close();
        }
        QCOMPARE(readFile(machineHivePath()), hive);
        QCOMPARE(readFile(file), std::string("show-times=on\nterminal-keys=off\ncolours=off\n"
                                             "logging=off\nlog-folder=\n"));
        {
            Window w;
            QVERIFY(timesChecked(w));
            QVERIFY(choose(w.form->Memo1, QStringLiteral("Show times")));
            w.form->close();
        }
        QCOMPARE(readFile(file).substr(0, 15), std::string("show-times=off\n"));
        QCOMPARE(readFile(machineHivePath()), hive);
    }

    // Whatever lies in the options' place, start-up goes its way: the port opens, no box.
    void aDamagedFileNeverStopsStartUp_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("far too large") << "large";
        QTest::newRow("folder") << "folder";
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("link to garbage") << "link";
    }
    void aDamagedFileNeverStopsStartUp() {
        QFETCH(QString, kind);
        ConnectedWindow c; // made the hive; now the next start meets the damage
        c.w->form->close();
        c.w.reset();
        const std::filesystem::path file = optionsFilePath();
        const std::string garbage = "show-times=on\n\x01\x02garbage without end";
        const std::filesystem::path elsewhere = file.parent_path() / "elsewhere" / "x.conf";
        if (kind == "garbage")
            writeFile(file, garbage);
        else if (kind == "large")
            writeFile(file, "show-times=on\n" + std::string(1 << 20, '#'));
        else if (kind == "folder")
            std::filesystem::create_directories(file / "inside");
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(file.c_str(), 0600), 0);
        else
            writeFile(elsewhere, garbage), std::filesystem::create_symlink(elsewhere, file);
        c.w = std::make_unique<Window>();
        QVERIFY(c.w->reporter.boxes.empty());
        QVERIFY(c.w->form->VaComm1->Active());
        // A readable line still counts.
        const bool readable = kind == "garbage" || kind == "link";
        QCOMPARE(timesChecked(*c.w), readable);
        c.w->form->close();
        const std::vector<Box> boxes = c.w->takeBoxes();
        if (kind == "folder") {
            // The options cannot take the folder's place: the operator is told, and the
            // settings were written all the same.
            QCOMPARE(boxes.size(), std::size_t{1});
            QCOMPARE(boxes[0].text, "Cannot save the options to \"" + file.string() +
                                        "\". Is a directory.");
            QVERIFY(readFile(machineHivePath()).find("\"PortIndex\"=\"-1\"") != std::string::npos);
            return;
        }
        QVERIFY(boxes.empty());
        // Mended whole at the close; a link stays a link.
        QCOMPARE(std::filesystem::is_symlink(file), kind == "link");
        QCOMPARE(parseOptions(readFile(file)).damaged, false);
        QCOMPARE(parseOptions(readFile(file)).options.showTimes, readable);
    }

    // A damaged line is dropped, the good ones kept, when the close writes the file again;
    // nothing is left beside it.
    void aDamagedFileIsWrittenWholeAtTheClose() {
        Workplace place;
        place.aliasAllAbsent();
        const std::filesystem::path file = optionsFilePath();
        writeFile(file, "colours=on\nbell=on\n");
        {
            Window w;
            w.takeBoxes();
            w.form->close();
            QVERIFY(w.takeBoxes().empty());
        }
        QCOMPARE(readFile(file), std::string("show-times=off\nterminal-keys=off\ncolours=on\n"
                                             "logging=off\nlog-folder=\n"));
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
            QVERIFY2(entry.path().filename().string().find(".tmp-") == std::string::npos,
                     entry.path().c_str());
    }
};

QTEST_MAIN(OptionsTest)
#include "test_options.moc"
