// Colours as the operator sees them: off at first, the escape sequences then shown byte by
// byte; on, the sequences take no column and colour what follows, in lines short and long,
// while the log, the selection's bytes and Copy keep every byte.

#include "drawn_text.h"
#include "fixture.h"
#include "log_menu.h"
#include "log_view.h"
#include "options.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>

namespace {
// What the viewport draws as text, in one string.
QString drawnText(LogView* log) {
    QString all;
    const DrawnText drawn(log->viewport());
    for (const DrawnText::Piece& piece : drawn.pieces())
        all += piece.text;
    return all;
}

int cellWidth(const LogView* log) {
    return log->fontMetrics().horizontalAdvance(QLatin1Char('M'));
}

// The colour most of the first row's cell at `x` (from the viewport's left) is painted in:
// its background, whatever the glyph on it.
QColor groundAt(const QImage& image, const LogView* log, int x) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < log->fontMetrics().lineSpacing(); ++y)
        for (int dx = 0; dx < cellWidth(log); ++dx)
            ++counts[image.pixel(x + dx, y)];
    return QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                               return a.second < b.second;
                           })->first);
}
QColor ground(const QImage& image, const LogView* log, int column) {
    return groundAt(image, log, 2 + column * cellWidth(log));
}

// The pixel of a cell's glyph farthest from the background: the glyph's own colour where it
// covers a pixel whole.
QColor glyphColour(const QImage& image, const LogView* log, int column) {
    const int w = cellWidth(log), h = log->fontMetrics().lineSpacing();
    const QColor ground = image.pixelColor(2 + column * w, 0);
    QColor far = ground;
    int distance = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 2 + column * w; x < 2 + (column + 1) * w; ++x) {
            const QColor p = image.pixelColor(x, y);
            const int d = std::abs(p.red() - ground.red()) + std::abs(p.green() - ground.green()) +
                          std::abs(p.blue() - ground.blue());
            if (d > distance) {
                distance = d;
                far = p;
            }
        }
    return far;
}

bool reddish(const QColor& c) {
    return c.red() > 120 && c.red() - std::max(c.green(), c.blue()) > 80;
}

// Drags the mouse over the first row from one column's left edge to another's.
void drag(LogView* log, int fromColumn, int toColumn) {
    const int y = log->fontMetrics().lineSpacing() / 2;
    QTest::mousePress(log->viewport(), Qt::LeftButton, {}, {2 + fromColumn * cellWidth(log), y});
    QMouseEvent move(QEvent::MouseMove, QPointF(2 + toColumn * cellWidth(log), y),
                     log->viewport()->mapToGlobal(QPointF(2 + toColumn * cellWidth(log), y)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(log->viewport(), &move);
    QTest::mouseRelease(log->viewport(), Qt::LeftButton, {}, {2 + toColumn * cellWidth(log), y});
}
} // namespace

class ColoursTest : public QObject {
    Q_OBJECT

private slots:
    void sequencesColourWhatFollowsAndTheLogKeepsThem() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        const std::string line = "\x1b[31mred\x1b[0m \x1b[44mblue\x1b[0m";
        c.device.send(line + "\r\n");
        QVERIFY(c.logHas(1));
        QVERIFY(waitUntil([&] { return !drawnText(log).isEmpty(); }));

        // Off at first: every byte shows, the ESC as a dot.
        QMenu* menu = openMenu(log);
        QVERIFY(menu);
        QAction* item = menuItem(menu, QStringLiteral("&Colours"));
        QVERIFY(item && item->isCheckable() && !item->isChecked());
        menu->close();
        QCOMPARE(drawnText(log), QString::fromUtf8("·[31mred·[0m ·[44mblue·[0m"));
        drag(log, 0, 3);
        log->copy();
        QTRY_COMPARE(QApplication::clipboard()->text(), QStringLiteral("\x1b[3"));

        QVERIFY(choose(log, QStringLiteral("&Colours")));
        QVERIFY(log->coloursShown());
        QCOMPARE(drawnText(log), QStringLiteral("red blue"));
        QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, {2, 2}); // no selection
        const QImage image = log->viewport()->grab().toImage();
        for (int column : {0, 1, 2})
            QVERIFY2(reddish(glyphColour(image, log, column)), "red text");
        QVERIFY(!reddish(glyphColour(image, log, 5)));
        for (int column : {4, 5, 6, 7})
            QCOMPARE(ground(image, log, column), QColor(0x00, 0x00, 0xee));
        QCOMPARE(ground(image, log, 3), ground(image, log, 9));

        // The log, a selection by the columns drawn and Copy keep the sequences' bytes: an
        // edge takes the sequence after it.
        QCOMPARE(c.w->logLines(), std::vector<std::string>{line});
        drag(log, 0, 3);
        log->copy();
        QTRY_COMPARE(QApplication::clipboard()->text(), QStringLiteral("\x1b[31mred"));
        log->selectAll();
        log->copy();
        QTRY_COMPARE(QApplication::clipboard()->text(), QString::fromLatin1(line));

        QVERIFY(choose(log, QStringLiteral("&Colours")));
        QVERIFY(!log->coloursShown());
        QCOMPARE(drawnText(log), QString::fromUtf8("·[31mred·[0m ·[44mblue·[0m"));
    }

    // A line long enough to be walked from steps along it, a colour for each letter: scrolled
    // to its middle, each cell in sight has its letter and its colour.
    void longLinesKeepTheirColoursAnywhere() {
        ConnectedWindow c;
        LogView* log = c.w->form->Memo1;
        constexpr int kLetters = 40000;
        std::string line;
        for (int j = 0; j < kLetters; ++j) {
            line += "\x1b[4";
            line += static_cast<char>('1' + j % 6);
            line += 'm';
            line += static_cast<char>('a' + j % 26);
        }
        c.device.send(line + "\r\n");
        QVERIFY(c.logHas(1));
        QVERIFY(choose(log, QStringLiteral("&Colours")));
        QScrollBar* sideways = log->horizontalScrollBar();
        QVERIFY(waitUntil([&] { return sideways->maximum() > 0; }));
        const int cw = cellWidth(log);
        for (int scrolled : {0, sideways->maximum() / 3, sideways->maximum() / 2 + cw / 3, sideways->maximum()}) {
            sideways->setValue(scrolled);
            const QImage image = log->viewport()->grab().toImage();
            const std::vector<DrawnText::Piece> pieces = DrawnText(log->viewport()).pieces();
            QVERIFY(!pieces.empty());
            int checked = 0;
            // Runs that differ in their background alone may be drawn as one text.
            for (const DrawnText::Piece& piece : pieces) {
                for (int k = 0; k < piece.text.size(); ++k) {
                    const int x = static_cast<int>(piece.at.x()) + k * cw;
                    const int column = (x - 2 + sideways->value()) / cw;
                    QVERIFY(column >= 0 && column < kLetters);
                    QCOMPARE(piece.text[k], QLatin1Char(static_cast<char>('a' + column % 26)));
                    if (x < 0 || x + cw > log->viewport()->width())
                        continue;
                    const QColor expected = QColor::fromRgb(
                        std::array<QRgb, 6>{0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                            0x00cdcd}[column % 6]);
                    QCOMPARE(groundAt(image, log, x), expected);
                    ++checked;
                }
            }
            QVERIFY(checked > 10);
        }
    }

    // Off at the first start; the choice is the next start's.
    void theChoiceIsRemembered() {
        Workplace place;
        place.aliasAllAbsent();
        for (const bool turnOn : {true, false}) {
            Window w;
            QCOMPARE(w.form->Memo1->coloursShown(), !turnOn);
            QVERIFY(choose(w.form->Memo1, QStringLiteral("&Colours")));
            w.form->close();
        }
        Window w;
        QVERIFY(!w.form->Memo1->coloursShown());
        std::ifstream file(optionsFilePath());
        const std::string text{std::istreambuf_iterator<char>(file), {}};
        QVERIFY2(text.find("colours=off\n") != std::string::npos, text.c_str());
    }
};

QTEST_MAIN(ColoursTest)
#include "test_colours.moc"
