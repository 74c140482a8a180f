// How failures and notices read: the full stop the error box adds, the caption taken from
// the program's file name, and where the notice stands.

#include "reporting.h"

#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <string>

// Three checks: the full stop withFullStop adds, the caption taken from a program path, and where
// the notice dialog stands.
class ReportingTest : public QObject {
    Q_OBJECT

private slots:
    void reportingRules_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // The rows show a full stop added after a final letter. Nothing is added after a quote, a
        // full stop, a bracket or a space, nor to an empty message.
        QTest::newRow("letter") << "Failed to create key \\SOFTWARE\\HALVERN"
                                << "Failed to create key \\SOFTWARE\\HALVERN.";
        QTest::newRow("quote") << "Failed to set data for 'FileName'"
                               << "Failed to set data for 'FileName'";
        QTest::newRow("full stop") << "Specified device not found (X)."
                                   << "Specified device not found (X).";
        QTest::newRow("bracket") << "(Error 5, x)"
                                 << "(Error 5, x)";
        QTest::newRow("blank") << "a "
                               << "a ";
        QTest::newRow("empty") << ""
                               << "";
    }
    void reportingRules() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(Reporter::withFullStop(message.toStdString())), shown);
    }

    // The folder is dropped for either kind of separator, and the name is cut at its first dot, so
    // "kestrov.run.sh" gives "kestrov". An all-capital name comes back as "Kestrov".
    void applicationTitleFromProgramName() {
        QCOMPARE(applicationTitle("/usr/bin/Kestrov"), std::string("Kestrov"));
        QCOMPARE(applicationTitle("C:\\Tools\\KESTROV.EXE"), std::string("Kestrov"));
        QCOMPARE(applicationTitle("kestrov.run.sh"), std::string("kestrov"));
    }

    // The notice dialog stands in the middle of the screen, not over the window.
    void noticeIsCentredOnTheScreen() {
        // The window is small and near the corner, far from the screen's centre, so a box centred
        // on the window would fail the check.
        QWidget window;
        window.setGeometry(10, 10, 200, 100);
        window.show();
        QApplication::setActiveWindow(&window);
        QRect shown;
        // notice() is modal and blocks until the box closes. The timer, every 10 ms, is what finds
        // the box, records its frame and accepts it; without it the test would hang.
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                shown = box->frameGeometry();
                static_cast<QMessageBox*>(box)->accept();
            }
        });
        look.start(10);
        DialogReporter("Kestrov").notice("COM1 is not Available !!");
        // An invalid rect would mean the box never appeared while notice() ran.
        QVERIFY(shown.isValid());
        const QPoint off =
            shown.center() - QGuiApplication::primaryScreen()->availableGeometry().center();
        // Two pixels of slack allow for rounding when a size is odd.
        QVERIFY2(off.manhattanLength() <= 2,
                 qPrintable(QString("%1,%2").arg(off.x()).arg(off.y())));
    }
};

QTEST_MAIN(ReportingTest)
#include "test_reporting.moc"
