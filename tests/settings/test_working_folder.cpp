/*
 * Tests that enterFolder refuses an empty path, a missing folder and a plain file without moving
 * the working directory, then enters a real subfolder.
 */
#include "working_folder.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>

class WorkingFolderTest : public QObject {
    Q_OBJECT

private slots:
    void enterFolderChangesWorkingDirectory() {
        const QString start = QDir::currentPath();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string path = dir.path().toStdString() + "/";
        std::filesystem::create_directory(path + "sub");
        std::filesystem::path file = path + "file";
        { std::ofstream{file}; }

        QVERIFY(!enterFolder(""));
        QVERIFY(!enterFolder(path + "missing/"));
        QVERIFY(!enterFolder(file.string() + "/"));
        // None of the three refused calls may move the working directory.
        QCOMPARE(QDir::currentPath(), start);
        QVERIFY(enterFolder(path + "sub/"));
        // canonical resolves any symlinks in the temporary path, so both sides compare alike.
        QCOMPARE(std::filesystem::current_path(), std::filesystem::canonical(path + "sub"));
        // Restores the start folder before the temporary directory is removed.
        QVERIFY(QDir::setCurrent(start));
    }
};

QTEST_GUILESS_MAIN(WorkingFolderTest)
#include "test_working_folder.moc"
