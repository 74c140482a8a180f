#pragma once
// What the alert player asks of its sound module. The module is a library of its own, loaded
// at the first open: the sound stack it stands on (the decoders, the audio output and the
// sound server's client) would otherwise be loaded, and started, with every start of the
// program, though most sessions never play an alert.

#include <memory>
#include <string>

namespace sound_module {

// A decoded sound, ready for its output. Destroying it stops the sound.
class Sound {
public:
    virtual ~Sound() = default;
    // Starts the sound from its beginning and returns at once. Without a sound output the
    // sound is silently not heard.
    virtual void play() = 0;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    // Reads and decodes the file, in the file system's encoding. On failure returns nothing
    // and sets error to the decoder's text for it.
    virtual std::unique_ptr<Sound> open(const std::string& fileName, std::string& error) = 0;
};

// The module's file name without the platform's prefix and suffix.
inline constexpr char kModuleName[] = "kestrov_sound_module";
// Its one exported function, which returns its decoder; the decoder lives as long as the
// process, as the module is never unloaded.
inline constexpr char kEntryPoint[] = "kestrovSoundDecoder";
using EntryPoint = Decoder* (*)();

} // namespace sound_module
