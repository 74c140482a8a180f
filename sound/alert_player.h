#pragma once
// The alert player: opens a sound file, checks that it decodes, and plays it in the
// background. A later open cuts off a sound still playing; play always starts from the
// beginning of the opened sound and never waits for it to end. The decoding and the output
// live in the sound module, loaded at the first open; on Windows the system's multimedia
// service does both.

#include <QObject>
#include <QString>

#include <memory>
#include <stdexcept>
#include <string>

// A failure of the alert player, carrying the sound library's own text for it.
class EMCIDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace sound_module {
class Decoder;
class Sound;
} // namespace sound_module

class TMediaPlayer : public QObject {
    Q_OBJECT
public:
    // The sound module is looked for in moduleFolder; by default in the program's own folder
    // and, when it is not there, in the library folder of the installation the program is in.
    // Windows has no such module.
    explicit TMediaPlayer(QObject* parent = nullptr, QString moduleFolder = {});
    ~TMediaPlayer() override;

    // The sound file, in the file system's encoding (UTF-8 on Windows); a relative name
    // resolves against the current directory at the time of Open.
    std::string FileName;

    // Closes a device still open (stopping its sound), then reads and decodes FileName.
    // Throws EMCIDeviceError with the decoder's text (the multimedia service's on Windows)
    // when the file cannot be opened or read, and with the loader's (naming the module) when
    // the sound module cannot be loaded.
    void Open();
    // Starts the opened sound from its beginning and returns at once. Throws
    // EMCIDeviceError "No MCI device open" when nothing is open. Without a sound output the
    // sound is silently not heard: that is not an error.
    void Play();
    // Stops the sound and releases the output; nothing when nothing is open.
    void Close();
    bool IsOpen() const;

private:
    sound_module::Decoder& decoder();

    QString moduleFolder_;
    sound_module::Decoder* decoder_ = nullptr;
    std::unique_ptr<sound_module::Sound> sound_;
};
