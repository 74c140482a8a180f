#include "alert_player.h"

#include "sound_module.h"

#include <QString>

#include <windows.h>

#include <mmsystem.h>

#include <memory>
#include <string>

namespace {

// The service's text for one of its error codes, in the system's code page as every text
// of the tool is.
std::string serviceText(MCIERROR code) {
    char text[MAXERRORLENGTH] = {};
    if (!::mciGetErrorStringA(code, text, sizeof text) || !*text)
        return "Unknown error code";
    return text;
}

// Wine's service reads file names through the system's code page, which cannot hold every
// name (the tool's own sound file has a Korean one): the file's short name, where the volume
// keeps short names, is made of characters that any code page holds.
QString reachableName(const std::string& fileName) {
    const std::wstring name = QString::fromStdString(fileName).toStdWString();
    std::wstring shortName(MAX_PATH, L'\0');
    const DWORD length = ::GetShortPathNameW(name.c_str(), shortName.data(), MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return QString::fromStdWString(name);
    shortName.resize(length);
    return QString::fromStdWString(shortName);
}

MCIERROR command(const QString& text) {
    return ::mciSendStringW(reinterpret_cast<const wchar_t*>(text.utf16()), nullptr, 0, nullptr);
}

// A sound file opened by the multimedia service, under an alias of its own.
class ServiceSound final : public sound_module::Sound {
public:
    explicit ServiceSound(QString alias) : alias_(std::move(alias)) {}
    // Closing the device stops its sound.
    ~ServiceSound() override { command(QStringLiteral("close ") + alias_); }
    // Without "wait" the service returns as soon as the sound has started.
    void play() override { command(QStringLiteral("play %1 from 0").arg(alias_)); }

private:
    QString alias_;
};

// The service picks the device from the file name's extension (.WAV: its wave-audio device)
// and opens it before it returns.
class ServiceDecoder final : public sound_module::Decoder {
public:
    std::unique_ptr<sound_module::Sound> open(const std::string& fileName,
                                              std::string& error) override {
        const QString alias = QStringLiteral("kestrov_alert_%1").arg(++opened_);
        const MCIERROR failure = command(QStringLiteral("open \"%1\" alias %2")
                                             .arg(reachableName(fileName), alias));
        if (failure) {
            error = serviceText(failure);
            return nullptr;
        }
        return std::make_unique<ServiceSound>(alias);
    }

private:
    unsigned opened_ = 0;
};

} // namespace

sound_module::Decoder& TMediaPlayer::decoder() {
    static ServiceDecoder service;
    return service;
}
