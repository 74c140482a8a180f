// What reaches the device from the log view: every key that makes a character sends it, the
// menu's keys and the menu's own items send nothing.

#include "fixture.h"
#include "log_menu.h"
#include "log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

// Qt Test runs each private slot below as one test; a slot ending in _data fills a table whose
// rows the slot of the same name reads with QFETCH, once per row.
class LogKeysTest : public QObject {
    Q_OBJECT

private slots:
    // Ctrl with a letter is that letter's control character, whatever the menu has on the
    // function keys beside it.
    void keysReachTheDevice_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("sent");
        // The modifiers are kept as int because the column is int; the test turns them back into
        // Qt::KeyboardModifiers before clicking.
        const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
        // Ctrl with a letter gives that letter's place in the alphabet: F is the sixth letter, so
        // 0x06; C gives 0x03 and V, the twenty-second, gives 0x16.
        QTest::newRow("Ctrl+F") << int(Qt::Key_F) << ctrl << QByteArray("\x06");
        QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << QByteArray("\x03");
        QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl << QByteArray("\x16");
        // F3 and F4, with or without Shift, are the menu's keys, so these rows expect nothing
        // sent, only the z that follows.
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
        // The REQUEST_V line gets a count line above it, so two device lines make three log lines.
        c.device.send("REQUEST_V\nline\n");
        QVERIFY(c.logHas(3));
        // With text on the clipboard, a Ctrl+V that pasted would send it; the row expects only
        // 0x16.
        QApplication::clipboard()->setText(QStringLiteral("clipboard"));
        LogView* log = c.w->form->Memo1;
        log->setFocus();
        QTest::keyClick(log, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
        // Then a plain key, so that what the first one sent is known to have been sent.
        QTest::keyClick(log, Qt::Key_Z);
        // Reads sent.size() + 1 bytes: for Ctrl+F that is two, 0x06 then z; for F3 it is one, so
        // any stray byte from F3 would arrive in place of the z and fail the compare.
        QCOMPARE(
            QByteArray::fromStdString(c.device.received(static_cast<std::size_t>(sent.size()) + 1)),
            sent + "z");
    }

    // The keys that make no character copy and paste without a byte of their own; Ctrl+C
    // copies and still sends 3.
    void copyAndPasteKeys() {
        ConnectedWindow c;
        // Lines end in CR LF; the copies below expect them joined by a bare newline.
        c.device.send("first\r\nsecond\r\n");
        QVERIFY(c.logHas(2));
        LogView* log = c.w->form->Memo1;
        log->setFocus();
        log->selectAll();
        QClipboard* clipboard = QApplication::clipboard();
        clipboard->clear();
        log->copyWithTimes();
        // QTRY waits because the clipboard's text may change only after events are processed; the
        // time stamps come before each line, so the text ends with " second".
        QTRY_VERIFY(clipboard->text().endsWith(QStringLiteral(" second")));
        const QString withTimes = clipboard->text();
        clipboard->clear();
        // Ctrl+Insert copies the plain text and Ctrl+Shift+Insert the same text that copyWithTimes
        // gave.
        QTest::keyClick(log, Qt::Key_Insert, Qt::ControlModifier);
        QTRY_COMPARE(clipboard->text(), QStringLiteral("first\nsecond"));
        QTest::keyClick(log, Qt::Key_Insert, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(clipboard->text(), withTimes);
        clipboard->clear();
        QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(clipboard->text(), QStringLiteral("first\nsecond"));
        // Ctrl+C both copies the selection and sends 0x03.
        QCOMPARE(c.device.received(1), std::string("\x03"));

        clipboard->setText(QStringLiteral("ls -l\n"));
        QTest::keyClick(log, Qt::Key_Insert, Qt::ShiftModifier);
        // The newline of the clipboard goes out as CR: "ls -l\n" arrives as the six bytes "ls
        // -l\r".
        QCOMPARE(c.device.received(6), std::string("ls -l\r"));
        // Not offered with the port closed: nothing, and no box.
        QTest::mouseClick(c.w->form->Button4, Qt::LeftButton);
        log->setFocus();
        QTest::keyClick(log, Qt::Key_Insert, Qt::ShiftModifier);
        QTest::mouseClick(c.w->form->Button1, Qt::LeftButton);
        log->setFocus();
        QTest::keyClick(log, Qt::Key_Z);
        // The z is the first byte after reopening, so the paste with the port closed sent nothing.
        QCOMPARE(c.device.received(1), std::string("z"));
        QVERIFY(c.w->reporter.boxes.empty());
    }

    // With Terminal keys on, the keys that type nothing send a terminal's sequences; every
    // key that types something, and these keys with a modifier, are as they were.
    void terminalKeys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("off");
        QTest::addColumn<QByteArray>("on");
        const int shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
        // Each of these keys, without a modifier, sends nothing with Terminal keys off and its
        // listed bytes with them on.
        const struct {
            const char* name;
            Qt::Key key;
            const char* bytes;
        } sequences[] = {
            {"Up", Qt::Key_Up, "\x1b[A"},         {"Down", Qt::Key_Down, "\x1b[B"},
            {"Right", Qt::Key_Right, "\x1b[C"},   {"Left", Qt::Key_Left, "\x1b[D"},
            {"Home", Qt::Key_Home, "\x1b[H"},     {"End", Qt::Key_End, "\x1b[F"},
            {"Insert", Qt::Key_Insert, "\x1b[2~"}, {"Delete", Qt::Key_Delete, "\x1b[3~"},
            {"PageUp", Qt::Key_PageUp, "\x1b[5~"}, {"PageDown", Qt::Key_PageDown, "\x1b[6~"},
            {"F1", Qt::Key_F1, "\x1bOP"},         {"F2", Qt::Key_F2, "\x1bOQ"},
            {"F3", Qt::Key_F3, "\x1bOR"},         {"F4", Qt::Key_F4, "\x1bOS"},
            {"F5", Qt::Key_F5, "\x1b[15~"},       {"F6", Qt::Key_F6, "\x1b[17~"},
            {"F7", Qt::Key_F7, "\x1b[18~"},       {"F8", Qt::Key_F8, "\x1b[19~"},
            {"F9", Qt::Key_F9, "\x1b[20~"},       {"F10", Qt::Key_F10, "\x1b[21~"},
            {"F11", Qt::Key_F11, "\x1b[23~"},     {"F12", Qt::Key_F12, "\x1b[24~"},
            {"Tab", Qt::Key_Tab, "\t"},
        };
        for (const auto& s : sequences)
            QTest::newRow(s.name) << int(s.key) << 0 << QByteArray() << QByteArray(s.bytes);
        // The keypad's Up arrow sends the same as the plain one.
        QTest::newRow("keypad Up") << int(Qt::Key_Up) << int(Qt::KeypadModifier) << QByteArray()
                                   << QByteArray("\x1b[A");
        // Keys that type something, and the navigation keys with a modifier, send the same bytes
        // either way; an empty string means nothing is sent in both cases.
        const struct {
            const char* name;
            Qt::Key key;
            int modifiers;
            const char* bytes;
        } unchanged[] = {
            {"a", Qt::Key_A, 0, "a"},
            {"Enter", Qt::Key_Return, 0, "\r"},
            {"Backspace", Qt::Key_Backspace, 0, "\b"},
            {"Esc", Qt::Key_Escape, 0, "\x1b"},
            {"Ctrl+C", Qt::Key_C, ctrl, "\x03"},
            {"Shift+Up", Qt::Key_Up, shift, ""},
            {"Ctrl+Left", Qt::Key_Left, ctrl, ""},
            {"Alt+F1", Qt::Key_F1, alt, ""},
            {"Shift+F3", Qt::Key_F3, shift, ""},
            {"Shift+F4", Qt::Key_F4, shift, ""},
        };
        for (const auto& u : unchanged)
            QTest::newRow(u.name) << int(u.key) << u.modifiers << QByteArray(u.bytes)
                                  << QByteArray(u.bytes);
    }
    void terminalKeys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QByteArray, off);
        QFETCH(QByteArray, on);
        ConnectedWindow c;
        c.device.send("REQUEST_V\nline\n");
        QVERIFY(c.logHas(3));
        LogView* log = c.w->form->Memo1;
        // The first pass runs with Terminal keys off as a new window has them, and the second
        // turns them on through the menu.
        for (const bool terminal : {false, true}) {
            if (terminal)
                QVERIFY(choose(log, "Terminal &keys"));
            // Keys are clicked only once no popup is open, so that they reach the log and not the
            // menu.
            QVERIFY(waitUntil([] { return !QApplication::activePopupWidget(); }));
            log->setFocus();
            QTest::keyClick(log, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
            // A key such as Tab with Terminal keys off may move the focus, so it is set again
            // before the z.
            log->setFocus();
            QTest::keyClick(log, Qt::Key_Z);
            const QByteArray sent = terminal ? on : off;
            QCOMPARE(QByteArray::fromStdString(
                         c.device.received(static_cast<std::size_t>(sent.size()) + 1)),
                     sent + "z");
        }
    }

    // Tab sends 9 with Terminal keys on and the focus stays; Shift+Tab and Ctrl+Tab move it.
    // The choice is remembered, off at the first start.
    void tabAndTheRememberedChoice() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        // Terminal keys are off at the first start.
        QVERIFY(!log->terminalKeys());
        QVERIFY(choose(log, "Terminal &keys"));
        QVERIFY(waitUntil([] { return !QApplication::activePopupWidget(); }));
        log->setFocus();
        QTest::keyClick(log, Qt::Key_Tab);
        // With Terminal keys on, Tab sends the single byte 9 and leaves the focus on the log.
        QCOMPARE(c.device.received(1), std::string("\t"));
        QVERIFY(log->hasFocus());
        QTest::keyClick(log, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(!log->hasFocus());
        log->setFocus();
        QTest::keyClick(log, Qt::Key_Tab, Qt::ControlModifier);
        QVERIFY(!log->hasFocus());
        // Neither Shift+Tab nor Ctrl+Tab sent a byte.
        QCOMPARE(c.device.received(1, 200), std::string());
        c.w->form->close();
        // A new Window built after the form closes shows the choice was kept across the restart.
        c.w = std::make_unique<Window>();
        QVERIFY(c.w->form->Memo1->terminalKeys());
    }

    // Every item of the menu but Paste to device leaves the line quiet, whatever it does.
    void menuItemsSendNothing() {
        ConnectedWindow c;
        c.device.send("REQUEST_V\nline\n");
        QVERIFY(c.logHas(3));
        LogView* log = c.w->form->Memo1;
        // Clipboard text means no item is greyed for want of something to paste.
        QApplication::clipboard()->setText(QStringLiteral("clipboard"));
        QMenu* menu = openMenu(log);
        QVERIFY(menu);
        QStringList items;
        for (const QAction* a : menu->actions())
            if (!a->isSeparator() && a->text() != QStringLiteral("Paste to device"))
                items << a->text();
        menu->close();
        // The menu has fifteen items other than separators; with Paste to device left out that is
        // fourteen, so at least seven must be found.
        QVERIFY(items.size() >= 7);
        // The logging items ask for a file: each dialog that opens is cancelled.
        QTimer cancel;
        // Every 5 ms any modal dialog is rejected, so a logging item's file dialog is cancelled
        // rather than waited on.
        cancel.setInterval(5);
        QObject::connect(&cancel, &QTimer::timeout, [] {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        cancel.start();
        for (const QString& item : items) {
            // Selecting all first keeps Copy and the other items that need a selection enabled.
            log->selectAll();
            QVERIFY2(choose(log, item), qPrintable(item));
            QApplication::processEvents();
        }
        log->setFocus();
        QTest::keyClick(log, Qt::Key_Z);
        // The z must be the first byte received, so no item sent anything before it.
        QCOMPARE(c.device.received(1), std::string("z"));
        QVERIFY(c.w->reporter.boxes.empty());
    }
};

// QTEST_MAIN supplies main, builds the QApplication the tests need and runs every slot.
QTEST_MAIN(LogKeysTest)
#include "test_log_keys.moc"
