#pragma once

// The entry point of the sound library (libvelmora-sound.so), which holds everything that needs Qt
// Multimedia. The application loads it on the first sound, so the audio stack is not loaded at start-up.

#include <cstddef>

extern "C" {

// What playing answered.
enum VelmoraSoundResult : int {
    velmoraSoundStarted = 1,
    velmoraSoundNoDevice = 0,
};

// Starts playing a WAV file (an absolute path in UTF-16) and returns at once; needs a running application
// object. A failure that shows only while playing is logged by the library. The sound device is let go as
// soon as the sound ends (and a sound that cannot end is stopped after a few seconds): nothing stays open
// while nothing plays.
int velmoraPlayWave(const char16_t* path, std::size_t length);
}

// The name the application resolves.
inline constexpr char kVelmoraPlayWaveSymbol[] = "velmoraPlayWave";
