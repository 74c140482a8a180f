// The heap as main() prepares it: what start-up allocates, small pieces and a window-sized
// paint buffer alike, lies in huge pages where the system grants them on request, and the
// heap grows in large steps whether or not it does.

#include "heap.h"

#include <QFile>
#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {
// The huge-page kilobytes of the mapping that holds `address`.
long hugeKilobytesAt(const void* address) {
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    // Files under /proc tell no size: read on until the end rather than asking for it.
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        // A mapping's own line begins "from-to perms ..."; its fields are "Name: value".
        if (dash > 0 && space > dash && line.at(space - 1) != ':') {
            const auto from = line.left(dash).toULongLong(nullptr, 16);
            const auto to = line.mid(dash + 1, space - dash - 1).toULongLong(nullptr, 16);
            inside = at >= from && at < to;
        } else if (inside && line.startsWith("AnonHugePages:")) {
            return line.mid(14).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// How often the kernel, asked for a huge page at a fault, had none to give.
long hugePageFallbacks() {
    QFile vmstat(QStringLiteral("/proc/vmstat"));
    if (!vmstat.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : vmstat.readAll().split('\n'))
        if (line.startsWith("thp_fault_fallback "))
            return line.mid(19).trimmed().toLong();
    return -1;
}

bool hugePagesOnRequest() {
    QFile mode(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    return mode.open(QIODevice::ReadOnly) && !mode.readAll().contains("[never]");
}
} // namespace

class HeapTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer brings its own allocator");
#endif
        fallbacksBefore_ = hugePageFallbacks();
        prepareHeap();
    }

    void startUpAllocationsLieInHugePages() {
        if (!hugePagesOnRequest())
            QSKIP("this system grants no huge pages");
        std::vector<char*> pieces;
        for (int i = 0; i < 2000; ++i)
            pieces.push_back(static_cast<char*>(std::malloc(200)));
        const std::size_t paintBuffer = 660 * 601 * 4;
        auto* buffer = static_cast<char*>(std::malloc(paintBuffer));
        QVERIFY(buffer != nullptr);
        std::memset(buffer, 1, paintBuffer);
        for (char* piece : pieces)
            std::memset(piece, 2, 200);
        const bool fellBack = hugePageFallbacks() != fallbacksBefore_;
        const long bufferHuge = hugeKilobytesAt(buffer), piecesHuge = hugeKilobytesAt(pieces.back());
        for (char* piece : pieces)
            std::free(piece);
        std::free(buffer);
        if (fellBack)
            QSKIP("the system had no huge page to give just now");
        QVERIFY(bufferHuge >= 2048);
        QVERIFY(piecesHuge >= 2048);
    }

    // Once its room is used up, the heap grows by a step of at least a huge page, never by
    // the allocator's own 128 KB.
    void heapGrowsInLargeSteps() {
        const auto top = [] { return reinterpret_cast<std::uintptr_t>(sbrk(0)); };
        const std::uintptr_t before = top();
        std::vector<void*> pieces;
        while (top() == before && pieces.size() < 1'000'000)
            pieces.push_back(std::malloc(1024));
        const std::uintptr_t step = top() - before;
        for (void* piece : pieces)
            std::free(piece);
        QVERIFY2(step >= 2u << 20, qPrintable(QString::number(step)));
    }

private:
    long fallbacksBefore_ = 0;
};

QTEST_APPLESS_MAIN(HeapTest)
#include "test_heap.moc"
