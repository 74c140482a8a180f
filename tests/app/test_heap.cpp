// The heap as main() prepares it: what start-up allocates, small pieces and a window-sized
// paint buffer alike, lies in huge pages where the system grants them on request.

#include "heap.h"

#include <QFile>
#include <QTest>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    void startUpAllocationsLieInHugePages() {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the address sanitizer brings its own allocator");
#endif
        if (!hugePagesOnRequest())
            QSKIP("this system grants no huge pages");
        const long fallbacksBefore = hugePageFallbacks();
        prepareHeap();
        std::vector<char*> pieces;
        for (int i = 0; i < 2000; ++i)
            pieces.push_back(static_cast<char*>(std::malloc(200)));
        const std::size_t paintBuffer = 660 * 601 * 4;
        auto* buffer = static_cast<char*>(std::malloc(paintBuffer));
        QVERIFY(buffer != nullptr);
        std::memset(buffer, 1, paintBuffer);
        for (char* piece : pieces)
            std::memset(piece, 2, 200);
        if (hugePageFallbacks() != fallbacksBefore)
            QSKIP("the system had no huge page to give just now");
        QVERIFY(hugeKilobytesAt(buffer) >= 2048);
        QVERIFY(hugeKilobytesAt(pieces.back()) >= 2048);
        // Memory taken after that still comes and goes as usual.
        for (char* piece : pieces)
            std::free(piece);
        std::free(buffer);
        std::vector<char> after(10 << 20, 3);
        QCOMPARE(after.back(), 3);
    }
};

QTEST_APPLESS_MAIN(HeapTest)
#include "test_heap.moc"
