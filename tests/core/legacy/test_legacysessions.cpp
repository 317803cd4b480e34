// The earlier handler's message-session wrapper and the toolkit's
// message-session map.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "core/adapters/xmppmessageinfo.h"
#include "core/legacy/xmppmessagesession.h"
#include "tests/core/toolkittestsupport.h"
#include "xmpp/im/chatstatefilter.h"
#include "xmpp/im/messageeventfilter.h"
#include "xmpp/stream/messagesession.h"

namespace {

using toolkittest::jidOf;

// A library session that tells when it is deleted (with its filters).
class LegacyTrackedSession : public xmpp::MessageSession {
public:
    // The flag is held through a shared pointer because the test must read it after the session is
    // gone. The test keeps its own reference, so the bool outlives whoever deletes the session.
    LegacyTrackedSession(xmpp::ClientBase* stream, const xmpp::JID& peer, std::shared_ptr<bool> deleted)
        : xmpp::MessageSession(stream, peer, true, 0), m_deleted(std::move(deleted)) {}
    // The base destructor is virtual, so the flag is also set when the stream deletes the session
    // through a plain MessageSession pointer.
    ~LegacyTrackedSession() override { *m_deleted = true; }

private:
    std::shared_ptr<bool> m_deleted;
};

class LegacySessionMapTest : public toolkittest::ToolkitFixture {};

// A text without "@" is taken as a user name: it loses its resource and gains the domain, so "u/r"
// becomes jidOf("u"). A text that has "@" already is left whole, so "u@x/r" keeps its "/r".
TEST_F(LegacySessionMapTest, NormalisingAndKeys) {
    EXPECT_EQ(XmppToolkit::normalizeJid(""), "");
    EXPECT_EQ(XmppToolkit::normalizeJid("u"), jidOf("u"));
    EXPECT_EQ(XmppToolkit::normalizeJid("u/r"), jidOf("u"));
    EXPECT_EQ(XmppToolkit::normalizeJid("u@x/r"), "u@x/r");
    EXPECT_EQ(XmppToolkit::sessionKey(nullptr), "");
    // The key comes from the peer's JID without its resource, so "/pc" must not show up in it. The
    // session needs no stream for this.
    xmpp::MessageSession loose(nullptr, xmpp::JID(jidOf("peer") + "/pc"));
    EXPECT_EQ(XmppToolkit::sessionKey(&loose), jidOf("peer"));
    // The JID helpers are reached through the toolkit, its base.
    EXPECT_EQ(m_toolkit->bareOf("u@c@" + xmpp::SERVICE_DOMAIN + "/r"), "u#c@" + xmpp::SERVICE_DOMAIN);
    EXPECT_EQ(m_toolkit->textAfter("a$b", "$"), "b");
}

TEST_F(LegacySessionMapTest, OpeningWithoutClientMakesNothing) {
    // No connectClient() call comes first, so there is no stream to make a session on. Callers
    // have to expect null here, and the failed attempt must leave no entry in the map.
    EXPECT_EQ(m_toolkit->openMessageSession(jidOf("peer")), nullptr);
    EXPECT_TRUE(m_toolkit->messageSessionSnapshot().empty());
    EXPECT_EQ(m_toolkit->findMessageSession(""), nullptr);
}

TEST_F(LegacySessionMapTest, OpeningTwiceFullThenBareAnswersTheFirstSession) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    const auto first = m_toolkit->openMessageSession(jidOf("peer") + "/pc");
    ASSERT_NE(first, nullptr);
    // The first opening gave "/pc", this one gives the bare JID. Both lead to the same bare key,
    // so the second call finds the entry and makes nothing new.
    const auto second = m_toolkit->openMessageSession(jidOf("peer"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(m_toolkit->messageSessionSnapshot().size(), 1u);

    XmppMessageInfo* info = first->info();
    ASSERT_NE(info, nullptr);
    // Opening marks the record as manual, while registering without the fourth argument leaves the
    // mark off, as the registering test checks.
    EXPECT_TRUE(info->m_manual);
    // The session keeps the JID as given; chat state first, events second.
    EXPECT_EQ(info->m_session->peer().full(), jidOf("peer") + "/pc");
    ASSERT_EQ(info->m_session->filters().size(), 2u);
    // The filter list holds base pointers, so the cast brings the concrete filter to the same
    // type, with any pointer adjustment, before comparing.
    EXPECT_EQ(info->m_session->filters()[0], static_cast<xmpp::MessageFilter*>(info->m_chatStateFilter));
    EXPECT_EQ(info->m_session->filters()[1], static_cast<xmpp::MessageFilter*>(info->m_eventFilter));

    EXPECT_EQ(m_toolkit->findMessageSession(jidOf("peer")), first);
    EXPECT_EQ(m_toolkit->findMessageSessionByPeer(info->m_session), first);
    // The argument is normalised before it is compared, so "peer" matches as a user name and a
    // different resource makes no difference.
    EXPECT_TRUE(first->isHitJidString("peer"));
    EXPECT_TRUE(first->isHitJidString(jidOf("peer") + "/other"));
    EXPECT_FALSE(first->isHitJidString(""));
    // A mere tail of the peer's name must not match: the comparison takes in the whole bare JID.
    EXPECT_FALSE(first->isHitJidString(jidOf("eer")));
    EXPECT_TRUE(first->isHitSessionPointer(info->m_session));
    EXPECT_FALSE(first->isHitSessionPointer(nullptr));
    m_toolkit->removeAllMessageSessions();
}

// Find-or-open is one step under the map's mutex: many threads opening one
// peer at once get one session, and the stream holds one.
TEST_F(LegacySessionMapTest, ConcurrentOpeningOfOnePeerGivesOneSession) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> ready{0};
        // The vector has its full size before the first thread starts, and each thread writes its
        // own element. No lock is needed, and the results are read after the joins.
        std::vector<XmppToolkit::MessageSessionRef> got(6);
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < got.size(); ++i) {
            // The index is captured by value because the loop goes on changing it. The other
            // captures are references, which stay valid since the threads are joined within the
            // same round.
            threads.emplace_back([&, i] {
                // Each thread reports in and then spins until all six have done so. The openings
                // then overlap instead of running one after another.
                ready.fetch_add(1);
                while (ready.load() < static_cast<int>(got.size())) std::this_thread::yield();
                // Odd threads ask with the bare JID and even ones with a resource, so both
                // spellings compete for one key.
                got[i] = m_toolkit->openMessageSession(i % 2 ? jidOf("race") : jidOf("race") + "/r");
            });
        }
        for (auto& t : threads) t.join();
        for (const auto& s : got) EXPECT_EQ(s, got[0]);
        EXPECT_EQ(m_toolkit->messageSessionSnapshot().size(), 1u);
        // Without emptying the map, later rounds would just find the session of the first and no
        // longer exercise the making of one.
        m_toolkit->removeAllMessageSessions();
    }
}

TEST_F(LegacySessionMapTest, RegisteringReplacesAndRefusesNulls) {
    auto client = connectClient(xmpp::ConnectionBase::StateConnected);
    auto deleted = std::make_shared<bool>(false);
    // The session and its filters are raw allocations that the test doesn't delete. The client's
    // stream disposes of them when the entry is removed.
    auto* session = new LegacyTrackedSession(client.get(), xmpp::JID(jidOf("p")), deleted);
    auto* chat = new xmpp::ChatStateFilter(session);
    auto* events = new xmpp::MessageEventFilter(session, 15);

    // All three pointers are required. A refusal neither stores nor consumes the others, so the
    // same objects can be registered right after.
    EXPECT_EQ(m_toolkit->registerMessageSession(nullptr, events, chat), nullptr);
    EXPECT_EQ(m_toolkit->registerMessageSession(session, nullptr, chat), nullptr);
    EXPECT_EQ(m_toolkit->registerMessageSession(session, events, nullptr), nullptr);
    EXPECT_TRUE(m_toolkit->messageSessionSnapshot().empty());

    auto first = m_toolkit->registerMessageSession(session, events, chat);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->info()->m_manual);
    // A weak reference watches the first wrapper without keeping it alive. After first.reset() it
    // can expire only if the map has let go as well.
    std::weak_ptr<XmppMessageSession> firstWeak = first;
    const auto second = m_toolkit->registerMessageSession(session, events, chat, true);
    EXPECT_NE(first, second);
    EXPECT_EQ(m_toolkit->findMessageSession(jidOf("p")), second);
    // The replaced object goes once its holders do; the session stays.
    first.reset();
    EXPECT_TRUE(firstWeak.expired());
    EXPECT_FALSE(*deleted);

    m_toolkit->removeMessageSession(jidOf("p"));
    EXPECT_TRUE(*deleted);  // disposed of by the client's stream
    EXPECT_TRUE(m_toolkit->messageSessionSnapshot().empty());
    m_toolkit->removeMessageSession("missing");  // nothing happens
}

TEST_F(LegacySessionMapTest, RemovingWithoutClientForgetsWithoutDeleting) {
    auto client = connectClient(xmpp::ConnectionBase::StateConnected);
    auto deleted = std::make_shared<bool>(false);
    auto* session = new LegacyTrackedSession(client.get(), xmpp::JID(jidOf("q")), deleted);
    auto* chat = new xmpp::ChatStateFilter(session);
    auto* events = new xmpp::MessageEventFilter(session, 15);
    ASSERT_NE(m_toolkit->registerMessageSession(session, events, chat), nullptr);
    // The toolkit loses its client while the local pointer keeps the stream alive. Removal then
    // has no stream to hand the session to, so it drops the entry and leaves the session alone.
    setClient(nullptr);  // the test still holds the client
    m_toolkit->removeMessageSession(jidOf("q"));
    EXPECT_TRUE(m_toolkit->messageSessionSnapshot().empty());
    EXPECT_FALSE(*deleted);
    client.reset();  // the stream deletes what it holds
    EXPECT_TRUE(*deleted);
}

// Sessions of a client that has ended went with its stream: removing them
// later, with another client, touches none of their pointers (ASan).
TEST_F(LegacySessionMapTest, RemovingSessionsOfAnEndedClientTouchesNothing) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    // Holding the wrapper keeps it alive past its removal from the map, so its record can be
    // inspected afterwards.
    const auto object = m_toolkit->openMessageSession(jidOf("old"));
    ASSERT_NE(object, nullptr);
    m_toolkit->openMessageSession(jidOf("old2"));
    connectClient(xmpp::ConnectionBase::StateConnected);  // the first client ends here
    // The JID is the one it was opened with, yet the answer is no: the session went with its
    // stream, so its peer can't be read any more.
    EXPECT_FALSE(object->isHitJidString(jidOf("old")));
    m_toolkit->removeMessageSession(jidOf("old"));
    // Removal leaves a null pointer in the record, so a holder of the wrapper can't follow one to
    // a deleted session.
    EXPECT_EQ(object->info()->m_session, nullptr);
    m_toolkit->removeAllMessageSessions();
    EXPECT_TRUE(m_toolkit->messageSessionSnapshot().empty());
}

TEST(LegacyMessageSessionTest, DestroyingDeletesTheRecordOnly) {
    auto deleted = std::make_shared<bool>(false);
    auto* session = new LegacyTrackedSession(nullptr, xmpp::JID(jidOf("a")), deleted);
    {
        // The inner block ends the wrapper's life before the flag is checked. Null filters are
        // accepted here and are just stored, unlike in registerMessageSession().
        XmppMessageSession object(session, nullptr, nullptr, false);
        EXPECT_EQ(object.info()->m_session, session);
        EXPECT_EQ(object.info()->m_eventFilter, nullptr);
        EXPECT_TRUE(object.isHitJidString(jidOf("a") + "/r"));
        EXPECT_TRUE(object.isHitJidString("a"));
        EXPECT_FALSE(object.isHitJidString(jidOf("x")));
        // With no session at all, both questions must answer no instead of reaching through the
        // null pointer.
        XmppMessageSession empty(nullptr, nullptr, nullptr, false);
        EXPECT_FALSE(empty.isHitJidString(jidOf("a")));
        EXPECT_FALSE(empty.isHitSessionPointer(session));
    }
    EXPECT_FALSE(*deleted);
    // The wrapper doesn't own its session, so the test has to delete it.
    delete session;
}

}  // namespace
