// The received lines the message service tells back to the core's receipts:
// stored once a commit of the history holds them (a line held already
// counts), refused when the history cannot be used; and a line an earlier
// run stored is stored once and reported as not new, so it is not shown
// again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "platform/testmainloop.h"
#include "tests/app/services/test_kxmessageservice_support.h"
#include "tests/support/temphome.h"

namespace {

using namespace msgservicetest;
using namespace std::chrono_literals;

// What the service tells, in order, from whatever thread it tells it.
class LineOutcomes : public ReceivedLineStorage {
public:
    void receivedLinesStored(const std::vector<std::string>& seqIds) override { add(m_stored, seqIds); }
    void receivedLinesRefused(const std::vector<std::string>& seqIds) override { add(m_refused, seqIds); }

    // Waits until `count` lines were told in all; the two lists.
    std::pair<std::vector<std::string>, std::vector<std::string>> waitFor(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 10s, [&] { return m_stored.size() + m_refused.size() >= count; });
        return {m_stored, m_refused};
    }

private:
    void add(std::vector<std::string>& list, const std::vector<std::string>& ids) {
        std::lock_guard lock(m_mutex);
        list.insert(list.end(), ids.begin(), ids.end());
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_stored;
    std::vector<std::string> m_refused;
};

KXMessageData received(std::uint64_t chatType, const std::string& id) {
    KXMessageData message;
    message.setChatType(chatType);
    message.setJid("lisi@corp");
    if (chatType != KXMessageData::OneToOne) message.setSenderjid("wangwu@corp");
    message.setMsgID(id);
    message.setMsgContent("text of " + id);
    message.setMsgCreateTime(platform::Date{1000.0});
    return message;
}

class MessageServiceReceipts : public ::testing::Test {
protected:
    void SetUp() override { KXServiceCenter::defualtCenter().setCurrentLoginUserName("zhangsan@corp"); }

    TempHomeFolder m_home{"kx-msgreceipts"};
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
    LineOutcomes outcomes;
};

TEST_F(MessageServiceReceipts, LinesAreToldStoredOnceCommittedAndALineAnEarlierRunStoredIsNotNew) {
    const std::string folder = m_home.root() + "/account";
    {
        // An earlier run stored e1 of each kind.
        auto store = KXChatHistoryStorage::openInFolder(folder);
        ASSERT_NE(store, nullptr);
        KXMessageService earlier(store.get());
        for (const auto& chat : kChatKinds) {
            auto line = received(chat.chatType, "e1");
            EXPECT_TRUE(earlier.reviceMessage(line));
        }
        store->flush();
    }
    auto store = KXChatHistoryStorage::openInFolder(folder);
    ASSERT_NE(store, nullptr);
    KXMessageService service(store.get());
    service.setReceivedLineStorage(&outcomes);

    std::vector<std::string> told;
    for (const auto& chat : kChatKinds) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(chat.kind));
        const std::string fresh = "n" + std::to_string(chat.chatType);
        auto line = received(chat.chatType, fresh);
        EXPECT_TRUE(service.reviceMessage(line));
        // Delivered again by the service after a restart: held already.
        auto again = received(chat.chatType, "e1");
        EXPECT_FALSE(service.reviceMessage(again));
        told.insert(told.end(), {fresh, "e1"});
    }
    store->flush();
    auto [stored, refused] = outcomes.waitFor(told.size());
    std::sort(stored.begin(), stored.end());
    std::sort(told.begin(), told.end());
    EXPECT_EQ(stored, told);
    EXPECT_TRUE(refused.empty());
    // Stored once each.
    for (const auto& chat : kChatKinds) EXPECT_EQ(rawRows(*store, chat.kind).size(), 2u);
}

// A line whose commit the disk refuses is not lost: kept for the retry and
// in the journal, it is neither refused nor told stored; its receipt waits
// until a commit holds it.
TEST_F(MessageServiceReceipts, ALineWhoseCommitFailsWaitsUntilItIsWritten) {
    std::atomic<bool> refuse{true};
    auto store = KXChatHistoryStorage::openInFolder(m_home.root() + "/account");
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->isAvailable());
    store->setCommitFilter([&] { return !refuse.load(); });
    KXMessageService service(store.get());
    service.setReceivedLineStorage(&outcomes);
    auto line = received(KXMessageData::OneToOne, "w1");
    EXPECT_TRUE(service.reviceMessage(line));
    // The flush cannot commit it either: it goes to the journal.
    store->flush();
    EXPECT_EQ(store->unstored().kept, 1u);
    const auto [none, noneRefused] = outcomes.waitFor(0);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(noneRefused.empty()) << "a line kept for the retry is not refused";

    refuse = false;
    store->flush();
    const auto [stored, refused] = outcomes.waitFor(1);
    EXPECT_EQ(stored, std::vector<std::string>{"w1"});
    EXPECT_TRUE(refused.empty());
}

TEST_F(MessageServiceReceipts, AHistoryThatCannotBeUsedRefusesEveryLine) {
    // The account folder cannot be made: a file stands where it would go.
    std::ofstream(m_home.root() + "/blocked") << "x";
    auto store = KXChatHistoryStorage::openInFolder(m_home.root() + "/blocked/account");
    ASSERT_NE(store, nullptr);
    KXMessageService service(store.get());
    service.setReceivedLineStorage(&outcomes);
    for (const auto& chat : kChatKinds) {
        auto line = received(chat.chatType, "r" + std::to_string(chat.chatType));
        EXPECT_TRUE(service.reviceMessage(line));
    }
    const auto [stored, refused] = outcomes.waitFor(3);
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(refused, (std::vector<std::string>{"r0", "r1", "r2"}));
}

}  // namespace
