// The wait for a lost port, against a lookout and a port of the test's own: when it looks,
// when it opens, how long a port that will not open is tried, and what ends the wait.

#include "return_wait.h"

#include <QTest>

#include <string>
#include <vector>

namespace {

class Lookout : public ReturnLookout {
public:
    bool isBack = false;
    int looks = 0;
    int forgotten = 0;

    bool back() override {
        ++looks;
        return isBack;
    }
    void forget() override { ++forgotten; }
    // The port comes or goes, and the lookout tells.
    void set(bool back) {
        isBack = back;
        emit changed();
    }
};

class Port : public ReturnWait::Listener {
public:
    bool opens = true;
    int opened = 0, attempts = 0, returns = 0;
    std::vector<std::string> failures;

    void reopen() override {
        ++attempts;
        if (!opens)
            throw EVaCommError("Cannot open COM3");
        ++opened;
    }
    void returned() override { ++returns; }
    void returnFailed(const EVaCommError& failure) override { failures.push_back(failure.what()); }
};

constexpr int kGraceMs = 150;
constexpr int kRetryMs = 10;

} // namespace

class ReturnWaitTest : public QObject {
    Q_OBJECT

private slots:
    // The first look comes from the event loop; a port that is away is not opened, and once
    // it is back it is opened once, which ends the wait.
    void opensOnceBack() {
        Lookout lookout;
        Port port;
        ReturnWait wait(port, kGraceMs, kRetryMs);
        wait.start(lookout);
        QCOMPARE(lookout.looks, 0);
        QVERIFY(QTest::qWaitFor([&] { return lookout.looks == 1; }));
        QCOMPARE(port.attempts, 0);
        QVERIFY(wait.waiting());
        lookout.set(true);
        QCOMPARE(port.opened, 1);
        QCOMPARE(port.returns, 1);
        QVERIFY(!wait.waiting());
        QCOMPARE(lookout.forgotten, 1);
        lookout.set(true);
        QCOMPARE(port.attempts, 1);
    }

    // A port that is back but will not open is tried again until the grace is over, then
    // its failure is told once; a look that finds it away again starts the grace afresh.
    void triesForTheGraceThenFails() {
        Lookout lookout;
        Port port;
        port.opens = false;
        ReturnWait wait(port, kGraceMs, kRetryMs);
        wait.start(lookout);
        lookout.set(true);
        QCOMPARE(port.attempts, 1);
        lookout.set(false);
        QTest::qWait(kGraceMs + 3 * kRetryMs);
        QCOMPARE(port.attempts, 1);
        lookout.set(true);
        QVERIFY(port.failures.empty());
        QVERIFY(QTest::qWaitFor([&] { return !port.failures.empty(); }, 10 * kGraceMs));
        QCOMPARE(port.failures, std::vector<std::string>{"Cannot open COM3"});
        QVERIFY(port.attempts >= 2);
        QVERIFY(!wait.waiting());
        const int attempts = port.attempts;
        QTest::qWait(3 * kRetryMs);
        QCOMPARE(port.attempts, attempts);
        QCOMPARE(port.returns, 0);
    }

    // A port that opens before the grace is over has returned.
    void opensWithinTheGrace() {
        Lookout lookout;
        Port port;
        port.opens = false;
        ReturnWait wait(port, 100 * kGraceMs, kRetryMs);
        wait.start(lookout);
        lookout.set(true);
        QVERIFY(QTest::qWaitFor([&] { return port.attempts >= 2; }));
        port.opens = true;
        QVERIFY(QTest::qWaitFor([&] { return port.returns == 1; }));
        QVERIFY(port.failures.empty());
    }

    // A wait stopped before its first look never looks, and changes no longer reach it.
    void stopEndsIt() {
        Lookout lookout;
        Port port;
        ReturnWait wait(port, kGraceMs, kRetryMs);
        wait.start(lookout);
        wait.stop();
        QVERIFY(!wait.waiting());
        QCOMPARE(lookout.forgotten, 1);
        lookout.set(true);
        QTest::qWait(3 * kRetryMs);
        QCOMPARE(lookout.looks, 0);
        QCOMPARE(port.attempts, 0);
        wait.stop();
        QCOMPARE(lookout.forgotten, 1);
    }
};

QTEST_GUILESS_MAIN(ReturnWaitTest)
#include "test_return_wait.moc"
