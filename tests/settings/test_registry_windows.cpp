// The settings store on the system's registry: the machine's keys for an administrator, the
// user's virtual store where the machine's key may not be written.
#include "registry.h"

#include <QTest>

#include <windows.h>

#include <sddl.h>

#include <string>

namespace {

// Keys of this suite's own, so that it never meets the tool's.
constexpr const char* kRoot = "SOFTWARE\\KestrovTest";
constexpr const char* kKey = "SOFTWARE\\KestrovTest\\HALVERN";
const std::string kKeyPath = std::string("\\") + kKey;
constexpr const char* kVirtualRoot = "Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\KestrovTest";
const std::string kVirtual = std::string(kVirtualRoot) + "\\HALVERN";

QString messageOf(auto&& operation) {
    try {
        operation();
    } catch (const ERegistryException& e) {
        return QString::fromLatin1(e.what());
    }
    return "(no error)";
}

// The access of every user to a key, in the system's notation: "KR" read, "KA" all.
void allowEveryone(HKEY root, const char* path, const char* rights) {
    HKEY key;
    QCOMPARE(::RegOpenKeyExA(root, path, 0, WRITE_DAC, &key), ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR sd = nullptr;
    const std::string sddl = std::string("D:P(A;OICI;") + rights + ";;;WD)";
    QVERIFY(::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                                    &sd, nullptr));
    QCOMPARE(::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd), ERROR_SUCCESS);
    ::LocalFree(sd);
    ::RegCloseKey(key);
}

void setValue(HKEY root, const std::string& path, const char* name, DWORD type,
              const std::string& data) {
    HKEY key;
    QCOMPARE(::RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                               nullptr),
             ERROR_SUCCESS);
    QCOMPARE(::RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size())),
             ERROR_SUCCESS);
    ::RegCloseKey(key);
}

// The value as the registry holds it: its type and bytes; type 0 when it is missing.
std::pair<DWORD, std::string> rawValue(HKEY root, const std::string& path, const char* name) {
    char data[256];
    DWORD type = 0, size = sizeof data;
    if (::RegGetValueA(root, path.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size) !=
        ERROR_SUCCESS)
        return {0, {}};
    return {type, std::string(data, size)};
}

bool keyExists(HKEY root, const std::string& path) {
    HKEY key;
    if (::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(key);
    return true;
}

} // namespace

class RegistryWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { removeKeys(); }
    void cleanup() { removeKeys(); }

    void createdKeyTakesStringsAndGivesThemBack() {
        TRegistry registry;
        QVERIFY(!registry.OpenKey(kKeyPath));
        QVERIFY(!keyExists(HKEY_LOCAL_MACHINE, kKey)); // opening never creates
        registry.CreateKey(kKeyPath);
        QVERIFY(keyExists(HKEY_LOCAL_MACHINE, kKey));
        QVERIFY(registry.OpenKey(kKeyPath));
        registry.WriteString("FileName", "C:\\logs\\caf\xE9 run.txt");
        registry.WriteString("ComPort", "");
        QCOMPARE(registry.ReadString("FileName"), std::string("C:\\logs\\caf\xE9 run.txt"));
        QCOMPARE(registry.ReadString("ComPort"), std::string());
        QCOMPARE(registry.ReadString("PortIndex"), std::string()); // missing
        // REG_SZ, the text and its closing NUL
        QCOMPARE(rawValue(HKEY_LOCAL_MACHINE, kKey, "ComPort"),
                 std::make_pair(DWORD(REG_SZ), std::string(1, '\0')));
        QVERIFY(!keyExists(HKEY_CURRENT_USER, kVirtual)); // an administrator's stay the machine's
    }

    void valuesOfOtherTypes() {
        setValue(HKEY_LOCAL_MACHINE, kKey, "PortIndex", REG_DWORD, std::string("\2\0\0\0", 4));
        setValue(HKEY_LOCAL_MACHINE, kKey, "FileName", REG_EXPAND_SZ,
                 std::string("%TEMP%\\a.txt\0", 13));
        setValue(HKEY_LOCAL_MACHINE, kKey, "ComPort", REG_SZ, std::string("COM3\0junk\0", 10));
        setValue(HKEY_LOCAL_MACHINE, kKey, "Empty", REG_BINARY, "");
        TRegistry registry;
        QVERIFY(registry.OpenKey(kKeyPath));
        QCOMPARE(messageOf([&] { registry.ReadString("PortIndex"); }), QString("Invalid data type for 'PortIndex'"));
        QCOMPARE(registry.ReadString("FileName"), std::string("%TEMP%\\a.txt")); // unexpanded
        QCOMPARE(registry.ReadString("ComPort"), std::string("COM3")); // cut at the NUL
        QCOMPARE(registry.ReadString("Empty"), std::string());
        registry.WriteString("PortIndex", "2");
        QCOMPARE(rawValue(HKEY_LOCAL_MACHINE, kKey, "PortIndex"),
                 std::make_pair(DWORD(REG_SZ), std::string("2\0", 2)));
    }

    void eachOperationNeedsAnOpenKey() {
        TRegistry registry;
        QCOMPARE(messageOf([&] { registry.WriteString("FileName", "x"); }), QString("Failed to set data for 'FileName'"));
        QCOMPARE(messageOf([&] { registry.ReadString("ComPort"); }), QString("Failed to get data for 'ComPort'"));
        registry.CreateKey(kKeyPath);
        QVERIFY(registry.OpenKey(kKeyPath));
        registry.CloseKey();
        QCOMPARE(messageOf([&] { registry.WriteString("PortIndex", "0"); }), QString("Failed to set data for 'PortIndex'"));
        // A key deleted behind the open one takes no more writes.
        QVERIFY(registry.OpenKey(kKeyPath));
        QCOMPARE(::RegDeleteTreeA(HKEY_LOCAL_MACHINE, kRoot), ERROR_SUCCESS);
        QCOMPARE(messageOf([&] { registry.WriteString("FileName", ""); }), QString("Failed to set data for 'FileName'"));
    }

    // A standard user's first run: the machine's key exists and may be read, not written.
    void readOnlyMachineKeyIsCopiedIntoTheVirtualStore() {
        setValue(HKEY_LOCAL_MACHINE, kKey, "ComPort", REG_SZ, std::string("COM3\0", 5));
        allowEveryone(HKEY_LOCAL_MACHINE, kKey, "KR");
        {
            TRegistry registry;
            QVERIFY(registry.OpenKey(kKeyPath));
            QCOMPARE(registry.ReadString("ComPort"), std::string("COM3"));
            registry.WriteString("ComPort", "COM7");
            registry.WriteString("PortIndex", "6");
        }
        QCOMPARE(rawValue(HKEY_LOCAL_MACHINE, kKey, "ComPort").second, std::string("COM3\0", 5));
        QCOMPARE(rawValue(HKEY_LOCAL_MACHINE, kKey, "PortIndex").first, DWORD(0));
        QCOMPARE(rawValue(HKEY_CURRENT_USER, kVirtual, "ComPort").second,
                 std::string("COM7\0", 5));
        // The next run reads the user's own values back.
        TRegistry registry;
        QVERIFY(registry.OpenKey(kKeyPath));
        QCOMPARE(registry.ReadString("ComPort"), std::string("COM7"));
        QCOMPARE(registry.ReadString("PortIndex"), std::string("6"));
    }

    // Creating a key that this user may not write makes it in his virtual store, where the
    // next open finds it.
    void keyThatMayNotBeWrittenIsMadeInTheVirtualStore() {
        setValue(HKEY_LOCAL_MACHINE, kKey, "ComPort", REG_SZ, std::string("COM3\0", 5));
        allowEveryone(HKEY_LOCAL_MACHINE, kKey, "KR");
        TRegistry registry;
        registry.CreateKey(kKeyPath);
        QVERIFY(keyExists(HKEY_CURRENT_USER, kVirtual));
        QVERIFY(registry.OpenKey(kKeyPath));
        QCOMPARE(registry.ReadString("ComPort"), std::string());
        registry.WriteString("FileName", "");
        QCOMPARE(rawValue(HKEY_CURRENT_USER, kVirtual, "FileName").first, DWORD(REG_SZ));
        QCOMPARE(rawValue(HKEY_LOCAL_MACHINE, kKey, "FileName").first, DWORD(0));
    }

private:
    void removeKeys() {
        if (keyExists(HKEY_LOCAL_MACHINE, kRoot)) {
            allowEveryone(HKEY_LOCAL_MACHINE, kRoot, "KA");
            if (keyExists(HKEY_LOCAL_MACHINE, kKey))
                allowEveryone(HKEY_LOCAL_MACHINE, kKey, "KA");
        }
        ::RegDeleteTreeA(HKEY_LOCAL_MACHINE, kRoot);
        ::RegDeleteTreeA(HKEY_CURRENT_USER, kVirtualRoot);
    }
};

QTEST_GUILESS_MAIN(RegistryWindowsTest)
#include "test_registry_windows.moc"
