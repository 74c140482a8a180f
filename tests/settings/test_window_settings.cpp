// The settings kept between runs: what start-up applies, what closing writes back, and what
// the operator is told when the store is unusable.

#include "fixture.h"

#include "config_folder.h"
#include "hive_file.h"
#include "registry.h"
#include "vacomm.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <map>

#include <sys/wait.h>
#include <unistd.h>

using Values = std::map<std::string, std::string>;

namespace {
// Header of the hive's only section; writeHive puts it after the REGEDIT4 line, so each test body
// holds only value lines, and it is the key that stored() opens as "\SOFTWARE\HALVERN".
const std::string kSection = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVERN]";

std::string hivePath() {
    return machineHivePath().string();
}

// Each call replaces the whole file, with CRLF line ends as in a REGEDIT4 export. A test that
// writes it again, as fileNameChoosesTheWorkingFolder does, starts each start-up from that text
// alone.
void writeHive(const std::string& body) {
    QFile f(QString::fromStdString(hivePath()));
    QVERIFY(f.open(QIODevice::WriteOnly));
    const std::string text = "REGEDIT4\r\n\r\n" + kSection + "\r\n" + body;
    f.write(text.data(), static_cast<qint64>(text.size()));
}

std::string hiveText() {
    QFile f(QString::fromStdString(hivePath()));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<none>");
}

// Reads the settings back through TRegistry, the same class the window uses. An unopenable key
// gives an empty map, which fails every comparison with a full Values. A missing value reads as an
// empty string.
Values stored() {
    TRegistry registry;
    Values values;
    if (!registry.OpenKey("\\SOFTWARE\\HALVERN"))
        return values;
    for (const char* name : {"FileName", "ComPort", "PortIndex"})
        values[name] = registry.ReadString(name);
    return values;
}

// The value goes in verbatim, so the caller must already double any backslash. For example,
// quoted("PortIndex", "0") gives "PortIndex"="0" and CRLF.
std::string quoted(const std::string& name, const std::string& value) {
    return "\"" + name + "\"=\"" + value + "\"\r\n";
}
} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    // No hive exists, so start-up stores the defaults before the window is used. COM1 is aliased
    // to the fake device, so the default port opens.
    void firstRunCreatesTheKeyAndReconnectsNextTime() {
        Workplace place;
        FakeDevice device;
        place.alias("COM1", device.portPath());
        {
            Window w;
            QCOMPARE(stored(), (Values{{"FileName", ""}, {"ComPort", "COM1"}, {"PortIndex", "0"}}));
            QVERIFY(w.form->VaComm1->Active());
            // Nothing is selected, so the combo box shows its own placeholder text "ComboBox1".
            QCOMPARE(w.form->ComboBox1->currentText(), QStringLiteral("ComboBox1"));
            QCOMPARE(w.form->ComboBox1->currentIndex(), -1);
            w.form->close();
        }
        // The untouched selector names no port: the port in use is what gets stored.
        QCOMPARE(stored(), (Values{{"FileName", ""}, {"ComPort", "COM1"}, {"PortIndex", "-1"}}));
        // The second start reads COM1 back and opens it without any notice.
        Window again;
        QVERIFY(again.reporter.boxes.empty());
        QVERIFY(again.form->VaComm1->Active());
    }

    // An empty hive file, as an editor or a full disk may leave it, is a first run.
    void emptyHiveIsAFirstRun() {
        Workplace place;
        // Opening for writing leaves a zero-length file, and the temporary QFile closes at the end
        // of the statement.
        QVERIFY(QFile(QString::fromStdString(hivePath())).open(QIODevice::WriteOnly));
        FakeDevice device;
        place.alias("COM1", device.portPath());
        Window w;
        QVERIFY(w.reporter.boxes.empty());
        QVERIFY(w.form->VaComm1->Active());
        QCOMPARE(stored(), (Values{{"FileName", ""}, {"ComPort", "COM1"}, {"PortIndex", "0"}}));
        w.form->close();
        QVERIFY(w.reporter.boxes.empty());
    }

    // Only COM3 has a device. Item 2 of the selector is COM3, since item i names COM(i+1).
    void pickedPortIsReopenedNextTime() {
        Workplace place;
        FakeDevice com3;
        place.alias("COM3", com3.portPath());
        {
            Window w;
            w.takeBoxes(); // COM1 is absent
            pickPort(w, 2);
            QVERIFY(w.form->VaComm1->Active());
            w.form->close();
        }
        QCOMPARE(stored()["ComPort"], std::string("COM3"));
        QCOMPARE(stored()["PortIndex"], std::string("2"));
        Window again;
        QVERIFY(again.reporter.boxes.empty());
        QCOMPARE(again.form->VaComm1->DeviceName(), std::string("COM3"));
        QVERIFY(again.form->VaComm1->Active());
        QCOMPARE(again.form->ComboBox1->currentText(), QStringLiteral("COM3"));
        // While the port is open the selector is disabled. The failed start-ups below leave the
        // port closed and the selector enabled.
        QVERIFY(!again.form->ComboBox1->isEnabled());
    }

    // A name typed into the selector is 8-bit text of the system code page: the euro sign is
    // byte 0x80 in the device name, in the notice and in the stored port.
    void typedPortNameKeepsItsCodePageBytes() {
        Workplace place;
        {
            Window w;
            w.takeBoxes(); // COM1 is absent
            QLineEdit* edit = w.form->ComboBox1->lineEdit();
            edit->setFocus();
            edit->selectAll();
            // Key code 0 with text only makes the line edit insert each character as typed text.
            for (const QChar c : QString::fromUtf8("x\u20ac\u0160")) {
                QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                QApplication::sendEvent(edit, &key);
            }
            // Return commits the typed text as the device name. No device has that name, so the
            // last notice reports it.
            QTest::keyClick(edit, Qt::Key_Return);
            QCOMPARE(w.form->VaComm1->DeviceName(), std::string("x\x80\x8a"));
            const auto boxes = w.takeBoxes();
            QVERIFY(!boxes.empty());
            QCOMPARE(boxes.back().text, std::string("x\x80\x8a is not Available !!"));
            w.form->close();
        }
        QCOMPARE(stored()["ComPort"], std::string("x\x80\x8a"));
    }

    // Rows run from the stored PortIndex text to the selected index and its text. 0 to 11 select
    // item i, shown as COM(i+1). 12 and -2 fall outside, leaving index -1 with empty text. -1
    // keeps the placeholder. A leading blank is accepted, and "$A" reads as hexadecimal 10, which
    // gives COM11.
    void portIndexSelects_data() {
        QTest::addColumn<QString>("index");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("text");
        QTest::newRow("11") << "11" << 11 << "COM12";
        QTest::newRow("12") << "12" << -1 << "";
        QTest::newRow("-2") << "-2" << -1 << "";
        QTest::newRow("-1") << "-1" << -1 << "ComboBox1";
        QTest::newRow("leading blank") << " 5" << 5 << "COM6";
        QTest::newRow("hexadecimal") << "$A" << 10 << "COM11";
    }
    void portIndexSelects() {
        QFETCH(QString, index);
        QFETCH(int, selected);
        QFETCH(QString, text);
        Workplace place;
        writeHive(quoted("FileName", "") + quoted("ComPort", "COM2") +
                  quoted("PortIndex", index.toStdString()));
        {
            Window w;
            // COM2 has no fake device, so exactly one notice appears.
            QCOMPARE(w.takeBoxes().size(), 1u); // COM2 is absent
            QCOMPARE(w.form->ComboBox1->currentIndex(), selected);
            QCOMPARE(w.form->ComboBox1->currentText(), text);
            QCOMPARE(w.form->Button2->text(), QStringLiteral("Save as file"));
            w.form->close();
        }
        // Closing stores the selector's text as the port unless the placeholder shows; then the
        // device name COM2 stays. For example, row "$A" stores COM11 and "10", and row "12" stores
        // an empty port and "-1".
        const std::string savedPort = text == "ComboBox1" ? "COM2" : text.toStdString();
        QCOMPARE(stored()["ComPort"], savedPort);
        QCOMPARE(stored()["PortIndex"], std::to_string(selected));
    }

    // Each row gives a hive body, the one error shown, and the device name left after it. In "port
    // as dword", ComPort itself cannot be read, so the name keeps COM1. In the other rows COM3 was
    // read before the index failed.
    void badStoredValuesStopStartUp_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("device");
        QTest::newRow("trailing blank")
            << QString::fromStdString(quoted("ComPort", "COM3") + quoted("PortIndex", "5 "))
            << "'5 ' is not a valid integer value."
            << "COM3";
        QTest::newRow("missing index") << QString::fromStdString(quoted("ComPort", "COM3"))
                                       << "'' is not a valid integer value."
                                       << "COM3";
        QTest::newRow("port as dword") << "\"ComPort\"=dword:00000003\r\n"
                                       << "Invalid data type for 'ComPort'"
                                       << "COM1";
    }
    void badStoredValuesStopStartUp() {
        QFETCH(QString, body);
        QFETCH(QString, message);
        QFETCH(QString, device);
        Workplace place;
        FakeDevice com3;
        place.alias("COM3", com3.portPath());
        writeHive(body.toStdString());
        {
            Window w;
            const auto boxes = w.takeBoxes();
            QCOMPARE(boxes.size(), 1u);
            QCOMPARE(boxes[0].kind, Box::Error);
            QCOMPARE(QString::fromStdString(boxes[0].text), message);
            // The error stops start-up before the button and title are set, so they keep these
            // texts. The port stays closed even though COM3 exists.
            QCOMPARE(w.form->Button2->text(), QStringLiteral("Kestrov.txt"));
            QCOMPARE(w.form->windowTitle(), QStringLiteral("Kestrov-v1.00 (2003-Jun-01)"));
            QVERIFY(!w.form->VaComm1->Active());
            QCOMPARE(QString::fromStdString(w.form->VaComm1->DeviceName()), device);
            QVERIFY(w.form->Button1->isEnabled() && w.form->Button4->isEnabled() &&
                    w.form->ComboBox1->isEnabled());
            w.form->close();
        }
        // The next close rewrites every value as text.
        QCOMPARE(stored()["PortIndex"], std::string("-1"));
    }

    // A missing ComPort reads as empty, so the notice begins with the blank before "is".
    void missingComPortGivesAnEmptyDeviceName() {
        Workplace place;
        writeHive(quoted("PortIndex", "0"));
        Window w;
        const auto boxes = w.takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(boxes[0].text, std::string(" is not Available !!"));
    }

    // The stored port and index are not checked against each other: COM3 opens while the selector
    // shows item 0, COM1.
    void portAndIndexAreIndependent() {
        Workplace place;
        FakeDevice com3;
        place.alias("COM3", com3.portPath());
        writeHive(quoted("FileName", "") + quoted("ComPort", "COM3") + quoted("PortIndex", "0"));
        {
            Window w;
            QVERIFY(w.reporter.boxes.empty());
            QCOMPARE(w.form->VaComm1->DeviceName(), std::string("COM3"));
            QCOMPARE(w.form->ComboBox1->currentText(), QStringLiteral("COM1"));
            QVERIFY(!w.form->ComboBox1->isEnabled());
            QTest::mouseClick(w.form->Button4, Qt::LeftButton);
            w.form->close();
        }
        // After Button4 and close, the selector's port is what gets stored.
        QCOMPARE(stored()["ComPort"], std::string("COM1"));
        QCOMPARE(stored()["PortIndex"], std::string("0"));
    }

    // An existing folder in FileName becomes the current folder, even with blanks and a tab after
    // the name.
    void fileNameChoosesTheWorkingFolder() {
        Workplace place;
        const std::string logs = place.workFolder() + "/logs";
        QDir().mkpath(QString::fromStdString(logs));
        const std::string start = QDir::currentPath().toStdString();
        writeHive(quoted("FileName", logs + "/run.txt \t") + quoted("ComPort", "COM1") +
                  quoted("PortIndex", "0"));
        {
            Window w;
            QCOMPARE(QDir::currentPath().toStdString(), logs);
            w.form->close();
        }
        // Blanks at the ends go at the next close; the rest stays as it was.
        QCOMPARE(stored()["FileName"], logs + "/run.txt");
        // Restores the start folder so each case below begins from it.
        QDir::setCurrent(QString::fromStdString(start));

        // No folder part, a folder that is not there, a Windows path: the start folder stays.
        const std::vector<std::pair<std::string, std::string>> cases = {
            {"run.txt", "run.txt"},
            {place.workFolder() + "/none/x", place.workFolder() + "/none/x"},
            {"C:\\\\logs\\\\run.txt", "C:\\logs\\run.txt"},
            {" " + logs + "/x", " " + logs + "/x"}};
        // The hive text doubles backslashes, so the Windows case is read with single ones.
        // StoredFileName keeps the value as read, a leading blank included.
        for (const auto& [written, name] : cases) {
            writeHive(quoted("FileName", written) + quoted("ComPort", "COM1") +
                      quoted("PortIndex", "0"));
            Window w;
            QCOMPARE(QDir::currentPath().toStdString(), start);
            QCOMPARE(w.form->StoredFileName, name);
            // No fake device is made here, so COM1 is absent in every case.
            QCOMPARE(w.takeBoxes().size(), 1u); // only the absent port
            w.form->close();
        }
    }

    // A REG_EXPAND_SZ value is taken without expanding %TEMP%.
    void expandableFileNameIsReadAsItStands() {
        Workplace place;
        // "%TEMP%\x" as an expandable string.
        writeHive("\"FileName\"=hex(2):25,54,45,4d,50,25,5c,78,00\r\n" + quoted("ComPort", "COM1") +
                  quoted("PortIndex", "0"));
        {
            Window w;
            QCOMPARE(w.form->StoredFileName, std::string("%TEMP%\\x"));
            w.form->close();
        }
        // Closing rewrites it as a plain string, with the backslash doubled in the hive text.
        QVERIFY(hiveText().find("\"FileName\"=\"%TEMP%\\\\x\"") != std::string::npos);
    }

    // A file without the REGEDIT4 header cannot be used as the store.
    void unusableStoreStopsStartUp() {
        Workplace place;
        const std::string broken = "this is no hive\r\n";
        QFile f(QString::fromStdString(hivePath()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // This write overload stops at the string's closing NUL, so only the text goes in.
        f.write(broken.data());
        f.close();
        FakeDevice com1;
        place.alias("COM1", com1.portPath());
        {
            Window w;
            const auto boxes = w.takeBoxes();
            QCOMPARE(boxes.size(), 1u);
            // Key creation fails, so the port is not opened although COM1 exists.
            QCOMPARE(boxes[0].text, std::string("Failed to create key \\SOFTWARE\\HALVERN."));
            QVERIFY(!w.form->VaComm1->Active());
            QCOMPARE(w.form->Button2->text(), QStringLiteral("Kestrov.txt"));
            w.form->close();
            const auto closing = w.takeBoxes();
            QCOMPARE(closing.size(), 1u);
            // Closing still tries to write, and only the failure on FileName, the first value, is
            // shown.
            QCOMPARE(closing[0].text, std::string("Failed to set data for 'FileName'"));
        }
        // The unusable file is left exactly as it was.
        QCOMPARE(hiveText(), broken);
    }

    // Runs killed while they wrote leave temporaries in the configuration folder and in the
    // working folder. Start-up removes them once the settings have chosen the working
    // folder, and leaves alone what a live writer writes and what lies elsewhere.
    void startUpRemovesWhatKilledRunsLeft() {
        Workplace place;
        const QString logs = QString::fromStdString(place.workFolder()) + "/logs";
        QDir().mkpath(logs);
        writeHive(quoted("FileName", logs.toStdString() + "/run.txt") + quoted("ComPort", "COM1") +
                  quoted("PortIndex", "0"));
        // Forks a child that exits at once, then reaps it, so its pid names a process known to be
        // over; temporaries tagged with it count as a killed run's.
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(0);
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        const QString ended = QString::number(child);
        const QString config = QString::fromStdString(configFolder().string());
        const QString start = QString::fromStdString(place.workFolder());
        // Both belong to the ended pid: one in the configuration folder, one in the working folder
        // that FileName chooses.
        const QStringList leftovers = {config + "/HKEY_LOCAL_MACHINE.reg.tmp-" + ended + "-1",
                                       logs + "/.Kestrov_03060115 05 10.txt.tmp-" + ended + "-abcdef"};
        // pid 1 is always alive.
        const QStringList kept = {config + "/HKEY_LOCAL_MACHINE.reg.tmp-1-1",
                                  logs + "/.Kestrov_03060115 05 11.txt.tmp-1-abcdef",
                                  start + "/.Kestrov_03060115 05 12.txt.tmp-" + ended + "-abcdef"};
        // Each file is created empty, since only its name matters.
        for (const QString& name : leftovers + kept) {
            QFile file(name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        // The temporaries are removed while the window is constructed.
        Window w;

        // The settings have chosen the logs folder, so the ended pid's temporary in the start
        // folder lies outside it and stays.
        QCOMPARE(QDir::currentPath(), logs);
        for (const QString& name : leftovers)
            QVERIFY2(!QFile::exists(name), qPrintable(name));
        for (const QString& name : kept)
            QVERIFY2(QFile::exists(name), qPrintable(name));
    }

    // The hive file is removed while the window is open.
    void keyDeletedWhileRunning() {
        Workplace place;
        Window w;
        w.takeBoxes();
        QVERIFY(QFile::remove(QString::fromStdString(hivePath())));
        w.form->close();
        const auto boxes = w.takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(boxes[0].kind, Box::Error);
        // The close still writes, its first write fails, and one error is shown.
        QCOMPARE(boxes[0].text, std::string("Failed to set data for 'FileName'"));
        // The failed write does not keep the window from closing.
        QVERIFY(!w.form->isVisible());
    }
};

QTEST_MAIN(SettingsTest)
#include "test_window_settings.moc"
