// The chat-history store on real files: paging and its read position,
// inserts while paging, de-duplication by message id, the stored fields,
// the deletions and the page query's plan.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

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
    static void insertInto(KXChatHistoryStorage& store, HistoryKind kind, const KXChatHistoryRecord& record) {
        switch (kind) {
        case HistoryKind::Chat: store.insertInChatMessage(record); return;
        case HistoryKind::GroupChat: store.insertInGroupChatMessage(record); return;
        case HistoryKind::DissGroupChat: store.insertInDissGroupChatMessage(record); return;
        }
    }
    static KXChatHistoryStorage::Records loadFrom(KXChatHistoryStorage& store, HistoryKind kind, std::int64_t limit,
                                                  const std::string& key = kHistoryPeer) {
        switch (kind) {
        case HistoryKind::Chat: return store.loadChatMessageWithJID(key, limit);
        case HistoryKind::GroupChat: return store.loadGroupChatMessageWithJID(key, limit);
        case HistoryKind::DissGroupChat: break;
        }
        return store.loadDissGroupChatMessageWithJID(key, limit);
    }
    // The ids of every page loaded until one comes back empty, newest first.
    static std::vector<std::string> allPages(KXChatHistoryStorage& store, HistoryKind kind, std::int64_t limit) {
        std::vector<std::string> seen;
        for (auto records = loadFrom(store, kind, limit); !records.empty(); records = loadFrom(store, kind, limit))
            for (const auto& id : ids(records)) seen.push_back(id);
        return seen;
    }
    void insert(HistoryKind kind, const KXChatHistoryRecord& record) { insertInto(*m_store, kind, record); }
    KXChatHistoryStorage::Records load(HistoryKind kind, std::int64_t limit = 15) {
        return loadFrom(*m_store, kind, limit);
    }
    std::int64_t rowCount(HistoryKind kind) {
        std::int64_t count = -1;
        m_store->executeBlock([&](storage::Database& db) {
            count = db.queryInteger(std::string("SELECT count(*) FROM ") + KXChatHistoryStorage::tableName(kind));
        });
        return count;
    }
    // The own lines the store holds as not yet confirmed: "<kind> <id>".
    static std::vector<std::string> unconfirmedOf(KXChatHistoryStorage& store) {
        auto got = std::make_shared<std::promise<KXChatHistoryStorage::OwnLines>>();
        auto lines = got->get_future();
        store.loadUnconfirmedOwnLines(
            [got](KXChatHistoryStorage::OwnLines found) { got->set_value(std::move(found)); });
        if (lines.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {"no answer"};
        std::vector<std::string> named;
        for (const auto& [kind, record] : lines.get())
            named.push_back(std::to_string(static_cast<int>(kind)) + " " + record.msgid);
        return named;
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
        // Dated out of the order they were taken in: the order of the
        // inserts decides, not the dates.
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
        for (int n = 39; n >= 0; --n) expected.push_back(1000.0 + (n * 7) % 40);
        EXPECT_EQ(dates, expected);
        EXPECT_EQ(m_store->readOffset(kHistoryPeer), 40u);

        m_store->resetOffsetWithJID(kHistoryPeer);
        auto first = load(kind);
        ASSERT_EQ(first.size(), 15u);
        EXPECT_EQ(first.front().msgid, "m39");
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
    EXPECT_EQ(seen[1], "m38");
}

TEST_F(ChatHistoryTest, InsertsWhilePagingMakeNoPageRepeatOrSkip) {
    // A record taken in while paging is the newest, whatever its date: it
    // counts as shown, and the older pages come as they would have.
    struct Case {
        const char* name;
        double date;  // the history is m0..m29 dated 100..129
        bool own;
    } cases[] = {
        {"received, newest", 200, false},
        {"own, newest", 200, true},
        {"received, dated among the rows shown", 125.5, false},
        {"received, dated like the last row shown", 110, false},
        {"received, dated before the rows shown", 105.5, false},
        {"own, dated before the rows shown (a clock behind)", 100.5, true},
        {"own, dated a day ahead", 129 + 86400, true},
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
        EXPECT_EQ(later, expected);
    }
}

TEST_F(ChatHistoryTest, RecordsHandedBackComeAgainInTheNextPagesNeitherRepeatedNorSkipped) {
    // m0..m39 dated 100..139; two pages (m39..m10) and a new m50 are on
    // screen; then the log lets its oldest go, and maybe a record arrives
    // dated among the ones let go (it is the newest all the same, shown).
    struct Case {
        const char* name;
        std::uint64_t handedBack;
        double lateDate;  // 0: none
        std::vector<std::string> firstPage;
    } cases[] = {
        {"ten", 10, 0, {"m19", "m18", "m17", "m16", "m15"}},
        {"ten, then a record dated among them", 10, 115.5, {"m19", "m18", "m17", "m16", "m15"}},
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
            EXPECT_EQ(later.size(), 41 - kept);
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
        EXPECT_EQ(records.back().content, "text 1");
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

// A received body is enciphered on the store's queue (a 10 MB body took the
// main thread most of a second): the content a function makes is made
// there, once, and stored.
TEST_F(ChatHistoryTest, AContentMadeByAFunctionIsMadeOnceOnTheStoresQueue) {
    for (const HistoryKind kind : kHistoryKinds) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(kind));
        std::atomic<int> made{0};
        std::atomic<bool> onCaller{false};
        const auto caller = std::this_thread::get_id();
        auto record = message(kind, 8, 500.0);
        record.content.clear();
        m_store->insertWithContent(kind, record, [&] {
            ++made;
            onCaller = std::this_thread::get_id() == caller;
            return std::string("v1=bWFkZSBvbiB0aGUgcXVldWU=");
        });
        m_store->resetOffsetWithJID(kHistoryPeer);  // a new record counts as shown
        const auto records = load(kind);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records.front().content, "v1=bWFkZSBvbiB0aGUgcXVldWU=");
        EXPECT_EQ(made, 1);
        EXPECT_FALSE(onCaller) << "the content was made on the caller's thread";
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
    EXPECT_EQ(m_store->readOffset(kHistoryPeer), 4u);
    EXPECT_EQ(ids(load(HistoryKind::Chat, 0)), (std::vector<std::string>{"m2", "m1", "m0"}));
}

TEST_F(ChatHistoryTest, LinesKeepTheOrderTheyWereTakenInAcrossAReopenWhateverTheirDates) {
    // The lines of one conversation as they were taken in, each with the date
    // it carries (the service's time for a received line, whole seconds; the
    // local clock's for the user's own): they page back in that order, also
    // from the store opened again, and a line taken in after that comes
    // after all of them.
    constexpr double kDay = 86400;
    struct Line {
        bool own;
        double date;
    };
    struct Case {
        const char* name;
        std::vector<Line> lines;
    } cases[] = {
        {"lines of one second", {{false, 1000}, {true, 1000.7}, {false, 1000}, {true, 1000.2}, {false, 1000}}},
        {"a clock a day ahead",
         {{false, 1000}, {true, 1001 + kDay}, {false, 1002}, {true, 1003 + kDay}, {false, 1004}}},
        {"a clock a day behind",
         {{false, 1000}, {true, 1001 - kDay}, {false, 1002}, {true, 1003 - kDay}, {false, 1004}}},
        {"the clock set back meanwhile", {{true, 5000}, {false, 5001}, {true, 4000}, {false, 5002}, {true, 4001}}},
        {"every date alike", {{true, 7}, {false, 7}, {true, 7}, {false, 7}, {true, 7}}},
    };
    for (auto kind : kHistoryKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(KXChatHistoryStorage::tableName(kind)) + ": " + c.name);
            TempHomeFolder home{"kx-history-order"};
            const std::string folder = home.root() + "/account";
            std::vector<std::string> newestFirst;
            {
                auto store = KXChatHistoryStorage::openInFolder(folder);
                ASSERT_TRUE(store);
                for (std::size_t i = 0; i < c.lines.size(); ++i) {
                    const int n = static_cast<int>(i);
                    insertInto(*store, kind, message(kind, n, c.lines[i].date, c.lines[i].own));
                    // Another conversation's line between each two.
                    auto other = message(kind, 100 + n, c.lines[i].date + 0.5);
                    (kind == HistoryKind::Chat ? other.jid : other.groupid) = "other@example.com";
                    insertInto(*store, kind, other);
                    newestFirst.insert(newestFirst.begin(), "m" + std::to_string(n));
                }
                store->resetOffsetWithJID(kHistoryPeer);
                EXPECT_EQ(allPages(*store, kind, 2), newestFirst);
            }
            auto reopened = KXChatHistoryStorage::openInFolder(folder);
            ASSERT_TRUE(reopened);
            EXPECT_EQ(allPages(*reopened, kind, 2), newestFirst);
            insertInto(*reopened, kind, message(kind, 50, 1, false));
            reopened->resetOffsetWithJID(kHistoryPeer);
            EXPECT_EQ(ids(loadFrom(*reopened, kind, 2)), (std::vector<std::string>{"m50", newestFirst.front()}));
        }
    }
}

// The user's own lines stored as not yet confirmed are listed, of every
// kind, until they are said to have arrived, across a reopen; a received
// line and an own line stored as confirmed never are.
TEST_F(ChatHistoryTest, OwnLinesStoredAsUnconfirmedAreListedUntilTheyArrive) {
    for (auto kind : kHistoryKinds) {
        const int k = static_cast<int>(kind);
        auto waiting = message(kind, 10 * k + 1, 100, true);
        waiting.unconfirmed = true;
        insert(kind, waiting);
        insert(kind, message(kind, 10 * k + 2, 100, true));
        auto received = message(kind, 10 * k + 3, 100, false);
        received.unconfirmed = true;
        insert(kind, received);
    }
    EXPECT_EQ(unconfirmedOf(*m_store), (std::vector<std::string>{"0 m1", "1 m11", "2 m21"}));
    m_store->markArrived({"m11", "no such line"});
    EXPECT_EQ(unconfirmedOf(*m_store), (std::vector<std::string>{"0 m1", "2 m21"}));
    m_store.reset();
    m_store = KXChatHistoryStorage::openInFolder(m_home.root() + "/account");
    ASSERT_TRUE(m_store);
    EXPECT_EQ(unconfirmedOf(*m_store), (std::vector<std::string>{"0 m1", "2 m21"}));
    for (auto kind : kHistoryKinds) EXPECT_EQ(rowCount(kind), 3);

    // Its word on lines a journal gives back: confirmed are the own lines
    // stored so or said to have arrived; not a line it holds as not
    // confirmed, a received line, one it lacks, nor an own row whose mark
    // is not known (written before lines were marked).
    insert(HistoryKind::Chat, message(HistoryKind::Chat, 4, 100, true));
    m_store->executeBlock([](storage::Database& db) {
        db.execute(std::string("UPDATE ") + KXChatHistoryStorage::tableName(HistoryKind::Chat) +
                   " SET unconfirmed = NULL WHERE msgid = 'm4'");
    });
    auto got = std::make_shared<std::promise<KXChatHistoryStorage::OwnLineStates>>();
    auto word = got->get_future();
    m_store->loadOwnLineStates(
        {"m1", "m2", "m3", "m4", "m11", "m12", "no such line"},
        [got](KXChatHistoryStorage::OwnLineStates states) { got->set_value(std::move(states)); });
    ASSERT_EQ(word.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto states = word.get();
    EXPECT_EQ(states.confirmed, (std::vector<std::string>{"m2", "m11", "m12"}));
    EXPECT_EQ(states.unconfirmed.size(), 2u);
}

TEST_F(ChatHistoryTest, AFileOfTheFormerVersionReadsInItsOldOrderAndNewLinesComeAfterIt) {
    // A file as kx wrote it before the lines had a seq: paged by date and
    // row id. Rows go in with ids out of date order and a tie.
    TempHomeFolder home{"kx-history-old"};
    const std::string folder = home.root() + "/account";
    std::filesystem::create_directories(folder);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((folder + "/KXChatHistory.sqlite").c_str(), &db), SQLITE_OK);
    std::string setup =
        "PRAGMA journal_mode=WAL; PRAGMA application_id=" + std::to_string(KXChatHistoryStorage::kSchemaMarker) +
        "; PRAGMA user_version=1;";
    const std::pair<std::string, std::string> tables[] = {{"ChatHistoryCoreDataStorageObject", "jid"},
                                                          {"GroupChatHistoryCoreDataStorageObject", "groupid"},
                                                          {"DissGroupChatHistoryCoreDataStorageObject", "groupid"}};
    for (const auto& [table, conversation] : tables) {
        setup += "CREATE TABLE " + table + "(id INTEGER PRIMARY KEY AUTOINCREMENT, msgid TEXT, " + conversation +
                 " TEXT, chatjid TEXT, ownerjid TEXT, date REAL, content TEXT, isSelfSender INTEGER, role INTEGER,"
                 " name TEXT, piclist BLOB, picserver TEXT, senderName TEXT, messageType INTEGER);"
                 "CREATE UNIQUE INDEX " +
                 table + "_msgid ON " + table + "(msgid) WHERE msgid <> '';CREATE INDEX " + table + "_page ON " +
                 table + "(" + conversation + ", date, id);INSERT INTO " + table + "(msgid, " + conversation +
                 ", date, content) VALUES ('m0', '" + kHistoryPeer + "', 300, 'a'), ('m1', '" + kHistoryPeer +
                 "', 100, 'b'), ('m2', '" + kHistoryPeer + "', 200, 'c'), ('m3', '" + kHistoryPeer +
                 "', 200, 'd'), ('m4', '" + kHistoryPeer + "', 100, 'e'), ('x0', 'other@example.com', 250, 'f');";
    }
    setup +=
        "CREATE TABLE OAPushMsgHistoryCoreDataStorageObject(id INTEGER PRIMARY KEY, body TEXT, msgid TEXT,"
        " oaname TEXT, oaurl TEXT, other1 TEXT, other2 TEXT, sender TEXT, subject TEXT, title TEXT, type TEXT,"
        " username TEXT, systime REAL, time REAL);";
    ASSERT_EQ(sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    auto store = KXChatHistoryStorage::openInFolder(folder);
    ASSERT_TRUE(store);
    for (auto kind : kHistoryKinds) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(kind));
        EXPECT_EQ(allPages(*store, kind, 2), (std::vector<std::string>{"m0", "m3", "m2", "m4", "m1"}));
        // A line taken in now, dated before all of them, comes after them.
        insertInto(*store, kind, message(kind, 9, 50));
        store->resetOffsetWithJID(kHistoryPeer);
        EXPECT_EQ(ids(loadFrom(*store, kind, 3)), (std::vector<std::string>{"m9", "m0", "m3"}));
        store->resetOffsetWithJID(kHistoryPeer);
        EXPECT_EQ(ids(loadFrom(*store, kind, 0, "other@example.com")), std::vector<std::string>{"x0"});
        store->resetOffsetWithJID("other@example.com");
        std::string plan;
        store->executeBlock([&](storage::Database& db) {
            auto statement = db.prepare("EXPLAIN QUERY PLAN " + KXChatHistoryStorage::pageQuery(kind));
            statement.bindAll(std::string(kHistoryPeer), std::int64_t{15}, std::int64_t{0});
            while (statement.step()) plan += statement.text(3) + "\n";
        });
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }
    // Its rows, written before lines were marked, count as confirmed.
    EXPECT_TRUE(unconfirmedOf(*store).empty());
}
