/*
 * Holds at most one sound of a shared player, by the number the player gave it, with 0 meaning
 * none. Loading replaces the earlier sound, playing without one does nothing, and the destructor
 * gives the sound back to the player.
 */
#include "app/shell/kxsystemsoundhelper.h"

#include <filesystem>

#include <QUrl>
#include <QtGlobal>

#include "app/common/kxformat.h"

std::unique_ptr<KXSystemSoundHelper> KXSystemSoundHelper::initWithFilePath(const std::string& path,
                                                                           std::shared_ptr<KXSoundPlayer> player) {
    auto helper = std::make_unique<KXSystemSoundHelper>(std::move(player));
    if (!helper->createSystemSound(path)) return nullptr;
    return helper;
}

KXSystemSoundHelper::KXSystemSoundHelper(std::shared_ptr<KXSoundPlayer> player) : m_player(std::move(player)) {}

KXSystemSoundHelper::~KXSystemSoundHelper() { disposeSystemSound(); }

bool KXSystemSoundHelper::createSystemSound(const std::string& path) {
    std::error_code error;
    // These checks come before the old sound is disposed of, so a bad path leaves it playable; a
    // refusal by the player further down leaves none. The error_code overload reports file system
    // errors without throwing.
    if (path.empty() || !m_player || !std::filesystem::is_regular_file(path, error)) return false;
    disposeSystemSound();
    int status = 0;
    const std::uint32_t sound = m_player->createSound(path, status);
    if (status != 0 || sound == 0) {
        const std::string url = QUrl::fromLocalFile(QString::fromStdString(path)).toString().toStdString();
        qWarning("%s", KXFormat::format("Could not load %@, error code: %d", {url, status}).c_str());
        return false;
    }
    m_shortSound = sound;
    return true;
}

void KXSystemSoundHelper::playShortSound() {
    if (m_shortSound != 0 && m_player) m_player->playSound(m_shortSound);
}

void KXSystemSoundHelper::disposeSystemSound() {
    if (m_shortSound != 0 && m_player) m_player->disposeSound(m_shortSound);
    // Zeroed so that a second call, or the destructor after it, does not dispose of the same
    // number twice.
    m_shortSound = 0;
}
