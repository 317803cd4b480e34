#pragma once
// The sound player on Qt Multimedia: resource sounds come from the ":/sounds"
// resources ("msg.wav" is made at build time), sound files are loaded once
// and kept until disposed of. Main thread.
#include <map>
#include <memory>

#include "app/common/kxsoundplayer.h"

class QSoundEffect;

class KXQtSoundPlayer : public KXSoundPlayer {
public:
    KXQtSoundPlayer();
    ~KXQtSoundPlayer() override;

    void playResource(const std::string& name) override;
    std::uint32_t createSound(const std::string& path, int& status) override;
    void playSound(std::uint32_t sound) override;
    void disposeSound(std::uint32_t sound) override;

private:
    std::map<std::string, std::unique_ptr<QSoundEffect>> m_resources;
    std::map<std::uint32_t, std::unique_ptr<QSoundEffect>> m_sounds;
    std::uint32_t m_nextSound = 1;
};
