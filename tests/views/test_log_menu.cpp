// The log view's menu as the operator uses it: right button, pick an item.

#include "fixture.h"

#include "device_markers.h"
#include "find_window.h"
#include "log_menu.h"
#include "log_view.h"
#include "options.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QLineEdit>
#include <QTreeView>

#include <filesystem>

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
                                     "Show times", "Follow &new lines", "Terminal &keys",
                                     "&Colours", "-", "&Log to file...",
                                     "Log to file &with times...", "-",
                                     "Next count line | F4",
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
        QTRY_COMPARE(QApplication::clipboard()->text(), QStringLiteral("first\nsecond"));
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
            log->addLines(block, currentLineTime());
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

    // Held, the device's lines join the log while the view and the operator's selection stay
    // where they are; Scroll Lock and the item toggle it, and following again shows the end.
    void holdingKeepsTheViewAndTheSelection() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        QScrollBar* bar = log->verticalScrollBar();
        c.device.send(deviceLines(200, {}));
        QVERIFY(c.logHas(200));
        QVERIFY(atEnd(log));
        QVERIFY(menuItem(openMenu(log), "Follow &new lines")->isChecked());
        QApplication::activePopupWidget()->close();
        log->setFocus();
        QTest::keyClick(log, Qt::Key_ScrollLock);
        QVERIFY(!log->followsNewLines());

        bar->setValue(50);
        const int cw = log->fontMetrics().horizontalAdvance(QLatin1Char('M'));
        const int lh = log->fontMetrics().lineSpacing();
        QWidget* vp = log->viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(2 + 2 * cw, lh / 2));
        QMouseEvent move(QEvent::MouseMove, QPointF(2 + 3 * cw, lh + lh / 2),
                         vp->mapToGlobal(QPointF(2 + 3 * cw, lh + lh / 2)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(2 + 3 * cw, lh + lh / 2));
        QCOMPARE(selected(log), std::string("ne 50\nlin"));

        const int rangeBefore = bar->maximum();
        c.device.send(deviceLines(100, {5}));
        QVERIFY(c.logHas(301));
        QVERIFY(waitUntil([&] { return bar->maximum() == rangeBefore + 101; }));
        QCOMPARE(bar->value(), 50);
        QCOMPARE(selected(log), std::string("ne 50\nlin"));

        // Clear empties what the selection named; what comes then still holds still.
        QVERIFY(choose(log, "Follow &new lines"));
        QVERIFY(log->followsNewLines());
        QVERIFY(atEnd(log));
        QVERIFY(choose(log, "Follow &new lines"));
        QVERIFY(!log->followsNewLines());
        QVERIFY(waitUntil([] { return !QApplication::activePopupWidget(); }));
        QTest::mouseClick(c.w->form->Button3, Qt::LeftButton);
        QCOMPARE(c.w->logLines().size(), std::size_t{0});
        c.device.send(deviceLines(100, {}));
        QVERIFY(c.logHas(100));
        QVERIFY(waitUntil([&] { return bar->maximum() + bar->pageStep() == 100; }));
        QCOMPARE(bar->value(), 0);
        QCOMPARE(c.device.received(1, 200), std::string());
    }

    // F4 and Find select and show their line, held or not, and a held view keeps it in sight
    // while lines arrive; following, the next line shows the end again.
    void stepsShowTheirLineEitherWay_data() {
        QTest::addColumn<bool>("follow");
        QTest::newRow("following") << true;
        QTest::newRow("held") << false;
    }
    void stepsShowTheirLineEitherWay() {
        QFETCH(bool, follow);
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        log->followNewLines(follow);
        // Count lines land at 10 and 151.
        c.device.send(deviceLines(300, {10, 150}));
        QVERIFY(c.logHas(302));
        QVERIFY(!follow || atEnd(log));
        log->setFocus();
        log->verticalScrollBar()->setValue(follow ? 100 : 0);
        QTest::keyClick(log, Qt::Key_F4);
        QCOMPARE(selected(log), countLine(follow ? 2 : 1));
        QVERIFY(inSight(log, follow ? 151 : 10));

        FindWindow* find = c.w->form->FindDialog1;
        find->open();
        QTest::keyClicks(find->text(), "line 200");
        QVERIFY(waitUntil([&] { return find->list()->model()->rowCount() == 1; }));
        log->setFocus();
        QTest::keyClick(log, Qt::Key_F3);
        QCOMPARE(selected(log), std::string("line 200"));
        QVERIFY(inSight(log, 202));

        QScrollBar* bar = log->verticalScrollBar();
        const int rangeBefore = bar->maximum();
        c.device.send("one more\r\n");
        QVERIFY(c.logHas(303));
        if (follow) {
            QVERIFY(atEnd(log));
            QCOMPARE(selected(log), std::string());
        } else {
            QVERIFY(waitUntil([&] { return bar->maximum() == rangeBefore + 1; }));
            QVERIFY(inSight(log, 202));
            QCOMPARE(selected(log), std::string("line 200"));
        }
    }

    // Following is no remembered option: every start follows.
    void everyStartFollows() {
        Workplace place;
        place.aliasAllAbsent();
        {
            Window w;
            w.takeBoxes();
            QTest::keyClick(w.form->Memo1, Qt::Key_ScrollLock);
            QVERIFY(!w.form->Memo1->followsNewLines());
            w.form->close();
        }
        Window again;
        QVERIFY(again.form->Memo1->followsNewLines());
        QVERIFY(!std::filesystem::exists(optionsFilePath()));
    }
};

QTEST_MAIN(LogMenuTest)
#include "test_log_menu.moc"
