// The alert player on the system's multimedia service.
#include "alert_player.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <mmsystem.h>

#include <string>

namespace {

// A wave file of one second of silence, 8 kHz, 8 bits, mono.
void writeWave(const QString& path) {
    const int samples = 8000;
    QByteArray wave("RIFF");
    const auto le32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            wave.append(char(v >> (8 * i)));
    };
    le32(36 + samples);
    wave.append("WAVEfmt ");
    le32(16);
    wave.append("\1\0\1\0", 4); // PCM, one channel
    le32(8000);
    le32(8000);
    wave.append("\1\0\10\0", 4); // one byte a frame, 8 bits
    wave.append("data");
    le32(samples);
    wave.append(QByteArray(samples, char(0x80)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(wave);
}

QString messageOf(auto&& operation) {
    try {
        operation();
    } catch (const EMCIDeviceError& e) {
        return QString::fromLocal8Bit(e.what());
    }
    return "(no error)";
}

std::string serviceText(MCIERROR code) {
    char text[MAXERRORLENGTH] = {};
    ::mciGetErrorStringA(code, text, sizeof text);
    return text;
}

} // namespace

class AlertPlayerWindowsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        dir_.emplace();
        QVERIFY(QDir::setCurrent(dir_->path()));
    }
    void cleanup() {
        QDir::setCurrent(QDir::tempPath());
        dir_.reset();
    }

    // The tool's own sound file, whose name the system's code page cannot hold, found
    // relative to the working folder.
    void opensAndPlaysTheWarningSound() {
        const char* name = "경고 메시지(꿈의 소리).WAV";
        writeWave(QString::fromUtf8(name));
        TMediaPlayer player;
        player.FileName = name;
        QCOMPARE(messageOf([&] { player.Open(); }), QString("(no error)"));
        QVERIFY(player.IsOpen());
        player.Play(); // returns with the sound started
        player.Play(); // and starts it again from the beginning
        player.Close();
        QVERIFY(!player.IsOpen());
    }

    void failsWithTheServiceText() {
        TMediaPlayer player;
        player.FileName = "missing.WAV";
        QCOMPARE(messageOf([&] { player.Open(); }), QString::fromLocal8Bit(serviceText(MCIERR_FILE_NOT_FOUND)));
        QVERIFY(!player.IsOpen());
        QCOMPARE(messageOf([&] { player.Play(); }), QString("No MCI device open"));
    }

    // A second open closes the device of the first, which stops its sound.
    void reopeningClosesTheDeviceBefore() {
        writeWave("alert.wav");
        TMediaPlayer player;
        player.FileName = "alert.wav";
        player.Open();
        player.Play();
        QCOMPARE(openDevices(), 1);
        player.Open();
        QCOMPARE(openDevices(), 1);
        player.Close();
        QCOMPARE(openDevices(), 0);
    }

private:
    static int openDevices() {
        wchar_t count[16] = {};
        ::mciSendStringW(L"sysinfo waveaudio quantity open", count, 16, nullptr);
        return _wtoi(count);
    }

    std::optional<QTemporaryDir> dir_;
};

QTEST_GUILESS_MAIN(AlertPlayerWindowsTest)
#include "test_alert_player_windows.moc"
