// The service centre on its own user defaults in a temporary home: switches,
// presence, services, folders and the file-transfer list files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/storage/kxcoredatastorage.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/storagelog.h"
#include "core/utility/kxcachefiledata.h"
#include "platform/keyedarchiver.h"
#include "platform/propertylist.h"
#include "platform/testmainloop.h"
#include "platform/userdefaults.h"
#include "tests/support/temphome.h"

namespace fs = std::filesystem;

namespace {

// The process-wide centre and the standard user defaults read the
// environment once; this keeps whatever a test of this program makes of
// them out of the real home folder.
class ServicesProcessTempHome : public ::testing::Environment {
public:
    void SetUp() override { m_home = std::make_unique<TempHomeFolder>("kx-services-process"); }
    void TearDown() override { m_home.reset(); }

private:
    // Filled in SetUp rather than by the constructor, because the environment object itself is
    // made during static initialisation, before any test runs.
    std::unique_ptr<TempHomeFolder> m_home;
};
// The constant exists so that its initialiser registers the environment before main() runs the
// tests. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kServicesProcessTempHome = ::testing::AddGlobalTestEnvironment(new ServicesProcessTempHome);

// Helpers are members: test files share one unit in the unity build.
class KXServiceCenterTest : public ::testing::Test {
public:
    // The keys exactly as they stand in the user defaults. Each is expected to be true when
    // nothing is stored.
    static constexpr const char* kSwitchKeys[] = {"Sound", "Notification", "GroupSound", "GroupNotification"};

    // Services that log their saveData calls.
    static std::vector<std::string>& savedLog() {
        // One log for every LoggingService in the process, which outlives each test. A test that
        // reads it has to clear it first.
        static std::vector<std::string> log;
        return log;
    }
    // The number only makes distinct types. The centre keeps one instance a type, so
    // LoggingService<1> and LoggingService<2> are two services while a second request for <2>
    // gives the first one back.
    template <int N>
    class LoggingService : public KXBaseService {
    public:
        void saveData() override { savedLog().push_back("service" + std::to_string(N)); }
    };
    // Slow to make, so that threads asking at once meet.
    class SlowService : public KXBaseService {
    public:
        SlowService() {
            // Counted before the sleep, so a second construction that starts during the 20 ms is
            // seen even if its result is later thrown away.
            ++made;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Atomic because a centre that let several threads construct at once would raise it from
        // all of them. It lives across tests, so its user sets it to 0 first.
        static inline std::atomic<int> made{0};
    };
    // Asks for another service while it is made.
    class OuterService : public KXBaseService {
    public:
        // Calls back into the centre while the centre is still inside getService for this very
        // type. A plain mutex held during construction would deadlock here.
        OuterService() : inner(current->getService<LoggingService<7>>()) {}
        // The centre makes a service without arguments, so the constructor finds its centre
        // through this pointer. It must be set before OuterService is asked for.
        static inline KXServiceCenter* current = nullptr;
        KXBaseService* inner = nullptr;
    };

    // Returns 0 when the path cannot be read, so a missing file fails a comparison with 0600 or
    // 0700 instead of stopping the test. The mask drops the file type and keeps the permission and
    // special bits.
    static unsigned modeOf(const std::string& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
    // Lists folders as well as files, in no particular order. A root that does not exist gives an
    // empty list, since the error goes into `error` instead of being thrown.
    static std::vector<std::string> filesUnder(const std::string& root) {
        std::vector<std::string> files;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error))
            files.push_back(it->path().string());
        return files;
    }

protected:
    void SetUp() override {
        // The handler is process-wide and captures this fixture, so TearDown has to take it away
        // before m_alerts is destroyed.
        storage::setAlertHandler([this](const storage::Alert& alert) { m_alerts.push_back(alert); });
    }
    void TearDown() override {
        storage::setAlertHandler({});
        // Also process-wide: a factory left by one test would make the sessions of the next.
        KXFileTransferSession::setFactory({});
    }

    std::string defaultsPath() const { return m_home.root() + "/config/test-defaults.plist"; }
    std::string kxFolder() const { return m_home.bundleFolder(); }
    std::string accountFolder(const std::string& name) const { return kxFolder() + "/" + name; }

    // A new centre over the same defaults and home. Making a second one after the first is gone
    // stands for a restart: what it knows can only come from the files.
    std::unique_ptr<KXServiceCenter> signedInCenter(const std::string& name) {
        auto center = std::make_unique<KXServiceCenter>(m_defaults);
        center->setCurrentLoginUserName(name);
        return center;
    }

    static platform::Dictionary row(const std::string& id, std::int64_t status) {
        return {{"ID", id}, {"name", "file-" + id}, {"status", status}, {"size", std::int64_t(100)}};
    }
    static std::shared_ptr<KXFileTransferSession> session(const std::string& fileID) {
        auto transfer = std::make_shared<KXFileTransfer>();
        transfer->fileID = fileID;
        transfer->fileName = fileID + ".txt";
        return std::make_shared<KXFileTransferSession>(transfer);
    }
    // Gives nullopt both for bytes that are no property list and for a list whose top value is not
    // an array, so one ASSERT on the result covers both.
    static std::optional<platform::Array> readList(const std::string& path) {
        auto value = platform::readPropertyList(readWholeFile(path));
        if (!value || !value->isArray()) return std::nullopt;
        return *value->asArray();
    }
    // One item in the form session.text holds it: the session's transfer as a keyed archive,
    // wrapped as data. Tests use it to write good items beside damaged ones.
    static platform::Value archiveItem(const std::string& fileID) {
        auto bytes = platform::KeyedArchiver::archivedData(session(fileID)->fileTransfer());
        return platform::Value(platform::Data(bytes->begin(), bytes->end()));
    }
    // An empty slot gives nullopt, so comparing it with an expected ID fails cleanly instead of
    // following a null pointer.
    static std::optional<std::string> idOf(const std::shared_ptr<KXFileTransferSession>& s) {
        if (!s || !s->fileTransfer()) return std::nullopt;
        return s->fileTransfer()->fileID;
    }

    // The order of these members matters. m_defaults takes its path from m_home, and m_loopScope
    // refers to m_loop, so each has to be declared after the one it uses and is destroyed before
    // it.
    TempHomeFolder m_home;
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
    platform::UserDefaults m_defaults{defaultsPath()};
    std::vector<storage::Alert> m_alerts;
};

}  // namespace

// ---- switches ---------------------------------------------------------------

TEST_F(KXServiceCenterTest, FirstRunWritesTheFourSwitchesAsYesAndSynchronises) {
    // Construction alone must write the defaults; the test calls no setter.
    KXServiceCenter center(m_defaults);
    EXPECT_TRUE(center.isSoundOn());
    EXPECT_TRUE(center.isNotificationOn());
    EXPECT_TRUE(center.isGroupSoundOn());
    EXPECT_TRUE(center.isGroupNotificationOn());
    // On disk already, not only in memory.
    platform::UserDefaults reread(defaultsPath());
    for (const char* key : kSwitchKeys) {
        SCOPED_TRACE(key);
        // A getter could answer true for a missing key. Comparing with a stored boolean shows that
        // the key was really written.
        EXPECT_EQ(reread.objectForKey(key), platform::Value(true));
    }
}

TEST_F(KXServiceCenterTest, StoredSwitchesAreReadNotOverwritten) {
    // Set before the centre is made, so that its constructor meets two stored and two missing
    // switches. Only the missing ones may become true.
    m_defaults.setBool(false, "Notification");
    m_defaults.setBool(false, "GroupSound");
    KXServiceCenter center(m_defaults);
    EXPECT_TRUE(center.isSoundOn());
    EXPECT_FALSE(center.isNotificationOn());
    EXPECT_FALSE(center.isGroupSoundOn());
    EXPECT_TRUE(center.isGroupNotificationOn());
    EXPECT_FALSE(m_defaults.boolForKey("GroupSound"));
}

TEST_F(KXServiceCenterTest, EachSwitchSetterWritesOnlyItsKeyAndSynchronisesAtOnce) {
    using Setter = void (KXServiceCenter::*)(bool);
    using Getter = bool (KXServiceCenter::*)() const;
    // Key, setter and getter side by side, so that a setter wired to another switch's field or key
    // shows up in the inner loop.
    const struct {
        const char* key;
        Setter set;
        Getter get;
    } switches[] = {
        {"Sound", &KXServiceCenter::setIsSoundOn, &KXServiceCenter::isSoundOn},
        {"Notification", &KXServiceCenter::setIsNotificationOn, &KXServiceCenter::isNotificationOn},
        {"GroupSound", &KXServiceCenter::setIsGroupSoundOn, &KXServiceCenter::isGroupSoundOn},
        {"GroupNotification", &KXServiceCenter::setIsGroupNotificationOn, &KXServiceCenter::isGroupNotificationOn},
    };
    for (const auto& changed : switches) {
        SCOPED_TRACE(changed.key);
        // Each switch gets its own home and defaults file. With a shared one, the switches turned
        // off in earlier rounds would still be false in later ones.
        TempHomeFolder home("kx-switch");
        platform::UserDefaults defaults(home.root() + "/defaults.plist");
        KXServiceCenter center(defaults);
        (center.*changed.set)(false);
        // A second object opened on the same file sees only what has been synchronised, while the
        // centre still holds its own copy in memory.
        platform::UserDefaults reread(home.root() + "/defaults.plist");
        for (const auto& other : switches) {
            SCOPED_TRACE(other.key);
            // Both loops walk the same array by reference, so comparing addresses tells whether
            // this is the switch just changed: one false and three true are expected in every
            // round.
            const bool expected = &other == &changed ? false : true;
            EXPECT_EQ((center.*other.get)(), expected);
            EXPECT_EQ(reread.objectForKey(other.key), platform::Value(expected));
        }
    }
}

// ---- presence ---------------------------------------------------------------

TEST_F(KXServiceCenterTest, CurrentkindObserversHearEverySetInRegistrationOrder) {
    KXServiceCenter center(m_defaults);
    std::vector<std::string> heard;
    center.addCurrentkindObserver([&](std::uint64_t kind) { heard.push_back("a" + std::to_string(kind)); });
    // Only this token is kept, because only the second observer is removed later. The first stays
    // to the end.
    const auto second =
        center.addCurrentkindObserver([&](std::uint64_t kind) { heard.push_back("b" + std::to_string(kind)); });
    center.setCurrentkind(1);
    center.setCurrentkind(1);  // unchanged, still told
    center.setCurrentkind(4);
    center.removeCurrentkindObserver(second);
    center.setCurrentkind(6);
    center.setCurrentkind(6);
    // Three sets reach both observers and two reach only the first, 3 * 2 + 2 = 8 entries. The
    // repeated 1 and 6 show that an unchanged value is reported again.
    EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "a1", "b1", "a4", "b4", "a6", "a6"}));
    EXPECT_EQ(center.currentkind(), 6u);
}

TEST_F(KXServiceCenterTest, AnObserverMayRemoveItselfWhileBeingTold) {
    KXServiceCenter center(m_defaults);
    int calls = 0;
    // Captured by reference because the observer is created before its token is known. The
    // assignment is complete by the time setCurrentkind first calls it.
    KXServiceCenter::ObserverToken token = 0;
    token = center.addCurrentkindObserver([&](std::uint64_t) {
        ++calls;
        // Removes an entry from the observers while the centre is going through them, so the
        // centre must not rely on that list staying unchanged during the calls.
        center.removeCurrentkindObserver(token);
    });
    center.setCurrentkind(3);
    center.setCurrentkind(5);
    EXPECT_EQ(calls, 1);
}

TEST(KXServiceCenterStatus, ImageNamesFollowThePresence) {
    // Several kinds share an image (0, 1, 2 and 7, or 3 and 5), so a kind cannot be told back from
    // its image name.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {1, "status_online"}, {2, "status_online"}, {3, "status_away"},
        {4, "status_busy"},   {5, "status_away"},   {6, "status_offline_Click"},
        {7, "status_online"}, {255, "status_hide"}, {0, "status_online"},
    };
    for (const auto& [kind, image] : cases) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(KXServiceCenter::statusImageName(kind), image);
    }
}

// ---- services ---------------------------------------------------------------

TEST_F(KXServiceCenterTest, ManyThreadsAskingForOneServiceGetOneInstance) {
    KXServiceCenter center(m_defaults);
    // The count is static, so it is reset to measure this test's centre alone.
    SlowService::made = 0;
    constexpr int kThreads = 8;
    // Holds all eight threads until the last has started, so that their requests fall within the
    // 20 ms the service takes to make.
    std::barrier start(kThreads);
    // Sized in advance with one slot a thread. Each thread writes only its own element, so no lock
    // is needed and the vector never reallocates under them.
    std::vector<SlowService*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            got[i] = center.getService<SlowService>();
        });
    // Joining first makes the threads' writes to `got` visible here and ends their use of the
    // references they captured.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(SlowService::made.load(), 1);
    for (SlowService* service : got) EXPECT_EQ(service, got[0]);
    EXPECT_EQ(center.serviceList().size(), 1u);
}

TEST_F(KXServiceCenterTest, SaveDataVisitsServicesInCreationOrder) {
    KXServiceCenter center(m_defaults);
    savedLog().clear();
    // Asked for in the order 2, 1, 3, which is neither ascending nor descending, so an order by
    // type or name would not pass for the order of creation.
    auto* two = center.getService<LoggingService<2>>();
    center.getService<LoggingService<1>>();
    center.getService<LoggingService<3>>();
    // The repeated request returns the same object and must not add a second entry, or service2
    // would be saved twice.
    EXPECT_EQ(center.getService<LoggingService<2>>(), two);
    center.saveData();
    EXPECT_EQ(savedLog(), (std::vector<std::string>{"service2", "service1", "service3"}));
}

TEST_F(KXServiceCenterTest, AServiceMayAskForAnotherWhileItIsMade) {
    KXServiceCenter center(m_defaults);
    // Has to come before the request below, whose constructor reads it.
    OuterService::current = &center;
    auto* outer = center.getService<OuterService>();
    const auto list = center.serviceList();
    ASSERT_EQ(list.size(), 2u);
    // A service is listed once its constructor has finished, so the inner one comes first.
    // saveData then also visits it before the service that depends on it.
    EXPECT_EQ(list[0], outer->inner);
    EXPECT_EQ(list[1], outer);
}

// ---- download folder ----------------------------------------------------------

TEST_F(KXServiceCenterTest, DownloadDirIsTheFieldElseTheDefaultElseHomeDownloads) {
    {
        // With neither a field nor a stored default, the folder falls back to Downloads in the
        // home.
        KXServiceCenter center(m_defaults);
        EXPECT_EQ(center.downloadDir(), m_home.root() + "/home/Downloads");
        // Not written back.
        EXPECT_TRUE(m_defaults.objectForKey("downloadPath").isAbsent());
    }
    // Stored after the first centre is gone, so that the second reads it as a default and not from
    // a field of its own.
    m_defaults.setObject(platform::Value("/data/in"), "downloadPath");
    {
        KXServiceCenter center(m_defaults);
        EXPECT_EQ(center.downloadDir(), "/data/in");
        // The setter changes the field and the stored default together, so both are checked below.
        center.setDownloadDir("/data/other");
        EXPECT_EQ(center.downloadDir(), "/data/other");
        EXPECT_EQ(m_defaults.stringForKey("downloadPath"), "/data/other");
    }
}

// Without a folder of its own, received files go where the desktop keeps
// downloads: XDG_DOWNLOAD_DIR of user-dirs.dirs (a demo profile names one
// under itself).
TEST_F(KXServiceCenterTest, DownloadDirFollowsTheDesktopsDownloadFolder) {
    const std::string config = m_home.root() + "/config";
    std::filesystem::create_directories(config);
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before the centre looks for it.
    std::ofstream(config + "/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n";
    KXServiceCenter center(m_defaults);
    EXPECT_EQ(center.downloadDir(), m_home.root() + "/home/Incoming");
}

// ---- folders ------------------------------------------------------------------

TEST_F(KXServiceCenterTest, TheLoginNameIsTheAccountFolderVerbatim) {
    auto center = signedInCenter("zhangsan@corp");
    EXPECT_EQ(KXServiceCenter::appSupportDirectory(), kxFolder());
    EXPECT_EQ(KXServiceCenter::globalCacheDirectory(), kxFolder() + "/cache");
    EXPECT_EQ(KXServiceCenter::globalCacheDirectoryPath(), kxFolder() + "/cache/");
    EXPECT_EQ(center->currentUserCacheDirectory(), accountFolder("zhangsan@corp"));
    EXPECT_EQ(center->currentUserCacheDirectoryPath(), accountFolder("zhangsan@corp") + "/");
    // Works from the name passed in, without a signed-in centre, and keeps its capitals: accounts
    // that differ only in case get different folders where the file system tells them apart.
    EXPECT_EQ(KXServiceCenter::reviceFileDirectoryWithJID("ZhangSan@Corp"),
              accountFolder("ZhangSan@Corp") + "/revice/");
    // Only computed: the first store makes it.
    EXPECT_EQ(center->initAccountCacheWithJID("zhangsan@corp"), accountFolder("zhangsan@corp"));
    // Asking for all these paths must leave the disk as it was, down to the application folder
    // itself.
    EXPECT_FALSE(fs::exists(accountFolder("zhangsan@corp")));
    EXPECT_FALSE(fs::exists(kxFolder()));
}

TEST_F(KXServiceCenterTest, InitMakesThePrivateApplicationAndCacheFolders) {
    KXServiceCenter::initAppSupportAndGlobalCachePath();
    EXPECT_TRUE(fs::is_directory(kxFolder() + "/cache"));
    // Only the owner may enter. The cache folder is checked separately because private rights on a
    // parent do not set those of a folder made inside it.
    EXPECT_EQ(modeOf(kxFolder()), 0700u);
    EXPECT_EQ(modeOf(kxFolder() + "/cache"), 0700u);
    EXPECT_TRUE(m_alerts.empty());
}

TEST_F(KXServiceCenterTest, InitMakesAnApplicationFolderTheCoreMadeOpenPrivate) {
    // The core's helpers make folders with the default mode.
    ASSERT_TRUE(KXCacheFileData::diagnosisBasePath().size());
    // Sets the open mode explicitly, so that the starting point does not depend on the umask the
    // tests run under.
    fs::permissions(kxFolder(), fs::perms(0755), fs::perm_options::replace);
    KXServiceCenter::initAppSupportAndGlobalCachePath();
    // The folder existed already, so this shows that its mode is corrected as well, not only given
    // when it is new.
    EXPECT_EQ(modeOf(kxFolder()), 0700u);
    EXPECT_EQ(modeOf(kxFolder() + "/cache"), 0700u);
}

TEST_F(KXServiceCenterTest, AFolderThatCannotBeMadeIsAlertedOnTheMainLoop) {
    fs::create_directories(m_home.dataHome());
    // A plain file takes the folder's place, which makes both requests fail: the first would have
    // to create something below a file, the second finds that the path is no folder.
    writeWholeFile(kxFolder(), "a file where the folder should be");
    EXPECT_FALSE(KXServiceCenter::createDirectoryWithURL(kxFolder() + "/cache"));
    EXPECT_FALSE(KXServiceCenter::createDirectoryWithURL(kxFolder()));
    // Not in the caller's stack: on the main loop.
    EXPECT_TRUE(m_alerts.empty());
    // Runs the queued alerts. Until then the failure is known only from the false returned.
    m_loop.runPending();
    ASSERT_EQ(m_alerts.size(), 2u);
    for (const auto& alert : m_alerts) EXPECT_EQ(alert.kind, storage::Alert::Kind::FolderUnusable);
    // Alerts keep the order of the failed calls, and each names the path that was asked for rather
    // than the file in the way.
    EXPECT_EQ(m_alerts[0].path, kxFolder() + "/cache");
    EXPECT_EQ(m_alerts[1].path, kxFolder());
}

TEST_F(KXServiceCenterTest, HostileLoginNamesNeverLeaveTheApplicationFolder) {
    const struct {
        std::string name;
        // A slash or NUL becomes an underscore, so "../x" gives ".._x", one harmless name
        // component. Names that are empty, "." or ".." have no folder at all, while "..." is an
        // ordinary name and stays.
        std::optional<std::string> folder;
    } cases[] = {
        {"../x", ".._x"},
        {"a/b", "a_b"},
        {"/", "_"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {std::string("a\0b", 3), "a_b"},
        {"...", "..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHomeFolder home("kx-hostile");
        platform::UserDefaults defaults(home.root() + "/defaults.plist");
        KXServiceCenter center(defaults);
        center.setCurrentLoginUserName(c.name);
        const auto folder = center.currentUserCacheDirectory();
        EXPECT_EQ(folder, c.folder ? std::optional<std::string>(home.bundleFolder() + "/" + *c.folder) : std::nullopt);
        // The rule of the core's folder helper.
        EXPECT_EQ(KXServiceCenter::accountCacheDirectoryWithJID(c.name), KXCacheFileData::rosterCachedBasePath(c.name));
        // The comparison above may have made folders through the core's helper. Removing them
        // means that what is found below comes from save().
        fs::remove_all(home.bundleFolder());

        center.fileTransferList().push_back(row("1", 0));
        center.fileTransferRecentList().push_back(row("2", 2));
        // All three lists get an entry, so that each has something to write and none is passed
        // over as empty.
        center.fileTransferSessionList().push_back(session("3"));
        center.save();
        for (const std::string& file : filesUnder(home.root())) {
            // Passes over what belongs to the test's surroundings and not to the account: the
            // configuration, the defaults file and the two parent folders of the data.
            if (file.rfind(home.root() + "/config", 0) == 0 || file == home.root() + "/defaults.plist" ||
                file == home.root() + "/home" || file == home.dataHome())
                continue;
            // rfind with position 0 matches only at the start, so this asks whether the path
            // begins with the application folder.
            EXPECT_EQ(file.rfind(home.bundleFolder(), 0), 0u) << file;
        }
        if (folder) {
            // The account folder has to be a direct child, with no further level made from the
            // name.
            EXPECT_EQ(fs::path(*folder).parent_path().string(), home.bundleFolder());
            EXPECT_TRUE(fs::exists(*folder + "/session.text"));
        }
    }
}

TEST_F(KXServiceCenterTest, DefualtCenterIsOneAndGivesTheStoresTheAccountFolder) {
    KXServiceCenter& center = KXServiceCenter::defualtCenter();
    EXPECT_EQ(&center, &KXServiceCenter::defualtCenter());
    // This centre lives as long as the process, so the name is kept and put back at the end for
    // the tests that follow.
    const std::string before = center.currentLoginUserName();
    center.setCurrentLoginUserName("lisi@corp");
    EXPECT_EQ(KXCoreDataStorage::accountDirectory(), accountFolder("lisi@corp"));
    center.setCurrentLoginUserName("..");
    // A name without a folder gives the stores no folder either, rather than the application
    // folder itself or the previous account's.
    EXPECT_EQ(KXCoreDataStorage::accountDirectory(), std::nullopt);
    center.setCurrentLoginUserName(before);
}

// ---- file-transfer lists ---------------------------------------------------------

TEST_F(KXServiceCenterTest, RowListsAreWrittenAsPrivateXmlAndReadBack) {
    {
        auto center = signedInCenter("zhangsan@corp");
        center->fileTransferList().push_back(row("c1", 1));
        center->fileTransferRecentList().push_back(row("r1", 2));
        // Added after r1 though its ID sorts before it, so that reading back shows that the order
        // of the rows is kept.
        center->fileTransferRecentList().push_back(row("r0", 5));
        center->save();
    }
    const std::string current = accountFolder("zhangsan@corp") + "/current.text";
    const std::string recent = accountFolder("zhangsan@corp") + "/recent.text";
    EXPECT_EQ(readWholeFile(current).rfind("<?xml", 0), 0u);
    EXPECT_EQ(modeOf(current), 0600u);
    EXPECT_EQ(modeOf(recent), 0600u);
    EXPECT_EQ(modeOf(accountFolder("zhangsan@corp")), 0700u);
    // No temporary file is left beside them.
    EXPECT_EQ(filesUnder(accountFolder("zhangsan@corp")).size(), 2u);

    // A new centre has no rows in memory, so these come from the files, with the types of their
    // values unchanged.
    auto center = signedInCenter("zhangsan@corp");
    EXPECT_EQ(center->fileTransferList(), (platform::Array{row("c1", 1)}));
    EXPECT_EQ(center->fileTransferRecentList(), (platform::Array{row("r1", 2), row("r0", 5)}));
}

TEST_F(KXServiceCenterTest, AnEmptyListRemovesItsFile) {
    {
        auto center = signedInCenter("zhangsan@corp");
        center->fileTransferList().push_back(row("c1", 1));
        center->fileTransferRecentList().push_back(row("r1", 2));
        center->fileTransferSessionList().push_back(session("s1"));
        center->save();
    }
    auto center = signedInCenter("zhangsan@corp");
    // Calling the getter loads the list from its file first, so the centre knows that it is empty
    // by choice. A list never loaded is left alone instead.
    center->fileTransferList().clear();
    center->fileTransferRecentList().clear();
    center->fileTransferSessionList().clear();
    center->save();
    EXPECT_TRUE(filesUnder(accountFolder("zhangsan@corp")).empty());
}

TEST_F(KXServiceCenterTest, AListNeverLoadedLeavesItsFileUntouched) {
    const std::string folder = accountFolder("zhangsan@corp");
    fs::create_directories(folder);
    const char* const names[] = {"current.text", "recent.text", "session.text"};
    // The text is no property list, so a file that was parsed and written again could not come out
    // unchanged.
    for (const char* name : names) writeWholeFile(folder + "/" + name, std::string("kept ") + name);
    auto center = signedInCenter("zhangsan@corp");
    // Saves without any list getter having been called. Writing the unloaded lists as empty would
    // delete an account's records.
    center->saveData();
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(readWholeFile(folder + "/" + name), std::string("kept ") + name);
    }
}

TEST_F(KXServiceCenterTest, SessionsAreSavedAsArchivesAndComeBackInOrder) {
    {
        auto center = signedInCenter("zhangsan@corp");
        center->fileTransferSessionList() = {session("s1"), session("s2")};
        center->saveSessionlist();
    }
    const std::string file = accountFolder("zhangsan@corp") + "/session.text";
    EXPECT_EQ(modeOf(file), 0600u);
    const auto items = readList(file);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_TRUE((*items)[0].isData());

    auto center = signedInCenter("zhangsan@corp");
    // A reference to the centre's own list, valid while `center` lives.
    const auto& sessions = center->fileTransferSessionList();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(idOf(sessions[0]), "s1");
    EXPECT_EQ(idOf(sessions[1]), "s2");
    // No factory is set here, and the session read back reports status 1. The factory test below
    // sets 7 to tell its own sessions apart.
    EXPECT_EQ(sessions[0]->status(), 1);
}

TEST_F(KXServiceCenterTest, ADamagedSessionItemKeepsItsPlaceAsAnEmptySlot) {
    const std::string folder = accountFolder("zhangsan@corp");
    fs::create_directories(folder);
    // Two good items around three bad ones: data that is no archive, a string instead of data, and
    // empty data. Dropping any of the three would move s5 from index 4.
    const platform::Array written{archiveItem("s1"), platform::Value(platform::Data{'n', 'o', 'p', 'e'}),
                                  platform::Value("not data"), platform::Value(platform::Data{}), archiveItem("s5")};
    writeWholeFile(folder + "/session.text", *platform::writePropertyList(written, platform::PlistFormat::Xml));

    {
        auto center = signedInCenter("zhangsan@corp");
        const auto& sessions = center->fileTransferSessionList();
        ASSERT_EQ(sessions.size(), 5u);
        EXPECT_EQ(idOf(sessions[0]), "s1");
        EXPECT_EQ(sessions[1], nullptr);
        EXPECT_EQ(sessions[2], nullptr);
        EXPECT_EQ(sessions[3], nullptr);
        EXPECT_EQ(idOf(sessions[4]), "s5");
        // Writes the list back with its null slots, so saving has to cope with an item that has no
        // session.
        center->saveSessionlist();
    }
    // Saved with the empty slots as empty items, so positions hold.
    const auto items = readList(folder + "/session.text");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 5u);
    for (int i : {1, 2, 3}) {
        SCOPED_TRACE(i);
        // Whatever the damaged item held, it is written back as empty data, so the original bytes
        // do not survive a save.
        EXPECT_EQ((*items)[i], platform::Value(platform::Data{}));
    }
    auto center = signedInCenter("zhangsan@corp");
    ASSERT_EQ(center->fileTransferSessionList().size(), 5u);
    EXPECT_EQ(idOf(center->fileTransferSessionList()[4]), "s5");
}

TEST_F(KXServiceCenterTest, ADescriptionTheFactoryRefusesKeepsItsPlaceAsAnEmptySlot) {
    {
        auto center = signedInCenter("zhangsan@corp");
        // Saved before the factory is set, so that the file holds three sound archives and only
        // the factory refuses one.
        center->fileTransferSessionList() = {session("s1"), session("refused"), session("s3")};
        center->saveSessionlist();
    }
    KXFileTransferSession::setFactory([](const std::shared_ptr<KXFileTransfer>& transfer) {
        auto made = transfer->fileID == "refused" ? nullptr : std::make_shared<KXFileTransferSession>(transfer);
        // A status that a session made without the factory does not have, which shows that the
        // centre keeps the object the factory returned.
        if (made) made->setStatus(7);
        return made;
    });
    auto center = signedInCenter("zhangsan@corp");
    const auto& sessions = center->fileTransferSessionList();
    ASSERT_EQ(sessions.size(), 3u);
    EXPECT_EQ(idOf(sessions[0]), "s1");
    EXPECT_EQ(sessions[0]->status(), 7);
    // A refusal is treated like a damaged item: a null slot, so s3 stays at index 2. Whoever walks
    // this list has to expect null entries.
    EXPECT_EQ(sessions[1], nullptr);
    EXPECT_EQ(idOf(sessions[2]), "s3");
}

TEST_F(KXServiceCenterTest, AListFileThatIsNotAListReadsAsEmpty) {
    const std::string folder = accountFolder("zhangsan@corp");
    fs::create_directories(folder);
    writeWholeFile(folder + "/current.text", "garbage");
    writeWholeFile(folder + "/recent.text",
                   *platform::writePropertyList(platform::Dictionary{{"a", 1}}, platform::PlistFormat::Xml));
    // Three ways of not being a list: bytes that do not parse, a valid dictionary where an array
    // belongs, and an empty file. Each must give an empty list and no error.
    writeWholeFile(folder + "/session.text", "");
    auto center = signedInCenter("zhangsan@corp");
    EXPECT_TRUE(center->fileTransferList().empty());
    EXPECT_TRUE(center->fileTransferRecentList().empty());
    EXPECT_TRUE(center->fileTransferSessionList().empty());
}

TEST_F(KXServiceCenterTest, SaveDataSavesTheServicesThenTheLists) {
    auto center = signedInCenter("zhangsan@corp");
    savedLog().clear();
    center->getService<LoggingService<4>>();
    // Only the recent list is touched, so only its file may appear below.
    center->fileTransferRecentList().push_back(row("r", 2));
    center->saveData();
    EXPECT_EQ(savedLog(), std::vector<std::string>{"service4"});
    EXPECT_TRUE(fs::exists(accountFolder("zhangsan@corp") + "/recent.text"));
    EXPECT_FALSE(fs::exists(accountFolder("zhangsan@corp") + "/current.text"));
}

TEST_F(KXServiceCenterTest, WithoutAnAccountTheListsStartEmptyAndSaveNothing) {
    KXServiceCenter center(m_defaults);
    EXPECT_TRUE(center.fileTransferList().empty());
    // Without a login name the list still works in memory, but there is no folder to save it in,
    // so save() must write nothing, not even the application folder.
    center.fileTransferList().push_back(row("c", 0));
    center.save();
    EXPECT_FALSE(fs::exists(kxFolder()));
}
