// The columns and cells of a log's lines, as the log view draws them.

#include "line_columns.h"
#include "log_text.h"
#include "walked_columns.h"

#include <QTest>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

class LineColumnsTest : public QObject {
    Q_OBJECT

private slots:
    // Columns and cells of lines short and long, in memory and in the file, with tabs alone,
    // in runs and at the edges of the stretches that long lines keep columns for, against a
    // walk through each line byte by byte.
    void columnsOfLines() {
        const std::size_t step = LogText::kColumnStep;
        std::mt19937 random(23);
        Lines lines{"", "plain", "\t", "a\tbc\t\td", std::string(3 * step + 5, 'n')};
        for (const std::size_t size : {std::size_t(40), step - 1, step, 3 * step, 3 * step + 7}) {
            std::string line(size, 'x');
            for (std::size_t at = 0; at < size; at += 1 + random() % 50)
                line[at] = '\t';
            for (std::size_t edge = step - 1; edge + 2 < size; edge += step)
                line.replace(edge, 2, "\t\t");
            lines.push_back(line);
        }
        lines.push_back(std::string(2 * step, '\t'));
        LogText memory, spilled{0};
        for (const std::string& line : lines) {
            memory.addLine(line);
            spilled.addLine(line);
            spilled.addLine(std::string(LogText::kChunkBytes, 'f')); // fills the chunk
        }
        spilled.settle();
        QVERIFY(spilled.spilledBytes() > 0);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const std::vector<std::size_t> walked = walkedColumns(line);
            for (const LineColumns& columns :
                 {LineColumns(memory, i), LineColumns(spilled, 2 * i)}) {
                QCOMPARE(columns.length(), line.size());
                QCOMPARE(columns.width(), walked.back());
                for (int n = 0; n < 300; ++n) {
                    const std::size_t byte = random() % (line.size() + 1);
                    QCOMPARE(columns.columnOf(byte), walked[byte]);
                    const std::size_t column = random() % (walked.back() + 3);
                    const Cell cell = columns.cellAt(column);
                    // The first byte that ends after the column.
                    const std::size_t expected = static_cast<std::size_t>(
                        std::upper_bound(walked.begin() + 1, walked.end(), column) -
                        (walked.begin() + 1));
                    QCOMPARE(cell.byte, expected);
                    QCOMPARE(cell.column, walked[std::min(expected, line.size())]);
                    QCOMPARE(cell.end, walked[std::min(expected + 1, line.size())]);
                }
            }
        }
    }

    // Drawn as a terminal does, a long line is walked from steps along it: every answer is
    // the one a walk from the line's start gives, with sequences and tabs across the steps'
    // edges and a sequence longer than a step.
    void terminalColumnsOfLongLines() {
        std::mt19937 random(7);
        const std::vector<std::string> pieces = {"\x1b[31m", "\x1b[38;5;200;48;2;1;2;3m", "\t",
                                                 "\x1b[0m", "\x1bM", "\x1b[2K", "x", "yz"};
        std::string line;
        while (line.size() < LogText::kColumnStep + 4 * TerminalSteps::kStep)
            line += pieces[random() % pieces.size()];
        line += "\x1b[" + std::string(2 * TerminalSteps::kStep, '1') + "mtail\x1b";
        for (std::size_t edge = TerminalSteps::kStep - 2; edge < 4 * TerminalSteps::kStep;
             edge += 2 * TerminalSteps::kStep)
            line.replace(edge, 5, "\x1b[32m");
        QVERIFY(line.size() >= LogText::kColumnStep);
        std::vector<Cell> cells;
        TerminalWalk walk;
        const auto keep = [&](const Cell& cell, unsigned char, const TerminalStyle&) {
            cells.push_back(cell);
            return true;
        };
        walk.feed(line, 0, keep);
        walk.end(keep);
        const std::size_t width = walk.column();

        LogText text;
        text.addLine(line);
        const TerminalSteps steps = LineColumns::terminalSteps(text, 0);
        QVERIFY(steps.at.size() > 5);
        const LineColumns columns(text, 0, &steps);
        QCOMPARE(columns.width(), width);
        for (int n = 0; n < 400; ++n) {
            const std::size_t byte = random() % (line.size() + 1);
            const auto shown = std::find_if(cells.begin(), cells.end(),
                                            [&](const Cell& c) { return c.byte >= byte; });
            QCOMPARE(columns.columnOf(byte), shown == cells.end() ? width : shown->column);
            const std::size_t column = random() % (width + 3);
            const auto at = std::find_if(cells.begin(), cells.end(),
                                         [&](const Cell& c) { return c.end > column; });
            const Cell cell = columns.cellAt(column);
            if (at == cells.end()) {
                QCOMPARE(cell.byte, line.size());
            } else {
                QCOMPARE(cell.byte, at->byte);
                QCOMPARE(cell.column, at->column);
                // The edge before it follows the byte drawn before it.
                QCOMPARE(columns.edgeAt(cell.column), at == cells.begin() ? 0 : std::prev(at)->byte + 1);
            }
        }
    }
};

QTEST_GUILESS_MAIN(LineColumnsTest)
#include "test_line_columns.moc"
