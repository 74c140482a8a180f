#include "alert_player.h"

#include <QAudioDevice>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

// The name the monitor looks for in its working directory.
const char* const kAlertName = "\xea\xb2\xbd\xea\xb3\xa0 \xeb\xa9\x94\xec\x8b\x9c\xec\xa7\x80"
                               "(\xea\xbf\x88\xec\x9d\x98 \xec\x86\x8c\xeb\xa6\xac).WAV";

// The test sound: a low tone, then a high one, so a recording shows where the sound starts.
constexpr double kAmplitude = 0.5;
constexpr double kLowHz = 440.0;
constexpr double kHighHz = 880.0;
constexpr double kLowSeconds = 0.2;
constexpr double kHighSeconds = 0.5;
constexpr double kSoundSeconds = kLowSeconds + kHighSeconds;

void writeTestSound(const QString& path, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    QVERIFY2(file, sf_strerror(nullptr));
    const auto lowFrames = static_cast<sf_count_t>(kLowSeconds * rate);
    const auto frames = static_cast<sf_count_t>(kSoundSeconds * rate);
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (sf_count_t i = 0; i < frames; ++i) {
        const double hz = i < lowFrames ? kLowHz : kHighHz;
        const double t = static_cast<double>(i) / rate;
        const auto value =
            static_cast<float>(kAmplitude * std::sin(2.0 * std::numbers::pi * hz * t));
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i * channels + c)] = value;
    }
    const sf_count_t written = sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    QCOMPARE(written, frames);
}

void writeEmptyWav(const QString& path) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    QVERIFY2(file, sf_strerror(nullptr));
    sf_close(file);
}

// The system's text for a missing file, in the locale the test runs in.
QString noSuchFile() {
    return QString::fromLocal8Bit(std::strerror(ENOENT));
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// What libsndfile itself says when asked to open the file.
QString libsndfileOpenError(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (file) {
        sf_close(file);
        return {};
    }
    return QString::fromUtf8(sf_strerror(nullptr));
}

QString openError(TMediaPlayer& player) {
    try {
        player.Open();
    } catch (const EMCIDeviceError& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

QString playError(TMediaPlayer& player) {
    try {
        player.Play();
    } catch (const EMCIDeviceError& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Changes the working directory for one test and puts it back afterwards.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& path) : saved_(QDir::currentPath()) {
        QDir::setCurrent(path);
    }
    ~WorkingDirectory() { QDir::setCurrent(saved_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    QString saved_;
};

// Recording of the sound server's output, as mono s16le.
constexpr int kRecordRate = 44100;

// Overlap: louder than one sound can be, so two sounds play at once.
enum class Tone { Low, High, Overlap };

struct ToneRun {
    Tone tone;
    double seconds;
};

// What a recording holds: runs of the tones, and how long it has been quiet since the last.
struct Heard {
    std::vector<ToneRun> runs;
    double quietSeconds = 0;
};

// Splits a recording into runs of the low and the high tone, each window of 20 ms measured by
// its zero crossings. The frequency is taken over the span from the first crossing to the last,
// so a window that the sound fills only in part still reads right. Silence and windows of
// neither tone are left out, so an output hiccup or the gap of a restart does not split a run.
Heard toneRuns(const QByteArray& raw) {
    constexpr qsizetype window = kRecordRate / 50;
    constexpr double windowSeconds = static_cast<double>(window) / kRecordRate;
    // Below this a sample is taken for silence, not as a side of a crossing.
    constexpr int level = 1000;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(raw.size() / 2));
    std::memcpy(samples.data(), raw.constData(), samples.size() * 2);

    Heard heard;
    std::vector<ToneRun>& runs = heard.runs;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        heard.quietSeconds += windowSeconds;
        int sign = 0;
        int crossings = 0;
        int peak = 0;
        std::size_t first = 0;
        std::size_t last = 0;
        for (std::size_t i = start; i < start + window; ++i) {
            peak = std::max(peak, std::abs(samples[i]));
            if (std::abs(samples[i]) < level)
                continue;
            const int now = samples[i] < 0 ? -1 : 1;
            if (sign != 0 && now != sign) {
                if (crossings++ == 0)
                    first = i;
                last = i;
            }
            sign = now;
        }
        if (crossings < 6)
            continue;
        const double hz = (crossings - 1) * kRecordRate / (2.0 * static_cast<double>(last - first));
        Tone tone;
        if (peak > 1.25 * kAmplitude * 32767)
            tone = Tone::Overlap;
        else if (std::abs(hz - kLowHz) < 0.1 * kLowHz)
            tone = Tone::Low;
        else if (std::abs(hz - kHighHz) < 0.1 * kHighHz)
            tone = Tone::High;
        else
            continue;
        heard.quietSeconds = 0;
        if (!runs.empty() && runs.back().tone == tone)
            runs.back().seconds += windowSeconds;
        else
            runs.push_back({tone, windowSeconds});
    }
    return heard;
}

QString describe(const std::vector<ToneRun>& runs) {
    QStringList parts;
    for (const ToneRun& run : runs)
        parts << QStringLiteral("%1 %2 s")
                     .arg(run.tone == Tone::Low    ? "low"
                          : run.tone == Tone::High ? "high"
                                                   : "overlap")
                     .arg(run.seconds, 0, 'f', 2);
    return parts.join(QStringLiteral(", "));
}

// How a run of the recording must look: the whole tone, or a tone cut off part-way.
struct Expected {
    Tone tone;
    bool whole;
};

// What the test does once the sound has been playing for a while.
enum class Then { Nothing, OpenAndPlay, PlayAgain, Close, Destroy, OpenMissing };

} // namespace

Q_DECLARE_METATYPE(std::vector<Expected>)
Q_DECLARE_METATYPE(Then)

class AlertPlayerTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(dir_.isValid()); }

    void failedOpenLeavesNothingOpen_data();
    void failedOpenLeavesNothingOpen();
    void playNeedsAnOpenSound();
    void missingSoundModuleIsAnOpenError();
    void nameResolvesAgainstDirectoryAtOpen();
    void playWithoutOutputIsSilent();
    // Against a sound server: the whole sound in layouts the output takes or refuses, and a
    // sound cut off or played again part way. Run apart, each against a server of its own.
    void playback_data();
    void playback();
    void cutOffOrPlayedAgain_data();
    void cutOffOrPlayedAgain() { playback(); }

private:
    QString path(const QString& name) const { return dir_.filePath(name); }

    QTemporaryDir dir_;
};

void AlertPlayerTest::failedOpenLeavesNothingOpen_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("expectedPart");

    QTest::newRow("missing file") << "missing.wav" << libsndfileOpenError(path("missing.wav"))
                                  << noSuchFile();

    writeBytes(path("zero.wav"), {});
    QTest::newRow("zero-byte file") << "zero.wav" << libsndfileOpenError(path("zero.wav")) << "";

    writeBytes(path("garbage.wav"), QByteArray("RIFF but not really a sound file\n").repeated(40));
    QTest::newRow("garbage") << "garbage.wav" << libsndfileOpenError(path("garbage.wav")) << "";

    QDir(dir_.path()).mkdir("folder.wav");
    QTest::newRow("directory") << "folder.wav" << libsndfileOpenError(path("folder.wav")) << "";

    // libsndfile opens a sound without samples; there is nothing to play, so it counts as bad.
    writeEmptyWav(path("silent.wav"));
    QTest::newRow("no samples") << "silent.wav"
                                << QString::fromUtf8(sf_error_number(SF_ERR_MALFORMED_FILE)) << "";
}

void AlertPlayerTest::failedOpenLeavesNothingOpen() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QFETCH(QString, expectedPart);
    QVERIFY(!expected.isEmpty());
    QVERIFY(expected.contains(expectedPart));

    writeTestSound(path("good.wav"), 22050, 1);
    TMediaPlayer player;
    player.FileName = QFile::encodeName(path("good.wav")).toStdString();
    player.Open();
    QVERIFY(player.IsOpen());

    player.FileName = QFile::encodeName(path(name)).toStdString();
    QCOMPARE(openError(player), expected);
    QVERIFY(!player.IsOpen());
    QCOMPARE(playError(player), QStringLiteral("No MCI device open"));
    QCOMPARE(openError(player), expected);
}

void AlertPlayerTest::playNeedsAnOpenSound() {
    TMediaPlayer player;
    player.Close();
    QCOMPARE(playError(player), QStringLiteral("No MCI device open"));

    writeTestSound(path("good.wav"), 8000, 2);
    player.FileName = QFile::encodeName(path("good.wav")).toStdString();
    player.Open();
    player.Close();
    player.Close();
    QVERIFY(!player.IsOpen());
    QCOMPARE(playError(player), QStringLiteral("No MCI device open"));
}

// A program folder without the sound module: the alert fails with the loader's reason, and
// nothing is left half open.
void AlertPlayerTest::missingSoundModuleIsAnOpenError() {
    writeTestSound(path("good.wav"), 22050, 1);
    QVERIFY(QDir(dir_.path()).mkdir("no-module"));
    TMediaPlayer player(nullptr, path("no-module"));
    player.FileName = QFile::encodeName(path("good.wav")).toStdString();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString error = openError(player);
        QVERIFY2(error.contains(path("no-module/kestrov_sound")), qPrintable(error));
        QVERIFY(!player.IsOpen());
        QCOMPARE(playError(player), QStringLiteral("No MCI device open"));
    }
}

void AlertPlayerTest::nameResolvesAgainstDirectoryAtOpen() {
    const QString soundDir = path("sounds");
    const QString otherDir = path("elsewhere");
    QVERIFY(QDir().mkpath(soundDir));
    QVERIFY(QDir().mkpath(otherDir));
    writeTestSound(soundDir + '/' + QString::fromUtf8(kAlertName), 22050, 1);

    TMediaPlayer player;
    player.FileName = kAlertName;
    {
        WorkingDirectory cwd(soundDir);
        player.Open();
        QVERIFY(player.IsOpen());
    }
    WorkingDirectory cwd(otherDir);
    QVERIFY(openError(player).contains(noSuchFile()));
    QVERIFY(!player.IsOpen());
}

void AlertPlayerTest::playWithoutOutputIsSilent() {
    if (!QMediaDevices::defaultAudioOutput().isNull())
        QSKIP("a sound output is present");

    writeTestSound(path("good.wav"), 44100, 1);
    TMediaPlayer player;
    player.FileName = QFile::encodeName(path("good.wav")).toStdString();
    player.Open();
    QElapsedTimer timer;
    timer.start();
    player.Play();
    player.Play();
    QVERIFY(timer.elapsed() < 250);
    QVERIFY(player.IsOpen());
}

namespace {
void playbackColumns() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("removeFileBeforePlay");
    QTest::addColumn<Then>("then");
    QTest::addColumn<std::vector<Expected>>("expected");
}
} // namespace

void AlertPlayerTest::playback_data() {
    playbackColumns();
    const std::vector<Expected> whole{{Tone::Low, true}, {Tone::High, true}};
    QTest::newRow("whole sound") << 22050 << 1 << false << Then::Nothing << whole;
    QTest::newRow("from memory, file gone") << 44100 << 2 << true << Then::Nothing << whole;
    // The null sink accepts 1 to 384000 Hz and 1 to 32 channels.
    QTest::newRow("rate the output refuses") << 400000 << 1 << false << Then::Nothing << whole;
    QTest::newRow("channels the output refuses") << 8000 << 33 << false << Then::Nothing << whole;
}

void AlertPlayerTest::cutOffOrPlayedAgain_data() {
    playbackColumns();
    const std::vector<Expected> cut{{Tone::Low, true}, {Tone::High, false}};
    const std::vector<Expected> restarted{
        {Tone::Low, true}, {Tone::High, false}, {Tone::Low, true}, {Tone::High, true}};
    QTest::newRow("open and play again") << 44100 << 1 << false << Then::OpenAndPlay << restarted;
    QTest::newRow("play again") << 44100 << 1 << false << Then::PlayAgain << restarted;
    QTest::newRow("close") << 44100 << 1 << false << Then::Close << cut;
    QTest::newRow("destroy") << 44100 << 1 << false << Then::Destroy << cut;
    QTest::newRow("open of a missing file") << 44100 << 1 << false << Then::OpenMissing << cut;
}

void AlertPlayerTest::playback() {
    const QString source = qEnvironmentVariable("ALERT_TEST_RECORD_SOURCE");
    if (source.isEmpty())
        QSKIP("needs a sound server to record from; run through with-null-sink.sh");
    QVERIFY2(!QMediaDevices::defaultAudioOutput().isNull(), "the sound server has no output");

    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(bool, removeFileBeforePlay);
    QFETCH(Then, then);
    QFETCH(std::vector<Expected>, expected);

    writeTestSound(path(QString::fromUtf8(kAlertName)), rate, channels);
    WorkingDirectory cwd(dir_.path());

    QProcess recorder;
    recorder.start("parec",
                   {"--raw", "--format=s16le", QStringLiteral("--rate=%1").arg(kRecordRate),
                    "--channels=1", "--latency-msec=20", "-d", source});
    QVERIFY2(recorder.waitForStarted(), qPrintable(recorder.errorString()));
    QVERIFY2(QTest::qWaitFor([&] { return recorder.bytesAvailable() > 0; }, 5000),
             "the recorder gives no data");
    QByteArray recorded;
    Heard heard;
    const auto hear = [&] {
        recorded += recorder.readAllStandardOutput();
        heard = toneRuns(recorded);
        return heard;
    };

    auto player = std::make_unique<TMediaPlayer>();
    player->FileName = kAlertName;
    player->Open();
    if (removeFileBeforePlay)
        QVERIFY(QFile::remove(QString::fromUtf8(kAlertName)));

    QElapsedTimer sincePlay;
    const auto play = [&] {
        sincePlay.start();
        player->Play();
        QVERIFY2(sincePlay.elapsed() < 250, "play waits for the sound");
    };
    play();
    // Well into the high tone, as heard, however late the output starts the sound.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const std::vector<ToneRun>& runs = hear().runs;
                     return !runs.empty() && runs.back().tone == Tone::High &&
                            runs.back().seconds >= kHighSeconds / 4;
                 },
                 5000),
             qPrintable("heard: " + describe(heard.runs)));
    switch (then) {
    case Then::Nothing:
        break;
    case Then::OpenAndPlay:
        player->Open();
        play();
        break;
    case Then::PlayAgain:
        play();
        break;
    case Then::Close:
        player->Close();
        break;
    case Then::Destroy:
        player.reset();
        break;
    case Then::OpenMissing:
        player->FileName = "missing.wav";
        QVERIFY(openError(*player).contains(noSuchFile()));
        break;
    }
    // The sound is over once the output has been quiet for half its length.
    QVERIFY2(QTest::qWaitFor([&] { return hear().quietSeconds >= kSoundSeconds / 2; },
                             static_cast<int>(kSoundSeconds * 1000) + 5000),
             qPrintable("heard: " + describe(heard.runs)));
    if (player)
        QVERIFY(player->IsOpen() == (then != Then::Close && then != Then::OpenMissing));

    recorder.terminate();
    QVERIFY(recorder.waitForFinished(5000));
    const std::vector<ToneRun>& runs = heard.runs;
    const QString heardText = describe(runs);

    QVERIFY2(runs.size() == expected.size(), qPrintable("heard: " + heardText));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        QVERIFY2(runs[i].tone == expected[i].tone, qPrintable("heard: " + heardText));
        const double nominal = expected[i].tone == Tone::Low ? kLowSeconds : kHighSeconds;
        if (expected[i].whole)
            QVERIFY2(std::abs(runs[i].seconds - nominal) < 0.1, qPrintable("heard: " + heardText));
        else
            QVERIFY2(runs[i].seconds < nominal - 0.15, qPrintable("heard: " + heardText));
    }
}

QTEST_GUILESS_MAIN(AlertPlayerTest)
#include "test_alert_player.moc"
