// When each line came: the times the log keeps for its lines, read back exactly after any
// mix of distances, rollbacks, clears and chunks gone to the temporary file, in the memory
// promised; and how a time reads in local time.

#include "byte_buffer.h"
#include "line_time.h"
#include "log_text.h"
#include "variable.h"

#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// A clock the test sets; each line appended takes the time it shows.
struct FixedClock {
    std::int64_t now = 1772290799999;
    void attach(LogText& log) {
        log.setClock([this] { return now; });
    }
};

// 2026-02-28 23:59:59.999 in a zone nine hours east of UTC, where the UTC date is the same
// day but the local one rolls over a millisecond later.
constexpr std::int64_t kLastOfFebruary = 1772290799999;

// Distances of every size a device and a clock produce: none (a run), a few milliseconds,
// a second, hours, months, and the clock set back.
std::int64_t someDistance(std::mt19937_64& random) {
    switch (random() % 8) {
    case 0:
    case 1:
        return 0;
    case 2:
        return static_cast<std::int64_t>(random() % 10);
    case 3:
        return 1000;
    case 4:
        return static_cast<std::int64_t>(random() % (3600 * 1000));
    case 5:
        return static_cast<std::int64_t>(random() % (90LL * 24 * 3600 * 1000));
    case 6:
        return -static_cast<std::int64_t>(random() % (3600 * 1000));
    default:
        return -static_cast<std::int64_t>(random() % (1LL << 40));
    }
}

void compareAll(const LogText& log, const std::vector<std::int64_t>& model) {
    QCOMPARE(log.lineCount(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i)
        if (log.lineTime(i) != model[i])
            QFAIL(qPrintable(QStringLiteral("line %1: %2, expected %3")
                                 .arg(i)
                                 .arg(log.lineTime(i))
                                 .arg(model[i])));
}

} // namespace

class LineTimesTest : public QObject {
    Q_OBJECT

    // The zone the times are shown in, for the whole run.
    const Variable zone_{"TZ", "XST-9"};

private slots:
    void initTestCase() { tzset(); }

    // Each line reads back the time it was appended at, whatever lies between two times and
    // however long the line, and a run of lines shares the time it was handed in at.
    void timesReadBackExactly() {
        LogText log;
        FixedClock clock;
        clock.attach(log);
        std::mt19937_64 random(19);
        std::vector<std::int64_t> model;
        for (int n = 0; n < 5000; ++n) {
            clock.now += someDistance(random);
            if (n % 1000 == 999) {
                // Long enough to become a chunk of its own.
                ByteBuffer line;
                line.append(std::string(LogText::kChunkBytes, 'L'));
                log.addLine(line);
                model.push_back(clock.now);
            } else if (random() % 5 == 0) {
                const std::size_t lines = 1 + random() % 100;
                std::string run;
                for (std::size_t k = 0; k < lines; ++k)
                    run += "run " + std::to_string(k) + "\r\n";
                log.addLines(run);
                model.insert(model.end(), lines, clock.now);
            } else {
                log.addLine("line");
                model.push_back(clock.now);
            }
        }
        compareAll(log, model);
    }

    // The clock's extremes: the earliest and latest times there are, side by side.
    void extremeTimes() {
        LogText log;
        FixedClock clock;
        clock.attach(log);
        const std::vector<std::int64_t> times{std::numeric_limits<std::int64_t>::max(),
                                              std::numeric_limits<std::int64_t>::min(), 0, -1,
                                              std::numeric_limits<std::int64_t>::max()};
        for (const std::int64_t t : times) {
            clock.now = t;
            log.addLine("x");
        }
        compareAll(log, times);
    }

    // Taking lines back, at any place in the times' groups, and clearing leave the times of
    // the lines kept, and the lines appended after them take their own times.
    void rollbackAndClearKeepTimesInStep() {
        LogText log;
        FixedClock clock;
        clock.attach(log);
        std::mt19937_64 random(7);
        std::vector<std::int64_t> model;
        for (int round = 0; round < 300; ++round) {
            const LogText::Mark mark = log.mark();
            for (std::size_t k = random() % 150; k > 0; --k) {
                clock.now += someDistance(random);
                log.addLine("taken back");
            }
            log.rollback(mark);
            for (std::size_t k = random() % 100; k > 0; --k) {
                clock.now += someDistance(random);
                log.addLine("kept");
                model.push_back(clock.now);
            }
            if (round == 150) {
                log.clear();
                model.clear();
            }
        }
        compareAll(log, model);
    }

    // Lines whose text went to the temporary file, or came back out of it by a rollback,
    // keep their times.
    void timesOfLinesInTheTemporaryFile() {
        LogText log{0};
        FixedClock clock;
        clock.attach(log);
        std::vector<std::int64_t> model;
        const std::string line(200, 'f');
        while (log.spilledBytes() < 3 * LogText::kChunkBytes) {
            clock.now += 7;
            log.addLine(line);
            model.push_back(clock.now);
            log.settle();
        }
        const LogText::Mark mark = log.mark();
        const std::size_t kept = model.size();
        for (int k = 0; k < 20000; ++k) {
            clock.now += 3;
            log.addLine(line);
        }
        log.settle();
        log.rollback(mark);
        QCOMPARE(log.lineCount(), kept);
        clock.now += 5;
        log.addLine("after");
        model.push_back(clock.now);
        compareAll(log, model);
    }

    // At most four bytes a line: in a flood, at a line a second, at lines up to half an
    // hour apart, and with the clock going back and forth by a few milliseconds.
    void memoryPerLine_data() {
        QTest::addColumn<std::int64_t>("spread");
        QTest::addColumn<std::int64_t>("back");
        QTest::newRow("flood") << std::int64_t{2} << std::int64_t{0};
        QTest::newRow("a line a second") << std::int64_t{1000} << std::int64_t{0};
        QTest::newRow("up to half an hour apart")
            << std::int64_t{30 * 60 * 1000} << std::int64_t{0};
        QTest::newRow("clock jitter") << std::int64_t{40} << std::int64_t{20};
    }
    void memoryPerLine() {
        QFETCH(std::int64_t, spread);
        QFETCH(std::int64_t, back);
        LogText log;
        FixedClock clock;
        clock.attach(log);
        std::mt19937_64 random(3);
        const std::size_t lines = 1'000'000;
        for (std::size_t i = 0; i < lines; ++i) {
            clock.now +=
                static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(spread)) - back;
            log.addLine({});
        }
        const double perLine = static_cast<double>(log.timesBytes()) / lines;
        QVERIFY2(perLine <= 4.0, qPrintable(QString::number(perLine)));
    }

    // Local time, to the millisecond, the date in front when asked; times before the epoch
    // count down from it as a clock's do.
    void formatting_data() {
        QTest::addColumn<std::int64_t>("ms");
        QTest::addColumn<bool>("withDate");
        QTest::addColumn<QString>("text");
        QTest::newRow("last of a day")
            << kLastOfFebruary << true << QStringLiteral("2026-02-28 23:59:59.999");
        QTest::newRow("next day, local")
            << kLastOfFebruary + 1 << true << QStringLiteral("2026-03-01 00:00:00.000");
        QTest::newRow("time alone")
            << std::int64_t{1054447510042} << false << QStringLiteral("15:05:10.042");
        QTest::newRow("before the epoch")
            << std::int64_t{-1} << true << QStringLiteral("1970-01-01 08:59:59.999");
    }
    void formatting() {
        QFETCH(std::int64_t, ms);
        QFETCH(bool, withDate);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(formatLineTime(ms, withDate)), text);
    }

    void sameDayIsTheLocalDay() {
        QVERIFY(sameLocalDay(kLastOfFebruary, kLastOfFebruary - 23 * 3600 * 1000));
        QVERIFY(!sameLocalDay(kLastOfFebruary, kLastOfFebruary + 1));
        // The same day of the year, a year later.
        QVERIFY(!sameLocalDay(kLastOfFebruary, kLastOfFebruary + 365LL * 24 * 3600 * 1000));
    }
};

QTEST_MAIN(LineTimesTest)
#include "test_line_times.moc"
