// What reaches the device from the log view: every key that makes a character sends it, the
// menu's keys and the menu's own items send nothing.

#include "fixture.h"
#include "log_menu.h"
#include "log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTest>

class LogKeysTest : public QObject {
    Q_OBJECT

private slots:
    // Ctrl with a letter is that letter's control character, whatever the menu has on the
    // function keys beside it.
    void keysReachTheDevice_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("sent");
        const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
        QTest::newRow("Ctrl+F") << int(Qt::Key_F) << ctrl << QByteArray("\x06");
        QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << QByteArray("\x03");
        QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl << QByteArray("\x16");
        QTest::newRow("F3") << int(Qt::Key_F3) << 0 << QByteArray();
        QTest::newRow("Shift+F3") << int(Qt::Key_F3) << shift << QByteArray();
        QTest::newRow("F4") << int(Qt::Key_F4) << 0 << QByteArray();
        QTest::newRow("Shift+F4") << int(Qt::Key_F4) << shift << QByteArray();
    }
    void keysReachTheDevice() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QByteArray, sent);
        ConnectedWindow c;
        c.device.send("REQUEST_V\nline\n");
        QVERIFY(c.logHas(3));
        QApplication::clipboard()->setText(QStringLiteral("clipboard"));
        LogView* log = c.w->form->Memo1;
        log->setFocus();
        QTest::keyClick(log, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
        // Then a plain key, so that what the first one sent is known to have been sent.
        QTest::keyClick(log, Qt::Key_Z);
        QCOMPARE(
            QByteArray::fromStdString(c.device.received(static_cast<std::size_t>(sent.size()) + 1)),
            sent + "z");
    }

    // The keys that make no character copy and paste without a byte of their own; Ctrl+C
    // copies and still sends 3.
    void copyAndPasteKeys() {
        ConnectedWindow c;
        c.device.send("first\r\nsecond\r\n");
        QVERIFY(c.logHas(2));
        LogView* log = c.w->form->Memo1;
        log->setFocus();
        log->selectAll();
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->clear();
        QTest::keyClick(log, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), QStringLiteral("first\nsecond"));
        QTest::keyClick(log, Qt::Key_Insert, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(clipboard->text(), log->selectedLinesWithTimes());
        QVERIFY(clipboard->text().endsWith(QStringLiteral(" second")));
        clipboard->clear();
        QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), QStringLiteral("first\nsecond"));
        QCOMPARE(c.device.received(1), std::string("\x03"));

        clipboard->setText(QStringLiteral("ls -l\n"));
        QTest::keyClick(log, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(c.device.received(6), std::string("ls -l\r"));
        // Not offered with the port closed: nothing, and no box.
        QTest::mouseClick(c.w->form->Button4, Qt::LeftButton);
        log->setFocus();
        QTest::keyClick(log, Qt::Key_Insert, Qt::ShiftModifier);
        QTest::mouseClick(c.w->form->Button1, Qt::LeftButton);
        log->setFocus();
        QTest::keyClick(log, Qt::Key_Z);
        QCOMPARE(c.device.received(1), std::string("z"));
        QVERIFY(c.w->reporter.boxes.empty());
    }

    // Every item of the menu but Paste to device leaves the line quiet, whatever it does.
    void menuItemsSendNothing() {
        ConnectedWindow c;
        c.device.send("REQUEST_V\nline\n");
        QVERIFY(c.logHas(3));
        LogView* log = c.w->form->Memo1;
        QApplication::clipboard()->setText(QStringLiteral("clipboard"));
        QMenu* menu = openMenu(log);
        QVERIFY(menu);
        QStringList items;
        for (const QAction* a : menu->actions())
            if (!a->isSeparator() && a->text() != QStringLiteral("Paste to device"))
                items << a->text();
        menu->close();
        QVERIFY(items.size() >= 7);
        for (const QString& item : items) {
            log->selectAll();
            QVERIFY2(choose(log, item), qPrintable(item));
            QApplication::processEvents();
        }
        log->setFocus();
        QTest::keyClick(log, Qt::Key_Z);
        QCOMPARE(c.device.received(1), std::string("z"));
        QVERIFY(c.w->reporter.boxes.empty());
    }
};

QTEST_MAIN(LogKeysTest)
#include "test_log_keys.moc"
