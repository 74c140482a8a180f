#include "message_form.h"

#include <QTest>

class MessageFormTest : public QObject {
    Q_OBJECT

private slots:
    // Each blank takes its letter's value wherever it stands, values are never read as forms
    // themselves, and a % with no value for its letter, or at the end, stands as it is.
    void filled_data() {
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<QByteArray>("filled");
        QTest::newRow("each letter its value")
            << QByteArray("Can't open specified device %s (Error %d, %e)")
            << QByteArray("Can't open specified device COM3 (Error 13, Permission denied)");
        QTest::newRow("a letter twice, at both ends")
            << QByteArray("%s on %s") << QByteArray("COM3 on COM3");
        QTest::newRow("a value holding a blank") << QByteArray("(%p)") << QByteArray("(/tmp/%s)");
        QTest::newRow("a letter given no value")
            << QByteArray("100%x %q") << QByteArray("100%x %q");
        QTest::newRow("a % at the end") << QByteArray("at %s %") << QByteArray("at COM3 %");
    }
    void filled() {
        QFETCH(QByteArray, form);
        QFETCH(QByteArray, filled);
        const std::string result =
            filledForm(form.toStdString(),
                       {{'s', "COM3"}, {'d', "13"}, {'e', "Permission denied"}, {'p', "/tmp/%s"}});
        QCOMPARE(QByteArray::fromStdString(result), filled);
    }
};

QTEST_APPLESS_MAIN(MessageFormTest)
#include "test_message_form.moc"
