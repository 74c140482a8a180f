// The log view and the live line view as the operator uses them: following the end,
// selecting and copying, and lines of any length.

#include "display_text.h"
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
        QCOMPARE(QApplication::clipboard()->text(),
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
        QCOMPARE(displayText(std::string("\x01\x7f\xe9", 3)),
                 QString(QChar(0xb7)) + QChar(0xb7) + QChar(0xe9));
        QCOMPARE(displayColumn("a\tb", 2), std::size_t(8));
        QCOMPARE(byteAtColumn("a\tb", 8), std::size_t(2));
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

private:
    static bool waitFor(const std::function<bool()>& condition) {
        return QTest::qWaitFor(condition, 3000);
    }
};

QTEST_MAIN(ViewsTest)
#include "test_views.moc"
