// The roster cache file of the core manager: the round trip, the merge into
// a live roster, what a damaged or foreign file leaves alone, and the atomic
// replacement of the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/utility/kxcachefiledata.h"
#include "platform/base64.h"
#include "platform/propertylist.h"
#include "tests/core/nodetestsupport.h"
#include "tests/support/temphome.h"

namespace fs = std::filesystem;

namespace {

// Builds a leaf node whose title and show name are the same text. The user id is the part of the
// jid before '@', so "zhangsan@corp" gives "zhangsan". Fields not set here stay unset, which the
// merge and round-trip tests rely on.
std::shared_ptr<BaseNode> contact(const std::string& jid, const std::string& name) {
    auto node = BaseNode::initLeaf();
    node->setJid(jid);
    node->setNodeTitle(name);
    node->setShowname(name);
    node->setUserid(jid.substr(0, jid.find('@')));
    node->setShowGroups({"Dev"});
    return node;
}

// Runs the tests as one fixed account in a temporary home. The core manager is a shared object, so
// the user name found at the start is put back in TearDown; otherwise a later test would inherit
// alice, or whatever name the test set last.
class RosterCacheTest : public PinyinQueueFixture {
protected:
    void SetUp() override {
        PinyinQueueFixture::SetUp();
        m_manager = KXCoreManager::sharedInstance();
        m_previousUser = m_manager->userName();
        m_manager->setUserName("alice#corp.com");
    }
    void TearDown() override {
        m_manager->setUserName(m_previousUser);
        PinyinQueueFixture::TearDown();
    }

    std::string cacheFile() const { return m_manager->rosterMapCachedFilePath().value_or(""); }
    // Writes the payload enciphered as the cache would, whatever it holds.
    void writeEnciphered(const std::string& plain) {
        // Uses the key of the current account, so a later restore gets past the deciphering and
        // its result depends on the payload. A fatal assertion here leaves just this helper, not
        // the calling test.
        ASSERT_TRUE(KXCoreManager::writePlistData(
            KXCoreManager::AES128EncryptWithKey(m_manager->rosterCacheKeyText(), plain), cacheFile()));
    }

    TempHomeFolder m_home;
    std::shared_ptr<KXCoreManager> m_manager;
    std::optional<std::string> m_previousUser;
};

}  // namespace

TEST_F(RosterCacheTest, FileLiesInTheAccountFolderAndNeedsAnAccount) {
    EXPECT_EQ(m_manager->rosterMapCachedFilePath(), m_home.bundleFolder() + "/alice#corp.com/KXRosterHistory.plist");
    m_manager->setUserName("../../escape");
    // The name has to stay a single folder below the bundle folder. The leading dot and both
    // slashes become underscores, so "../../escape" turns into "_._.._escape", whose remaining
    // dots no longer lead upwards.
    EXPECT_EQ(m_manager->rosterMapCachedFilePath(), m_home.bundleFolder() + "/_._.._escape/KXRosterHistory.plist");
    // No name and the one-character name "a" are treated alike: there is no path, so storing and
    // restoring both fail.
    for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("a")}) {
        m_manager->setUserName(none);
        EXPECT_FALSE(m_manager->rosterMapCachedFilePath());
        EXPECT_FALSE(m_manager->cachedRosterMap({{"x@d", contact("x@d", "X")}}, "v"));
        RosterMap map;
        EXPECT_FALSE(m_manager->restoreCachedRoster(map, nullptr));
    }
}

TEST_F(RosterCacheTest, RoundTripKeepsNodesAndVersionAndLeavesOutMissingNodes) {
    auto zhang = contact("zhangsan@corp", "张三");
    zhang->setMobi("13800000000");
    zhang->setSignature("");  // present but empty
    const RosterMap written = {
        {"zhangsan@corp", zhang}, {"lisi@corp", contact("lisi@corp", "李四")}, {"gone@corp", nullptr}};

    struct Case {
        std::optional<std::string> version;
        bool timeStamp;
    };
    // Each pass overwrites the file of the one before. "v42" has to come back as given, while a
    // missing and an empty version both come back as a stamp of fourteen digits.
    for (const Case& c : {Case{"v42", false}, Case{std::nullopt, true}, Case{"", true}}) {
        SCOPED_TRACE(c.version.value_or("(none)"));
        ASSERT_TRUE(m_manager->cachedRosterMap(written, c.version));

        // The file holds Base64 text alone: no prefix, no line breaks.
        const std::string bytes = readWholeFile(cacheFile());
        EXPECT_TRUE(platform::base64Decode(bytes).has_value());
        EXPECT_EQ(bytes.find("v1="), std::string::npos);

        RosterMap restored;
        std::optional<std::string> version = "old";
        ASSERT_TRUE(m_manager->restoreCachedRoster(restored, &version));
        if (c.timeStamp)
            EXPECT_TRUE(version && std::regex_match(*version, std::regex("[0-9]{14}"))) << version.value_or("");
        else
            EXPECT_EQ(version, c.version);
        ASSERT_EQ(restored.size(), 2u);
        EXPECT_FALSE(restored.count("gone@corp"));
        const auto& back = restored.at("zhangsan@corp");
        EXPECT_NE(back, zhang);
        EXPECT_EQ(back->jid(), "zhangsan@corp");
        EXPECT_EQ(back->showname(), "张三");
        EXPECT_EQ(back->mobi(), "13800000000");
        // Empty and unset are different states of a field: the signature set to "" comes back as
        // "", and tel, which was not set, comes back as nullopt.
        EXPECT_EQ(back->signature(), "");
        EXPECT_EQ(back->tel(), std::nullopt);
        EXPECT_EQ(back->showGroups(), std::vector<std::string>{"Dev"});
        EXPECT_TRUE(back->isLeaf());
        EXPECT_EQ(restored.at("lisi@corp")->userid(), "lisi");
    }
    // A version place is optional.
    RosterMap again;
    EXPECT_TRUE(m_manager->restoreCachedRoster(again, nullptr));
    EXPECT_EQ(again.size(), 2u);
}

TEST_F(RosterCacheTest, RestoreMergesCardFieldsIntoLiveNodesAndOnlyVcardAddsNothing) {
    auto cached = contact("a@corp", "A");
    cached->setMobi("cached-mobi");
    cached->setTel("cached-tel");
    cached->setTitle("cached-title");
    ASSERT_TRUE(m_manager->cachedRosterMap({{"a@corp", cached}, {"b@corp", contact("b@corp", "B")}}, "v1"));

    for (const bool onlyVcard : {false, true}) {
        SCOPED_TRACE(onlyVcard ? "onlyVcard" : "full");
        auto live = contact("a@corp", "A live");
        // One field is set on the live node beforehand, to tell filling gaps from overwriting:
        // mobi and title come from the file, while tel keeps its own value.
        live->setTel("live-tel");
        RosterMap map = {{"a@corp", live}};
        ASSERT_TRUE(m_manager->restoreCachedRoster(map, nullptr, onlyVcard));
        EXPECT_EQ(map.at("a@corp"), live);  // the same object
        EXPECT_EQ(live->mobi(), "cached-mobi");
        EXPECT_EQ(live->title(), "cached-title");
        EXPECT_EQ(live->tel(), "live-tel");  // present fields win
        EXPECT_EQ(live->nodeTitle(), "A live");
        EXPECT_EQ(map.count("b@corp"), onlyVcard ? 0u : 1u);
    }

    // Without a roster every stored node is handed back; entries that are not
    // dictionaries are skipped.
    platform::Dictionary stored = KXCoreManager::makeArchivingPropertyList({{"a@corp", cached}});
    stored.emplace("text", "not a node");
    stored.emplace("number", 7);
    const RosterMap nodes = KXCoreManager::unarchivingPropertyList(stored);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes.at("a@corp")->mobi(), "cached-mobi");
}

TEST_F(RosterCacheTest, DamagedOrForeignFilesLeaveMapAndVersionUntouched) {
    ASSERT_TRUE(m_manager->cachedRosterMap({{"a@corp", contact("a@corp", "A")}}, "v1"));
    const std::string good = readWholeFile(cacheFile());
    // Writing as bob yields a well-formed file that belongs to another account. The name goes back
    // to alice before the cases run, because the path follows it and they must be tried in alice's
    // place.
    m_manager->setUserName("bob#corp.com");
    ASSERT_TRUE(m_manager->cachedRosterMap({{"b@corp", contact("b@corp", "B")}}, "v2"));
    const std::string bobs = readWholeFile(cacheFile());
    m_manager->setUserName("alice#corp.com");

    auto plistOf = [](const platform::Value& value) {
        return platform::writePropertyList(value, platform::PlistFormat::Binary).value();
    };
    const std::string key = m_manager->rosterCacheKeyText();
    auto enciphered = [&](const std::string& plain) { return *KXCoreManager::AES128EncryptWithKey(key, plain); };
    struct Case {
        const char* what;
        std::optional<std::string> file;  // nullopt: no file at all
    };
    // The cases break different stages: reading, Base64, deciphering or the shape of the list. The
    // first truncation rounds half the length down to a multiple of four, for example 300 bytes to
    // 150 and then 148, so the Base64 stays whole and the damage has to be noticed further on. The
    // "@@@@" case keeps the length but uses characters outside the Base64 alphabet.
    const std::vector<Case> cases = {
        {"no file", std::nullopt},
        {"empty file", ""},
        {"another account's file", bobs},
        {"truncated to whole Base64 quads", good.substr(0, (good.size() / 2) & ~std::size_t(3))},
        {"truncated anywhere", good.substr(0, good.size() - 1)},
        {"bad Base64", "@@@@" + good.substr(4)},
        {"line break appended", good + "\n"},
        {"not a property list", enciphered("hello, world")},
        {"XML list of another shape", enciphered(plistOf(platform::Array{"rosterMap"}))},
        {"no rosterMap", enciphered(plistOf(platform::Dictionary{{"version", "v9"}}))},
        {"rosterMap not a dictionary",
         enciphered(plistOf(platform::Dictionary{{"version", "v9"}, {"rosterMap", platform::Array{}}}))},
        {"plain property list", plistOf(platform::Dictionary{{"rosterMap", platform::Dictionary{}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code error;
        // Without this the first case, "no file", would find alice's good file and the restore
        // would succeed. The overload with an error code does not throw when there is nothing to
        // remove.
        fs::remove(cacheFile(), error);
        if (c.file) writeWholeFile(cacheFile(), *c.file);

        auto live = contact("z@corp", "Z");
        RosterMap map = {{"z@corp", live}};
        std::optional<std::string> version = "before";
        EXPECT_FALSE(m_manager->restoreCachedRoster(map, &version));
        EXPECT_EQ(map.size(), 1u);
        EXPECT_EQ(map.at("z@corp"), live);
        EXPECT_EQ(live->mobi(), std::nullopt);
        EXPECT_EQ(version, "before");
    }

    // A readable file whose version is not text gives no version, but succeeds.
    writeEnciphered(plistOf(platform::Dictionary{{"version", 5}, {"rosterMap", platform::Dictionary{}}}));
    RosterMap map;
    std::optional<std::string> version = "before";
    EXPECT_TRUE(m_manager->restoreCachedRoster(map, &version));
    // Success replaces the caller's version even when there is none to give, whereas the failures
    // above left "before" in place.
    EXPECT_EQ(version, std::nullopt);
}

TEST_F(RosterCacheTest, HelpersAnswerAbsentInputWithNothing) {
    EXPECT_FALSE(KXCoreManager::AES128EncryptWithKey("k", std::nullopt));
    EXPECT_FALSE(KXCoreManager::AES128DecryptWithKey("k", std::nullopt));
    EXPECT_FALSE(KXCoreManager::propertyListFromData(std::nullopt));
    EXPECT_FALSE(KXCoreManager::propertyListFromData(""));
    EXPECT_FALSE(KXCoreManager::dataFromFilePath(std::nullopt));
    EXPECT_FALSE(KXCoreManager::dataFromFilePath(""));
    EXPECT_FALSE(KXCoreManager::dataFromFilePath(m_home.root() + "/missing"));
    EXPECT_FALSE(KXCoreManager::dataFromFilePath(m_home.root()));  // a folder
    EXPECT_FALSE(KXCoreManager::writePlistData(std::nullopt, m_home.root() + "/f"));
    EXPECT_FALSE(KXCoreManager::writePlistData("x", ""));
    EXPECT_TRUE(KXCoreManager::makeArchivingPropertyList({}).empty());

    // An empty dictionary still has its binary form; reading it gives it back.
    const auto empty = KXCoreManager::dataWithPropertyList({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(KXCoreManager::propertyListFromData(empty), platform::Value(platform::Dictionary{}));

    // Keys longer than 16 bytes agree on their first 16 bytes only; the
    // cipher round-trips under the same key text.
    const auto text = KXCoreManager::AES128EncryptWithKey("0123456789abcdefXYZ", std::string("payload"));
    // "XYZ" plays no part in the key, because it lies beyond the sixteenth byte. In the last check
    // the sixteenth character is 'X' instead of 'f'; that comparison holds whether deciphering
    // gives nothing or other bytes.
    EXPECT_EQ(KXCoreManager::AES128DecryptWithKey("0123456789abcdefXYZ", text), "payload");
    EXPECT_EQ(KXCoreManager::AES128DecryptWithKey("0123456789abcdef", text), "payload");
    EXPECT_NE(KXCoreManager::AES128DecryptWithKey("0123456789abcdeX", text), "payload");
}

TEST_F(RosterCacheTest, WriteReplacesAFolderAtThePathAndMakesMissingFolders) {
    const std::string path = m_home.root() + "/a/b/c/file.plist";
    ASSERT_TRUE(KXCoreManager::writePlistData("first", path));
    EXPECT_EQ(readWholeFile(path), "first");

    fs::remove(path);
    // Puts a folder with contents where the file belongs. A rename cannot place a file over a
    // directory, so the write has to clear the folder away before the new file can take the name.
    fs::create_directories(path + "/inner");
    writeWholeFile(path + "/inner/x", "x");
    ASSERT_TRUE(KXCoreManager::writePlistData("second", path));
    EXPECT_EQ(readWholeFile(path), "second");
    // Only the file is left in the folder: no temporary files.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_home.root() + "/a/b/c"), fs::directory_iterator()), 1);
    // The file is private to the user.
    EXPECT_EQ(fs::status(path).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(RosterCacheTest, FailedWriteLeavesTheOldFileWhole) {
    const std::string folder = m_home.root() + "/cache";
    const std::string path = folder + "/file.plist";
    const std::string old = "old contents";
    ASSERT_TRUE(KXCoreManager::writePlistData(old, path));
    const std::string bigger(64 * 1024, 'n');

    // A folder we may not write into (access checks do not bind root).
    if (geteuid() != 0) {
        // Mode 0500 forbids creating entries in the folder, while the old file itself stays
        // writable. A write that went straight into the old file would therefore succeed and be
        // caught here.
        ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
        EXPECT_FALSE(KXCoreManager::writePlistData(bigger, path));
        ::chmod(folder.c_str(), 0700);
        EXPECT_EQ(readWholeFile(path), old);
    }

    // A write that breaks off half way (the file size limit stops it).
    struct sigaction ignore {
    }, previousAction{};
    // Exceeding the file size limit raises SIGXFSZ, whose default action ends the process. With
    // the signal ignored the write call fails with an error instead, which writePlistData then has
    // to handle.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previousAction);
    rlimit previous{};
    ::getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and the signal action are back, so the test's
    // own output is not subject to them.
    const bool written = KXCoreManager::writePlistData(bigger, path);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::sigaction(SIGXFSZ, &previousAction, nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(readWholeFile(path), old);
    // One entry means that the part written before the limit struck was removed again, not just
    // kept away from the old name.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // A parent that is a file: nothing to write into.
    EXPECT_FALSE(KXCoreManager::writePlistData(bigger, path + "/below"));
    EXPECT_EQ(readWholeFile(path), old);
}

TEST_F(RosterCacheTest, ReadersSeeTheWholeOldOrTheWholeNewFile) {
    const std::string path = m_home.root() + "/race.plist";
    // One letter per file and different lengths, 204800 and 153600 bytes, make a mixture easy to
    // recognise: writing the shorter over the longer in place would leave a tail of 'a'.
    const std::string first(200 * 1024, 'a'), second(150 * 1024, 'b');
    ASSERT_TRUE(KXCoreManager::writePlistData(first, path));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, reads{0};
    std::thread reader([&] {
        // The second condition forces at least one read even when the writer finishes before this
        // thread gets going; otherwise zero torn reads would prove nothing.
        while (!done.load() || reads.load() == 0) {
            const auto bytes = KXCoreManager::dataFromFilePath(path);
            // A missing file counts as torn as well, so the replacement may not leave a moment
            // without a file at the path.
            if (!bytes || (*bytes != first && *bytes != second)) ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(KXCoreManager::writePlistData(i % 2 ? first : second, path));
    done.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
}

TEST_F(RosterCacheTest, RosterMapIsACopyOfTheToolkitsUserNodes) {
    auto toolkit = XmppToolkit::instance();
    const std::string jid = "roster-map-test@corp";
    auto node = toolkit->createUserNode(jid);
    RosterMap copy = m_manager->m_rosterMap();
    ASSERT_TRUE(copy.count(jid));
    // The map is copied but the nodes are shared: the entry is the very object the toolkit handed
    // out, so changing a node through the copy changes the toolkit's node too.
    EXPECT_EQ(copy.at(jid), node);
    copy.erase(jid);  // a copy: the toolkit's map keeps the node
    EXPECT_EQ(m_manager->m_rosterMap().at(jid), node);
}
