// The save button: the log goes into a time-stamped file in the working folder, exactly as
// the log view holds it, and the log never claims a save that failed.

#include "fixture.h"

#include "log_export.h"
#include "log_view.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <ctime>
#include <sys/stat.h>

namespace {
// The export files in the working folder, by name.
QStringList exports() {
    return QDir().entryList({QStringLiteral("Kestrov_*.txt")}, QDir::Files, QDir::Name);
}

QByteArray contents(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The names an export may build within the next seconds.
std::vector<std::string> namesAround() {
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 4; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        names.push_back(exportFileName("Kestrov", local));
    }
    return names;
}
} // namespace

class ExportTest : public QObject {
    Q_OBJECT

    using Connected = ConnectedWindow;
    static void save(Connected& c) { QTest::mouseClick(c.w->form->Button2, Qt::LeftButton); }

private slots:
    void exportRightAfterStartUp() {
        Connected c;
        save(c);
        const QStringList files = exports();
        QCOMPARE(files.size(), 1);
        QVERIFY(files[0].contains(
            QRegularExpression(QStringLiteral("^Kestrov_\\d{6}\\d\\d \\d\\d \\d\\d\\.txt$"))));
        QCOMPARE(contents(files[0]), ">> file saved to " + files[0].toLatin1() + "\r\n\r\n");
        QCOMPARE(c.w->logLines(),
                 (std::vector<std::string>{">> file saved to " + files[0].toStdString(), ""}));
        QCOMPARE(c.w->form->Button2->text(), QStringLiteral("Save as file"));
        QVERIFY(c.w->reporter.boxes.empty());
    }

    void exportHoldsEveryLineInOrder() {
        Connected c;
        c.device.send("boot \xb1\r\nREQUEST_VALUE\r\nhalf");
        QVERIFY(waitUntil([&] { return c.w->logLines().size() == 3; }));
        save(c);
        const QString first = exports().constLast();
        const std::time_t savedBy = std::time(nullptr);
        c.device.send("-done\n");
        QVERIFY(waitUntil([&] { return c.w->logLines().size() == 6; }));
        // The names go by the second: the next save gets a name of its own.
        QVERIFY(waitUntil([&] { return std::time(nullptr) > savedBy; }));
        save(c);
        const QStringList files = exports();
        QCOMPARE(files.size(), 2);
        const QByteArray expected = "boot \xb1\r\n" + QByteArray(53, '>') +
                                    " CHECK COUNT::=1\r\nREQUEST_VALUE\r\n>> file saved to " +
                                    first.toLatin1() + "\r\n\r\nhalf-done\r\n>> file saved to " +
                                    files.constLast().toLatin1() + "\r\n\r\n";
        QCOMPARE(contents(files.constLast()), expected);
        QCOMPARE(QByteArray::fromStdString(c.w->form->Memo1->Lines().text()), expected);
    }

    // A line that holds a NUL goes into the file whole, and the lines after it stand alone.
    void exportOfALineHoldingANul() {
        Connected c;
        c.device.send(std::string("ab\0cd\nnext\n", 11));
        QVERIFY(waitUntil([&] { return c.w->logLines().size() == 2; }));
        save(c);
        const QString name = exports().constLast();
        QCOMPARE(contents(name), QByteArray("ab\0cd\r\nnext\r\n", 13) + ">> file saved to " +
                                     name.toLatin1() + "\r\n\r\n");
    }

    void failedSaveLeavesNoClaimInTheLog() {
        Connected c;
        c.device.send("kept\n");
        QVERIFY(waitUntil([&] { return c.w->logLines().size() == 1; }));
        for (const std::string& name : namesAround()) {
            QFile f(QString::fromStdString(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier");
            f.close();
            ::chmod(name.c_str(), 0444);
        }
        save(c);
        const auto boxes = c.w->takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        QCOMPARE(boxes[0].kind, Box::Error);
        const std::string& text = boxes[0].text;
        const std::string folder = QDir::currentPath().toStdString();
        QVERIFY2(text.starts_with("Cannot create file \"" + folder + "/Kestrov_") &&
                     text.ends_with(".txt\". Permission denied."),
                 text.c_str());
        QCOMPARE(c.w->logLines(), std::vector<std::string>{"kept"});
        QCOMPARE(c.w->form->Button2->text(), QStringLiteral("Save as file"));
        for (const std::string& name : namesAround())
            if (QFile::exists(QString::fromStdString(name)))
                QCOMPARE(contents(QString::fromStdString(name)), QByteArray("earlier"));

        // The next export starts from the same base name and succeeds once it can.
        for (const QString& name : exports())
            QFile::remove(name);
        save(c);
        const QString name = exports().constLast();
        QVERIFY(name.startsWith(QStringLiteral("Kestrov_")));
        QCOMPARE(contents(name), "kept\r\n>> file saved to " + name.toLatin1() + "\r\n\r\n");
    }

    // The working folder deleted under the running window: the save fails, and the message
    // still names the full path it was writing to.
    void failedSaveInADeletedFolderNamesItsPath() {
        Workplace place;
        const std::string logs = place.workFolder() + "/logs";
        QVERIFY(QDir().mkpath(QString::fromStdString(logs)));
        QVERIFY(QDir::setCurrent(QString::fromStdString(logs)));
        Window w;
        w.takeBoxes(); // COM1 is absent
        QVERIFY(QDir(QString::fromStdString(logs)).removeRecursively());
        QTest::mouseClick(w.form->Button2, Qt::LeftButton);
        const auto boxes = w.takeBoxes();
        QCOMPARE(boxes.size(), 1u);
        const std::string& text = boxes[0].text;
        QVERIFY2(text.starts_with("Cannot create file \"" + logs + "/Kestrov_") &&
                     text.ends_with(".txt\". No such file or directory."),
                 text.c_str());
    }

    void exportGoesToTheStoredFolder() {
        Workplace place;
        const QString logs = QString::fromStdString(place.workFolder()) + "/logs";
        QDir().mkpath(logs);
        QFile hive(QString::fromStdString(place.configHome() + "/Kestrov/HKEY_LOCAL_MACHINE.reg"));
        QVERIFY(hive.open(QIODevice::WriteOnly));
        hive.write("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVERN]\r\n\"FileName\"=\"" +
                   logs.toLatin1() + "/x.txt\"\r\n\"ComPort\"=\"COM1\"\r\n\"PortIndex\"=\"0\"\r\n");
        hive.close();
        Window w;
        QTest::mouseClick(w.form->Button2, Qt::LeftButton);
        QCOMPARE(QDir(logs).entryList({QStringLiteral("Kestrov_*.txt")}, QDir::Files).size(), 1);
    }
};

QTEST_MAIN(ExportTest)
#include "test_window_export.moc"
