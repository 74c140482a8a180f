// The sound module: decodes the alert with libsndfile and plays it from memory on the default
// audio output.

#include "sound_module.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QByteArray>
#include <QMediaDevices>
#include <QtGlobal>

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

struct SndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndFilePtr = std::unique_ptr<SNDFILE, SndFileCloser>;

// Writes one sample in [-1, 1] in the sample format of the output.
void putSample(char* out, QAudioFormat::SampleFormat format, float value) {
    const double v = std::clamp(static_cast<double>(value), -1.0, 1.0);
    switch (format) {
    case QAudioFormat::UInt8: {
        const auto s = static_cast<std::uint8_t>(v * 127.0 + 128.0);
        std::memcpy(out, &s, sizeof s);
        break;
    }
    case QAudioFormat::Int16: {
        const auto s = static_cast<std::int16_t>(v * 32767.0);
        std::memcpy(out, &s, sizeof s);
        break;
    }
    case QAudioFormat::Int32: {
        const auto s = static_cast<std::int32_t>(v * 2147483647.0);
        std::memcpy(out, &s, sizeof s);
        break;
    }
    case QAudioFormat::Float: {
        const auto s = static_cast<float>(v);
        std::memcpy(out, &s, sizeof s);
        break;
    }
    case QAudioFormat::Unknown:
    case QAudioFormat::NSampleFormats:
        break;
    }
}

// The file's own layout where the output takes it, else what the output likes best; an invalid
// format when there is nothing to play on.
QAudioFormat outputFormat(const QAudioDevice& device, int sampleRate, int channels) {
    if (device.isNull())
        return {};
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);
    if (device.isFormatSupported(format))
        return format;
    return device.preferredFormat();
}

class DecodedSound final : public sound_module::Sound {
public:
    ~DecodedSound() override { stopOutput(); }

    void play() override {
        stopOutput();
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        const QAudioFormat format = outputFormat(device, sampleRate, channels);
        if (!format.isValid())
            return;
        if (format != renderedFormat)
            render(format);

        auto* output = new QAudioSink(device, format);
        auto* buffer = new QBuffer(output);
        buffer->setData(rendered);
        buffer->open(QIODevice::ReadOnly);
        sink = output;
        output->start(buffer);
        if (output->error() != QAudio::NoError)
            stopOutput();
    }

    // Decoded once at open, interleaved, so that play never waits on the disk.
    std::vector<float> samples;
    int sampleRate = 0;
    int channels = 0;

    // The samples as last rendered for an output; kept while the output format stays the same.
    QAudioFormat renderedFormat;
    QByteArray rendered;

    // The sink of the last play, if any; it owns the buffer it reads from. It is kept after the
    // sound has run out, until the next play or the close, as releasing it then would cut off
    // what the output still holds.
    QAudioSink* sink = nullptr;

    qint64 frames() const { return static_cast<qint64>(samples.size()) / channels; }

    // Stops the sound at once. Deleting a sink runs the event loop, so that is left to the
    // event loop itself: nothing else of the program then runs in the middle of an open, a play
    // or the destruction of the player's owner.
    void stopOutput() {
        if (!sink)
            return;
        QAudioSink* old = std::exchange(sink, nullptr);
        old->stop();
        old->deleteLater();
    }

    // Nearest-sample resampling and a plain fold or repeat of channels: good enough for an
    // alert on an output that refuses the file's own layout.
    void render(const QAudioFormat& format) {
        const int outChannels = format.channelCount();
        const qint64 inFrames = frames();
        const qint64 outFrames =
            std::max<qint64>(1, (inFrames * format.sampleRate() + sampleRate / 2) / sampleRate);
        const int bytesPerSample = format.bytesPerSample();
        rendered = QByteArray();
        rendered.resize(outFrames * outChannels * bytesPerSample);
        char* out = rendered.data();
        for (qint64 i = 0; i < outFrames; ++i) {
            const qint64 src = std::min(inFrames - 1, i * sampleRate / format.sampleRate());
            const float* frame = samples.data() + src * channels;
            for (int c = 0; c < outChannels; ++c) {
                float value = 0.0f;
                if (channels > outChannels) {
                    int count = 0;
                    for (int k = c; k < channels; k += outChannels, ++count)
                        value += frame[k];
                    value /= static_cast<float>(count);
                } else {
                    value = frame[c % channels];
                }
                putSample(out, format.sampleFormat(), value);
                out += bytesPerSample;
            }
        }
        renderedFormat = format;
    }
};

class SndFileDecoder final : public sound_module::Decoder {
public:
    std::unique_ptr<sound_module::Sound> open(const std::string& fileName,
                                              std::string& error) override {
        SF_INFO info{};
        SndFilePtr file(sf_open(fileName.c_str(), SFM_READ, &info));
        if (!file) {
            error = sf_strerror(nullptr);
            return nullptr;
        }

        auto sound = std::make_unique<DecodedSound>();
        sound->sampleRate = info.samplerate;
        sound->channels = info.channels;
        // The announced length is not trusted: a damaged file may hold less than its header
        // says.
        const sf_count_t chunkFrames = std::max(1, 65536 / info.channels);
        std::vector<float> chunk(static_cast<std::size_t>(chunkFrames * info.channels));
        for (;;) {
            const sf_count_t got = sf_readf_float(file.get(), chunk.data(), chunkFrames);
            if (got <= 0)
                break;
            sound->samples.insert(sound->samples.end(), chunk.begin(),
                                  chunk.begin() + got * info.channels);
        }
        if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
            error = sf_strerror(file.get());
            return nullptr;
        }
        if (sound->samples.empty()) {
            error = sf_error_number(SF_ERR_MALFORMED_FILE);
            return nullptr;
        }

        // Rendering for the output here keeps the play itself short.
        const QAudioFormat format =
            outputFormat(QMediaDevices::defaultAudioOutput(), sound->sampleRate, sound->channels);
        if (format.isValid())
            sound->render(format);
        return sound;
    }
};

} // namespace

extern "C" Q_DECL_EXPORT sound_module::Decoder* kestrovSoundDecoder() {
    static SndFileDecoder decoder;
    return &decoder;
}
