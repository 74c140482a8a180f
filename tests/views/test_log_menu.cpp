// The log view's menu as the operator uses it: right button, pick an item.

#include "fixture.h"

#include "device_markers.h"
#include "log_menu.h"
#include "log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace {

// The view has caught up with the appends and shows the end.
bool atEnd(LogView* log) {
    QScrollBar* bar = log->verticalScrollBar();
    return waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); });
}

bool inSight(LogView* log, std::size_t line) {
    const auto top = static_cast<std::size_t>(log->verticalScrollBar()->value());
    return line >= top &&
           line < top + static_cast<std::size_t>(log->verticalScrollBar()->pageStep());
}

std::string selected(LogView* log) {
    return log->selectedText().toStdString();
}

// Device lines; the log gets a count line above each one whose head holds the marker.
std::string deviceLines(int count, const std::vector<int>& markedAt) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        const bool marked = std::find(markedAt.begin(), markedAt.end(), i) != markedAt.end();
        bytes += (marked ? "REQUEST_V " : "line ") + std::to_string(i) + "\r\n";
    }
    return bytes;
}

} // namespace

class LogMenuTest : public QObject {
    Q_OBJECT

private slots:
    // The items in order, each with the key shown beside it; "-" is a separator.
    void itemsInOrder() {
        ConnectedWindow c;
        QMenu* menu = openMenu(c.w->form->Memo1);
        QVERIFY(menu);
        QStringList items;
        for (const QAction* a : menu->actions()) {
            QString entry = a->isSeparator() ? QStringLiteral("-") : a->text();
            if (!a->shortcut().isEmpty())
                entry += " | " + a->shortcut().toString();
            items << entry;
        }
        menu->close();
        QCOMPARE(items, (QStringList{"Copy", "Select All", "-", "Copy with times", "Find... | F3",
                                     "Show times", "-", "Next count line | F4",
                                     "Previous count line | Shift+F4", "-", "Paste to device",
                                     "Send BREAK"}));
    }

    // Copy and Select All act as their keys do, and are greyed where they would do nothing.
    void copyAndSelectAll() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        QMenu* menu = openMenu(log);
        QVERIFY(!menuItem(menu, "Copy")->isEnabled());
        QVERIFY(!menuItem(menu, "Select All")->isEnabled());
        menu->close();

        c.device.send("first\r\nsecond\r\n");
        QVERIFY(c.logHas(2));
        QApplication::clipboard()->clear();
        QVERIFY(!choose(log, "Copy"));
        QVERIFY(choose(log, "Select All"));
        QVERIFY(choose(log, "Copy"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("first\nsecond"));
        QCOMPARE(c.device.received(1, 200), std::string());
    }

    // What acts on the port is offered only while it is open, Paste only with text to paste.
    void portItemsWhileClosed() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        const auto offered = [&](const char* text) {
            QMenu* menu = openMenu(log);
            const bool on = menuItem(menu, text)->isEnabled();
            menu->close();
            return on;
        };
        QApplication::clipboard()->setText(QStringLiteral("x"));
        QVERIFY(offered("Paste to device"));
        QVERIFY(offered("Send BREAK"));
        QApplication::clipboard()->clear();
        QVERIFY(!offered("Paste to device"));
        QApplication::clipboard()->setText(QStringLiteral("x"));
        QTest::mouseClick(c.w->form->Button4, Qt::LeftButton);
        QVERIFY(!offered("Paste to device"));
        QVERIFY(!offered("Send BREAK"));
        QTest::mouseClick(c.w->form->Button1, Qt::LeftButton);
        QVERIFY(offered("Paste to device"));
        QVERIFY(offered("Send BREAK"));
    }

    // From the end, Shift+F4 and F4 (and their items) step through the count lines and stop
    // at the last one either way. A device line that reads like one is the device's text.
    void stepsBetweenCountLines() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        c.device.send("a\nREQUEST_VALUE\nb\n" + countLine(7) + "\nREQUEST_V:x\nc\n");
        QVERIFY(c.logHas(8));
        log->setFocus();
        const auto key = [&](Qt::KeyboardModifiers modifiers) {
            QTest::keyClick(log, Qt::Key_F4, modifiers);
            return selected(log);
        };
        QCOMPARE(key(Qt::ShiftModifier), countLine(2));
        QCOMPARE(key(Qt::ShiftModifier), countLine(1));
        QCOMPARE(key(Qt::ShiftModifier), countLine(1));
        QCOMPARE(key({}), countLine(2));
        QCOMPARE(key({}), countLine(2));
        QVERIFY(choose(log, "Previous count line"));
        QCOMPARE(selected(log), countLine(1));
        QVERIFY(choose(log, "Next count line"));
        QCOMPARE(selected(log), countLine(2));
        QCOMPARE(c.device.received(1, 200), std::string());
        QVERIFY(c.w->reporter.boxes.empty());
    }

    // With nothing placed, a step starts from the lines in view; after a click, from the
    // line clicked. The line found is scrolled into sight.
    void stepsStartWhereTheOperatorIs() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        // Count lines land at 10, 151 and 293.
        c.device.send(deviceLines(300, {10, 150, 291}));
        QVERIFY(c.logHas(303));
        QVERIFY(atEnd(log));
        log->setFocus();
        QScrollBar* bar = log->verticalScrollBar();

        bar->setValue(100);
        QTest::keyClick(log, Qt::Key_F4);
        QCOMPARE(selected(log), countLine(2));
        QVERIFY(inSight(log, 151));

        c.device.send("drops the selection\n");
        QVERIFY(c.logHas(304));
        QVERIFY(atEnd(log));
        bar->setValue(100);
        QTest::keyClick(log, Qt::Key_F4, Qt::ShiftModifier);
        QCOMPARE(selected(log), countLine(1));
        QVERIFY(inSight(log, 10));

        // Line 10 is in sight at the top: a click below it starts the step there.
        c.device.send("drops the selection\n");
        QVERIFY(c.logHas(305));
        QVERIFY(atEnd(log));
        bar->setValue(0);
        const int lh = log->fontMetrics().lineSpacing();
        QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, QPoint(10, 20 * lh + lh / 2));
        QTest::keyClick(log, Qt::Key_F4);
        QCOMPARE(selected(log), countLine(2));
        QCOMPARE(c.device.received(1, 200), std::string());
    }

    // After a Clear only the new count lines are found, at their new places.
    void clearedLogStepsOverTheNewLinesOnly() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        c.device.send("REQUEST_V\nREQUEST_V\n");
        QVERIFY(c.logHas(4));
        QTest::mouseClick(c.w->form->Button3, Qt::LeftButton);
        c.device.send("x\nREQUEST_V\n");
        QVERIFY(c.logHas(3));
        log->setFocus();
        QTest::keyClick(log, Qt::Key_F4, Qt::ShiftModifier);
        QCOMPARE(selected(log), countLine(3));
        QTest::keyClick(log, Qt::Key_F4, Qt::ShiftModifier);
        QCOMPARE(selected(log), countLine(3));
    }

    // Lines taken back take their count lines with them.
    void rollbackTakesItsCountLinesBack() {
        LogView log;
        log.resize(633, 505);
        log.show();
        log.addCountLine("first");
        const LogText::Mark mark = log.mark();
        log.addCountLine("taken back");
        log.addLine("taken back too");
        log.rollback(mark);
        log.addLine("y");
        log.addLine("z");
        log.previousCountLine();
        QCOMPARE(selected(&log), std::string("first"));
        log.nextCountLine();
        QCOMPARE(selected(&log), std::string("first"));
    }

    // Count lines far back, in the log's temporary file, are found and selected as well.
    void stepsReachIntoTheTemporaryFile() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        constexpr std::size_t kBudget = LogText::kChunkBytes;
        log->setResidentBudget(kBudget);
        c.device.send("REQUEST_V\n");
        QVERIFY(c.logHas(2));
        std::string block;
        for (int i = 0; i < 20000; ++i)
            block += "filler line " + std::to_string(i) +
                     " .........................................\r\n";
        while (log->Lines().spilledBytes() < 2 * LogText::kChunkBytes &&
               log->Lines().size() < 2 * LogText::kResidentBudget)
            log->addLines(block);
        QVERIFY(log->Lines().spilledBytes() >= 2 * LogText::kChunkBytes);
        const std::size_t lines = log->Lines().lineCount();
        c.device.send("REQUEST_V\n");
        QVERIFY(c.logHas(lines + 2));
        QVERIFY(atEnd(log));
        log->setFocus();
        log->verticalScrollBar()->setValue(0);
        QTest::keyClick(log, Qt::Key_F4);
        QCOMPARE(selected(log), countLine(1));
        QTest::keyClick(log, Qt::Key_F4);
        QCOMPARE(selected(log), countLine(2));
        QVERIFY(inSight(log, lines));
        QTest::keyClick(log, Qt::Key_F4, Qt::ShiftModifier);
        QCOMPARE(selected(log), countLine(1));
        QVERIFY(inSight(log, 0));
    }
};

QTEST_MAIN(LogMenuTest)
#include "test_log_menu.moc"
