// Find as the operator uses it: the menu's item or F3 opens the window beside the main
// window, the list shows the lines that hold the text and grows as lines arrive, a line
// chosen there is selected in the log view, F3 and Shift+F3 step through them, and nothing of
// it reaches the device.

#include "fixture.h"

#include "find_window.h"
#include "log_menu.h"
#include "log_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeView>

#include <atomic>
#include <cstdint>

namespace {

// 2026-02-28 23:59:59.999 UTC, the zone the tests run in: the next millisecond is a new day.
constexpr std::int64_t kLastOfFebruary = 1772323199999;

// The list as the window shows it: "number: text" for each row.
QStringList listed(FindWindow* find) {
    QStringList rows;
    const QAbstractItemModel* model = find->list()->model();
    for (int r = 0; r < model->rowCount(); ++r)
        rows << model->index(r, 0).data().toString() + ": " + model->index(r, 2).data().toString();
    return rows;
}

bool settled(FindWindow* find) {
    return waitUntil([&] { return !find->searching(); });
}

bool lists(FindWindow* find, const QStringList& rows) {
    return waitUntil([&] { return listed(find) == rows; });
}

// The view has caught up with the appends and shows the end.
bool atEnd(LogView* log) {
    QScrollBar* bar = log->verticalScrollBar();
    return waitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); });
}

std::string selected(LogView* log) {
    return log->selectedText().toStdString();
}

bool inSight(LogView* log, std::size_t line) {
    const auto top = static_cast<std::size_t>(log->verticalScrollBar()->value());
    return line >= top &&
           line < top + static_cast<std::size_t>(log->verticalScrollBar()->pageStep());
}

// The operator clicks into the widget's window, which becomes the active one.
void focusIn(QWidget* widget) {
    QApplication::setActiveWindow(widget->window());
    widget->setFocus();
}

std::string numbered(int count, const std::string& marked, int every) {
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += (i % every == every - 1 ? marked : "line ") + std::to_string(i) + "\r\n";
    return bytes;
}

} // namespace

class FindWindowTest : public QObject {
    Q_OBJECT

private slots:
    // The menu's item opens the window beside the main one; typing lists the lines that
    // hold the text, in either case or only in the case typed, and a line that arrives while
    // the window is open joins the list. What is typed there stays there.
    // On a screen with room on neither side, the window covers the ends of the log's lines,
    // never their beginnings nor the main window's buttons.
    void withNoRoomBesideItCoversTheLinesEnds() {
        ConnectedWindow c;
        FindWindow* find = c.w->form->FindDialog1;
        const QRect room = c.w->form->screen()->availableGeometry();
        c.w->form->move(room.left() + 100, room.top());
        find->resize(room.width() - 150, 200);
        QVERIFY(choose(c.w->form->Memo1, "Find..."));
        QVERIFY(waitUntil([&] { return find->isVisible(); }));
        QCOMPARE(find->frameGeometry().right(), room.right());
        QVERIFY(find->frameGeometry().left() > c.w->form->Memo1->mapToGlobal(QPoint()).x());
        for (const QWidget* button : {c.w->form->Button2, c.w->form->Button3})
            QVERIFY(!find->frameGeometry().intersects(
                QRect(button->mapToGlobal(QPoint()), button->size())));
    }

    void listsTheLinesFoundAndThoseArriving() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        FindWindow* find = c.w->form->FindDialog1;
        c.device.send("boot ok\r\nERROR: disk\r\nfine\r\nan error again\r\n");
        QVERIFY(c.logHas(4));
        QVERIFY(!find->isVisible());
        // A screen with room beside the main window.
        c.w->form->move(0, 0);
        find->resize(100, 200);
        QVERIFY(choose(log, "Find..."));
        QVERIFY(waitUntil([&] { return find->isVisible(); }));
        QVERIFY(find->frameGeometry().left() > c.w->form->frameGeometry().right());
        QCOMPARE(find->frameGeometry().top(), c.w->form->frameGeometry().top());
        QVERIFY(QTest::qWaitForWindowActive(find));
        QVERIFY(find->text()->hasFocus());

        QTest::keyClicks(find->text(), "error");
        QVERIFY(lists(find, {"2: ERROR: disk", "4: an error again"}));
        find->matchCase()->click();
        QVERIFY(lists(find, {"4: an error again"}));
        c.device.send("ERROR late\r\nerror later\r\n");
        QVERIFY(lists(find, {"4: an error again", "6: error later"}));
        find->matchCase()->click();
        QVERIFY(lists(find,
                      {"2: ERROR: disk", "4: an error again", "5: ERROR late", "6: error later"}));
        // A character the code page has no byte for is in no line.
        find->text()->insert(QString(QChar(0x4e00)));
        QVERIFY(settled(find));
        QVERIFY(listed(find).isEmpty());
        QCOMPARE(c.device.received(1, 200), std::string());
        QVERIFY(c.w->reporter.boxes.empty());
    }

    // A line chosen in the list is brought into sight and selected in the log view; the next
    // line received shows the end again.
    void chosenLineIsSelectedInTheView() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        FindWindow* find = c.w->form->FindDialog1;
        c.device.send(numbered(300, "mark ", 50));
        QVERIFY(c.logHas(300));
        find->open();
        QTest::keyClicks(find->text(), "mark");
        QVERIFY(waitUntil([&] { return listed(find).size() == 6; }));
        QTreeView* list = find->list();
        const QModelIndex second = list->model()->index(1, 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(second).center());
        QCOMPARE(selected(log), std::string("mark 99"));
        QVERIFY(inSight(log, 99));

        c.device.send("next\r\n");
        QVERIFY(c.logHas(301));
        QVERIFY(atEnd(log));
        QCOMPARE(selected(log), std::string());
    }

    // F3 before there is a text opens the window; then F3 and Shift+F3 step to the next and
    // previous line found from the view's selection, in the log view and in the window,
    // stop at the last one either way, and move the list's row along; Esc puts the window
    // away. No key of it reaches the device.
    void functionKeysStepThroughTheLinesFound() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        FindWindow* find = c.w->form->FindDialog1;
        c.device.send(numbered(200, "hit ", 40));
        QVERIFY(c.logHas(200));
        log->setFocus();
        QTest::keyClick(log, Qt::Key_F3);
        QVERIFY(waitUntil([&] { return find->isVisible(); }));
        QTest::keyClicks(find->text(), "hit");
        QVERIFY(waitUntil([&] { return listed(find).size() == 5; }));

        focusIn(log);
        const auto key = [&](QWidget* in, Qt::KeyboardModifiers modifiers) {
            QTest::keyClick(in, Qt::Key_F3, modifiers);
            return selected(log);
        };
        // From the end, where the view stands after the last line came.
        QVERIFY(atEnd(log));
        QCOMPARE(QString::fromStdString(key(log, Qt::ShiftModifier)), QString("hit 199"));
        QCOMPARE(QString::fromStdString(key(log, Qt::ShiftModifier)), QString("hit 159"));
        QCOMPARE(key(log, {}), std::string("hit 199"));
        QCOMPARE(key(log, {}), std::string("hit 199"));
        QCOMPARE(find->list()->currentIndex().row(), 4);

        focusIn(find->text());
        QCOMPARE(key(find->text(), Qt::ShiftModifier), std::string("hit 159"));
        focusIn(find->list());
        QCOMPARE(key(find->list(), Qt::ShiftModifier), std::string("hit 119"));
        QCOMPARE(find->list()->currentIndex().row(), 2);
        focusIn(find->text());
        QTest::keyClick(find->text(), Qt::Key_Return);
        QCOMPARE(selected(log), std::string("hit 159"));
        QTest::keyClick(find->text(), Qt::Key_Escape);
        QVERIFY(!find->isVisible());
        QCOMPARE(c.device.received(1, 200), std::string());
    }

    // Each line found shows the time it arrived, with the date on the first and where the
    // day changes, each whole in its column.
    void timesOfTheLinesFound() {
        ConnectedWindow c;
        std::atomic<std::int64_t> now = kLastOfFebruary;
        c.setClock([&] { return now.load(); });
        FindWindow* find = c.w->form->FindDialog1;
        c.device.send("found 1\r\nother\r\n");
        QVERIFY(c.logHas(2));
        now += 1;
        c.device.send("found 2\r\nfound 3\r\n");
        QVERIFY(c.logHas(4));
        find->open();
        QTest::keyClicks(find->text(), "found");
        QVERIFY(waitUntil([&] { return listed(find).size() == 3; }));
        QStringList times;
        for (int r = 0; r < 3; ++r)
            times << find->list()->model()->index(r, 1).data().toString();
        QCOMPARE(times, (QStringList{"2026-02-28 23:59:59.999", "2026-03-01 00:00:00.000",
                                     "00:00:00.000"}));
        // Shown whole, the date included, not cut short with an ellipsis.
        QStyleOptionViewItem cell;
        cell.initFrom(find->list());
        for (int r = 0; r < 3; ++r) {
            const QModelIndex time = find->list()->model()->index(r, 1);
            QVERIFY2(find->list()->itemDelegate()->sizeHint(cell, time).width() <=
                         find->list()->columnWidth(1),
                     qPrintable(time.data().toString()));
        }
        QCOMPARE(find->list()->model()->headerData(1, Qt::Horizontal).toString(), "Time");
    }

    // Clear while the search runs empties the list; lines received after it are found
    // with their new numbers.
    void clearStartsOver() {
        ConnectedWindow c;
        FindWindow* find = c.w->form->FindDialog1;
        c.device.send(numbered(20000, "same ", 3));
        QVERIFY(c.logHas(20000));
        find->open();
        QTest::keyClicks(find->text(), "same");
        QTest::mouseClick(c.w->form->Button3, Qt::LeftButton);
        c.device.send("same old\r\nnew\r\nsame new\r\n");
        QVERIFY(lists(find, {"1: same old", "3: same new"}));
        QVERIFY(settled(find));
        QCOMPARE(listed(find).size(), 2);
    }
};

QTEST_MAIN(FindWindowTest)
#include "test_find_window.moc"
