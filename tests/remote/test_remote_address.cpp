// Which names lead to a port on another machine, and where.

#include "remote_address.h"

#include <QTest>

class RemoteAddressTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a name, whether it has the remote form, and the link, host and port expected;
    // the three helpers fill rows for names that parse, for names of remote form that do not, and
    // for other names.
    void names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("remoteForm");
        QTest::addColumn<QString>("link"); // "com" or "raw"; empty when malformed
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        // The name is both the row's title and the input.
        const auto ok = [](const char* name, const char* link, const char* host, int port) {
            QTest::newRow(name) << name << true << link << host << port;
        };
        const auto malformed = [](const char* name) {
            QTest::newRow(name) << name << true << QString() << QString() << 0;
        };
        const auto other = [](const char* name) {
            QTest::newRow(name) << name << false << QString() << QString() << 0;
        };
        // rfc2217 and telnet give a com link, tcp a raw one.
        ok("rfc2217://127.0.0.1:7001", "com", "127.0.0.1", 7001);
        ok("telnet://lab-7.example.org:2000", "com", "lab-7.example.org", 2000);
        ok("tcp://serial_server:1", "raw", "serial_server", 1);
        // The scheme is matched without regard to case, and 65535 is the highest port accepted.
        ok("RFC2217://Lab:65535", "com", "Lab", 65535);
        // IPv6 hosts are written in brackets and given back without them.
        ok("rfc2217://[::1]:7001", "com", "::1", 7001);
        ok("rfc2217://[fe80::1:2]:7001", "com", "fe80::1:2", 7001);
        ok("tcp://[1:2:3:4:5:6:7:8]:80", "raw", "1:2:3:4:5:6:7:8", 80);
        ok("tcp://[::ffff:10.0.0.1]:80", "raw", "::ffff:10.0.0.1", 80);
        ok("tcp://[::]:80", "raw", "::", 80);
        ok("tcp://0.0.0.0:80", "raw", "0.0.0.0", 80);
        malformed("rfc2217://");
        malformed("rfc2217://host");
        malformed("rfc2217://host:");
        malformed("rfc2217://:7001");
        // Ports outside 1 to 65535, ports with a sign, and ports followed by anything are refused.
        malformed("rfc2217://host:0");
        malformed("rfc2217://host:65536");
        malformed("rfc2217://host:123456");
        malformed("rfc2217://host:+7");
        malformed("rfc2217://host:7001/");
        malformed("rfc2217://host:7001 ");
        malformed("rfc2217:// host:7001");
        // A user part, spaces and empty name labels are refused.
        malformed("rfc2217://user@host:7001");
        malformed("rfc2217://ho st:7001");
        malformed("rfc2217://host..org:7001");
        malformed("rfc2217://.host:7001");
        // A dotted number host must have exactly four parts, each at most 255.
        malformed("rfc2217://256.0.0.1:7001");
        malformed("rfc2217://1.2.3:7001");
        malformed("rfc2217://1.2.3.4.:7001");
        // An IPv6 host without brackets is refused, as are wrong group counts, groups of five
        // digits, zone names and a lone colon at either end.
        malformed("rfc2217://::1:7001");
        malformed("rfc2217://[::1:7001");
        malformed("rfc2217://[]:7001");
        malformed("rfc2217://[1::2::3]:7001");
        malformed("rfc2217://[1:2:3:4:5:6:7:8:9]:7001");
        malformed("rfc2217://[1:2:3:4:5:6:7]:7001");
        malformed("rfc2217://[12345::1]:7001");
        malformed("rfc2217://[::1%eth0]:7001");
        malformed("rfc2217://[:1::2]:7001");
        malformed("tcp://[1::2:]:80");
        malformed("telnet://host:port");
        // These names lack a known scheme followed by exactly "://" at the very start, so they are
        // not of remote form at all.
        other("COM5");
        other("/dev/pts/3");
        other("rfc2217:/host:7001");
        other("ssh://host:22");
        other("tcp:host:80");
        other(" rfc2217://host:7001");
        other("");
    }
    void names() {
        QFETCH(QString, name);
        QFETCH(bool, remoteForm);
        QFETCH(QString, link);
        QFETCH(QString, host);
        QFETCH(int, port);
        const std::string text = name.toStdString();
        // namesRemotePort tells only the form; a malformed name still has it.
        QCOMPARE(namesRemotePort(text), remoteForm);
        const auto address = remoteAddress(text);
        // An address comes back exactly when the row expects a link.
        QCOMPARE(address.has_value(), !link.isEmpty());
        if (!address)
            return;
        // Any link other than raw is shown as com.
        QCOMPARE(address->link == RemoteAddress::Link::raw ? "raw" : "com", link);
        QCOMPARE(QString::fromStdString(address->host), host);
        QCOMPARE(address->port, port);
    }
};

QTEST_APPLESS_MAIN(RemoteAddressTest)
#include "test_remote_address.moc"
