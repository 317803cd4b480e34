// The cache-file helpers: the folder layout under the XDG data folder, the
// account folder names (including hostile ones), the small file operations
// and the text forms of the time.
#include "core/utility/kxcachefiledata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temphome.h"

namespace fs = std::filesystem;

namespace {

// Checks the cache-file helpers against real files and folders. GoogleTest builds a new fixture
// for each test, so every test body starts with its own m_home, and the expected paths are put
// together from its root, data and bundle folders. A test calls the static helpers and then asks
// std::filesystem whether the disk agrees with the returned path, flag or size. Helpers that take
// an optional path or account are also called with nullopt, which has to end in a plain refusal or
// an empty result.
class KXCacheFileDataTest : public ::testing::Test {
protected:
    TempHomeFolder m_home;
};

// symlink_status() does not follow links, so a link that points at a folder counts as no folder
// here. A missing path gives false.
bool isFolder(const std::string& path) { return fs::is_directory(fs::symlink_status(path)); }

}  // namespace

TEST_F(KXCacheFileDataTest, FoldersLieUnderTheXdgDataFolderOrLocalShare) {
    EXPECT_EQ(KXCacheFileData::bundleName(), "KX");
    EXPECT_EQ(KXCacheFileData::diagnosisBasePath(), m_home.bundleFolder() + "/diagnosis");
    // The getter has to leave a real folder behind, not just return its name.
    EXPECT_TRUE(isFolder(m_home.bundleFolder() + "/diagnosis"));
    EXPECT_EQ(KXCacheFileData::getDiagnosisRootFilePath(), KXCacheFileData::diagnosisBasePath());

    // Unset or relative (invalid) XDG_DATA_HOME: the home folder's .local/share.
    const std::optional<std::string> values[] = {std::nullopt, "relative/data", ""};
    for (const auto& value : values) {
        m_home.setVariable("XDG_DATA_HOME", value);
        const std::string expected = m_home.root() + "/home/.local/share/KX/ab";
        // All three values lead to one expected path, so the message tells which of them failed.
        EXPECT_EQ(KXCacheFileData::getRosterCachedRootFilePath("ab"), expected) << value.value_or("(unset)");
        EXPECT_TRUE(isFolder(expected));
    }
}

TEST_F(KXCacheFileDataTest, AccountFolderNames) {
    struct Case {
        std::optional<std::string> account;
        std::optional<std::string> folder;
    };
    // A folder of nullopt means the account is refused. The length rule counts characters: "ab"
    // passes with two bytes while "张" fails with three. In ".x:y" both rules apply, the leading
    // point and the colon each becoming an underscore, which gives "_x_y".
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"a", std::nullopt},
        {"张", std::nullopt},  // one character, three bytes
        {"ab", "ab"},
        {"张三", "张三"},
        {"alice#corp.com", "alice#corp.com"},
        {"host:5222", "host_5222"},
        {".x:y", "_x_y"},
        {"a.b", "a.b"},  // only a leading point changes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.account.value_or("(none)"));
        // Two optionals are equal when both are empty or both hold equal strings, so this line
        // covers refusals and accepted names alike.
        EXPECT_EQ(KXCacheFileData::rosterFolderName(c.account), c.folder);
        const auto path = KXCacheFileData::getRosterCachedRootFilePath(c.account);
        // A refused account must give no path either. The continue keeps the lines below from
        // reading an empty c.folder.
        if (!c.folder) {
            EXPECT_FALSE(path);
            continue;
        }
        EXPECT_EQ(path, m_home.bundleFolder() + "/" + *c.folder);
        EXPECT_TRUE(isFolder(*path));
    }
}

TEST_F(KXCacheFileDataTest, NoAccountNameLeavesTheBundleFolder) {
    // Every entry has at least two characters, so none may be refused as too short; each must
    // become a folder. The entries with a null byte pass their length, since a bare literal would
    // end at the first null and "..\0/x" would shrink to "..".
    const std::vector<std::string> hostile = {
        "..",
        "../",
        "../../etc",
        "../x",
        "./..",
        "a/../../b",
        "/etc/passwd",
        "//",
        "x/..",
        "..\\..",
        std::string("..\0/x", 5),
        std::string("a\0b", 3),
        std::string("\0\0", 2),
        ".:",
        ":..",
        "....//....//",
        "a/./b",
        "%2e%2e%2f",
        ". .",
    };
    // Resolving both sides the same way keeps a link in the temporary path from making equal
    // folders look different. The added "/x" need not exist; parent_path() takes it off again.
    const fs::path bundle = fs::weakly_canonical(m_home.bundleFolder() + "/x").parent_path();
    for (const std::string& name : hostile) {
        // PrintToString() escapes unprintable bytes, so names with nulls stay readable in a
        // failure.
        SCOPED_TRACE(testing::PrintToString(name));
        const auto path = KXCacheFileData::getRosterCachedRootFilePath(name);
        ASSERT_TRUE(path);
        const fs::path canonical = fs::weakly_canonical(*path);
        // An equal parent means exactly one level below the bundle folder. A separator left in the
        // name would put the parent deeper, and a surviving ".." would put it higher.
        EXPECT_EQ(canonical.parent_path(), bundle);
        EXPECT_NE(canonical.filename(), "..");
        EXPECT_NE(canonical.filename(), ".");
        EXPECT_TRUE(isFolder(*path));
        // System calls read a path up to its first null byte, so a null left in the string would
        // name another folder than the one made.
        EXPECT_EQ(path->find('\0'), std::string::npos);
    }
    // The folder-name operation takes its argument as one component too.
    EXPECT_FALSE(KXCacheFileData::rosterCachedBasePath(""));
    EXPECT_FALSE(KXCacheFileData::rosterCachedBasePath("."));
    EXPECT_FALSE(KXCacheFileData::rosterCachedBasePath(".."));
    // Here the slash is replaced but the leading points stay, unlike in account names, where a
    // leading point becomes an underscore.
    EXPECT_EQ(KXCacheFileData::rosterCachedBasePath("../up"), m_home.bundleFolder() + "/.._up");
    // Nothing was made beside the bundle folder.
    std::set<std::string> top;
    // Directory order is unspecified, hence the set. A folder made one level too high would show
    // up as a second entry.
    for (const auto& entry : fs::directory_iterator(m_home.dataHome())) top.insert(entry.path().filename());
    EXPECT_EQ(top, std::set<std::string>{"KX"});
}

TEST_F(KXCacheFileDataTest, ExistenceCreationAndRemoval) {
    const std::string file = m_home.root() + "/file";
    const std::string folder = m_home.root() + "/deep/er/folder";
    writeWholeFile(file, "x");

    // Starts as true so that a helper clearing it for a missing path would be noticed below.
    bool flag = true;
    EXPECT_FALSE(KXCacheFileData::fileExistsAtPath(std::nullopt, &flag));
    EXPECT_FALSE(KXCacheFileData::fileExistsAtPath(m_home.root() + "/missing", &flag));
    EXPECT_TRUE(flag);  // untouched when nothing is there
    EXPECT_TRUE(KXCacheFileData::fileExistsAtPath(file, &flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(KXCacheFileData::fileExistsAtPath(file, nullptr));

    EXPECT_FALSE(KXCacheFileData::createDirectoryAtPath(std::nullopt));
    // Three levels are missing, and one call has to make them all.
    EXPECT_TRUE(KXCacheFileData::createDirectoryAtPath(folder));
    EXPECT_TRUE(KXCacheFileData::fileExistsAtPath(folder, &flag));
    EXPECT_TRUE(flag);
    // An existing file counts as success and stays a file.
    EXPECT_TRUE(KXCacheFileData::createDirectoryAtPath(file));
    EXPECT_FALSE(isFolder(file));
    // Below a file nothing can be made.
    EXPECT_FALSE(KXCacheFileData::createDirectoryAtPath(file + "/sub"));

    // With a file inside, the removal of "/deep" below succeeds only if it is recursive.
    writeWholeFile(folder + "/inside", "y");
    EXPECT_FALSE(KXCacheFileData::removeDirectoryAtPath(std::nullopt));
    // A path that is already gone counts as removed, while no path at all is a failure.
    EXPECT_TRUE(KXCacheFileData::removeDirectoryAtPath(m_home.root() + "/missing"));
    EXPECT_TRUE(KXCacheFileData::removeDirectoryAtPath(m_home.root() + "/deep"));
    EXPECT_FALSE(fs::exists(m_home.root() + "/deep"));

    // The first three calls have nothing to remove; an exception from one of them would fail the
    // test.
    KXCacheFileData::clearCachesWithFilePath(std::nullopt);
    KXCacheFileData::clearCachesWithFilePath("");
    KXCacheFileData::clearCachesWithFilePath(m_home.root() + "/missing");
    KXCacheFileData::clearCachesWithFilePath(file);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(KXCacheFileDataTest, SizesAreDecimalMegabytes) {
    const std::string file = m_home.root() + "/big";
    writeWholeFile(file, std::string(1500000, 'z'));
    // 1500000 / 1000000 is 1.5. Dividing by 1024 * 1024 would give about 1.43 and fail.
    EXPECT_DOUBLE_EQ(KXCacheFileData::sizeWithFilePath(file), 1.5);
    EXPECT_EQ(KXCacheFileData::sizeWithFilePath(std::nullopt), 0);
    EXPECT_EQ(KXCacheFileData::sizeWithFilePath(m_home.root() + "/missing"), 0);
    EXPECT_GT(KXCacheFileData::sizeWithFilePath(m_home.root()), 0);  // the folder entry itself
    // The folder holds the 1.5 MB file, so a result below 1.5 shows that the contents are not
    // added up.
    EXPECT_LT(KXCacheFileData::sizeWithFilePath(m_home.root()), 1.5);
}

TEST_F(KXCacheFileDataTest, HistoryLogsAreTheJsonAndLogFilesDirectlyInside) {
    const std::string folder = m_home.root() + "/logs";
    // This folder ends in ".log" itself, so a match by name alone would wrongly list it.
    fs::create_directories(folder + "/sub.log");
    fs::create_directories(folder + "/sub/deeper");
    // Only the first two qualify. "c.LOG" shows that case matters, ".log" is a bare name without
    // an extension, "f.log.gz" counts by its last extension, and "deeper.log" lies one level too
    // low.
    for (const char* name : {"a.log", "b.json", "c.LOG", "d.txt", "e.jsonx", ".log", "f.log.gz", "sub/deeper.log"})
        writeWholeFile(folder + "/" + name, "x");
    const auto found = KXCacheFileData::getAllHistoryLogInDir(folder);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              (std::set<std::string>{folder + "/a.log", folder + "/b.json"}));
    EXPECT_TRUE(KXCacheFileData::getAllHistoryLogInDir(m_home.root() + "/missing").empty());
    EXPECT_TRUE(KXCacheFileData::getAllHistoryLogInDir(folder + "/a.log").empty());
    EXPECT_TRUE(KXCacheFileData::getAllHistoryLogInDir(std::nullopt).empty());
}

TEST_F(KXCacheFileDataTest, TimeAndUuidTexts) {
    const auto before = std::chrono::system_clock::now();
    const std::string value = KXCacheFileData::currentDateValueString();
    const auto after = std::chrono::system_clock::now();
    // Has to stop the test on failure: the substr() calls below need more than six digits.
    ASSERT_TRUE(std::regex_match(value, std::regex("[0-9]{11,}"))) << value;
    // The last six digits are the fraction of a second: "1700000000123456" is read as
    // 1700000000.123456.
    const double seconds = std::stod(value.substr(0, value.size() - 6) + "." + value.substr(value.size() - 6));
    // The millisecond of slack covers digits cut off in the text and rounding in the double.
    EXPECT_GE(seconds, std::chrono::duration<double>(before.time_since_epoch()).count() - 0.001);
    EXPECT_LE(seconds, std::chrono::duration<double>(after.time_since_epoch()).count() + 0.001);

    // Local time, year first; compared with the clock read around it.
    auto digitsOf = [](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
        return std::string(text);
    };
    const std::time_t t0 = std::time(nullptr);
    const std::string stamp = KXCacheFileData::currentDateTimeString();
    const std::time_t t1 = std::time(nullptr);
    EXPECT_TRUE(std::regex_match(stamp, std::regex("[0-9]{14}"))) << stamp;
    // The second may change between the two clock reads, so the stamp may match either of them.
    EXPECT_TRUE(stamp == digitsOf(t0) || stamp == digitsOf(t1)) << stamp;

    const std::string uuid = KXCacheFileData::currentUUIDString();
    EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_NE(uuid, KXCacheFileData::currentUUIDString());
}
