/*
 * Holds at most one sound from the platform's decoder: Open replaces it, Play needs it, and Close
 * or destruction releases it.
 */
#include "alert_player.h"

#include "sound_module.h"

#include <utility>

TMediaPlayer::TMediaPlayer(QObject* parent, QString moduleFolder)
    : QObject(parent), moduleFolder_(std::move(moduleFolder)) {}

TMediaPlayer::~TMediaPlayer() {
    Close();
}

void TMediaPlayer::Open() {
    // Closed first, so a failed open leaves the player closed.
    Close();
    std::string error;
    sound_ = decoder().open(FileName, error);
    if (!sound_)
        throw EMCIDeviceError(error);
}

void TMediaPlayer::Play() {
    if (!sound_)
        throw EMCIDeviceError("No MCI device open");
    sound_->play();
}

void TMediaPlayer::Close() {
    sound_.reset();
}

bool TMediaPlayer::IsOpen() const {
    return sound_ != nullptr;
}
