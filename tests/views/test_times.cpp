// The lines' times as the operator sees them: received lines take the time they came at,
// Show times puts them in a margin beside the text with the date on each day's first line,
// the text, its selection and its export stay as they are, and Copy with times copies whole
// lines with their times in front.

#include "drawn_text.h"
#include "fixture.h"
#include "log_margin.h"
#include "log_menu.h"
#include "log_view.h"
#include "variable.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sys/ioctl.h>

namespace {

// 2026-02-28 23:59:59.999 in the tests' zone, nine hours east of UTC: the next millisecond
// is a new day there, and not in UTC.
constexpr std::int64_t kLastOfFebruary = 1772290799999;

// A window whose log takes its times from a clock the test sets.
struct TimedWindow {
    ConnectedWindow c;
    std::atomic<std::int64_t> now = kLastOfFebruary; // read on the port's reader thread too
    std::atomic<int> reads = 0;                      // of the clock
    LogView* log = c.w->form->Memo1;
    TimedWindow() {
        c.setClock([this] {
            ++reads;
            return now.load();
        });
    }
    // The device prints at `time`; true once the port's reader has taken every byte.
    bool arrive(std::int64_t time, const std::string& bytes) {
        now = time;
        const int before = reads;
        c.device.send(bytes);
        return waitUntil([&] {
            int waiting = -1;
            return reads > before && ::ioctl(c.device.lineFd(), FIONREAD, &waiting) == 0 &&
                   waiting == 0;
        });
    }
    // The device prints; true once the log holds `lines` lines in all.
    bool receive(const std::string& bytes, std::size_t lines) {
        c.device.send(bytes);
        QScrollBar* bar = log->verticalScrollBar();
        return c.logHas(lines) && waitUntil([&] {
                   return bar->value() == bar->maximum() &&
                          static_cast<std::size_t>(bar->maximum() + bar->pageStep()) >= lines;
               });
    }
};

struct Drawn {
    QStringList margin;                 // the margin's texts, top to bottom
    std::vector<DrawnText::Piece> text; // the text's pieces, where they stand in the viewport
};

// What the view shows: the margin's texts and the text's pieces.
Drawn drawn(LogView* log) {
    Drawn d;
    d.text = DrawnText(log->viewport()).pieces();
    if (QWidget* margin = marginOf(log)) {
        std::vector<DrawnText::Piece> pieces = DrawnText(margin).pieces();
        std::stable_sort(pieces.begin(), pieces.end(),
                         [](const auto& a, const auto& b) { return a.at.y() < b.at.y(); });
        for (const DrawnText::Piece& p : pieces)
            d.margin << p.text;
    }
    return d;
}

// The same text at the same places, a narrower area showing less of the long lines.
bool sameText(const std::vector<DrawnText::Piece>& wide,
              const std::vector<DrawnText::Piece>& narrow) {
    return std::equal(wide.begin(), wide.end(), narrow.begin(), narrow.end(),
                      [](const auto& w, const auto& n) {
                          return w.at == n.at && !n.text.isEmpty() && w.text.startsWith(n.text);
                      });
}

// A press at one point of the text and a release at another, as a drag.
void drag(LogView* log, QPoint from, QPoint to) {
    QWidget* vp = log->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), vp->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
}

// Where the text's column and row are in the viewport, the view scrolled to its start.
QPoint at(LogView* log, int column, int row) {
    const int cw = log->fontMetrics().horizontalAdvance(QLatin1Char('M'));
    const int lh = log->fontMetrics().lineSpacing();
    return {2 + column * cw, row * lh + lh / 2};
}

// Counts the paints a widget gets.
class Paints : public QObject {
public:
    explicit Paints(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        count += event->type() == QEvent::Paint;
        return QObject::eventFilter(watched, event);
    }
};

bool timesItemChecked(LogView* log) {
    QMenu* menu = openMenu(log);
    const bool checked = menuItem(menu, QStringLiteral("Show times"))->isChecked();
    menu->close();
    return checked;
}

} // namespace

class TimesTest : public QObject {
    Q_OBJECT

    // The zone the times are shown in, for the whole run.
    const Variable zone_{"TZ", "XST-9"};

private slots:
    void initTestCase() { tzset(); }

    // Each received line takes the time its line end came at; a count line takes its
    // line's. Shown, the times stand beside their lines, dated on the first line of the log
    // and on the first of the next day.
    void receivedLinesShowTheirTimes() {
        TimedWindow t;
        t.now = kLastOfFebruary - 2000;
        QVERIFY(t.receive("boot\r\n", 1));
        t.now = kLastOfFebruary - 500;
        QVERIFY(t.receive("half a line", 1));
        t.now = kLastOfFebruary;
        QVERIFY(t.receive(" ends\r\nnext\r\n", 3));
        t.now = kLastOfFebruary + 1;
        QVERIFY(t.receive("REQUEST_V after midnight\n", 5));
        const LogText& lines = t.log->Lines();
        QCOMPARE(lines.lineTime(0), kLastOfFebruary - 2000);
        QCOMPARE(lines.lineTime(1), kLastOfFebruary);
        QCOMPARE(lines.lineTime(2), kLastOfFebruary);
        QCOMPARE(lines.lineTime(3), kLastOfFebruary + 1);
        QCOMPARE(lines.lineTime(4), kLastOfFebruary + 1);

        QVERIFY(!timesItemChecked(t.log));
        QVERIFY(drawn(t.log).margin.isEmpty());
        QVERIFY(choose(t.log, QStringLiteral("Show times")));
        QVERIFY(timesItemChecked(t.log));
        QCOMPARE(drawn(t.log).margin,
                 (QStringList{"2026-02-28 23:59:57.999", "23:59:59.999", "23:59:59.999",
                              "2026-03-01 00:00:00.000", "00:00:00.000"}));
        QVERIFY(choose(t.log, QStringLiteral("Show times")));
        QVERIFY(!timesItemChecked(t.log));
        QVERIFY(drawn(t.log).margin.isEmpty());
        QCOMPARE(t.c.device.received(1, 200), std::string());
    }

    // A line keeps the time it came off the line however long the window takes to handle
    // it: here the box of the missing warning sound holds the window while lines come, one
    // read of them at a time. A count line is the window's own and takes the time it is added.
    void linesKeepTheTimeTheyCameBehindABox() {
        TimedWindow t;
        constexpr std::int64_t T = kLastOfFebruary - 60000;
        bool heldWhileOpen = false, arrived = false;
        t.c.w->reporter.whileOpen = [&](const Box&) {
            if (t.c.w->reporter.boxes.size() > 1)
                return;
            arrived = t.arrive(T + 1000, "during 1\r\nREQUEST_V during\r\n") &&
                      t.arrive(T + 2000, "during 2\n");
            heldWhileOpen = t.log->Lines().lineCount() == 2;
            t.now = T + 13000; // OK pressed
        };
        t.now = T;
        t.c.device.send("REQUEST_VERSION\r\n");
        QVERIFY(t.c.logHas(6));
        QVERIFY(arrived);
        QVERIFY(heldWhileOpen);
        QCOMPARE(t.c.w->reporter.boxes.size(), 1u);
        QCOMPARE(t.c.w->logLines(),
                 (std::vector<std::string>{std::string(53, '>') + " CHECK COUNT::=1",
                                           "REQUEST_VERSION", "during 1",
                                           std::string(53, '>') + " CHECK COUNT::=2",
                                           "REQUEST_V during", "during 2"}));
        const LogText& lines = t.log->Lines();
        const std::int64_t expected[] = {T, T, T + 1000, T + 13000, T + 1000, T + 2000};
        for (std::size_t i = 0; i < std::size(expected); ++i)
            QCOMPARE(lines.lineTime(i), expected[i]);
    }

    // Scrolled back, the top line in sight is dated only when its day began there; the
    // margin follows the scrolling and the next line brings the view back to the end.
    void marginFollowsTheScrolling() {
        TimedWindow t;
        t.log->showTimes(true);
        std::string bytes;
        for (int i = 0; i < 200; ++i)
            bytes += "line " + std::to_string(i) + "\n";
        QVERIFY(t.receive(bytes, 200));
        t.now += 1;
        QVERIFY(t.receive("tomorrow\nand on\n", 202));
        const QStringList atEnd = drawn(t.log).margin;
        QVERIFY(atEnd.size() > 3);
        QCOMPARE(atEnd.mid(atEnd.size() - 3),
                 (QStringList{"23:59:59.999", "2026-03-01 00:00:00.000", "00:00:00.000"}));
        // What is drawn is what the margin paints when the lines in sight change.
        Paints paints(marginOf(t.log));
        const auto repainted = [&] {
            const int seen = paints.count;
            return waitUntil([&] { return paints.count > seen; });
        };
        t.log->verticalScrollBar()->setValue(100);
        QVERIFY(repainted());
        const QStringList back = drawn(t.log).margin;
        QVERIFY(!back.contains(QStringLiteral("2026-03-01 00:00:00.000")));
        QCOMPARE(back.first(), QStringLiteral("23:59:59.999"));
        t.log->verticalScrollBar()->setValue(0);
        QVERIFY(repainted());
        QCOMPARE(drawn(t.log).margin.first(), QStringLiteral("2026-02-28 23:59:59.999"));
        const int seen = paints.count;
        QVERIFY(t.receive("back to the end\n", 203));
        QVERIFY(waitUntil([&] { return paints.count > seen; }));
        QCOMPARE(drawn(t.log).margin.last(), QStringLiteral("00:00:00.000"));
    }

    // The margin is no part of the text: the text is drawn where it was within its own area,
    // a drag over the same place of the text selects the same bytes, scrolling sideways still
    // reaches a long line's end, and the margin takes the right button as the text does.
    void textStaysAsItWasBesideTheMargin() {
        TimedWindow t;
        const std::string longLine = "long\t" + std::string(300, 'x') + "END";
        QVERIFY(t.receive("alpha\r\n\tbeta gamma\r\n" + longLine + "\r\n", 3));
        const Drawn before = drawn(t.log);
        drag(t.log, at(t.log, 2, 0), at(t.log, 10, 1));
        const QString selected = t.log->selectedText();
        QCOMPARE(selected, QStringLiteral("pha\n\tbe"));

        t.log->showTimes(true);
        const Drawn after = drawn(t.log);
        QCOMPARE(after.margin.size(), 3);
        QVERIFY(sameText(before.text, after.text));
        t.log->selectAll();
        drag(t.log, at(t.log, 2, 0), at(t.log, 10, 1));
        QCOMPARE(t.log->selectedText(), selected);

        QScrollBar* sideways = t.log->horizontalScrollBar();
        sideways->setValue(sideways->maximum());
        const Drawn scrolled = drawn(t.log);
        QVERIFY(!scrolled.text.empty() &&
                scrolled.text.back().text.endsWith(QStringLiteral("END")));
        QCOMPARE(drawn(t.log).margin.size(), 3);

        QWidget* margin = marginOf(t.log);
        QVERIFY(margin);
        const QPoint inMargin(4, 10);
        QContextMenuEvent right(QContextMenuEvent::Mouse, inMargin, margin->mapToGlobal(inMargin));
        QApplication::sendEvent(margin, &right);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu && menuItem(menu, QStringLiteral("Show times")));
        menu->close();
    }

    // Whole lines that the selection touches, each with its time in front, lines apart as
    // Copy has them; with times shown or not. Greyed with nothing selected.
    void copyWithTimes() {
        TimedWindow t;
        for (int i = 0; i < 4; ++i) {
            t.now = kLastOfFebruary - 3000 + i * 1000;
            QVERIFY(t.receive("line " + std::to_string(i) + "\n", static_cast<std::size_t>(i + 1)));
        }
        QMenu* menu = openMenu(t.log);
        QVERIFY(!menuItem(menu, QStringLiteral("Copy with times"))->isEnabled());
        menu->close();

        struct Case {
            QPoint from, to;
            QString copied;
        };
        const Case cases[] = {
            // From inside one line to inside the next.
            {at(t.log, 2, 1), at(t.log, 3, 2),
             QStringLiteral("23:59:57.999 line 1\n23:59:58.999 line 2")},
            // Up to the start of a line: that line is not touched.
            {at(t.log, 6, 0), at(t.log, 0, 2),
             QStringLiteral("23:59:56.999 line 0\n23:59:57.999 line 1")},
            // A few bytes of one line, dragged backwards.
            {at(t.log, 4, 3), at(t.log, 1, 3), QStringLiteral("23:59:59.999 line 3")},
        };
        for (const Case& c : cases) {
            QApplication::clipboard()->clear();
            drag(t.log, c.from, c.to);
            QVERIFY(choose(t.log, QStringLiteral("Copy with times")));
            QTRY_COMPARE(QApplication::clipboard()->text(), c.copied);
        }
        t.log->showTimes(true);
        QVERIFY(choose(t.log, QStringLiteral("Select All")));
        QVERIFY(choose(t.log, QStringLiteral("Copy with times")));
        QTRY_COMPARE(QApplication::clipboard()->text(),
                     QStringLiteral("23:59:56.999 line 0\n23:59:57.999 line 1\n"
                                    "23:59:58.999 line 2\n23:59:59.999 line 3"));
        QVERIFY(choose(t.log, QStringLiteral("Copy")));
        QTRY_COMPARE(QApplication::clipboard()->text(),
                     QStringLiteral("line 0\nline 1\nline 2\nline 3"));
        QCOMPARE(t.c.device.received(1, 200), std::string());
    }

    // The save button writes the log's bytes alone, times shown or not.
    void exportHoldsNoTimes() {
        TimedWindow t;
        t.log->showTimes(true);
        QVERIFY(t.receive("first\r\nsecond\n", 2));
        QTest::mouseClick(t.c.w->form->Button2, Qt::LeftButton);
        const QStringList files =
            QDir().entryList({QStringLiteral("Kestrov_*.txt")}, QDir::Files, QDir::Name);
        QCOMPARE(files.size(), 1);
        QFile file(files[0]);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
                 "first\r\nsecond\r\n>> file saved to " + files[0].toLatin1() + "\r\n\r\n");
    }
};

QTEST_MAIN(TimesTest)
#include "test_times.moc"
