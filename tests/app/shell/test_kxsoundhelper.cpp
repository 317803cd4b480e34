// The message sound follows the "Sound" switch; the short file sound loads
// only real files and gives its sound back to the player.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/common/kxsoundhelper.h"
#include "app/shell/kxsystemsoundhelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/userdefaults.h"

namespace {

// A recording player stands in for real audio, so the tests can compare which sounds were asked
// for, played and given back. It hands out sound 7 unless told to refuse, when it returns 0 with
// the chosen status. Each test works in a fresh temporary folder that holds its defaults or sound
// files. The player is shared with the short sound helper, so its record can still be read once
// the helper is gone.
class KXSoundFakePlayer : public KXSoundPlayer {
public:
    void playResource(const std::string& name) override { resources.push_back(name); }
    std::uint32_t createSound(const std::string& path, int& status) override {
        created.push_back(path);
        status = refuseStatus;
        return refuseStatus == 0 ? 7 : 0;
    }
    void playSound(std::uint32_t sound) override { played.push_back(sound); }
    void disposeSound(std::uint32_t sound) override { disposed.push_back(sound); }

    int refuseStatus = 0;
    std::vector<std::string> resources, created;
    std::vector<std::uint32_t> played, disposed;
};

class KXSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kx-sound-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        // Setting the variable to any value, even an empty one, keeps the folder for a look
        // afterwards.
        if (!std::getenv("KEEP_TEST_TMP")) std::filesystem::remove_all(m_folder);
    }
    std::string m_folder;
    std::shared_ptr<KXSoundFakePlayer> m_player = std::make_shared<KXSoundFakePlayer>();
};

}  // namespace

TEST_F(KXSoundTest, TheMessageSoundPlaysOnlyWhileTheSoundSwitchIsOn) {
    platform::UserDefaults defaults(m_folder + "/defaults.plist");
    KXServiceCenter center(defaults);
    // Nothing has been stored yet, so this also shows that the switch starts as on.
    KXSoundHelper::playerReviceMessage(center, m_player.get());
    EXPECT_EQ(m_player->resources, (std::vector<std::string>{"msg.wav"}));
    center.setIsSoundOn(false);
    KXSoundHelper::playerReviceMessage(center, m_player.get());
    EXPECT_EQ(m_player->resources.size(), 1u);
    center.setIsSoundOn(true);
    // The switch is on again, so only the absent player can keep this call silent.
    KXSoundHelper::playerReviceMessage(center, nullptr);  // no player: nothing
    EXPECT_EQ(m_player->resources.size(), 1u);
}

TEST_F(KXSoundTest, AShortSoundLoadsOnlyAnExistingFileAndIsDisposedOfOnce) {
    EXPECT_EQ(KXSystemSoundHelper::initWithFilePath("", m_player), nullptr);
    EXPECT_EQ(KXSystemSoundHelper::initWithFilePath(m_folder + "/missing.wav", m_player), nullptr);
    EXPECT_TRUE(m_player->created.empty()) << "the player is not asked for a missing file";

    const std::string file = m_folder + "/tick.wav";
    std::ofstream(file) << "RIFF";
    // The file exists now, so the null result can come only from the player's nonzero status.
    m_player->refuseStatus = -50;
    EXPECT_EQ(KXSystemSoundHelper::initWithFilePath(file, m_player), nullptr);
    m_player->refuseStatus = 0;

    {
        auto helper = KXSystemSoundHelper::initWithFilePath(file, m_player);
        ASSERT_NE(helper, nullptr);
        EXPECT_EQ(helper->shortSound(), 7u);
        helper->playShortSound();
        EXPECT_EQ(m_player->played, (std::vector<std::uint32_t>{7}));
        helper->disposeSystemSound();
        EXPECT_EQ(helper->shortSound(), 0u);
        // After disposal the helper holds 0, and playing is no longer passed on to the player.
        helper->playShortSound();
        EXPECT_EQ(m_player->played.size(), 1u);
        // A second load gives the destructor something to release. The fake returns 7 again, hence
        // two sevens below.
        ASSERT_TRUE(helper->createSystemSound(file));
    }
    // Checked outside the block, because the helper's destructor runs at its closing brace.
    EXPECT_EQ(m_player->disposed, (std::vector<std::uint32_t>{7, 7})) << "disposed by hand, then by the destructor";
}
