#include "alert_player.h"

#include "sound_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace {
// A build keeps the sound module beside the program; an installation keeps it in a library
// folder of its own, at a fixed place relative to the program's folder.
QString defaultModuleFolder() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    if (QFileInfo::exists(programFolder + QLatin1String("/" KESTROV_SOUND_MODULE_FILE)))
        return programFolder;
    return QDir::cleanPath(programFolder + QLatin1String("/" KESTROV_INSTALLED_MODULE_FOLDER));
}
} // namespace

sound_module::Decoder& TMediaPlayer::decoder() {
    if (decoder_)
        return *decoder_;
    const QString folder = moduleFolder_.isEmpty() ? defaultModuleFolder() : moduleFolder_;
    // Never unloaded: sounds and their outputs outlive the player that made them, until the
    // event loop has released them.
    QLibrary module(folder + QLatin1Char('/') + QLatin1String(sound_module::kModuleName));
    const auto entry =
        reinterpret_cast<sound_module::EntryPoint>(module.resolve(sound_module::kEntryPoint));
    if (!entry)
        throw EMCIDeviceError(module.errorString().toStdString());
    decoder_ = entry();
    return *decoder_;
}

