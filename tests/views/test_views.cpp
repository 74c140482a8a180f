// The log view and the live line view as the operator uses them: following the end,
// selecting and copying, and lines of any length.

#include "display_text.h"
#include "drawn_text.h"
#include "live_line_view.h"
#include "log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

class ViewsTest : public QObject {
    Q_OBJECT

    static LogView* shownLog(std::unique_ptr<LogView>& holder) {
        holder = std::make_unique<LogView>();
        QFont font(QStringLiteral("Courier New"));
        font.setPixelSize(11);
        holder->setFont(font);
        holder->resize(633, 505);
        holder->show();
        return holder.get();
    }

private slots:
    void logFollowsTheEndAndDropsTheSelection() {
        std::unique_ptr<LogView> holder;
        LogView* log = shownLog(holder);
        for (int i = 0; i < 1000; ++i)
            log->addLine("line " + std::to_string(i));
        QVERIFY(waitFor([&] {
            return log->verticalScrollBar()->maximum() > 900 &&
                   log->verticalScrollBar()->value() == log->verticalScrollBar()->maximum();
        }));
        log->verticalScrollBar()->setValue(0);
        log->selectAll();
        QVERIFY(!log->selectedText().isEmpty());
        log->addLine("one more");
        QVERIFY(log->selectedText().isEmpty());
        QVERIFY(waitFor([&] {
            return log->verticalScrollBar()->value() == log->verticalScrollBar()->maximum();
        }));
    }

    // The handle sits where the view is: at the end while it follows, at the top after a
    // scroll back; with nothing to scroll there is no handle at all.
    void scrollBarsShowWhereTheViewIs() {
        std::unique_ptr<LogView> holder;
        LogView* log = shownLog(holder);
        QScrollBar* bar = log->verticalScrollBar();
        // The colour of the groove near its start or near its end.
        const auto colourAt = [&](bool nearEnd) {
            QStyleOptionSlider option;
            option.initFrom(bar);
            option.orientation = Qt::Vertical;
            option.minimum = bar->minimum();
            option.maximum = bar->maximum();
            option.sliderPosition = option.sliderValue = bar->value();
            option.pageStep = bar->pageStep();
            const QRect r = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                                         QStyle::SC_ScrollBarGroove, bar);
            const QImage image = bar->grab().toImage();
            return image.pixelColor(r.center().x(), nearEnd ? r.bottom() - 3 : r.top() + 3);
        };
        const QColor handle = bar->palette().color(QPalette::Button);
        QVERIFY(colourAt(false) != handle);

        for (int i = 0; i < 1000; ++i)
            log->addLine("line " + std::to_string(i));
        QVERIFY(waitFor([&] { return bar->maximum() > 900 && bar->value() == bar->maximum(); }));
        QCOMPARE(colourAt(true), handle);
        QVERIFY(colourAt(false) != handle);

        bar->setValue(0);
        QCOMPARE(colourAt(false), handle);
        QVERIFY(colourAt(true) != handle);
    }

    void selectAndCopy() {
        std::unique_ptr<LogView> holder;
        LogView* log = shownLog(holder);
        log->addLine("alpha\xb0");
        log->addLine("\tbeta");
        log->addLine("gamma");
        QTest::qWait(10);
        log->selectAll();
        QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(QApplication::clipboard()->text(),
                     QString::fromLatin1("alpha\xb0\n\tbeta\ngamma"));

        // A drag from inside the first line to inside the second: columns follow the tab.
        const int cw = log->fontMetrics().horizontalAdvance(QLatin1Char('M'));
        const int lh = log->fontMetrics().lineSpacing();
        QWidget* vp = log->viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(2 + 2 * cw, lh / 2));
        QMouseEvent move(QEvent::MouseMove, QPointF(2 + 9 * cw, lh + lh / 2),
                         vp->mapToGlobal(QPointF(2 + 9 * cw, lh + lh / 2)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(2 + 9 * cw, lh + lh / 2));
        QCOMPARE(log->selectedText(), QString::fromLatin1("pha\xb0\n\tb"));
    }

    void displayOfBytes() {
        QCOMPARE(displayText("a\tb"), QStringLiteral("a       b"));
        QCOMPARE(displayText("a\tb", 13), QStringLiteral("a  b"));
        QCOMPARE(displayText(std::string("\x01\x7f\xe9", 3)),
                 QString(QChar(0xb7)) + QChar(0xb7) + QChar(0xe9));
        // Every byte comes back from its character; a character outside the code page is "?".
        std::string all;
        for (int b = 0; b < 256; ++b)
            all.push_back(static_cast<char>(b));
        QCOMPARE(toBytes(fromBytes(all)), all);
        QCOMPARE(toBytes(QString::fromUtf8("\u20ac\u0416\u0080")), std::string("\x80??"));
    }

    // A line of megabytes that holds tabs is painted by the columns in sight alone, at its
    // start and at its far end, and a click there finds the bytes drawn under it.
    void longTabbedLinePaintsOnlyWhatIsInSight() {
        std::unique_ptr<LogView> holder;
        LogView* log = shownLog(holder);
        const std::size_t xs = 6 << 20; // a multiple of 8, so the second tab is a whole stop
        log->addLine("ab\t" + std::string(xs, 'x') + "\tEND");
        log->addLine("\tshort");
        QScrollBar* bar = log->horizontalScrollBar();
        const int cw = log->fontMetrics().horizontalAdvance(QLatin1Char('M'));
        const int lh = log->fontMetrics().lineSpacing();
        QVERIFY(waitFor([&] { return bar->maximum() > 0; }));
        log->verticalScrollBar()->setValue(0);
        {
            const DrawnText drawn(log->viewport());
            QVERIFY2(drawn.characters() < 1000, qPrintable(QString::number(drawn.characters())));
            QCOMPARE(drawn.pieces().size(), std::size_t(2));
            QVERIFY(drawn.pieces()[0].text.startsWith(QStringLiteral("ab      xxx")));
            QCOMPARE(drawn.pieces()[1].text, QStringLiteral("        short"));
        }

        // The far end: the view's width is the line's columns, tabs expanded.
        const std::size_t width = 8 + xs + 8 + 3;
        QVERIFY(
            waitFor([&] { return bar->maximum() + log->viewport()->width() >= int(width * cw); }));
        bar->setValue(bar->maximum());
        const DrawnText drawn(log->viewport());
        QVERIFY2(drawn.characters() < 1000, qPrintable(QString::number(drawn.characters())));
        QCOMPARE(drawn.pieces().size(), std::size_t(1));
        const DrawnText::Piece& end = drawn.pieces()[0];
        QVERIFY(end.text.endsWith(QStringLiteral("xx        END")));
        const int xOfE = 2 + int(width - 3) * cw - bar->value();
        QCOMPARE(int(end.at.x()) + int(end.text.size() - 3) * cw, xOfE);

        QWidget* vp = log->viewport();
        // From past the end back to the last x: its tab is entered in its first half.
        QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(xOfE + 3 * cw + 1, lh / 2));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(xOfE + 3 * cw + 1, lh / 2));
        QTest::mousePress(vp, Qt::LeftButton, Qt::ShiftModifier, QPoint(xOfE - 9 * cw + 1, lh / 2));
        QCOMPARE(log->selectedText(), QStringLiteral("x\tEND"));
    }

    void liveViewTakesEndlessLines() {
        LiveLineView live;
        live.resize(633, 65);
        live.show();
        live.setText("\r\n");
        const std::string block(64 * 1024, 'x');
        for (int i = 0; i < 64; ++i)
            live.appendText(block);
        live.appendText(std::string_view("\0", 1));
        live.appendText("y");
        QCOMPARE(live.text().size(), 2 + 64 * block.size() + 1);
        QCOMPARE(live.text().back(), 'y');
        QVERIFY(!live.grab().isNull()); // paints only the tail in sight
        live.setText("a\nb\rc");
        QCOMPARE(std::string(live.text()), std::string("a\r\nb\r\nc"));
        live.setText(std::string("ab\0cd", 5));
        QCOMPARE(std::string(live.text()), std::string("ab"));
    }

    // A NUL is a byte of the line like any other control character.
    void nulShowsAsAControlCharacter() {
        std::unique_ptr<LogView> holder;
        LogView* log = shownLog(holder);
        log->addLine(std::string("ab\0cd", 5));
        log->addLine("next");
        QVERIFY(waitFor([&] { return log->Lines().lineCount() == 2; }));
        const DrawnText drawn(log->viewport());
        QCOMPARE(drawn.pieces().size(), std::size_t(2));
        QCOMPARE(drawn.pieces()[0].text, QStringLiteral("ab\u00b7cd"));
        QCOMPARE(drawn.pieces()[1].text, QStringLiteral("next"));
    }

    // Bytes 0x80 to 0x9F are characters of the system code page, or the control mark where it
    // has none: each takes one column, so clicks and the selection fall where they show, and
    // the clipboard gets the code page's characters.
    void codePageBytesTakeAColumnEach() {
        std::unique_ptr<LogView> holder;
        LogView* log = shownLog(holder);
        std::string high;
        for (int b = 0x80; b < 0xa0; ++b)
            high.push_back(static_cast<char>(b));
        log->addLine(high + "|\xe9");
        QVERIFY(waitFor([&] { return log->Lines().lineCount() == 1; }));
        const QString shown = QString::fromUtf8(
            "\u20ac\u00b7\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152"
            "\u00b7\u017d\u00b7\u00b7\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122"
            "\u0161\u203a\u0153\u00b7\u017e\u0178|\u00e9");
        const DrawnText drawn(log->viewport());
        QCOMPARE(drawn.pieces().size(), std::size_t(1));
        QCOMPARE(drawn.pieces()[0].text, shown);
        const int cw = log->fontMetrics().horizontalAdvance(QLatin1Char('M'));
        const QFontMetricsF metrics(log->font());
        for (const QChar c : drawn.pieces()[0].text)
            QCOMPARE(metrics.horizontalAdvance(c), metrics.horizontalAdvance(QLatin1Char('M')));

        const int y = log->fontMetrics().lineSpacing() / 2;
        QTest::mousePress(log->viewport(), Qt::LeftButton, {}, QPoint(2 + 32 * cw + 1, y));
        QTest::mouseRelease(log->viewport(), Qt::LeftButton, {}, QPoint(2 + 32 * cw + 1, y));
        QTest::mousePress(log->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(2 + 1, y));
        log->copy();
        QString copied = shown.left(32);
        for (const int undefined : {0x81, 0x8d, 0x8f, 0x90, 0x9d})
            copied[undefined - 0x80] = QChar(undefined);
        QTRY_COMPARE(QApplication::clipboard()->text(), copied);
    }

    // Text that keeps coming is painted a few times a second, not once per change; text
    // after a quiet spell shows at once.
    void liveViewPaintsAtAPace() {
        LiveLineView live;
        live.resize(633, 65);
        live.show();
        QVERIFY(QTest::qWaitForWindowExposed(&live));
        PaintCounter paints(&live);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 600) {
            live.appendText("x");
            QTest::qWait(1);
        }
        QTest::qWait(150);
        const int duringFlow = paints.count;
        QVERIFY2(duringFlow >= 2 && duringFlow <= 15, qPrintable(QString::number(duringFlow)));

        QTest::qWait(300);
        const int before = paints.count;
        live.appendText("y");
        QVERIFY(waitFor([&] { return paints.count > before; }));
    }

    void liveViewIsEditable() {
        LiveLineView live;
        live.setText("\r\n");
        live.show();
        live.setFocus();
        QTest::keyClicks(&live, QStringLiteral("hi"));
        QTest::keyClick(&live, Qt::Key_Backspace);
        QCOMPARE(std::string(live.text()), std::string("\r\nh"));
    }

    // The live line view is an editable field: the caret goes where the cursor keys and the
    // mouse put it, typing and pasting go in there and replace a selection, and received
    // bytes still go at the end. It shows its caret while it has the focus.
    void liveViewEditsAtTheCaret() {
        LiveLineView live;
        QFont font(QStringLiteral("Courier New"));
        font.setPixelSize(11);
        live.setFont(font);
        live.resize(633, 65);
        live.show();
        live.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&live));
        live.setFocus();
        live.setText("\r\n");
        live.appendText("abcdef");
        const auto text = [&] {
            return QByteArray(live.text().data(), qsizetype(live.text().size()));
        };
        QTest::keyClick(&live, Qt::Key_Left);
        QTest::keyClick(&live, Qt::Key_Left);
        QTest::keyClicks(&live, QStringLiteral("XY"));
        QCOMPARE(text(), QByteArray("\r\nabcdXYef"));
        QTest::keyClick(&live, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(&live, Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClick(&live, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("XY"));
        QTest::keyClick(&live, Qt::Key_Home);
        QTest::keyClick(&live, Qt::Key_H);
        live.appendText("gh"); // received: at the end, the caret stays after the h
        QTest::keyClick(&live, Qt::Key_I);
        QCOMPARE(text(), QByteArray("\r\nhiabcdXYefgh"));

        // A paste replaces the selection; its line breaks become CR LF.
        QTest::keyClick(&live, Qt::Key_End);
        QTest::keyClick(&live, Qt::Key_Left, Qt::ShiftModifier);
        QApplication::clipboard()->setText(QString::fromUtf8("p\nq\u20ac"));
        QTest::keyClick(&live, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(text(), QByteArray("\r\nhiabcdXYefgp\r\nq\x80"));
        QTest::keyClick(&live, Qt::Key_Up); // to the same column of the row above
        QTest::keyClick(&live, Qt::Key_Backspace);
        QCOMPARE(text(), QByteArray("\r\nhabcdXYefgp\r\nq\x80"));

        // A click on the first row puts the caret there; Delete takes the line break.
        const int lh = live.fontMetrics().lineSpacing();
        const QPoint firstRow(live.contentsRect().left() + 2, live.contentsRect().top() + lh / 2);
        QTest::mouseClick(&live, Qt::LeftButton, {}, firstRow);
        QTest::keyClick(&live, Qt::Key_Delete);
        QCOMPARE(text(), QByteArray("habcdXYefgp\r\nq\x80"));

        // The caret shows while the view has the focus.
        const QImage focused = live.grab().toImage();
        live.clearFocus();
        QVERIFY(live.grab().toImage() != focused);
    }

    // Far into an endless line the received bytes still cost nothing per byte, and the
    // operator's caret keeps its place among them.
    void liveViewEditsAnEndlessLine() {
        LiveLineView live;
        live.resize(633, 65);
        live.show();
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 8; ++i)
            live.appendText(block);
        QTest::keyClick(&live, Qt::Key_Left);
        QTest::keyClicks(&live, QStringLiteral("ab"));
        live.appendText("yz");
        QVERIFY(live.text().ends_with("xabxyz"));
        QCOMPARE(live.text().size(), 8 * block.size() + 4);
        QVERIFY(!live.grab().isNull());
    }

private:
    static bool waitFor(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, 3000);
    }
};

QTEST_MAIN(ViewsTest)
#include "test_views.moc"
