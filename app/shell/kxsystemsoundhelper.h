#pragma once
// One short sound loaded from a file and played on request, through the
// sound player. Nothing in the client makes one yet.
#include <cstdint>
#include <memory>
#include <string>

#include "app/common/kxsoundplayer.h"

class KXSystemSoundHelper {
public:
    // Null when the sound cannot be loaded.
    static std::unique_ptr<KXSystemSoundHelper> initWithFilePath(const std::string& path,
                                                                 std::shared_ptr<KXSoundPlayer> player);
    explicit KXSystemSoundHelper(std::shared_ptr<KXSoundPlayer> player);
    ~KXSystemSoundHelper();
    KXSystemSoundHelper(const KXSystemSoundHelper&) = delete;
    KXSystemSoundHelper& operator=(const KXSystemSoundHelper&) = delete;

    // False for an empty path, a missing file or a file the player refuses
    // (logged as "Could not load <url>, error code: <status>").
    bool createSystemSound(const std::string& path);
    void playShortSound();
    void disposeSystemSound();

    std::uint32_t shortSound() const { return m_shortSound; }

private:
    std::shared_ptr<KXSoundPlayer> m_player;
    std::uint32_t m_shortSound = 0;  // 0: no sound
};
