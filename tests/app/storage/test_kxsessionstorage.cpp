// The recent-session store on a real file: unread counting, the full
// update, the 200 newest, one row per JID whatever the write, and the
// update-or-insert by owner.
#include <sqlite3.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "app/storage/kxsessionstorage.h"
#include "platform/testmainloop.h"
#include "tests/support/temphome.h"

namespace {

using Session = KXSessionStorage::Session;

class SessionStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<KXSessionStorage> open() { return KXSessionStorage::openInFolder(m_home.root() + "/account"); }

    // A session file as an older version of the list wrote it: its schema
    // at `version` with the rows of `values`.
    void writeOlderFile(int version, const std::string& values) {
        const std::string folder = m_home.root() + "/account";
        std::filesystem::create_directories(folder);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((folder + "/KXSession.sqlite").c_str(), &db), SQLITE_OK);
        const std::string setup =
            "PRAGMA journal_mode=WAL; PRAGMA application_id=" + std::to_string(KXSessionStorage::kSchemaMarker) +
            "; PRAGMA user_version=" + std::to_string(version) +
            ";"
            "CREATE TABLE SessionCoreDataStorageObject(id INTEGER PRIMARY KEY, chatjid TEXT, content TEXT, "
            "date REAL, jid TEXT NOT NULL, ownerjid TEXT, startdate REAL, type INTEGER, unreadmsg INTEGER, name "
            "TEXT);"
            "CREATE UNIQUE INDEX SessionCoreDataStorageObject_jid ON SessionCoreDataStorageObject(jid);"
            "CREATE INDEX SessionCoreDataStorageObject_date ON SessionCoreDataStorageObject(date, id);"
            "INSERT INTO SessionCoreDataStorageObject(jid, content, date, type, unreadmsg, name) VALUES" +
            values + ";";
        ASSERT_EQ(sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    TempHomeFolder m_home{"kx-sessions"};
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
};

platform::Date sessionAt(double seconds) { return platform::Date{seconds}; }

std::vector<std::string> sessionJids(const std::vector<Session>& sessions) {
    std::vector<std::string> jids;
    for (const auto& session : sessions) jids.push_back(session.jid);
    return jids;
}

}  // namespace

TEST_F(SessionStoreTest, UnreadCountsUpAndTheFullUpdateReplacesIt) {
    auto store = open();
    ASSERT_TRUE(store);
    // The first message knows no name yet; the second does.
    for (int i = 1; i <= 3; ++i)
        store->updateSessionWithJid("team@kx", "hello " + std::to_string(i), 2, sessionAt(i), i == 1 ? "" : "Team");
    auto sessions = store->loadAllSessionList();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].unreadmsg, 3);
    EXPECT_EQ(sessions[0].content, "hello 3");
    EXPECT_EQ(sessions[0].date, sessionAt(3));
    // Made by the counting alone: the conversation's type and name, so the
    // row lists like any other; no start date.
    EXPECT_EQ(sessions[0].name, "Team");
    EXPECT_EQ(sessions[0].type, 2);
    EXPECT_FALSE(sessions[0].startdate);

    store->updateSessionWithJid("team@kx", "seen", 2, sessionAt(4), 0, "Team Renamed");
    sessions = store->loadAllSessionList();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].unreadmsg, 0);
    EXPECT_EQ(sessions[0].name, "Team Renamed");
    EXPECT_EQ(sessions[0].type, 2);
    EXPECT_EQ(sessions[0].content, "seen");

    // Counting again starts from the replaced count and keeps the name the
    // list gave the row.
    store->updateSessionWithJid("team@kx", "again", 2, sessionAt(5), "Team");
    sessions = store->loadAllSessionList();
    EXPECT_EQ(sessions.at(0).unreadmsg, 1);
    EXPECT_EQ(sessions.at(0).name, "Team Renamed");

    // A session without a last message keeps no date.
    store->updateSessionWithJid("team@kx", "", 2, std::nullopt, 0, "Team Renamed");
    EXPECT_FALSE(store->loadAllSessionList().at(0).date);
}

TEST_F(SessionStoreTest, OpeningAnOlderFileForgetsTheDateOfSessionsWrittenWithoutALastMessage) {
    // A file of the first version, as the list wrote it: a session shown
    // without a last message got the reference date itself.
    ASSERT_NO_FATAL_FAILURE(writeOlderFile(
        1, "('opened', '', 0, 2, 0, 'Opened'), ('talked', 'hi', 500, 0, 1, 'Ann'), ('at zero', 'hi', 0, 0, 0, 'Bob')"));

    auto store = open();
    ASSERT_TRUE(store);
    std::map<std::string, Session> rows;
    for (auto& row : store->loadAllSessionList()) rows[row.jid] = row;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows["opened"].date);
    EXPECT_EQ(rows["opened"].name, "Opened");
    EXPECT_EQ(rows["talked"].date, sessionAt(500));
    // A last message keeps its time, whatever it is.
    EXPECT_EQ(rows["at zero"].date, sessionAt(0));
}

TEST_F(SessionStoreTest, ListsTheNewestTwoHundredAndKeepsTheRest) {
    auto store = open();
    ASSERT_TRUE(store);
    // Written with their dates shuffled: the order of the writes decides.
    const auto jidOfWrite = [](int i) { return "s" + std::to_string((i * 37) % 250) + "@kx"; };
    for (int i = 0; i < 250; ++i)
        store->updateSessionWithJid(jidOfWrite(i), "hi", 0, sessionAt(1000 + (i * 37) % 250), 0, "");
    auto sessions = store->loadAllSessionList();
    ASSERT_EQ(sessions.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(sessions[i].jid, jidOfWrite(249 - i)) << i;

    // Deleting ten of the listed lets ten of the older ones in.
    for (int i = 240; i < 250; ++i) store->deleteSessionWithJID(jidOfWrite(i));
    sessions = store->loadAllSessionList();
    ASSERT_EQ(sessions.size(), 200u);
    EXPECT_EQ(sessions.back().jid, jidOfWrite(40));
}

TEST_F(SessionStoreTest, EveryWriteKeepsOneRowPerJid) {
    auto store = open();
    ASSERT_TRUE(store);
    store->insertSession("grp@kx", "ann@kx", "first", 2, sessionAt(10), 1, "me@kx");
    store->insertSession("grp@kx", "bob@kx", "second", 2, sessionAt(20), 4, "me@kx");
    store->updateSessionWithJid("grp@kx", "third", 2, sessionAt(30), "");
    auto sessions = store->loadAllSessionList();
    ASSERT_EQ(sessionJids(sessions), std::vector<std::string>{"grp@kx"});
    EXPECT_EQ(sessions[0].chatjid, "bob@kx");
    EXPECT_EQ(sessions[0].content, "third");
    EXPECT_EQ(sessions[0].unreadmsg, 5);
    EXPECT_EQ(sessions[0].ownerjid, "me@kx");

    // Another owner's update-or-insert takes the JID's row over.
    store->updateSessionForOwner("grp@kx", "carl@kx", "fourth", 1, sessionAt(40), 1, "you@kx", false);
    sessions = store->loadAllSessionList();
    ASSERT_EQ(sessionJids(sessions), std::vector<std::string>{"grp@kx"});
    EXPECT_EQ(sessions[0].ownerjid, "you@kx");
    EXPECT_EQ(sessions[0].content, "fourth");

    // A deleted JID comes back as a new row; deleting an unknown one is
    // harmless.
    store->deleteSessionWithJID("nobody@kx");
    store->deleteSessionWithJID("grp@kx");
    EXPECT_TRUE(store->loadAllSessionList().empty());
    store->insertSession("grp@kx", "", "", 2, std::nullopt, 0, "me@kx");
    EXPECT_EQ(store->loadAllSessionList().size(), 1u);
}

TEST_F(SessionStoreTest, RowsSurviveTheStoreAndClearsRemoveByOwnerOrAll) {
    {
        auto store = open();
        ASSERT_TRUE(store);
        store->insertSession("a@kx", "", "x", 0, sessionAt(1), 0, "me@kx");
        store->insertSession("b@kx", "", "y", 0, sessionAt(2), 0, "other@kx");
        store->insertSession("c@kx", "", "z", 0, sessionAt(3), 0, "me@kx");
    }
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(sessionJids(store->loadAllSessionList()), (std::vector<std::string>{"c@kx", "b@kx", "a@kx"}));
    store->clearResourceForOwnerjidAndJid("me@kx", "b@kx");  // another owner's row: stays
    store->clearResourceForOwnerjidAndJid("me@kx", "c@kx");
    EXPECT_EQ(sessionJids(store->loadAllSessionList()), (std::vector<std::string>{"b@kx", "a@kx"}));
    store->clearAllResourcesForOwnerjid("me@kx");
    EXPECT_TRUE(store->loadAllSessionList().empty());
}

TEST_F(SessionStoreTest, UpdateByOwnerCountsClearsOrLeavesAsTheCountSays) {
    struct Case {
        const char* what;
        bool stored;
        bool withDate;
        std::int64_t unread;
        bool clamp;
        bool rowAfter;
        std::int64_t countAfter;
        const char* contentAfter;
    };
    // A stored row has 5 unread and content "old".
    const Case cases[] = {
        {"new row without a date", false, false, 3, false, false, 0, ""},
        {"new row", false, true, 3, false, true, 3, "new"},
        {"new row, negative count kept", false, true, -2, false, true, -2, "new"},
        {"new row, negative count clamped", false, true, -2, true, true, 0, "new"},
        {"known row, positive count adds one", true, true, 7, false, true, 6, "new"},
        {"known row, zero clears", true, true, 0, true, true, 0, "new"},
        {"known row, negative clears the count alone", true, true, -1, false, true, 0, "old"},
        {"known row, negative with clamping changes nothing", true, true, -1, true, true, 5, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = open();
        ASSERT_TRUE(store);
        store->clearAllResourcesForOwnerjid("");
        if (c.stored) store->insertSession("p@kx", "c@kx", "old", 1, sessionAt(1), 5, "me@kx");
        std::optional<platform::Date> date;
        if (c.withDate) date = sessionAt(9);
        store->updateSessionForOwner("p@kx", "d@kx", "new", 0, date, c.unread, "me@kx", c.clamp);
        auto sessions = store->loadAllSessionList();
        ASSERT_EQ(sessions.size(), c.rowAfter ? 1u : 0u);
        if (!c.rowAfter) continue;
        EXPECT_EQ(sessions[0].unreadmsg, c.countAfter);
        EXPECT_EQ(sessions[0].content, c.contentAfter);
        if (!c.stored) {
            EXPECT_EQ(sessions[0].startdate, sessionAt(9));
        } else {
            EXPECT_EQ(sessions[0].type, 1);  // never changed here
        }
    }
}

TEST_F(SessionStoreTest, RowsListInTheOrderTheirLastMessagesCameAcrossAReopenWhateverTheirDates) {
    // The writes of a session list as kx makes them: a received line counts
    // (updateSessionWithJid with a name), the list then writes the row whole
    // with the same last message; a line the user sends and a selection are
    // whole writes alone. Received lines carry the service's time, the
    // user's own the local clock's, here a day off.
    constexpr double kDay = 86400;
    struct Write {
        const char* jid;
        bool received;
        const char* content;
        double date;
        std::int64_t unread;  // whole writes
    };
    struct Case {
        const char* name;
        std::vector<Write> writes;
        std::vector<std::string> newestFirst;
    } cases[] = {
        {"a clock a day ahead",
         {{"a", true, "hi", 1000, 1}, {"b", false, "mine", 1001 + kDay, 0}, {"c", true, "yo", 1002, 1}},
         {"c", "b", "a"}},
        {"a clock a day behind",
         {{"a", false, "mine", 1000 - kDay, 0}, {"b", true, "hi", 1001, 1}, {"a", false, "more", 1002 - kDay, 0}},
         {"a", "b"}},
        {"lines of one second, the same text again",
         {{"a", true, "ok", 1000, 1}, {"b", true, "ok", 1000, 1}, {"a", true, "ok", 1000, 2}},
         {"a", "b"}},
        {"a selection keeps the row's place",
         {{"a", true, "hi", 1000, 1}, {"b", true, "yo", 1001, 1}, {"a", false, "hi", 1000, 0}},
         {"b", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHomeFolder home{"kx-sessions-order"};
        const std::string folder = home.root() + "/account";
        {
            auto store = KXSessionStorage::openInFolder(folder);
            ASSERT_TRUE(store);
            for (const auto& write : c.writes) {
                if (write.received) store->updateSessionWithJid(write.jid, write.content, 0, sessionAt(write.date), "");
                store->updateSessionWithJid(write.jid, write.content, 0, sessionAt(write.date), write.unread, "");
            }
            EXPECT_EQ(sessionJids(store->loadAllSessionList()), c.newestFirst);
        }
        auto reopened = KXSessionStorage::openInFolder(folder);
        ASSERT_TRUE(reopened);
        EXPECT_EQ(sessionJids(reopened->loadAllSessionList()), c.newestFirst);
    }
}

TEST_F(SessionStoreTest, AHeldLineGoesBelowTheRowsTheStreamBroughtLiveLinesToAndOneNotTheNewestOnlyCounts) {
    // As kx writes them: each received line counts, then the list writes the
    // row whole with the same last message.
    const auto receive = [](KXSessionStorage& store, const char* jid, const char* content, double date) {
        store.updateSessionWithJid(jid, content, 0, sessionAt(date), "");
    };
    const std::string folder = m_home.root() + "/account";
    {
        auto store = open();
        ASSERT_TRUE(store);
        for (const char* jid : {"a", "b", "c"}) receive(*store, jid, "before", 1000);
        // A new stream: its first lines come to b and d.
        receive(*store, "b", "b live", 2000);
        receive(*store, "d", "d live", 2001);
        ASSERT_EQ(sessionJids(store->loadAllSessionList()), (std::vector<std::string>{"d", "b", "c", "a"}));
        // Then what the service held: a's newest goes below b and d...
        store->updateSessionWithHeldLine("a", "a held", 0, sessionAt(1500), "", true, {"b", "d"});
        // ...one for b, not its newest, counts and leaves its row be...
        store->updateSessionWithHeldLine("b", "b held", 0, sessionAt(1501), "", false, {"b", "d"});
        // ...and a new conversation's, and c's, go below them too, each
        // above the one before it.
        store->updateSessionWithHeldLine("e", "e held", 0, sessionAt(1502), "", true, {"b", "d"});
        store->updateSessionWithHeldLine("c", "c held", 0, sessionAt(1503), "", true, {"b", "d"});
        // With no live line on the stream yet, a held line goes on top.
        store->updateSessionWithHeldLine("f", "f held", 0, sessionAt(1504), "", true, {});
        const auto sessions = store->loadAllSessionList();
        EXPECT_EQ(sessionJids(sessions), (std::vector<std::string>{"f", "d", "b", "c", "e", "a"}));
        std::map<std::string, Session> byJid;
        for (const auto& session : sessions) byJid[session.jid] = session;
        EXPECT_EQ(byJid["a"].content, "a held");
        EXPECT_EQ(byJid["a"].unreadmsg, 2);
        EXPECT_EQ(byJid["b"].content, "b live");
        EXPECT_EQ(byJid["b"].date, sessionAt(2000));
        EXPECT_EQ(byJid["b"].unreadmsg, 3);
        EXPECT_EQ(byJid["e"].unreadmsg, 1);
        // The list's whole write with the same last message keeps the place.
        store->updateSessionWithJid("a", "a held", 0, sessionAt(1500), 2, "");
        EXPECT_EQ(sessionJids(store->loadAllSessionList()), (std::vector<std::string>{"f", "d", "b", "c", "e", "a"}));
    }
    auto reopened = KXSessionStorage::openInFolder(folder);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(sessionJids(reopened->loadAllSessionList()), (std::vector<std::string>{"f", "d", "b", "c", "e", "a"}));
}

TEST_F(SessionStoreTest, AFileOfTheFormerVersionListsInItsDateOrderAndNewMessagesGoOnTop) {
    ASSERT_NO_FATAL_FAILURE(
        writeOlderFile(2,
                       "('late', 'hi', 300, 0, 0, 'A'), ('none', '', NULL, 2, 0, 'B'), ('early', 'hi', 100, 0, 0, 'C'),"
                       "('tied', 'hi', 300, 0, 0, 'D')"));

    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(sessionJids(store->loadAllSessionList()), (std::vector<std::string>{"tied", "late", "early", "none"}));
    store->updateSessionWithJid("none", "first words", 2, sessionAt(50), "B");
    EXPECT_EQ(sessionJids(store->loadAllSessionList()), (std::vector<std::string>{"none", "tied", "late", "early"}));
}
