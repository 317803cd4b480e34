#pragma once
// What the shell needs of the audio output. The widgets library plays
// through Qt Multimedia; tests install a fake. Main thread.
#include <cstdint>
#include <string>

class KXSoundPlayer {
public:
    virtual ~KXSoundPlayer() = default;
    // Plays a sound of the application's resources by name ("msg.wav").
    virtual void playResource(const std::string& name) = 0;
    // Loads a sound file; answers its id, or 0 with a non-zero status when it
    // cannot be loaded.
    virtual std::uint32_t createSound(const std::string& path, int& status) = 0;
    virtual void playSound(std::uint32_t sound) = 0;
    virtual void disposeSound(std::uint32_t sound) = 0;
};
