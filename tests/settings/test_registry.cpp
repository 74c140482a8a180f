/*
 * Tests the registry-style hive file behind TRegistry. Each slot gets a fresh temporary folder as
 * XDG_CONFIG_HOME, seeds the hive under it with exact bytes, then runs OpenKey, CreateKey,
 * ReadString and WriteString and compares the file's bytes afterwards. The checks cover four
 * things: writes keep every untouched byte, a file that cannot be parsed or written stays as it
 * was with nothing left beside it, each operation reads the file again, and temporaries of dead
 * writers are removed. The helpers above the class build crowded hives, turn exceptions into
 * comparable text, and make permission bits bind even under root.
 */
#include "config_folder.h"
#include "hive_file.h"
#include "registry.h"
#include "variable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The header, one blank line and the tool's key with no values. Tests append value lines to it.
// Its first 8 bytes are the header word, so mid(8), mid(10) and mid(12) cut off the header, the
// header plus its line end, and both header lines.
const QByteArray kHalvernHive = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVERN]\r\n";

// A hive that other programs share: the tool's key after `keys` keys of theirs.
QByteArray crowdedHive(int keys) {
    QByteArray hive = "REGEDIT4\r\n\r\n";
    // Numbers are padded to five digits, so i = 7 gives K00007; a later lower-case k00007 section
    // then repeats an existing key.
    for (int i = 0; i < keys; ++i)
        hive += QByteArray("[HKEY_LOCAL_MACHINE\\K") +
                QByteArray::number(i).rightJustified(5, '0') + "]\r\n\r\n";
    // mid(12) drops the 12 header bytes, so the result has one header and the tool's section comes
    // last.
    return hive + kHalvernHive.mid(12);
}

// Returns what() of a std::exception thrown by the callable, or "(no error)" if it returns. Other
// exception types pass through. This lets QCOMPARE check error text, and storedValueReads uses the
// sentinel to tell a value from a failure.
std::string messageOf(auto&& operation) {
    try {
        operation();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// Root passes every permission check, so permission tests drop the capabilities that allow
// it from the effective set of this thread for their duration.
class PermissionBitsBind {
public:
    PermissionBitsBind() {
        // Without root the permission bits already bind, so active_ is set and no capability is
        // touched; the destructor then restores nothing.
        if (::geteuid() != 0) {
            active_ = true;
            return;
        }
        // If the capability sets cannot be read, active_ stays false and the caller skips the
        // test.
        if (::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Only the effective set of the low word changes; both capabilities lie below bit 32, and
        // the permitted set is kept so they can be raised again.
        lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE | 1u << CAP_DAC_READ_SEARCH);
        // lowered_ follows active_ only here, so the destructor restores the saved sets only after
        // a successful capset.
        active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
        lowered_ = active_;
    }
    ~PermissionBitsBind() {
        if (lowered_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    // Copying is deleted because two objects would each restore the saved sets.
    PermissionBitsBind(const PermissionBitsBind&) = delete;
    PermissionBitsBind& operator=(const PermissionBitsBind&) = delete;
    bool active() const { return active_; }

private:
    // Version 3 uses two data structs, one per 32 bits; pid 0 means the calling thread.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
    bool lowered_ = false;
};

} // namespace

// init and cleanup bracket every slot, so home_ and configHome_ are set for each test, and every
// path helper below relies on that.
class RegistryTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> home_;
    // Made in init for XDG_CONFIG_HOME and reset in cleanup before the folder it names is removed.
    std::optional<Variable> configHome_;

    // configFolderFollowsEnvironment shows this is the same folder configFolder() gives while
    // XDG_CONFIG_HOME points at home_.
    fs::path folder() const { return fs::path(home_->path().toStdString()) / "Kestrov"; }
    fs::path hivePath() const { return folder() / "HKEY_LOCAL_MACHINE.reg"; }

    // QVERIFY and QCOMPARE inside this helper return only from the helper, so a failed write is
    // reported but the caller keeps running.
    void putHive(const QByteArray& bytes) const {
        fs::create_directories(folder());
        QFile file(QString::fromStdString(hivePath().string()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    QByteArray hiveBytes() const {
        QFile file(QString::fromStdString(hivePath().string()));
        // A marker text on failure makes a missing or unreadable hive fail a comparison visibly
        // rather than matching empty bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

    // What the folder holds besides the hive: a temporary file left behind shows here.
    QStringList strayFiles() const {
        // Hidden and AllEntries also list dot files, folders and special files, so nothing besides
        // the hive escapes the check.
        QStringList names = QDir(QString::fromStdString(folder().string()))
                                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll("HKEY_LOCAL_MACHINE.reg");
        return names;
    }

private slots:
    void init() {
        // A new temporary folder per slot means no hive from an earlier test is seen.
        home_.emplace();
        QVERIFY(home_->isValid());
        // Points TRegistry and machineHivePath at the temporary folder.
        configHome_.emplace("XDG_CONFIG_HOME", home_->path().toStdString());
    }
    void cleanup() {
        // The variable is released before the folder it names is deleted.
        configHome_.reset();
        home_.reset();
    }

    void firstRunCreatesKeyWithItsPath() {
        TRegistry reg;
        // With no file, OpenKey fails and does not even create the folder.
        QVERIFY(!reg.OpenKey("\\SOFTWARE\\HALVERN"));
        QVERIFY(!fs::exists(folder()));

        reg.CreateKey("\\SOFTWARE\\HALVERN");
        // CreateKey leaves no key open, so a write fails until OpenKey succeeds.
        QCOMPARE(messageOf([&] { reg.WriteString("FileName", ""); }),
                 "Failed to set data for 'FileName'");
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        reg.WriteString("FileName", "");
        reg.WriteString("ComPort", "COM1");
        reg.WriteString("PortIndex", "0");
        reg.CloseKey();

        // CreateKey also writes each missing parent section first. Each section ends with a blank
        // line, values follow in write order, and every line ends in CRLF.
        QCOMPARE(hiveBytes(), QByteArray("REGEDIT4\r\n"
                                         "\r\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n"
                                         "\r\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVERN]\r\n"
                                         "\"FileName\"=\"\"\r\n"
                                         "\"ComPort\"=\"COM1\"\r\n"
                                         "\"PortIndex\"=\"0\"\r\n"
                                         "\r\n"));
        // An empty list means no temporary file was left beside the hive.
        QCOMPARE(strayFiles(), QStringList());
    }

    void stringsRoundTrip_data() {
        // Each row gives the value written, what ReadString returns, and the exact stored line; an
        // empty storedLine checks only wrapping.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("readBack");
        QTest::addColumn<QByteArray>("storedLine");

        QTest::newRow("plain") << QByteArray("/var/log/run.txt") << QByteArray("/var/log/run.txt")
                               << QByteArray("\"v\"=\"/var/log/run.txt\"");
        // Backslashes and quotes are escaped with a backslash in the quoted form, and the read
        // undoes it.
        QTest::newRow("escapes") << QByteArray("a\\b\"c\\") << QByteArray("a\\b\"c\\")
                                 << QByteArray("\"v\"=\"a\\\\b\\\"c\\\\\"");
        const QByteArray eightBit("\xC4\xE9\xFF\x01\t;[x]=@");
        // Eight-bit and control bytes other than line breaks stay byte for byte inside a plain
        // quoted string.
        QTest::newRow("8-bit and control bytes")
            << eightBit << eightBit << QByteArray("\"v\"=\"" + eightBit + "\"");
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray("\"v\"=\"\"");
        QTest::newRow("blanks kept")
            << QByteArray("  x  ") << QByteArray("  x  ") << QByteArray("\"v\"=\"  x  \"");
        // A CR or LF forces the hex(1) form: the four bytes of the value, then a 00 terminator.
        QTest::newRow("line break") << QByteArray("a\r\nb") << QByteArray("a\r\nb")
                                    << QByteArray("\"v\"=hex(1):61,0d,0a,62,00");
        const QByteArray longText = QByteArray("\n") + QByteArray(200, 'A');
        QTest::newRow("long, wrapped") << longText << longText << QByteArray();
        // All three bytes are stored with a terminator, but the read stops at the first NUL and
        // gives "a".
        QTest::newRow("cut at NUL")
            << QByteArray("a\0b", 3) << QByteArray("a") << QByteArray("\"v\"=hex(1):61,00,62,00");
    }
    void stringsRoundTrip() {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, readBack);
        QFETCH(QByteArray, storedLine);
        // Seeding v as a dword makes the write replace a value of another type in place; the
        // compare shows one v line only.
        putHive(kHalvernHive + "\"v\"=dword:00000001\r\n");
        {
            // The block destroys this object, so the read below comes from a new TRegistry and the
            // file alone.
            TRegistry reg;
            QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
            reg.WriteString("v", value.toStdString());
        }
        TRegistry reg;
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        QCOMPARE(QByteArray::fromStdString(reg.ReadString("v")), readBack);
        if (!storedLine.isEmpty())
            QCOMPARE(hiveBytes(), kHalvernHive + storedLine + "\r\n");
        else
            QVERIFY(hiveBytes().count("\\\r\n  ") >= 2);
    }

    void keysAndNamesIgnoreCaseAndKeepSpelling() {
        // The root is stored in lower case, and the value name holds an escaped quote and
        // backslash.
        putHive("REGEDIT4\r\n\r\n"
                "[hkey_local_machine\\Software\\Halvern]\r\n"
                "\"File\\\"Name\\\\\"=\"x\"\r\n");
        TRegistry reg;
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        // Key paths and value names match regardless of case.
        QCOMPARE(reg.ReadString("FILE\"NAME\\"), "x");
        // The write replaces the value but keeps the name as spelled in the file.
        reg.WriteString("file\"name\\", "y");
        // Creating an existing key in another case adds nothing.
        reg.CreateKey("\\software\\HALVERN");
        // The new section keeps the stored spelling of the existing parts, writes the root in
        // upper case, and a blank line goes before it.
        reg.CreateKey("\\SOFTWARE\\halvern\\Sub");
        QCOMPARE(hiveBytes(), QByteArray("REGEDIT4\r\n\r\n"
                                         "[hkey_local_machine\\Software\\Halvern]\r\n"
                                         "\"File\\\"Name\\\\\"=\"y\"\r\n"
                                         "\r\n"
                                         "[HKEY_LOCAL_MACHINE\\Software\\Halvern\\Sub]\r\n"
                                         "\r\n"));
        QVERIFY(reg.OpenKey("\\Software\\HALVERN\\SUB"));
    }

    // Rows give the value line, the name to read (matched regardless of case), and either the text
    // read or "error: " plus the message.
    void storedValueReads_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("result");

        // Expandable strings are returned as stored, with no environment expansion.
        QTest::newRow("expandable, unexpanded")
            << QByteArray("\"v\"=hex(2):25,48,4f,4d,45,25,2f,6c,6f,67,00") << "V"
            << "%HOME%/log";
        // A backslash at line end continues the data; blanks and tabs before and between bytes are
        // skipped.
        QTest::newRow("hex continued over lines")
            << QByteArray("\"v\"=hex(2):41,42,\\\r\n  43 , 44,\\\r\n\t45,00") << "v"
            << "ABCDE";
        QTest::newRow("string as hex, cut at NUL") << QByteArray("\"v\"=hex(1):41,00,42,00") << "v"
                                                   << "A";
        QTest::newRow("string without NUL") << QByteArray("\"v\"=hex(1):41,42") << "v"
                                            << "AB";
        // Zero-length data of any type reads as empty, even a dword type; data of a non-string
        // type fails.
        QTest::newRow("zero-length binary") << QByteArray("\"v\"=hex:") << "v"
                                            << "";
        QTest::newRow("zero-length dword type") << QByteArray("\"v\"=hex(4):") << "v"
                                                << "";
        QTest::newRow("blanks around =") << QByteArray("  \"v\" = \"x\"  ") << "v"
                                         << "x";
        // @ names the default value, read with the empty name.
        QTest::newRow("default value") << QByteArray("@=\"d\"") << ""
                                       << "d";
        // A missing value reads as empty rather than throwing.
        QTest::newRow("missing value") << QByteArray("\"v\"=\"x\"") << "w"
                                       << "";
        QTest::newRow("dword") << QByteArray("\"v\"=dword:0000000a") << "v"
                               << "error: Invalid data type for 'v'";
        QTest::newRow("binary") << QByteArray("\"v\"=hex:01,02") << "v"
                                << "error: Invalid data type for 'v'";
        QTest::newRow("multi-string") << QByteArray("\"PortIndex\"=hex(7):30,00,00") << "PortIndex"
                                      << "error: Invalid data type for 'PortIndex'";
        QTest::newRow("none type with data") << QByteArray("\"v\"=hex(0):00") << "v"
                                             << "error: Invalid data type for 'v'";
    }
    void storedValueReads() {
        QFETCH(QByteArray, line);
        QFETCH(QString, name);
        QFETCH(QString, result);
        putHive(kHalvernHive + line + "\r\n");
        TRegistry reg;
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        std::string got;
        // got is only assigned when no exception escapes, so the sentinel decides which one is
        // compared.
        const std::string error = messageOf([&] { got = reg.ReadString(name.toStdString()); });
        QCOMPARE(QString::fromStdString(error == "(no error)" ? got : "error: " + error), result);
    }

    void lfFileIsRewrittenWithCrLf() {
        // The file uses LF only and has a continued hex line.
        putHive("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVERN]\n"
                "\"a\"=hex(2):41,\\\n  42,00\n");
        TRegistry reg;
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        QCOMPARE(reg.ReadString("a"), "AB");
        reg.WriteString("b", "c");
        // Any write rewrites every line ending, continuation lines included, as CRLF.
        QCOMPARE(hiveBytes(), kHalvernHive + "\"a\"=hex(2):41,\\\r\n  42,00\r\n\"b\"=\"c\"\r\n");
    }

    void writeLeavesRestOfFileAlone() {
        // Comments, other keys, continued hex, blanks around =, extra blank lines and a non-ASCII
        // default value must all come back byte for byte.
        const QByteArray before = "REGEDIT4\r\n"
                                  "; kept by hand\r\n"
                                  "\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n"
                                  "\"Blob\"=hex:00,ff,\\\r\n"
                                  "    10\r\n"
                                  "\"Count\" = dword:00000010\r\n"
                                  "\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVERN]\r\n"
                                  "\"ComPort\"=\"COM3\"\r\n"
                                  "\"FileName\"=dword:00000001\r\n"
                                  "; note\r\n"
                                  "\"PortIndex\"=\"2\"\r\n"
                                  "\r\n"
                                  "\r\n"
                                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zeta]\r\n"
                                  "@=\"\xE9\"\r\n";
        putHive(before);
        TRegistry reg;
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        // A value of another type is replaced on its own line.
        reg.WriteString("FileName", "/tmp/x");
        // A new value goes after the key's last value line, past the comment, ahead of the blank
        // lines.
        reg.WriteString("New", "n");
        QByteArray expected = before;
        expected.replace("\"FileName\"=dword:00000001", "\"FileName\"=\"/tmp/x\"");
        expected.replace("\"PortIndex\"=\"2\"\r\n", "\"PortIndex\"=\"2\"\r\n\"New\"=\"n\"\r\n");
        QCOMPARE(hiveBytes(), expected);
        QCOMPARE(reg.ReadString("FileName"), "/tmp/x");
    }

    // An empty file holds no key yet: the first run's key goes into it.
    void emptyHiveHoldsNoKey() {
        // Zero bytes count as a hive with no keys, not as damage; the write adds the header.
        putHive("");
        TRegistry reg;
        QVERIFY(!reg.OpenKey("\\SOFTWARE\\HALVERN"));
        reg.CreateKey("\\SOFTWARE\\HALVERN");
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        reg.WriteString("ComPort", "COM1");
        QCOMPARE(hiveBytes(), QByteArray("REGEDIT4\r\n"
                                         "\r\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n"
                                         "\r\n"
                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVERN]\r\n"
                                         "\"ComPort\"=\"COM1\"\r\n"
                                         "\r\n"));
    }

    // A hive saved by an editor that marks UTF-8 is read, and written back with the mark.
    void byteOrderMarkIsKept() {
        const QByteArray mark = "\xEF\xBB\xBF";
        // The three mark bytes come before the header.
        putHive(mark + kHalvernHive + "\"ComPort\"=\"COM3\"\r\n");
        TRegistry reg;
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        QCOMPARE(reg.ReadString("ComPort"), "COM3");
        reg.WriteString("ComPort", "COM4");
        QCOMPARE(hiveBytes(), mark + kHalvernHive + "\"ComPort\"=\"COM4\"\r\n");
    }

    // Every row must make the file unparsable, so opening, creating and writing all fail and the
    // bytes stay as given.
    void unparsableHiveIsLeftAlone_data() {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray h = kHalvernHive;
        QTest::newRow("no header") << h.mid(10);
        QTest::newRow("other header")
            << QByteArray("Windows Registry Editor Version 5.00\r\n") + h.mid(8);
        QTest::newRow("value before any key")
            << QByteArray("REGEDIT4\r\n\"a\"=\"b\"\r\n") + h.mid(8);
        QTest::newRow("other root") << h + "[HKEY_CURRENT_USER\\X]\r\n";
        QTest::newRow("empty key name") << h + "[HKEY_LOCAL_MACHINE\\A\\\\B]\r\n";
        QTest::newRow("deleted key") << h + "[-HKEY_LOCAL_MACHINE\\A]\r\n";
        QTest::newRow("unclosed section") << h + "[HKEY_LOCAL_MACHINE\\A\r\n";
        // The tool's section repeated in lower case is a duplicate because key names are compared
        // folded.
        QTest::newRow("key twice") << h + "[HKEY_LOCAL_MACHINE\\software\\halvern]\r\n";
        QTest::newRow("value twice") << h + "\"ComPort\"=\"a\"\r\n\"COMPORT\"=\"b\"\r\n";
        QTest::newRow("unknown escape") << h + "\"a\"=\"\\n\"\r\n";
        QTest::newRow("unclosed string") << h + "\"a\"=\"b\r\n";
        QTest::newRow("text after string") << h + "\"a\"=\"b\"c\r\n";
        QTest::newRow("no =") << h + "\"a\" \"b\"\r\n";
        QTest::newRow("bare word") << h + "FileName=x\r\n";
        QTest::newRow("deleted value") << h + "\"a\"=-\r\n";
        // A dword needs exactly eight hex digits; nine are refused.
        QTest::newRow("dword too long") << h + "\"a\"=dword:000000001\r\n";
        QTest::newRow("dword not hex") << h + "\"a\"=dword:0000000g\r\n";
        QTest::newRow("bad byte") << h + "\"a\"=hex:41,4g\r\n";
        QTest::newRow("empty byte") << h + "\"a\"=hex:41,,42\r\n";
        // A continuation on the last line has nothing to continue.
        QTest::newRow("continued past the end") << h + "\"a\"=hex:41,\\\r\n";
        QTest::newRow("bad type") << h + "\"a\"=hex(z):41\r\n";
        // Duplicates 3000 sections apart show the check covers the whole file, not only
        // neighbouring sections.
        QTest::newRow("key twice, far apart")
            << crowdedHive(3000) + "[HKEY_LOCAL_MACHINE\\k00007]\r\n";
        QByteArray values = h;
        for (int i = 0; i < 3000; ++i)
            values += "\"v" + QByteArray::number(i) + "\"=\"x\"\r\n";
        // V7 repeats v7 in another case, 2993 value lines later.
        QTest::newRow("value twice, far apart") << values + "\"V7\"=\"y\"\r\n";
    }
    void unparsableHiveIsLeftAlone() {
        QFETCH(QByteArray, bytes);
        putHive(bytes);
        TRegistry reg;
        QVERIFY(!reg.OpenKey("\\SOFTWARE\\HALVERN"));
        QCOMPARE(messageOf([&] { reg.CreateKey("\\SOFTWARE\\HALVERN"); }),
                 "Failed to create key \\SOFTWARE\\HALVERN");
        QCOMPARE(messageOf([&] { reg.WriteString("FileName", "x"); }),
                 "Failed to set data for 'FileName'");
        QCOMPARE(hiveBytes(), bytes);
        QCOMPARE(strayFiles(), QStringList());
    }

    void unusableHiveLocation_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("hive is a folder") << "folder";
        QTest::newRow("hive is a FIFO") << "fifo";
        QTest::newRow("Kestrov is a file") << "file";
    }
    void unusableHiveLocation() {
        QFETCH(QString, kind);
        if (kind == "file") {
            // The folder's own path is made a plain file, so the hive cannot be placed below it;
            // the file closes at the end of the block.
            QFile blocker(QString::fromStdString(folder().string()));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        } else {
            fs::create_directories(folder());
            if (kind == "folder")
                fs::create_directory(hivePath());
            else
                QCOMPARE(::mkfifo(hivePath().c_str(), 0600), 0);
        }
        TRegistry reg;
        QVERIFY(!reg.OpenKey("\\SOFTWARE\\HALVERN"));
        // Creation fails too; nothing is written over the blocking entry.
        QCOMPARE(messageOf([&] { reg.CreateKey("\\SOFTWARE\\HALVERN"); }),
                 "Failed to create key \\SOFTWARE\\HALVERN");
    }

    // lockFolder takes the write bit from the folder rather than the file. A read-only folder
    // stops a new file beside the hive even though the hive itself is writable.
    void unwritableHive_data() {
        QTest::addColumn<bool>("lockFolder");
        QTest::newRow("read-only file") << false;
        QTest::newRow("read-only folder") << true;
    }
    void unwritableHive() {
        QFETCH(bool, lockFolder);
        const QByteArray bytes = kHalvernHive + "\"FileName\"=\"/tmp/\"\r\n";
        putHive(bytes);
        TRegistry reg;
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));

        const fs::path locked = lockFolder ? folder() : hivePath();
        // The old mode is saved so Unlock can restore it.
        const auto mode = fs::status(locked).permissions();
        fs::permissions(locked,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        // The destructor restores the mode on every exit, QSKIP and failed checks included, so the
        // temporary folder can be removed afterwards.
        struct Unlock {
            fs::path path;
            fs::perms mode;
            ~Unlock() { fs::permissions(path, mode); }
        } unlock{locked, mode};
        PermissionBitsBind bind;
        // Without binding permission bits the failures below could not happen, so the test is
        // skipped.
        if (!bind.active())
            QSKIP("cannot make permission bits bind on this process");

        // Reading still works on a read-only hive.
        QCOMPARE(reg.ReadString("FileName"), "/tmp/");
        QCOMPARE(messageOf([&] { reg.WriteString("FileName", "x"); }),
                 "Failed to set data for 'FileName'");
        // Opening fails once the hive cannot be written.
        QVERIFY(!reg.OpenKey("\\SOFTWARE\\HALVERN"));
        QCOMPARE(messageOf([&] { reg.CreateKey("\\SOFTWARE\\HALVERN"); }),
                 "Failed to create key \\SOFTWARE\\HALVERN");
        QCOMPARE(hiveBytes(), bytes);
        QCOMPARE(strayFiles(), QStringList());
    }

    // A full disk, played by a file size limit: the new hive cannot be written in full.
    void failedWriteKeepsOldHive() {
        const QByteArray bytes = kHalvernHive + "\"FileName\"=\"/tmp/\"\r\n";
        putHive(bytes);
        TRegistry reg;
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));

        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // test process.
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // The limit is the hive's size plus 16 bytes, so the old file fits but the new one with
        // 4096 extra bytes cannot.
        small.rlim_cur = static_cast<rlim_t>(bytes.size() + 16);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const std::string error =
            messageOf([&] { reg.WriteString("FileName", std::string(4096, 'x')); });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // The handler is restored only after the limit, so no write between them can raise the
        // signal.
        std::signal(SIGXFSZ, oldSignal);

        QCOMPARE(error, "Failed to set data for 'FileName'");
        QCOMPARE(hiveBytes(), bytes);
        QCOMPARE(strayFiles(), QStringList());
        // A failed write leaves both the file and the value read unchanged.
        QCOMPARE(reg.ReadString("FileName"), "/tmp/");
    }

    void writeReplacesFileWhole() {
        const QByteArray bytes = kHalvernHive + "\"FileName\"=\"old\"\r\n";
        putHive(bytes);
        // A mode other than the default shows that the replacement takes over the old file's mode.
        fs::permissions(hivePath(), fs::perms(0640));
        // A reader that holds the old file keeps seeing all of it, as a hard link does here.
        const fs::path oldLink = home_->path().toStdString() + "/old.reg";
        // The hard link shares the old file's inode; if the hive were rewritten in place, oldLink
        // would show the new bytes.
        fs::create_hard_link(hivePath(), oldLink);

        TRegistry reg;
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        reg.WriteString("FileName", "new");

        QFile old(QString::fromStdString(oldLink.string()));
        QVERIFY(old.open(QIODevice::ReadOnly));
        // The old bytes prove the hive path now names a different file.
        QCOMPARE(old.readAll(), bytes);
        QCOMPARE(hiveBytes(), kHalvernHive + "\"FileName\"=\"new\"\r\n");
        QCOMPARE(fs::status(hivePath()).permissions(), fs::perms(0640));
        QCOMPARE(strayFiles(), QStringList());
    }

    void symlinkedHiveStaysLinked_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("targetPresent");
        QTest::newRow("to a hive") << "absolute" << true;
        QTest::newRow("to a missing file") << "absolute" << false;
        QTest::newRow("relative, to a missing file") << "relative" << false;
        QTest::newRow("to a link to a missing file") << "chained" << false;
    }
    void symlinkedHiveStaysLinked() {
        QFETCH(QString, link);
        QFETCH(bool, targetPresent);
        const fs::path target = home_->path().toStdString() + "/dotfiles/machine.reg";
        fs::create_directories(target.parent_path());
        fs::create_directories(folder());
        if (targetPresent) {
            QFile file(QString::fromStdString(target.string()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(kHalvernHive);
        }
        if (link == "relative") {
            // Relative to the hive's folder, this resolves to the dotfiles target.
            fs::create_symlink("../dotfiles/machine.reg", hivePath());
        } else if (link == "chained") {
            fs::create_symlink(target, target.parent_path() / "current.reg");
            fs::create_symlink(target.parent_path() / "current.reg", hivePath());
        } else {
            fs::create_symlink(target, hivePath());
        }

        TRegistry reg;
        // Opening succeeds only when the target exists and holds the key.
        QCOMPARE(reg.OpenKey("\\SOFTWARE\\HALVERN"), targetPresent);
        if (!targetPresent)
            reg.CreateKey("\\SOFTWARE\\HALVERN");
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        reg.WriteString("ComPort", "COM2");
        // After the write the hive path is still a link, and the target itself is a regular file,
        // not replaced by a link.
        QVERIFY(fs::is_symlink(hivePath()));
        QVERIFY(fs::is_regular_file(fs::symlink_status(target)));
        QVERIFY(hiveBytes().contains("[HKEY_LOCAL_MACHINE\\SOFTWARE\\HALVERN]\r\n"
                                     "\"ComPort\"=\"COM2\"\r\n"));
        QCOMPARE(strayFiles(), QStringList());
    }

    // Keys are looked up by their folded names, also as the hive grows key by key.
    void crowdedHiveFindsEveryKey() {
        // Keys K00000 to K02999, then the tool's key last.
        const QByteArray crowded = crowdedHive(3000);
        putHive(crowded);
        TRegistry reg;
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        // Lower case finds the upper-case key at the end of the range; 3000 is one past it.
        QVERIFY(reg.OpenKey("\\k02999"));
        QVERIFY(!reg.OpenKey("\\K03000"));
        QByteArray added;
        for (int i = 0; i < 40; ++i) {
            const std::string name = "\\New\\Key" + std::to_string(i);
            reg.CreateKey(name);
            QVERIFY(reg.OpenKey(name));
            // The first new key also writes its missing parent section New.
            added += i == 0 ? "[HKEY_LOCAL_MACHINE\\New]\r\n\r\n" : "";
            added += "[HKEY_LOCAL_MACHINE\\New\\Key" + QByteArray::number(i) + "]\r\n\r\n";
        }
        // The crowded hive ends on a section line, so one CRLF separates it from the first new
        // section.
        QCOMPARE(hiveBytes(), crowded + "\r\n" + added);
        // A fresh object must find every added key from the file alone.
        TRegistry again;
        for (int i = 0; i < 40; ++i)
            QVERIFY(again.OpenKey("\\NEW\\key" + std::to_string(i)));
        QVERIFY(again.OpenKey("\\K00000"));
        QVERIFY(!again.OpenKey("\\New\\Key40"));
    }

    void keyMustBeOpenAndPresent() {
        putHive(kHalvernHive + "\"ComPort\"=\"COM1\"\r\n");
        TRegistry reg;
        // Reading before any key is open fails.
        QCOMPARE(messageOf([&] { reg.ReadString("ComPort"); }), "Failed to get data for 'ComPort'");

        QVERIFY(reg.OpenKey("\\SOFTWARE"));
        // A path without a leading backslash is taken below the open key.
        QVERIFY(reg.OpenKey("HALVERN")); // below the open key
        QCOMPARE(reg.ReadString("ComPort"), "COM1");
        QVERIFY(!reg.OpenKey("\\SOFTWARE\\MISSING"));
        // A failed OpenKey leaves no key open, so the read fails.
        QCOMPARE(messageOf([&] { reg.ReadString("ComPort"); }), "Failed to get data for 'ComPort'");

        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        reg.CloseKey();
        QCOMPARE(messageOf([&] { reg.WriteString("ComPort", "x"); }),
                 "Failed to set data for 'ComPort'");

        // Empty parts, a trailing backslash and a line break are invalid key paths for both
        // opening and creating.
        for (const char* bad : {"\\SOFTWARE\\\\HALVERN", "\\SOFTWARE\\HALVERN\\", "\\A\nB"}) {
            QVERIFY(!reg.OpenKey(bad));
            QCOMPARE(messageOf([&] { reg.CreateKey(bad); }),
                     std::string("Failed to create key ") + bad);
        }

        // The key removed behind the open handle, as by another program.
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        const QByteArray other = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n";
        // The new hive lacks the open key; reads and writes fail and the file keeps these bytes.
        putHive(other);
        QCOMPARE(messageOf([&] { reg.ReadString("ComPort"); }), "Failed to get data for 'ComPort'");
        QCOMPARE(messageOf([&] { reg.WriteString("FileName", ""); }),
                 "Failed to set data for 'FileName'");
        QCOMPARE(hiveBytes(), other);
    }

    // Every operation reads the file again: a value changed by another program between two
    // reads is seen, also when the file keeps its size.
    void changeBehindTheOpenKeyIsSeen() {
        putHive(kHalvernHive + "\"ComPort\"=\"COM1\"\r\n");
        TRegistry reg;
        QVERIFY(reg.OpenKey("\\SOFTWARE\\HALVERN"));
        QCOMPARE(reg.ReadString("ComPort"), "COM1");
        // COM1 and COM2 have the same length, so the change is seen without a size change.
        putHive(kHalvernHive + "\"ComPort\"=\"COM2\"\r\n");
        QCOMPARE(reg.ReadString("ComPort"), "COM2");
        reg.WriteString("FileName", "x");
        // The write must start from the current file, shown by COM3 surviving the next write.
        putHive(kHalvernHive + "\"ComPort\"=\"COM3\"\r\n\"FileName\"=\"x\"\r\n");
        reg.WriteString("PortIndex", "0");
        QCOMPARE(hiveBytes(), kHalvernHive + "\"ComPort\"=\"COM3\"\r\n\"FileName\"=\"x\"\r\n" +
                                  "\"PortIndex\"=\"0\"\r\n");
    }

    // A writer killed part way (as by a full disk's signal) leaves its temporary file beside
    // the hive; the clean-up at a later start removes it, and nothing of another naming or of
    // a writer still at work.
    void removesTemporariesOfKilledWriters() {
        putHive(kHalvernHive);
        // Only a separate process can be killed by SIGXFSZ in the middle of a write while the test
        // keeps running.
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::prctl(PR_SET_DUMPABLE, 0);
            // 8192 bytes exceed the 4096-byte limit, so the default signal action kills the child
            // during the write.
            const rlimit limit{4096, 4096};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            TRegistry reg;
            if (reg.OpenKey("\\SOFTWARE\\HALVERN"))
                reg.WriteString("FileName", std::string(8192, 'x'));
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // The child must have died of the signal, not returned, so a temporary file was left.
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
        QCOMPARE(strayFiles().size(), 1);
        const QString ended = QString::number(child);
        // Only names with the hive's name, the pid of a dead process and a numeric suffix may be
        // removed; each of these breaks one of those rules.
        QStringList kept = {"HKEY_LOCAL_MACHINE.reg.tmp-1-1", // pid 1 is always alive
                            "HKEY_LOCAL_MACHINE.reg.tmp-" + ended + "-1a",
                            "other.reg.tmp-" + ended + "-1"};
        for (const QString& name : kept) {
            QFile file(QString::fromStdString(folder().string()) + "/" + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        removeAbandonedHiveTemporaries(hivePath());

        QStringList left = strayFiles();
        left.sort();
        kept.sort();
        QCOMPARE(left, kept);
        // The cleanup leaves the hive itself untouched.
        QCOMPARE(hiveBytes(), kHalvernHive);
    }

    void configFolderFollowsEnvironment() {
        const std::string home = home_->path().toStdString();
        // HOME is set to home/h while init's XDG_CONFIG_HOME stays set, so the first checks use
        // XDG_CONFIG_HOME.
        const Variable homeDir("HOME", home + "/h");
        QCOMPARE(configFolder(), fs::path(home) / "Kestrov");
        QCOMPARE(machineHivePath(), fs::path(home) / "Kestrov" / "HKEY_LOCAL_MACHINE.reg");
        // Empty, relative and unset values are all ignored, and the folder falls back to
        // HOME/.config.
        for (const std::optional<std::string>& configHome :
             {std::optional<std::string>(""), std::optional<std::string>("relative/dir"),
              std::optional<std::string>()}) {
            const Variable config("XDG_CONFIG_HOME", configHome);
            QCOMPARE(configFolder(), fs::path(home + "/h/.config/Kestrov"));
        }
    }
};

// No test needs widgets, so the runner starts without a GUI.
QTEST_GUILESS_MAIN(RegistryTest)
#include "test_registry.moc"
