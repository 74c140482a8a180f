// The single-instance guard on Windows: a named section that the system drops with the last
// process holding it.
#include "instance_guard.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

namespace {

constexpr const char* kGuard = "kestrov-test-guard";

// This suite run again as another process: it takes the guard and tells whether it got it,
// then holds it until its input closes.
int holdGuard() {
    const bool got = acquireInstanceGuard(kGuard);
    std::fputs(got ? "taken\n" : "held elsewhere\n", stdout);
    std::fflush(stdout);
    char rest[16];
    while (std::fgets(rest, sizeof rest, stdin)) {
    }
    return 0;
}

struct Holder {
    Holder() {
        process.start(QCoreApplication::applicationFilePath(), {"--hold"});
        process.waitForStarted();
    }
    ~Holder() {
        process.closeWriteChannel();
        process.waitForFinished();
    }
    QString answer() {
        while (!process.canReadLine() && process.waitForReadyRead(10000)) {
        }
        return QString::fromLatin1(process.readLine()).trimmed();
    }
    QProcess process;
};

} // namespace

class InstanceGuardWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void secondHolderIsRefusedUntilTheFirstIsGone() {
        {
            Holder first;
            QCOMPARE(first.answer(), QString("taken"));
            Holder second;
            QCOMPARE(second.answer(), QString("held elsewhere"));
            // Another name is another guard.
            QVERIFY(acquireInstanceGuard("kestrov-test-other-guard"));
        }
        Holder next;
        QCOMPARE(next.answer(), QString("taken"));
    }

    // A holder killed without a chance to clean up still lets the next one in.
    void killedHolderLeavesNothingBehind() {
        {
            Holder first;
            QCOMPARE(first.answer(), QString("taken"));
            first.process.kill();
            first.process.waitForFinished();
        }
        Holder next;
        QCOMPARE(next.answer(), QString("taken"));
    }
};

int main(int argc, char* argv[]) {
    if (argc == 2 && std::string(argv[1]) == "--hold")
        return holdGuard();
    QCoreApplication app(argc, argv);
    InstanceGuardWindowsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_instance_guard_windows.moc"
