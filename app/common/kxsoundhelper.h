#pragma once
// The message sound, played when a message or a mail notice arrives and the
// service centre's "Sound" switch is on.
#include <memory>

#include "app/common/kxsoundplayer.h"

class KXServiceCenter;

class KXSoundHelper {
public:
    static constexpr const char* kMessageSound = "msg.wav";

    // The player of the process (the widgets library's); none plays nothing.
    static void setPlayer(std::shared_ptr<KXSoundPlayer> player);
    static std::shared_ptr<KXSoundPlayer> player();

    // With the process's service centre and player.
    static void playerReviceMessage();
    static void playerReviceMessage(const KXServiceCenter& center, KXSoundPlayer* player);
};
