/*
 * Holds the process's one sound player and plays the message sound through it. The overload
 * without arguments passes that player and the default service centre to the one that decides.
 */
#include "app/common/kxsoundhelper.h"

#include "app/storage/services/kxservicecenter.h"

namespace {

std::shared_ptr<KXSoundPlayer>& kxSoundHelperPlayer() {
    static std::shared_ptr<KXSoundPlayer> player;
    return player;
}

}  // namespace

void KXSoundHelper::setPlayer(std::shared_ptr<KXSoundPlayer> player) { kxSoundHelperPlayer() = std::move(player); }

std::shared_ptr<KXSoundPlayer> KXSoundHelper::player() { return kxSoundHelperPlayer(); }

void KXSoundHelper::playerReviceMessage() {
    playerReviceMessage(KXServiceCenter::defualtCenter(), kxSoundHelperPlayer().get());
}

void KXSoundHelper::playerReviceMessage(const KXServiceCenter& center, KXSoundPlayer* player) {
    // Without a player the switch is not read at all.
    if (player && center.isSoundOn()) player->playResource(kMessageSound);
}
