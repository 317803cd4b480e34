// KXFileUtility: existence with the folder flag, making and removing folders,
// and false for a missing path, on files in a private folder.
#include "core/utility/kxfileutility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temphome.h"

namespace {

// Google Test builds a new fixture object per test, so files made under one test's folder object
// are not carried into the next through it. at() only joins text and creates nothing; the name may
// hold several levels, as in "a/b/c".
class KXFileUtilityTest : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return m_folder.path() + "/" + name; }
    TempFolder m_folder{"kx-fileutility"};
};

}  // namespace

TEST_F(KXFileUtilityTest, AMissingPathGivesFalseEverywhere) {
    const std::optional<std::string> none;
    // Starts as true so that a stray write of false for the missing path would show.
    bool isFolder = true;
    EXPECT_FALSE(KXFileUtility::fileExistsAtPath(none));
    EXPECT_FALSE(KXFileUtility::fileExistsAtPath(none, &isFolder));
    EXPECT_TRUE(isFolder);
    EXPECT_FALSE(KXFileUtility::createDirectoryAtPath(none));
    EXPECT_FALSE(KXFileUtility::removeDirectoryAtPath(none));
}

TEST_F(KXFileUtilityTest, ExistenceSaysWhetherItIsAFolderAndLeavesTheFlagAloneOtherwise) {
    writeWholeFile(at("file"), "x");
    struct Case {
        std::string path;
        bool exists;
        bool isFolder;  // the flag afterwards, starting from true
    };
    const Case cases[] = {
        {m_folder.path(), true, true},
        {at("file"), true, false},
        {at("missing"), false, true},
        {"", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Reset for each row. The file row must turn it to false, while the missing and empty
        // paths must leave it true.
        bool isFolder = true;
        EXPECT_EQ(KXFileUtility::fileExistsAtPath(c.path), c.exists);
        EXPECT_EQ(KXFileUtility::fileExistsAtPath(c.path, &isFolder), c.exists);
        EXPECT_EQ(isFolder, c.isFolder);
        EXPECT_EQ(KXFileUtility::fileExistsAtPath(c.path, nullptr), c.exists);
    }
}

TEST_F(KXFileUtilityTest, CreateDirectoryMakesEveryMissingFolderAndAcceptsWhatIsThere) {
    EXPECT_TRUE(KXFileUtility::createDirectoryAtPath(at("a/b/c")));
    EXPECT_TRUE(std::filesystem::is_directory(at("a/b/c")));
    // Making the same chain again succeeds, so callers need not test for the folder first.
    EXPECT_TRUE(KXFileUtility::createDirectoryAtPath(at("a/b/c")));

    // An existing file's path: true, and it stays a file.
    writeWholeFile(at("file"), "x");
    EXPECT_TRUE(KXFileUtility::createDirectoryAtPath(at("file")));
    EXPECT_TRUE(std::filesystem::is_regular_file(at("file")));
    EXPECT_EQ(readWholeFile(at("file")), "x");

    // Below a file nothing can be made.
    EXPECT_FALSE(KXFileUtility::createDirectoryAtPath(at("file/sub")));
    EXPECT_FALSE(KXFileUtility::createDirectoryAtPath(std::string()));
}

TEST_F(KXFileUtilityTest, RemoveDirectoryRemovesFilesAndFoldersWithTheirContents) {
    // Nothing to remove counts as success, and so does an empty path. Only the absent optional in
    // the first test gives false.
    EXPECT_TRUE(KXFileUtility::removeDirectoryAtPath(at("missing")));
    EXPECT_TRUE(KXFileUtility::removeDirectoryAtPath(std::string()));

    // The leaf two levels down means that removing just an empty folder would not be enough.
    std::filesystem::create_directories(at("tree/inner"));
    writeWholeFile(at("tree/inner/leaf"), "x");
    EXPECT_TRUE(KXFileUtility::removeDirectoryAtPath(at("tree")));
    EXPECT_FALSE(std::filesystem::exists(at("tree")));

    writeWholeFile(at("file"), "x");
    // Despite the method's name, a plain file is removed too.
    EXPECT_TRUE(KXFileUtility::removeDirectoryAtPath(at("file")));
    EXPECT_FALSE(std::filesystem::exists(at("file")));
}
