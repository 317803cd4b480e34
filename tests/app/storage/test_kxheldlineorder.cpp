// Where a line the service held while kx was away goes: one table of
// cases, run through the rule a view places it by (kxlineplace.h) and
// through the chat history of every kind (its seq, also once the file is
// opened again); then what a placed line does to the history's paging.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/storage/kxchathistorystorage.h"
#include "app/storage/kxlineplace.h"
#include "platform/testmainloop.h"
#include "tests/app/storage/storagetestsupport.h"

using HeldOrderKind = KXChatHistoryStorage::Kind;

namespace {

const HeldOrderKind kHeldOrderKinds[] = {HeldOrderKind::Chat, HeldOrderKind::GroupChat, HeldOrderKind::DissGroupChat};
constexpr const char* kHeldOrderPeer = "lisi@example.com";

// One line of a case: "a:30" a colleague's line of second 30, "a:30*" the
// first line the held lines' stream brought live, "O:99" the user's own
// line (its time the local clock's), "h:33" a held line.
struct HeldOrderLine {
    std::string id;
    double time = 0;
    bool own = false;
    bool streamFirst = false;
};

std::vector<HeldOrderLine> heldOrderLines(const std::string& text) {
    std::vector<HeldOrderLine> lines;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        HeldOrderLine line;
        line.streamFirst = word.back() == '*';
        if (line.streamFirst) word.pop_back();
        const auto colon = word.find(':');
        line.id = word.substr(0, colon);
        line.time = std::stod(word.substr(colon + 1));
        line.own = line.id[0] == 'O';
        lines.push_back(line);
    }
    return lines;
}

std::string heldOrderJoined(const std::vector<std::string>& ids) {
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : " ") + id;
    return joined;
}

struct HeldOrderCase {
    const char* name;
    const char* stored;  // oldest first, as taken in
    const char* held;    // in the order the service hands them over
    const char* order;   // the conversation's order afterwards
};

const HeldOrderCase kHeldOrderCases[] = {
    {"a restart: the new stream's first lines came before the held ones", "a:30 b:31 L1:38* L2:38", "h1:33 h2:35 h3:38",
     "a b h1 h2 h3 L1 L2"},
    {"a held line of the second the new stream's first line came in goes above it", "a:30 L1:40* L2:41", "h:40",
     "a h L1 L2"},
    {"between two lines of an earlier stream", "a:30 c:40", "h:35", "a h c"},
    {"below a line of an earlier stream of the same second", "a:31 b:31", "h:31", "a b h"},
    {"held lines of one second keep the service's order", "a:30 L:50*", "h1:33 h2:33 h3:33", "a h1 h2 h3 L"},
    {"older than every line", "c:40 d:41", "h:35", "h c d"},
    {"newer than every line, no stream's first line", "a:30 b:31", "h:35", "a b h"},
    {"the user's lines between keep their place above it", "a:30 O1:10 c:40", "h:35", "a O1 h c"},
    {"the user's lines after it keep theirs below it", "a:30 c:40 O1:99", "h:35", "a h c O1"},
    {"a clock a day ahead is not compared", "a:30 O1:86430", "h:35", "a O1 h"},
    {"a clock a day behind neither", "a:30 O1:-86370 c:40", "h:35", "a O1 h c"},
    {"the user's line before the stream's first line keeps its place", "a:30 O1:86400 L:40*", "h:35", "a O1 h L"},
    {"a later line of an earlier stream above the stream's first line", "a:30 c:36 L:40*", "h:33 i:37", "a h c i L"},
};

// The order the rule gives a view that holds `stored` and takes in `held`.
std::string heldOrderInView(const HeldOrderCase& c) {
    std::vector<HeldOrderLine> view = heldOrderLines(c.stored);
    std::string before;
    for (const auto& line : view)
        if (line.streamFirst) before = line.id;
    for (const auto& line : heldOrderLines(c.held)) {
        const std::size_t place = kxHeldLinePlace(
            view.size(),
            [&](std::size_t at) {
                return KXLineFacts{view[at].own, view[at].time, view[at].id};
            },
            line.time, before);
        view.insert(view.begin() + static_cast<std::ptrdiff_t>(place), line);
    }
    std::vector<std::string> ids;
    for (const auto& line : view) ids.push_back(line.id);
    return heldOrderJoined(ids);
}

class HeldLineOrderTest : public ::testing::Test {
protected:
    static KXChatHistoryRecord record(HeldOrderKind kind, const HeldOrderLine& line,
                                      const std::string& conversation = kHeldOrderPeer) {
        KXChatHistoryRecord record;
        record.msgid = line.id;
        (kind == HeldOrderKind::Chat ? record.jid : record.groupid) = conversation;
        if (kind != HeldOrderKind::Chat && !line.own) record.chatjid = "zhaoliu@example.com";
        record.date = platform::Date{line.time};
        record.content = "text of " + line.id;
        record.isSelfSender = line.own;
        return record;
    }
    static void insertInto(KXChatHistoryStorage& store, HeldOrderKind kind, KXChatHistoryRecord record) {
        switch (kind) {
        case HeldOrderKind::Chat: store.insertInChatMessage(std::move(record)); return;
        case HeldOrderKind::GroupChat: store.insertInGroupChatMessage(std::move(record)); return;
        case HeldOrderKind::DissGroupChat: store.insertInDissGroupChatMessage(std::move(record)); return;
        }
    }
    // A line the service held, above the stream's first line `before`.
    static void insertHeld(KXChatHistoryStorage& store, HeldOrderKind kind, const HeldOrderLine& line,
                           const std::string& before, const std::string& conversation = kHeldOrderPeer) {
        KXChatHistoryRecord held = record(kind, line, conversation);
        held.held = true;
        held.before = before;
        insertInto(store, kind, std::move(held));
    }
    static KXChatHistoryStorage::Records loadFrom(KXChatHistoryStorage& store, HeldOrderKind kind, std::int64_t limit,
                                                  const std::string& key = kHeldOrderPeer) {
        switch (kind) {
        case HeldOrderKind::Chat: return store.loadChatMessageWithJID(key, limit);
        case HeldOrderKind::GroupChat: return store.loadGroupChatMessageWithJID(key, limit);
        case HeldOrderKind::DissGroupChat: break;
        }
        return store.loadDissGroupChatMessageWithJID(key, limit);
    }
    // The conversation's ids in the order of their seq, and whether every
    // seq is its own.
    static std::string storedOrder(KXChatHistoryStorage& store, HeldOrderKind kind,
                                   const std::string& conversation = kHeldOrderPeer) {
        std::vector<std::string> ids;
        store.executeBlock([&](storage::Database& db) {
            auto statement = db.prepare(std::string("SELECT msgid, seq FROM ") + KXChatHistoryStorage::tableName(kind) +
                                        (kind == HeldOrderKind::Chat ? " WHERE jid = ?" : " WHERE groupid = ?") +
                                        " ORDER BY seq, id");
            statement.bindAll(conversation);
            std::int64_t last = 0;
            while (statement.step()) {
                ids.push_back(statement.text(0));
                if (statement.integer(1) == last) ids.push_back("<same seq>");
                last = statement.integer(1);
            }
        });
        return heldOrderJoined(ids);
    }
    static std::string pagedOrder(KXChatHistoryStorage& store, HeldOrderKind kind, std::int64_t limit) {
        std::vector<std::string> newestFirst;
        for (auto page = loadFrom(store, kind, limit); !page.empty(); page = loadFrom(store, kind, limit))
            for (const auto& row : page) newestFirst.push_back(row.msgid);
        return heldOrderJoined(std::vector<std::string>(newestFirst.rbegin(), newestFirst.rend()));
    }

    TempHomeFolder m_home{"kx-heldorder"};
    platform::TestMainLoop m_loop;
    platform::TestMainLoop::Scope m_loopScope{m_loop};
    storagetest::LogRecorder m_log;
};

}  // namespace

TEST_F(HeldLineOrderTest, AViewPlacesAHeldLineByTheServicesOrder) {
    for (const auto& c : kHeldOrderCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(heldOrderInView(c), c.order);
    }
}

TEST_F(HeldLineOrderTest, TheHistoryPlacesAHeldLineAsAViewDoesAndKeepsItsPlaceWhenOpenedAgain) {
    for (auto kind : kHeldOrderKinds) {
        for (const auto& c : kHeldOrderCases) {
            SCOPED_TRACE(std::string(KXChatHistoryStorage::tableName(kind)) + ": " + c.name);
            TempHomeFolder home{"kx-heldorder-case"};
            const std::string folder = home.root() + "/account";
            {
                auto store = KXChatHistoryStorage::openInFolder(folder);
                ASSERT_TRUE(store);
                std::string before;
                for (const auto& line : heldOrderLines(c.stored)) {
                    if (line.streamFirst) before = line.id;
                    insertInto(*store, kind, record(kind, line));
                    // Another conversation's line between each two, which
                    // neither moves nor is moved.
                    HeldOrderLine other{"x" + line.id, line.time + 0.5};
                    insertInto(*store, kind, record(kind, other, "wangwu@example.com"));
                }
                for (const auto& line : heldOrderLines(c.held)) insertHeld(*store, kind, line, before);
                EXPECT_EQ(storedOrder(*store, kind), c.order);
                // The user's own line counts as shown: from the newest page.
                store->resetOffsetWithJID(kHeldOrderPeer);
                EXPECT_EQ(pagedOrder(*store, kind, 2), c.order);
            }
            auto reopened = KXChatHistoryStorage::openInFolder(folder);
            ASSERT_TRUE(reopened);
            EXPECT_EQ(pagedOrder(*reopened, kind, 3), c.order);
            std::string others;
            for (const auto& line : heldOrderLines(c.stored)) others += (others.empty() ? "x" : " x") + line.id;
            EXPECT_EQ(storedOrder(*reopened, kind, "wangwu@example.com"), others);
        }
    }
}

TEST_F(HeldLineOrderTest, ALineStoredAlreadyKeepsItsPlaceWhenTheServiceSendsItAgain) {
    // A cut stream: the service sends again, held, what kx stored but had
    // not receipted; the line after it was stored too, and one was not.
    for (auto kind : kHeldOrderKinds) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(kind));
        auto store = KXChatHistoryStorage::openInFolder(m_home.root() + "/" + KXChatHistoryStorage::tableName(kind));
        ASSERT_TRUE(store);
        for (const auto& line : heldOrderLines("a:30 b:31 c:32 L:40*")) insertInto(*store, kind, record(kind, line));
        for (const auto& line : heldOrderLines("b:31 c:32 d:32")) insertHeld(*store, kind, line, "L");
        EXPECT_EQ(storedOrder(*store, kind), "a b c d L");
    }
}

TEST_F(HeldLineOrderTest, AHeldLineAmongTheLinesHandedOutCountsAsShownAndOneBelowThemComesWithTheNextPage) {
    for (auto kind : kHeldOrderKinds) {
        SCOPED_TRACE(KXChatHistoryStorage::tableName(kind));
        auto store = KXChatHistoryStorage::openInFolder(m_home.root() + "/" + KXChatHistoryStorage::tableName(kind));
        ASSERT_TRUE(store);
        for (const auto& line : heldOrderLines("a:10 b:20 c:30 d:40 e:50 L:90*"))
            insertInto(*store, kind, record(kind, line));
        // The log shows d, e and L.
        ASSERT_EQ(loadFrom(*store, kind, 3).size(), 3u);
        const std::vector<std::pair<const char*, std::uint64_t>> steps = {
            {"h1:45", 4},  // among them: shown
            {"h2:35", 5},  // right above the oldest shown (above d): shown at the top
            {"h3:25", 5},  // below the oldest shown: the next page's
            {"h4:95", 6},  // above L, the newest of them
        };
        for (const auto& [text, offset] : steps) {
            insertHeld(*store, kind, heldOrderLines(text).front(), "L");
            EXPECT_EQ(store->readOffset(kHeldOrderPeer), offset) << text;
        }
        EXPECT_EQ(storedOrder(*store, kind), "a b h3 c h2 d h1 e h4 L");
        // The next pages go on where the shown lines end, none twice.
        EXPECT_EQ(pagedOrder(*store, kind, 2), "a b h3 c");
        store->resetOffsetWithJID(kHeldOrderPeer);
    }
}

TEST_F(HeldLineOrderTest, AHeldLineKeptInTheJournalTakesItsPlaceAtTheNextStart) {
    const std::string folder = m_home.root() + "/journal";
    {
        auto store = KXChatHistoryStorage::openInFolder(folder);
        ASSERT_TRUE(store && store->isAvailable());
        for (const auto& line : heldOrderLines("a:30 c:40 L:50"))
            insertInto(*store, HeldOrderKind::Chat, record(HeldOrderKind::Chat, line));
        store->flush();
        store->setCommitFilter([] { return false; });
        insertHeld(*store, HeldOrderKind::Chat, heldOrderLines("h:35").front(), std::string());
        insertHeld(*store, HeldOrderKind::Chat, heldOrderLines("i:45").front(), "L");
        store->flush();
        EXPECT_EQ(store->unstored().kept, 2u);
    }
    auto store = KXChatHistoryStorage::openInFolder(folder);
    ASSERT_TRUE(store);
    EXPECT_EQ(storedOrder(*store, HeldOrderKind::Chat), "a h c i L");
}
