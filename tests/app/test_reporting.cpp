// How failures and notices read: the full stop the error box adds, and the caption taken
// from the program's file name.

#include "reporting.h"

#include <QObject>
#include <QTest>

#include <string>

class ReportingTest : public QObject {
    Q_OBJECT

private slots:
    void reportingRules_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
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

    void applicationTitleFromProgramName() {
        QCOMPARE(applicationTitle("/usr/bin/Kestrov"), std::string("Kestrov"));
        QCOMPARE(applicationTitle("C:\\Tools\\KESTROV.EXE"), std::string("Kestrov"));
        QCOMPARE(applicationTitle("kestrov.run.sh"), std::string("kestrov"));
    }
};

QTEST_APPLESS_MAIN(ReportingTest)
#include "test_reporting.moc"
