// The temporary folders every test and benchmark writes into: where they are
// made, what they do to the environment and what is left when they go.
#include "tests/support/temphome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

const char* const kHomeVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};

}  // namespace

TEST(TempFolders, HomeFolderPointsTheVariablesInsideAndPutsThemBackWhenItGoes) {
    TempHomeFolder sandbox;
    sandbox.setVariable("TMPDIR", sandbox.root());
    sandbox.setVariable("KEEP_TEST_TMP", std::nullopt);
    // An unset variable must come back unset, not empty.
    sandbox.setVariable("XDG_CACHE_HOME", std::nullopt);
    std::optional<std::string> before[std::size(kHomeVariables)];
    for (size_t i = 0; i < std::size(kHomeVariables); ++i) before[i] = variable(kHomeVariables[i]);

    // Outside the folder, to see that removal leaves a link's target alone.
    const std::string outside = sandbox.root() + "/outside";
    fs::create_directories(outside);
    fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_exec);

    std::string root;
    {
        TempHomeFolder home("kx-probe");
        root = home.root();
        EXPECT_TRUE(startsWith(root, sandbox.root() + "/kx-probe-")) << root;
        EXPECT_EQ(variable("HOME"), root + "/home");
        EXPECT_EQ(variable("XDG_DATA_HOME"), home.dataHome());
        EXPECT_EQ(variable("XDG_CONFIG_HOME"), root + "/config");
        EXPECT_EQ(variable("XDG_CACHE_HOME"), root + "/cache");
        EXPECT_TRUE(fs::is_directory(root + "/home"));
        EXPECT_EQ(home.bundleFolder(), root + "/data/KX");

        // Set twice: the value from before the folder is what comes back.
        home.setVariable("HOME", "/elsewhere");
        home.setVariable("KX_TEMPHOME_PROBE", "set");
        EXPECT_EQ(variable("HOME"), "/elsewhere");

        // What a test may leave: folders without write or search permission, a link out.
        fs::create_directories(root + "/locked/deeper");
        writeWholeFile(root + "/locked/deeper/file", "x");
        fs::permissions(root + "/locked/deeper", fs::perms::none);
        fs::permissions(root + "/locked", fs::perms::owner_read | fs::perms::owner_exec);
        fs::create_directory_symlink(outside, root + "/link");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(root))) << root;
    for (size_t i = 0; i < std::size(kHomeVariables); ++i)
        EXPECT_EQ(variable(kHomeVariables[i]), before[i]) << kHomeVariables[i];
    EXPECT_EQ(variable("KX_TEMPHOME_PROBE"), std::nullopt);
    EXPECT_EQ(fs::status(outside).permissions() & fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_exec);
}

TEST(TempFolders, KeepTestTmpKeepsTheFolderUnlessEmptyOrZero) {
    TempHomeFolder sandbox;
    sandbox.setVariable("TMPDIR", sandbox.root());
    const struct {
        std::optional<std::string> keep;
        bool kept;
    } cases[] = {{std::nullopt, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep.value_or("(unset)"));
        sandbox.setVariable("KEEP_TEST_TMP", c.keep);
        EXPECT_EQ(TempFolder::keepRequested(), c.kept);
        std::string path;
        {
            TempFolder folder("kx-keep");
            path = folder.path();
            writeWholeFile(path + "/file", "x");
        }
        EXPECT_EQ(fs::exists(path + "/file"), c.kept);
        TempFolder::remove(path);
    }
}

TEST(TempFolders, FolderGoesUnderTmpdirOrTmpAndAFailureChangesNothing) {
    TempHomeFolder sandbox;
    sandbox.setVariable("KEEP_TEST_TMP", std::nullopt);
    const struct {
        std::optional<std::string> tmpdir;
        std::string base;
    } cases[] = {{sandbox.root(), sandbox.root()}, {"", "/tmp"}, {std::nullopt, "/tmp"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
        sandbox.setVariable("TMPDIR", c.tmpdir);
        TempFolder folder;
        EXPECT_TRUE(startsWith(folder.path(), c.base + "/kx-test-")) << folder.path();
        EXPECT_TRUE(fs::is_directory(folder.path()));
    }

    // Nothing may go on with the real home folder when no folder could be made.
    sandbox.setVariable("TMPDIR", sandbox.root() + "/missing");
    const auto home = variable("HOME");
    EXPECT_THROW(TempFolder(), std::system_error);
    EXPECT_THROW(TempHomeFolder(), std::system_error);
    EXPECT_EQ(variable("HOME"), home);
}
