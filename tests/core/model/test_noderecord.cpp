#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/kxcoremanager.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"
#include "core/utility/pinyin.h"
#include "tests/core/nodetestsupport.h"

namespace {

using namespace std::chrono_literals;

// Forwards to another queue, but holds the first post after arm() until
// release(), so a test can act while a setter is inside its post.
class GatedQueue : public platform::DispatchQueue {
public:
    explicit GatedQueue(std::shared_ptr<platform::DispatchQueue> inner) : m_inner(std::move(inner)) {}

    void arm() {
        std::lock_guard lock(m_mutex);
        m_armed = true;
    }
    bool waitUntilHeld() {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 10s, [&] { return m_held; });
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }

    void async(Task task) override {
        {
            std::unique_lock lock(m_mutex);
            if (m_armed) {
                m_armed = false;
                m_held = true;
                m_cv.notify_all();
                m_cv.wait(lock, [&] { return m_released; });
            }
        }
        m_inner->async(std::move(task));
    }
    void after(std::chrono::milliseconds delay, Task task) override { m_inner->after(delay, std::move(task)); }
    void sync(Task task) override { m_inner->sync(std::move(task)); }
    bool isCurrent() const override { return m_inner->isCurrent(); }
    const std::string& label() const override { return m_inner->label(); }
    void stop() override { m_inner->stop(); }

private:
    std::shared_ptr<platform::DispatchQueue> m_inner;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_armed = false, m_held = false, m_released = false;
};

class NodeRecordTest : public PinyinQueueFixture {
protected:
    // Two threads renaming one record at once, through the naming setter and
    // through its key: the map installed last must belong to the name stored
    // last, and every rename posts exactly one job.
    template <class Record>
    void expectRenamesKeepNameAndMapInStep(void (Record::*setName)(OptionalText), OptionalText (Record::*name)() const,
                                           const std::string& namingKey) {
        SCOPED_TRACE(namingKey);
        auto record = Record::init();
        constexpr int kRounds = 200;
        std::thread bySetter([&] {
            for (int i = 0; i < kRounds; ++i) ((*record).*setName)(i % 2 ? "Ann" : "张三");
        });
        std::thread byKey([&] {
            for (int i = 0; i < kRounds; ++i)
                record->setValueForKey(namingKey, platform::Value(i % 2 ? "Bob" : "李四"));
        });
        bySetter.join();
        byKey.join();
        EXPECT_EQ(runPinyinJobs(), std::size_t(2 * kRounds));
        const OptionalText last = ((*record).*name)();
        ASSERT_TRUE(last);
        EXPECT_EQ(record->pinyinMap(), buildPinyinMap(*last));
        EXPECT_EQ(record->valueForKey(namingKey).toOptionalString(), last);
    }
};

TEST_F(NodeRecordTest, ConcurrentRenamesKeepNameAndPinyinMapInStep) {
    expectRenamesKeepNameAndMapInStep(&GroupNode::setGroupname, &GroupNode::groupname, "groupname");
    expectRenamesKeepNameAndMapInStep(&GroupMember::setNick, &GroupMember::nick, "nick");
    expectRenamesKeepNameAndMapInStep(&DiscussNode::setDiscusstopic, &DiscussNode::discusstopic, "discusstopic");
    expectRenamesKeepNameAndMapInStep(&DiscussMember::setNick, &DiscussMember::nick, "nick");
    expectRenamesKeepNameAndMapInStep(&SAASAppNode::setName, &SAASAppNode::name, "name");
}

// A rename holds the record until its job is posted: a second rename cannot
// store its name and post its job in between, which would leave the first
// name's map installed last over the second name.
TEST_F(NodeRecordTest, RenameCannotOvertakeAnEarlierRenameStillPosting) {
    auto gated = std::make_shared<GatedQueue>(pinyinQueue());
    KXCoreManager::sharedInstance()->pinyinQueue()->setDispatchQueue(gated);
    auto group = GroupNode::init();
    gated->arm();
    std::thread first([&] { group->setGroupname("Ann"); });
    EXPECT_TRUE(gated->waitUntilHeld());
    std::promise<void> secondStored;
    std::future<void> secondDone = secondStored.get_future();
    std::thread second([&] {
        group->setGroupname("Bob");
        secondStored.set_value();
    });
    // Bounded wait for something that must not happen while the first post is held.
    EXPECT_EQ(secondDone.wait_for(100ms), std::future_status::timeout);
    gated->release();
    first.join();
    second.join();
    EXPECT_EQ(runPinyinJobs(), 2u);
    EXPECT_EQ(group->groupname(), "Bob");
    EXPECT_EQ(group->pinyinMap(), buildPinyinMap("Bob"));
}

// Only the naming field posts a job; other texts and integers written by key
// post none, and a key that is no field is ignored.
TEST_F(NodeRecordTest, OnlyTheNamingKeySchedulesAJob) {
    auto group = GroupNode::init();
    group->setValueForKey("nick", platform::Value("boss"));
    group->setValueForKey("maxMemberNumber", platform::Value(std::int64_t(9)));
    group->setValueForKey("unknown", platform::Value("x"));
    EXPECT_EQ(pendingPinyinJobs(), 0u);
    EXPECT_EQ(group->nick(), "boss");
    EXPECT_EQ(group->maxMemberNumber(), 9);
    EXPECT_TRUE(group->valueForKey("unknown").isAbsent());
    group->setValueForKey("groupname", platform::Value("张三"));
    EXPECT_EQ(runPinyinJobs(), 1u);
    EXPECT_EQ(group->pinyinFirst(), std::vector<std::string>{"zs"});
}

}  // namespace
