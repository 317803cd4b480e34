// The message sound made at build time is in the resources as a short
// playable WAV file.
#include <QFile>

#include <gtest/gtest.h>

#include "app/common/kxsoundhelper.h"
#include "app/shell/widgets/kxqtsoundplayer.h"

TEST(KXQtSoundPlayer, TheMessageSoundIsAShortPcmWaveInTheResources) {
    KXQtSoundPlayer player;  // registers the resources
    QFile sound(QStringLiteral(":/sounds/") + QString::fromLatin1(KXSoundHelper::kMessageSound));
    ASSERT_TRUE(sound.open(QIODevice::ReadOnly));
    const QByteArray data = sound.readAll();
    ASSERT_GT(data.size(), 44);
    EXPECT_EQ(data.left(4), "RIFF");
    EXPECT_EQ(data.mid(8, 8), "WAVEfmt ");
    EXPECT_LT(data.size(), 64 * 1024) << "a short chime";
}
