/*
 * Drives UserDefaults through real files in a temporary home folder. Values are set in memory,
 * reach the disk through synchronize() or the destructor, and are read back by a second instance,
 * which shares nothing with the first but the file. Instances made without a path and those given
 * path() use the same file, as the first test establishes. Fallbacks, refused values, damaged
 * files, failed writes and use from several threads are covered the same way.
 */
#include "platform/userdefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "platform/propertylist.h"
#include "tests/support/temphome.h"

using platform::Dictionary;
using platform::UserDefaults;
using platform::Value;

namespace {

// The framework builds a new fixture for each test, so every test starts with its own home folder.
class UserDefaultsTest : public ::testing::Test {
protected:
    TempHomeFolder home{"kx-defaults"};
    std::string path() const { return home.root() + "/config/KX/defaults.plist"; }
};

// The mask drops the file type bits: 0100600 becomes 0600. A failed stat gives 0, which matches
// neither mode expected below, so a missing file fails the comparison.
unsigned modeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The iterator's order is unspecified, so the result can be compared directly only while a single
// name is expected.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

TEST_F(UserDefaultsTest, PathFollowsTheConfigFolderAndFallsBackToHome) {
    EXPECT_EQ(UserDefaults::defaultPath(), path());
    // Unset, empty and relative values are all unusable and must lead to the same path under the
    // home folder. The trace gives the unset case a text of its own, since it would otherwise look
    // like the empty one.
    for (std::optional<std::string> unusable : {std::optional<std::string>(), std::optional<std::string>(""),
                                                std::optional<std::string>("relative/config")}) {
        SCOPED_TRACE(unusable.value_or("(unset)"));
        home.setVariable("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(UserDefaults::defaultPath(), home.root() + "/home/.config/KX/defaults.plist");
    }
}

TEST_F(UserDefaultsTest, ValuesSurviveIntoANewInstanceWithPrivateModes) {
    // 1 << 40 does not fit in 32 bits, so a narrower integer anywhere on the way to the file and
    // back would change it.
    const Dictionary hotKeys{{"capture", Value("ctrl+alt+a")}, {"show", Value(std::int64_t(1) << 40)}};
    {
        UserDefaults defaults;
        EXPECT_TRUE(defaults.setObject(Value("im.example.org"), "server"));
        defaults.setInteger(5222, "port");
        defaults.setBool(true, "kNetworkRunInIPv6");
        EXPECT_TRUE(defaults.setObject(Value(hotKeys), "hotKeys"));
        EXPECT_TRUE(defaults.setObject(Value("张三的文件"), "downloadFolder"));
        defaults.setObject(Value("gone"), "removed");
        // Removed before the first write, so the key must not reach the file at all.
        defaults.removeObjectForKey("removed");
        EXPECT_FALSE(std::filesystem::exists(path())) << "nothing is written before synchronize";
        EXPECT_TRUE(defaults.synchronize());
    }
    // Both the folder and the file are open to their owner only.
    EXPECT_EQ(modeOf(home.root() + "/config/KX"), 0700u);
    EXPECT_EQ(modeOf(path()), 0600u);

    UserDefaults again;
    EXPECT_EQ(again.stringForKey("server"), "im.example.org");
    EXPECT_EQ(again.integerForKey("port"), 5222);
    EXPECT_TRUE(again.boolForKey("kNetworkRunInIPv6"));
    EXPECT_EQ(again.objectForKey("hotKeys"), Value(hotKeys));
    EXPECT_EQ(again.stringForKey("downloadFolder"), "张三的文件");
    EXPECT_TRUE(again.objectForKey("removed").isAbsent());
    // Server, port, the IPv6 switch, hot keys and download folder make five; the removed key
    // leaves no entry behind.
    EXPECT_EQ(again.dictionaryRepresentation().size(), 5u);
}

// The first instance is a temporary that ends with its statement and never calls synchronize(), so
// the 7 can only have been written by its destructor.
TEST_F(UserDefaultsTest, PendingChangesAreWrittenWhenTheInstanceGoes) {
    { UserDefaults(path()).setInteger(7, "count"); }
    EXPECT_EQ(UserDefaults(path()).integerForKey("count"), 7);
}

TEST_F(UserDefaultsTest, RegisteredFallbacksAnswerMissingKeysAndAreNeverWritten) {
    {
        UserDefaults defaults;
        // Fallbacks lie beneath the set values: 443 hides 5222 for the port, and removing it
        // brings 5222 back.
        defaults.registerDefaults({{"sound", Value(true)}, {"port", Value(5222)}});
        defaults.setInteger(443, "port");
        EXPECT_TRUE(defaults.boolForKey("sound"));
        EXPECT_EQ(defaults.integerForKey("port"), 443);
        EXPECT_EQ(defaults.dictionaryRepresentation().at("port"), Value(443));
        defaults.removeObjectForKey("port");
        EXPECT_EQ(defaults.integerForKey("port"), 5222);
        // Gives synchronize() something to write, so the reread below looks at a real file from
        // which the fallbacks are absent.
        defaults.setBool(false, "notify");
        EXPECT_TRUE(defaults.synchronize());
    }
    UserDefaults again;
    EXPECT_TRUE(again.objectForKey("sound").isAbsent());
    EXPECT_TRUE(again.objectForKey("port").isAbsent());
    // Compared as a value, so a stored false is told apart from a missing key.
    EXPECT_EQ(again.objectForKey("notify"), Value(false));
}

TEST_F(UserDefaultsTest, ValuesAPropertyListCannotHoldAreRefused) {
    UserDefaults defaults;
    defaults.setInteger(1, "kept");
    // One absent element deep in the array is enough to refuse the whole value, and the refusal
    // must leave the earlier 1 under the same key.
    EXPECT_FALSE(defaults.setObject(Value(platform::Array{Value(1), Value()}), "kept"));
    EXPECT_FALSE(defaults.setObject(Value(std::make_shared<platform::Object>()), "object"));
    EXPECT_EQ(defaults.integerForKey("kept"), 1);
    EXPECT_TRUE(defaults.objectForKey("object").isAbsent());
    EXPECT_TRUE(defaults.synchronize()) << "a refused value must not spoil the file";
    EXPECT_EQ(UserDefaults(path()).integerForKey("kept"), 1);
}

TEST_F(UserDefaultsTest, ADamagedFileReadsAsEmptyAndIsMovedAside) {
    // A well-formed list whose root is an array: it parses, but cannot serve as the defaults'
    // dictionary, so it is treated like a damaged file.
    const std::string arrayPlist =
        *platform::writePropertyList(Value(platform::Array{Value(1)}), platform::PlistFormat::Xml);
    const std::string validDictionary =
        *platform::writePropertyList(Value(Dictionary{{"port", Value(5222)}}), platform::PlistFormat::Binary);
    // The second text is given an explicit length because it holds a zero byte, at which a plain C
    // string would end. The third loses its last 3 bytes and with them part of the trailer a
    // binary list is read from.
    const std::string damaged[] = {
        "not a property list",
        std::string("\xff\xfe\x00garbage\x01", 12),
        validDictionary.substr(0, validDictionary.size() - 3),
        arrayPlist,
    };
    const std::string aside = path() + ".unreadable";
    // The damaged file is written by the test before any instance exists, so the folder has to be
    // made here.
    std::filesystem::create_directories(home.root() + "/config/KX");
    for (const std::string& bytes : damaged) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        // From the second round on, a moved-aside file from the round before is already there and
        // has to be replaced, as the comparison with this round's bytes shows.
        writeWholeFile(path(), bytes);
        testing::internal::CaptureStderr();
        {
            // The inner block ends the instance before the captured output is fetched, so messages
            // from its destructor are included too.
            UserDefaults defaults;
            EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
            defaults.setInteger(1, "port");
            EXPECT_TRUE(defaults.synchronize());
        }
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("unreadable"), std::string::npos) << log;
        EXPECT_EQ(readWholeFile(aside), bytes) << "kept for recovery, a newer one replacing the older";
        EXPECT_EQ(UserDefaults(path()).integerForKey("port"), 1);
    }
    // An empty file is just empty: nothing is moved aside.
    std::filesystem::remove(aside);
    writeWholeFile(path(), "");
    {
        UserDefaults defaults;
        EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
        // With no change pending this succeeds without writing: the file is still empty afterwards
        // and has not become an empty property list.
        EXPECT_TRUE(defaults.synchronize());
    }
    EXPECT_FALSE(std::filesystem::exists(aside));
    EXPECT_EQ(readWholeFile(path()), "");
}

TEST_F(UserDefaultsTest, WritesReplaceTheFileWholeAndLeaveNoTemporaryFiles) {
    UserDefaults defaults;
    // A large value makes each write long enough for a reader to meet it halfway if the file were
    // written in place.
    defaults.setObject(Value(std::string(200000, 'a')), "big");
    ASSERT_TRUE(defaults.synchronize());
    const std::string folder = home.root() + "/config/KX";

    // A reader polling the file while it is rewritten sees one whole
    // property list or the other, never a part of one.
    std::atomic<bool> done{false};
    std::atomic<int> partial{0};
    // The reader only counts failures. A partly written file would not parse as a dictionary, and
    // a moment without any file would count as well.
    std::thread reader([&] {
        while (!done) {
            auto value = platform::readPropertyList(readWholeFile(path()));
            if (!value || !value->isDictionary()) ++partial;
        }
    });
    for (int i = 0; i < 40; ++i) {
        // Length and letter change each round, from 200000 to 239000 characters, so every
        // synchronize() has a new content to write.
        defaults.setObject(Value(std::string(200000 + i * 1000, static_cast<char>('a' + i % 26))), "big");
        ASSERT_TRUE(defaults.synchronize());
    }
    done = true;
    reader.join();
    EXPECT_EQ(partial.load(), 0);
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"defaults.plist"});

    // A write that cannot rename leaves the old file and no temporary one.
    std::filesystem::remove(path());
    // Renaming a file onto a folder fails, which makes the last step of the write fail after the
    // new content has been prepared.
    std::filesystem::create_directory(path());  // a folder where the file goes
    defaults.setInteger(1, "port");
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(namesIn(folder), std::vector<std::string>{"defaults.plist"});
    EXPECT_TRUE(std::filesystem::is_directory(path()));
    // Clears the obstacle without setting anything again, so the next synchronize() can write port
    // 1 only if the failed one kept the change pending.
    std::filesystem::remove(path());
    EXPECT_TRUE(defaults.synchronize()) << "the failed change is still pending";
    EXPECT_EQ(UserDefaults(path()).integerForKey("port"), 1);
}

TEST_F(UserDefaultsTest, ConcurrentSettersGettersAndWritesKeepEveryValue) {
    UserDefaults defaults;
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&defaults, t] {
            // Each thread owns one key, so it must read back exactly what it just set. The key
            // "shared" is written by all of them, so only the common beginning of its value can be
            // checked.
            const std::string key = "thread" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                defaults.setInteger(i, key);
                EXPECT_EQ(defaults.integerForKey(key), i);
                defaults.setObject(Value(key), "shared");
                auto shared = defaults.stringForKey("shared");
                EXPECT_TRUE(shared && shared->rfind("thread", 0) == 0);
                // True for rounds 0, 50, 100 and 150, so writes to disk overlap with setters and
                // getters of the other threads.
                if (i % 50 == 0) {
                    EXPECT_TRUE(defaults.synchronize());
                }
                (void)defaults.dictionaryRepresentation();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Saves what was set after the last write inside the threads; the new instance must then find
    // 199, the final round, under each thread's key.
    ASSERT_TRUE(defaults.synchronize());
    UserDefaults again;
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(again.integerForKey("thread" + std::to_string(t)), kRounds - 1);
}
