/*
 * Plays sounds through QSoundEffect objects kept in two maps. Resource sounds are keyed by name,
 * made on their first play and kept as long as the player. File sounds are keyed by the number
 * createSound returns, which playSound and disposeSound take back; an unknown number does nothing
 * in either.
 */
#include "app/shell/widgets/kxqtsoundplayer.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

// The resources of a static library are registered by hand, outside any
// namespace.
static void kxQtSoundPlayerInitResources() { Q_INIT_RESOURCE(kxsounds); }

KXQtSoundPlayer::KXQtSoundPlayer() { kxQtSoundPlayerInitResources(); }

KXQtSoundPlayer::~KXQtSoundPlayer() = default;

void KXQtSoundPlayer::playResource(const std::string& name) {
    auto& effect = m_resources[name];
    if (!effect) {
        effect = std::make_unique<QSoundEffect>();
        effect->setSource(QUrl(QStringLiteral("qrc:/sounds/") + QString::fromStdString(name)));
    }
    // Plays once loaded when the first call finds it still loading.
    effect->play();
}

std::uint32_t KXQtSoundPlayer::createSound(const std::string& path, int& status) {
    const QString file = QString::fromStdString(path);
    // A missing path or a directory ends here. Numbers start at 1, so the 0 returned on failure
    // matches no sound.
    if (!QFileInfo(file).isFile()) {
        status = -1;
        return 0;
    }
    auto effect = std::make_unique<QSoundEffect>();
    effect->setSource(QUrl::fromLocalFile(file));
    // Loading may still be going on, so -2 covers only an error already known at this point.
    if (effect->status() == QSoundEffect::Error) {
        status = -2;
        return 0;
    }
    status = 0;
    const std::uint32_t sound = m_nextSound++;
    m_sounds[sound] = std::move(effect);
    return sound;
}

void KXQtSoundPlayer::playSound(std::uint32_t sound) {
    const auto found = m_sounds.find(sound);
    if (found != m_sounds.end()) found->second->play();
}

void KXQtSoundPlayer::disposeSound(std::uint32_t sound) { m_sounds.erase(sound); }
