// The chat-history store on real files: paging and its read position,
// inserts while paging, de-duplication by message id, the stored fields,
// the deletions and the page query's plan.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "app/storage/kxchathistorystorage.h"
#include "platform/testmainloop.h"
#include "tests/app/storage/storagetestsupport.h"

using HistoryKind = KXChatHistoryStorage::Kind;

namespace {

const HistoryKind kHistoryKinds[] = {HistoryKind::Chat, HistoryKind::GroupChat, HistoryKind::DissGroupChat};
constexpr const char* kHistoryPeer = "peer@example.com";

class ChatHistoryTest : public ::testing::Test {
protected:
    ChatHistoryTest() : m_store(KXChatHistoryStorage::openInFolder(m_home.root() + "/account")) {}

    // A record of the test's conversation, its id and date taken from n.
    static KXChatHistoryRecord message(HistoryKind kind, int n, double date, bool own = false) {
        KXChatHistoryRecord record;
        record.msgid = "m" + std::to_string(n);
        (kind == HistoryKind::Chat ? record.jid : record.groupid) = kHistoryPeer;
        record.date = platform::Date{date};
        record.content = "text " + std::to_string(n);
        record.isSelfSender = own;
        return record;
    }
    void insert(HistoryKind kind, const KXChatHistoryRecord& record) {
        switch (kind) {
        case HistoryKind::Chat: m_store->insertInChatMessage(record); return;
        case HistoryKind::GroupChat: m_store->insertInGroupChatMessage(record); return;
        case HistoryKind::DissGroupChat: m_store->insertInDissGroupChatMessage(record); return;
        }
    }
    KXChatHistoryStorage::Records load(HistoryKind kind, std::int64_t limit = 15) {
        switch (kind) {
        case HistoryKind::Chat: return m_store->loadChatMessageWithJID(kHistoryPeer, limit);
        case HistoryKind::GroupChat: return m_store->loadGroupChatMessageWithJID(kHistoryPeer, limit);
        case HistoryKind::DissGroupChat: break;
        }
        return m_store->loadDissGroupChatMessageWithJID(kHistoryPeer, limit);
    }
    std::int64_t rowCount(HistoryKind kind) {
        std::int64_t count = -1;
        m_store->executeBlock([&](storage::Database& db) {
            count = db.queryInteger(std::string("SELECT count(*) FROM ") + KXChatHistoryStorage::tableName(kind));
        });
        return count;
    }
    static std::vector<std::string> ids(const KXChatHistoryStorage::Records& records) {
        std::vector<std::string> result;
        for (const auto& record : records) result.push_back(record.msgid);
        return result;
    }

    TempHomeFolder m_home{"kx-history"};
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
    storagetest::LogRecorder m_log;
    std::unique_ptr<KXChatHistoryStorage> m_store;
};

}  // namespace

TEST_F(ChatHistoryTest, FortyRowsComeInPagesOfFifteenNewestFirstAndAResetStartsAgain) {
    for (auto kind : kHistoryKinds) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(kind));
        // Inserted out of date order: the date decides, not the insert.
        for (int n = 0; n < 40; ++n) insert(kind, message(kind, n, 1000.0 + (n * 7) % 40));
        std::vector<double> dates;
        std::vector<std::size_t> sizes;
        for (int page = 0; page < 5; ++page) {
            auto records = load(kind);
            sizes.push_back(records.size());
            for (const auto& record : records) dates.push_back(record.date.secondsSinceReference);
        }
        EXPECT_EQ(sizes, (std::vector<std::size_t>{15, 15, 10, 0, 0}));
        std::vector<double> expected;
        for (int d = 39; d >= 0; --d) expected.push_back(1000.0 + d);
        EXPECT_EQ(dates, expected);
        EXPECT_EQ(m_store->readOffset(kHistoryPeer), 40u);

        m_store->resetOffsetWithJID(kHistoryPeer);
        auto first = load(kind);
        ASSERT_EQ(first.size(), 15u);
        EXPECT_EQ(first.front().date.secondsSinceReference, 1039.0);
        m_store->resetOffsetWithJID(kHistoryPeer);
    }
}

TEST_F(ChatHistoryTest, EqualDatesNeitherRepeatNorSkip) {
    // Four dates, ten records each, and a page size that splits each group.
    for (int n = 0; n < 40; ++n) insert(HistoryKind::Chat, message(HistoryKind::Chat, n, 500.0 + n % 4));
    std::vector<std::string> seen;
    for (auto records = load(HistoryKind::Chat, 7); !records.empty(); records = load(HistoryKind::Chat, 7))
        for (const auto& id : ids(records)) seen.push_back(id);
    EXPECT_EQ(seen.size(), 40u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 40u);
    // Equal dates: the later insert first, on every run alike.
    EXPECT_EQ(seen.front(), "m39");
    EXPECT_EQ(seen[1], "m35");
}

TEST_F(ChatHistoryTest, InsertsWhilePagingMakeNoPageRepeatOrSkip) {
    struct Case {
        const char* name;
        double date;  // the history is m0..m29 dated 100..129
        bool own;
        int laterPosition;  // where it comes among m9..m0; -1: counts as shown
    } cases[] = {
        {"received, newest", 200, false, -1},
        {"own, newest", 200, true, -1},
        {"received, dated among the rows shown", 125.5, false, -1},
        {"received, dated like the last row shown", 110, false, -1},
        {"received, dated just before the last row shown", 109.5, false, 0},
        {"received, dated well before the rows shown", 105.5, false, 4},
        {"own, dated before the rows shown", 100.5, true, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHomeFolder home{"kx-history-case"};
        auto store = KXChatHistoryStorage::openInFolder(home.root() + "/account");
        ASSERT_TRUE(store);
        for (int n = 0; n < 30; ++n) store->insertInChatMessage(message(HistoryKind::Chat, n, 100.0 + n));
        for (int page = 0; page < 2; ++page) ASSERT_EQ(store->loadChatMessageWithJID(kHistoryPeer, 10).size(), 10u);
        // m29..m10 are on screen now.
        store->insertInChatMessage(message(HistoryKind::Chat, 99, c.date, c.own));
        std::vector<std::string> later;
        for (auto records = store->loadChatMessageWithJID(kHistoryPeer, 10); !records.empty();
             records = store->loadChatMessageWithJID(kHistoryPeer, 10))
            for (const auto& id : ids(records)) later.push_back(id);
        std::vector<std::string> expected;
        for (int n = 9; n >= 0; --n) expected.push_back("m" + std::to_string(n));
        if (c.laterPosition >= 0) expected.insert(expected.begin() + c.laterPosition, "m99");
        EXPECT_EQ(later, expected);
    }
}

TEST_F(ChatHistoryTest, RecordsHandedBackComeAgainInTheNextPagesNeitherRepeatedNorSkipped) {
    // m0..m39 dated 100..139; two pages (m39..m10) and a new m50 are on
    // screen; then the log lets its oldest go, and maybe a late record
    // arrives dated among the ones let go.
    struct Case {
        const char* name;
        std::uint64_t handedBack;
        double lateDate;  // 0: none
        std::vector<std::string> firstPage;
    } cases[] = {
        {"ten", 10, 0, {"m19", "m18", "m17", "m16", "m15"}},
        {"ten, then a late record among them", 10, 115.5, {"m19", "m18", "m17", "m16", "m99"}},
        {"all but one", 30, 0, {"m39", "m38", "m37", "m36", "m35"}},
        {"all of them", 31, 0, {"m50", "m39", "m38", "m37", "m36"}},
        {"more than were handed out", 500, 0, {"m50", "m39", "m38", "m37", "m36"}},
    };
    for (auto kind : kHistoryKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(KXChatHistoryStorage::tableName(kind)) + ": " + c.name);
            m_store->resetOffsetWithJID(kHistoryPeer);
            m_store->executeBlock([&](storage::Database& db) {
                db.execute(std::string("DELETE FROM ") + KXChatHistoryStorage::tableName(kind));
            });
            for (int n = 0; n < 40; ++n) insert(kind, message(kind, n, 100.0 + n));
            ASSERT_EQ(load(kind).size(), 15u);
            ASSERT_EQ(load(kind).size(), 15u);
            insert(kind, message(kind, 50, 200.0));
            m_store->handBackWithJID(kind, kHistoryPeer, c.handedBack);
            if (c.lateDate > 0) insert(kind, message(kind, 99, c.lateDate));
            std::vector<std::string> later;
            for (auto records = load(kind, 5); !records.empty(); records = load(kind, 5))
                for (const auto& id : ids(records)) later.push_back(id);
            ASSERT_GE(later.size(), c.firstPage.size());
            EXPECT_EQ(std::vector<std::string>(later.begin(), later.begin() + c.firstPage.size()), c.firstPage);
            // Every record not kept on screen comes exactly once, down to m0.
            const std::size_t kept = c.handedBack >= 31 ? 0 : 31 - c.handedBack;
            EXPECT_EQ(later.size(), 41 - kept + (c.lateDate > 0 ? 1 : 0));
            EXPECT_EQ(std::set<std::string>(later.begin(), later.end()).size(), later.size());
            EXPECT_EQ(later.back(), "m0");
        }
    }
}

TEST_F(ChatHistoryTest, BeforeTheFirstLoadOnlyTheUsersOwnMessageCountsAsShown) {
    for (int n = 0; n < 5; ++n) insert(HistoryKind::Chat, message(HistoryKind::Chat, n, 100.0 + n));
    insert(HistoryKind::Chat, message(HistoryKind::Chat, 10, 200));
    EXPECT_EQ(m_store->readOffset(kHistoryPeer), 0u);
    insert(HistoryKind::Chat, message(HistoryKind::Chat, 11, 201, true));
    EXPECT_EQ(m_store->readOffset(kHistoryPeer), 1u);
    EXPECT_EQ(ids(load(HistoryKind::Chat, 3)), (std::vector<std::string>{"m10", "m4", "m3"}));
    EXPECT_EQ(m_store->readOffset(kHistoryPeer), 4u);
}

TEST_F(ChatHistoryTest, OnceALoadFoundTheConversationEmptyEveryRecordCountsAsShown) {
    // A chat opened before anything was said: the lines that arrive go to
    // its log, so the first page scrolled up is older than all of them
    // (there is none), and lines the log let go come back in order.
    for (auto kind : kHistoryKinds) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(kind));
        m_store->resetOffsetWithJID(kHistoryPeer);
        m_store->executeBlock([&](storage::Database& db) {
            db.execute(std::string("DELETE FROM ") + KXChatHistoryStorage::tableName(kind));
        });
        EXPECT_TRUE(load(kind).empty());
        for (int n = 0; n < 20; ++n) insert(kind, message(kind, n, 100.0 + n, n % 3 == 1));
        EXPECT_EQ(m_store->readOffset(kHistoryPeer), 20u);
        EXPECT_TRUE(load(kind).empty());
        m_store->handBackWithJID(kind, kHistoryPeer, 8);
        EXPECT_EQ(ids(load(kind, 5)), (std::vector<std::string>{"m7", "m6", "m5", "m4", "m3"}));
        EXPECT_EQ(ids(load(kind, 5)), (std::vector<std::string>{"m2", "m1", "m0"}));
    }
}

TEST_F(ChatHistoryTest, AMessageIdIsStoredOncePerKindAndRecordsWithoutOneAreAllKept) {
    for (auto kind : kHistoryKinds) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(kind));
        auto own = message(kind, 1, 300, true);
        insert(kind, own);
        own.content = "changed";
        insert(kind, own);  // the second copy changes nothing, not even the read position
        EXPECT_EQ(rowCount(kind), 1);
        EXPECT_EQ(m_store->readOffset(kHistoryPeer), 1u);
        for (int n = 0; n < 3; ++n) {
            auto anonymous = message(kind, 0, 100.0 + n);
            anonymous.msgid.clear();
            insert(kind, anonymous);
        }
        EXPECT_EQ(rowCount(kind), 4);
        m_store->resetOffsetWithJID(kHistoryPeer);
        auto records = load(kind, 0);
        ASSERT_EQ(records.size(), 4u);
        EXPECT_EQ(records.front().content, "text 1");
        m_store->resetOffsetWithJID(kHistoryPeer);
    }
}

TEST_F(ChatHistoryTest, RecordsComeBackAsStored) {
    struct Case {
        HistoryKind kind;
        std::int64_t roleBack;  // discussions keep no role
    } cases[] = {{HistoryKind::Chat, 7}, {HistoryKind::GroupChat, 7}, {HistoryKind::DissGroupChat, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(c.kind));
        auto record = message(c.kind, 5, 12345.25, true);
        record.chatjid = c.kind == HistoryKind::Chat ? "" : "member@example.com";
        record.content = "v1=c3RvcmVkIGFzIHNlbnQ=";
        record.role = 7;
        record.piclist = {0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x00, 0xff};
        record.picserver = "pics.example.com";
        record.senderName = "Ann";
        record.messageType = 4;
        insert(c.kind, record);
        m_store->resetOffsetWithJID(kHistoryPeer);  // the own message counts as shown
        auto records = load(c.kind);
        ASSERT_EQ(records.size(), 1u);
        const auto& back = records.front();
        EXPECT_EQ(back.msgid, record.msgid);
        EXPECT_EQ(back.jid, record.jid);
        EXPECT_EQ(back.groupid, record.groupid);
        EXPECT_EQ(back.chatjid, record.chatjid);
        EXPECT_EQ(back.date, record.date);
        EXPECT_EQ(back.content, record.content);
        EXPECT_TRUE(back.isSelfSender);
        EXPECT_EQ(back.role, c.roleBack);
        EXPECT_EQ(back.piclist, record.piclist);
        EXPECT_EQ(back.picserver, record.picserver);
        EXPECT_EQ(back.senderName, record.senderName);
        EXPECT_EQ(back.messageType, 4);
    }
}

TEST_F(ChatHistoryTest, DeletionsSelectByDateBoundsAndByOwnerInBothDirections) {
    for (int n = 0; n < 5; ++n) {
        auto record = message(HistoryKind::Chat, n, 100.0 + n);
        record.ownerjid = "me@example.com";
        if (n == 4) std::swap(record.ownerjid, record.jid);  // the other direction
        insert(HistoryKind::Chat, record);
    }
    m_store->clearHistoryByDateArea(0, platform::Date{101}, platform::Date{102});
    EXPECT_EQ(rowCount(HistoryKind::Chat), 3);
    m_store->clearAllHistory("me@example.com", kHistoryPeer, KXChatHistoryStorage::ClearChat);
    EXPECT_EQ(rowCount(HistoryKind::Chat), 0);

    m_store->insertInOAPushMsg();
    m_store->insertInOAPushMsg();
    insert(HistoryKind::DissGroupChat, message(HistoryKind::DissGroupChat, 1, 100));
    m_store->clearAllHistory("anyone", kHistoryPeer, KXChatHistoryStorage::ClearDissGroup);
    EXPECT_EQ(rowCount(HistoryKind::DissGroupChat), 0);
    std::int64_t notices = -1;
    m_store->clearAllHistory("", "", KXChatHistoryStorage::ClearOAPush);
    m_store->executeBlock([&](storage::Database& db) {
        notices = db.queryInteger("SELECT count(*) FROM OAPushMsgHistoryCoreDataStorageObject");
    });
    EXPECT_EQ(notices, 0);
}

TEST_F(ChatHistoryTest, PagesReadTheIndexWithoutASort) {
    for (auto kind : kHistoryKinds) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(kind));
        std::string plan;
        m_store->executeBlock([&](storage::Database& db) {
            auto statement = db.prepare("EXPLAIN QUERY PLAN " + KXChatHistoryStorage::pageQuery(kind));
            statement.bindAll(std::string(kHistoryPeer), std::int64_t{15}, std::int64_t{0});
            while (statement.step()) plan += statement.text(3) + "\n";
        });
        EXPECT_NE(plan.find(std::string("USING INDEX ") + KXChatHistoryStorage::tableName(kind) + "_page"),
                  std::string::npos)
            << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
}

TEST_F(ChatHistoryTest, AnInsertRunAgainAfterAFailedCommitMovesTheReadPositionOnce) {
    for (int n = 0; n < 5; ++n) insert(HistoryKind::Chat, message(HistoryKind::Chat, n, 100.0 + n));
    ASSERT_EQ(load(HistoryKind::Chat, 2).size(), 2u);
    m_store->flush();
    std::atomic<int> failures{2};
    m_store->setCommitFilter([&failures] { return failures.fetch_sub(1) <= 0; });
    insert(HistoryKind::Chat, message(HistoryKind::Chat, 10, 200, true));
    insert(HistoryKind::Chat, message(HistoryKind::Chat, 11, 50));
    m_store->flush();
    m_store->flush();
    m_store->setCommitFilter({});
    EXPECT_LE(failures.load(), 0);
    EXPECT_EQ(rowCount(HistoryKind::Chat), 7);
    EXPECT_EQ(m_store->readOffset(kHistoryPeer), 3u);
    EXPECT_EQ(ids(load(HistoryKind::Chat, 0)), (std::vector<std::string>{"m2", "m1", "m0", "m11"}));
}
