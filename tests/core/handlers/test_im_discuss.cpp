// The discussion handler on a toolkit of its own: every request as the
// service reads it, byte for byte; the lookups; every reader from the
// answer's XML to the cache, the events and the release of held messages;
// and answers that do not come from the service, which change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bridge/xmppclient.h"
#include "core/handlers/im_discuss.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "tests/core/handlers/messagetestsupport.h"
#include "tests/core/toolkittestsupport.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/taghandler.h"

namespace {

using toolkittest::jidOf;

// The domain plays three parts in these tests: requests are addressed to it, a member name without
// "@" is completed with it, and an answer carrying it as "from" is read as the service's own.
const std::string kDiscussTestDomain = xmpp::SERVICE_DOMAIN;

// The discussion events as short texts, in delivery order.
class DiscussRecorder : public RVDiscussProtocol {
public:
    void OnNewDiscussNode(const std::shared_ptr<DiscussNode>& node) override { add("OnNewDiscussNode:" + id(node)); }
    // Each id is followed by a comma, so a list of d1 and d2 reads "OnDiscussList:d1,d2," and an
    // empty list is still recorded, as the bare "OnDiscussList:".
    void OnDiscussList(const DiscussNodeList& nodes) override {
        std::string text = "OnDiscussList:";
        for (const auto& node : nodes) text += id(node) + ",";
        add(text);
    }
    void OnDiscussDetails(const std::shared_ptr<DiscussNode>& node) override { add("OnDiscussDetails:" + id(node)); }
    void OnInvite(const std::shared_ptr<DiscussNode>& node, const std::shared_ptr<DiscussMember>& inviter,
                  const std::shared_ptr<DiscussMember>& invitee) override {
        // The text reads discussion, inviter JID, invitee JID, "/" and the invitee's nick. An
        // absent value becomes "-", so it can be told from one that is present but empty. Both
        // members are dereferenced unchecked and must not be null.
        add("OnInvite:" + id(node) + ":" + inviter->jid().value_or("-") + ":" + invitee->jid().value_or("-") + "/" +
            invitee->nick().value_or("-"));
    }
    void OnTopicModified(const std::shared_ptr<DiscussNode>& node) override {
        add("OnTopicModified:" + id(node) + ":" + node->discusstopic().value_or("-"));
    }
    void OnRecvFlagModified(const std::shared_ptr<DiscussNode>& node) override {
        add("OnRecvFlagModified:" + id(node));
    }
    void OnQuit(const OptionalText& discussId, const OptionalText& member) override {
        add("OnQuit:" + discussId.value_or("-") + ":" + member.value_or("-"));
    }

    // Taking the events also empties the record, so an expectation covers only what has arrived
    // since the previous take.
    std::vector<std::string> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    // A null node and a node without an id give different texts, so a failed expectation shows
    // which of the two was delivered.
    static std::string id(const std::shared_ptr<DiscussNode>& node) {
        return node ? node->discussid().value_or("<none>") : "<null>";
    }
    void add(std::string event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// The handler with the release and the drop of held messages recorded
// instead of sent to the message handler.
class ReplayRecordingDiscuss : public im_discuss {
public:
    using im_discuss::im_discuss;
    // Discussion ids in call order, repeats included. Nothing here clears them by itself:
    // cacheWithMembers() empties the replays, and a test that needs fresh refusals clears them on
    // its own.
    std::vector<std::string> replays;
    std::vector<std::string> refusals;

protected:
    void replayHeldMessages(const std::string& discussId) override { replays.push_back(discussId); }
    void dropHeldMessages(const std::string& discussId) override { refusals.push_back(discussId); }
};

// Keeps a deep copy of each tag the parser hands over, owned by the collector, so the stanza built
// from it does not depend on the tag the parser passed to the callback.
class DiscussTestCollector : public xmpp::TagHandler {
public:
    void handleTag(xmpp::Tag* tag) override { tags.emplace_back(tag->deepCopy()); }
    std::vector<std::unique_ptr<xmpp::Tag>> tags;
};

class DiscussTest : public toolkittest::ToolkitFixture {
protected:
    // The base fixture comes first because the handler is built on its toolkit. The client is made
    // current before the handler exists, and the recorder is registered last, so no test starts
    // with a part of this chain absent.
    void SetUp() override {
        ToolkitFixture::SetUp();
        // A client of the core's own kind, so the handler takes it as current.
        m_client = std::make_shared<XmppClient>(xmpp::JID(jidOf("me#corp") + "/res"), "secret");
        m_client->setConnection(new toolkittest::FakeConnection(xmpp::ConnectionBase::StateConnected));
        setClient(m_client);
        discuss = std::make_unique<ReplayRecordingDiscuss>(m_toolkit);
        imXmppDelegateCenter::instance()->setDiscussDelegate(recorder);
    }
    // Undone in the reverse order of SetUp. The delegate centre is a single shared instance, so
    // the recorder has to be taken out of it here or it would stay registered into the next test.
    // The handler goes before the base fixture takes down the toolkit it was built on.
    void TearDown() override {
        imXmppDelegateCenter::instance()->setDiscussDelegate(nullptr);
        discuss.reset();
        m_client.reset();
        ToolkitFixture::TearDown();
    }

    // Hands an IQ to the handler as the client's dispatch does.
    bool receive(const std::string& xml) {
        // The collector is local and owns the parsed tag, which therefore lives until onIq() has
        // returned.
        DiscussTestCollector collector;
        xmpp::Parser parser(&collector);
        parser.feed(xml);
        // The text must parse to exactly one complete stanza. With malformed XML the expectation
        // fails and false is returned, which keeps front() from being called on an empty vector.
        EXPECT_EQ(collector.tags.size(), 1u) << xml;
        if (collector.tags.empty()) return false;
        xmpp::Stanza stanza(collector.tags.front().get());
        return discuss->onIq(&stanza);
    }
    // A result of the service (no "from") in the namespace.
    bool answer(const std::string& ns, const std::string& query) {
        // The query's content is put in unescaped, so callers pass ready XML. The return value is
        // that of onIq(), which tells that the answer was taken, not that it changed anything:
        // answers that are ignored return true as well.
        return receive("<iq type='result' to='" + jidOf("me#corp") + "/res'><query xmlns='netvela:discussion:" + ns +
                       "'>" + query + "</query></iq>");
    }
    std::vector<std::string> events() {
        // Events reach the recorder by way of the loop, so its pending work has to run before they
        // are taken. Without this step an expectation of no events would pass merely because they
        // had not been delivered yet.
        m_loop.runPending();
        return recorder->take();
    }
    // The queued requests, serialised, each with its id replaced by "ID".
    std::vector<std::string> takeQueued() {
        std::vector<std::unique_ptr<xmpp::Tag>> queued;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The swap empties the queue while the lock is held, and the slower serialising runs
            // outside it. A second call returns only the requests queued since this one.
            queued.swap(m_queued);
        }
        std::vector<std::string> out;
        for (const auto& tag : queued) {
            std::string xml = tag->toXml();
            const std::string id = tag->attributeValue("id");
            EXPECT_FALSE(id.empty()) << xml;
            // The five extra characters are "id='" and the closing quote: for an id of "q7" the
            // seven characters id='q7' are replaced. Searching for the whole attribute with its
            // value avoids touching a "jid" attribute, which also contains id='.
            if (!id.empty()) xml.replace(xml.find("id='" + id + "'"), id.size() + 5, "id='ID'");
            out.push_back(xml);
        }
        return out;
    }
    // Member JIDs of a cached discussion with their nicks.
    std::string membersOf(const std::string& id) {
        auto node = m_toolkit->findDiscussion(id);
        // This text keeps a discussion that is not cached apart from one that is cached without
        // members, which gives an empty string.
        if (!node) return "<uncached>";
        std::string text;
        // The tests expect the members in JID order, not in the order of the answer: in the invite
        // test the user comes first in the answer and last in this text.
        for (const auto& [jid, member] : node->memberlist()) text += jid + "=" + member->nick().value_or("-") + ";";
        return text;
    }
    // Reads the ordered list, whereas findDiscussion() goes by id. The two can differ: a node
    // without an id is only in the list, and a newly started discussion is at first only found by
    // id.
    std::vector<std::string> listIds() {
        std::vector<std::string> ids;
        for (const auto& node : m_toolkit->directory().discussions())
            ids.push_back(node->discussid().value_or("<none>"));
        return ids;
    }
    // The discussion cached (or updated) by a detail answer with the
    // members me#corp and bob and the topic "T".
    void cacheWithMembers(const std::string& id) {
        answer("detail", "<guid>" + id + "</guid><topic>T</topic><users><item jid='me#corp' nick='Me'/>" +
                             "<item jid='bob' nick='Bob'/></users>");
        // What the set-up itself caused is thrown away, both the events and the release, so the
        // calling test counts from zero. Events still pending from an earlier answer are lost here
        // too.
        events();
        discuss->replays.clear();
    }

    std::shared_ptr<XmppClient> m_client;
    std::unique_ptr<ReplayRecordingDiscuss> discuss;
    std::shared_ptr<DiscussRecorder> recorder = std::make_shared<DiscussRecorder>();
};

// ---- requests ----

TEST_F(DiscussTest, EveryRequestIsWrittenAsTheServiceReadsIt) {
    const std::string me = jidOf("me#corp");
    // "%s" is no format directive here, only a marker that the lambda below replaces with "get" or
    // "set". The order of the attributes matters, as the serialised text is compared whole.
    const std::string head = "<iq type='%s' from='" + me + "' to='" + kDiscussTestDomain + "' id='ID'>";
    auto iq = [&](const std::string& type) {
        std::string text = head;
        text.replace(text.find("%s"), 2, type);
        return text;
    };
    struct Row {
        std::function<void()> request;
        std::string xml;
    };
    const Row rows[] = {
        {[&] { discuss->requestDiscussList(); }, iq("get") + "<query xmlns='netvela:discussion:list'/></iq>"},
        {[&] { discuss->requestDiscussDetail("d1"); },
         iq("get") + "<query xmlns='netvela:discussion:detail'><guid>d1</guid></query></iq>"},
        {[&] { discuss->requestDiscussQuit("d1"); },
         iq("set") + "<query xmlns='netvela:discussion:quit'><guid>d1</guid><user>" + me + "</user></query></iq>"},
        {[&] { discuss->requestDiscussTopic("d1", "a<b"); },
         iq("set") + "<query xmlns='netvela:discussion:topic'><guid>d1</guid><topic>a&lt;b</topic></query></iq>"},
        {[&] { discuss->requestDiscussRecvflag("d1", "2"); },
         iq("set") + "<query xmlns='netvela:discussion:recvflag'><guid>d1</guid><recvflag>2</recvflag></query></iq>"},
        // The invitation puts "id" first; users go as given, an empty one
        // without "jid".
        {[&] {
             // The names are sent without the service domain being added, unlike the JIDs in the
             // member list, which are completed when an answer is read. The last argument tells
             // whether the discussion is new: false leaves out the "first" element, true in the
             // next row writes it.
             discuss->requestDiscussInvite("d1", {"bob", "carol@x", ""}, false);
         },
         "<iq id='ID' type='set' from='" + me + "' to='" + kDiscussTestDomain +
             "'><query xmlns='netvela:discussion:invite'><guid>d1</guid><users><item jid='bob'/>"
             "<item jid='carol@x'/><item/></users></query></iq>"},
        {[&] { discuss->requestDiscussInvite("d2", {}, true); },
         "<iq id='ID' type='set' from='" + me + "' to='" + kDiscussTestDomain +
             "'><query xmlns='netvela:discussion:invite'><guid>d2</guid><first/><users/></query></iq>"},
    };
    for (const auto& row : rows) {
        row.request();
        const auto sent = takeQueued();
        // Exactly one stanza per call: this rules out a second, unexpected request and stops the
        // test before sent[0] could read from an empty vector.
        ASSERT_EQ(sent.size(), 1u) << row.xml;
        EXPECT_EQ(sent[0], row.xml);
    }
    // An empty discussion id is left out as an empty element.
    discuss->requestDiscussDetail("");
    EXPECT_EQ(takeQueued(), std::vector<std::string>{iq("get") + "<query xmlns='netvela:discussion:detail'><guid/>"
                                                                 "</query></iq>"});
}

TEST_F(DiscussTest, ANewDiscussionIsCachedByIdOnlyAndWithoutAClientNothingIsSentOrCached) {
    answer("list", "<item><guid>d1</guid><topic>Old</topic></item>");
    // Holding the old node keeps it alive after it has been replaced, so the comparison of
    // pointers below cannot be fooled by a new node at a reused address.
    const auto old = m_toolkit->findDiscussion("d1");
    discuss->requestDiscussInvite("d1", {"bob"}, true);
    const auto fresh = discuss->findDiscussion("d1");
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, old);
    // The new node starts blank. The topic "Old" and whatever else was known under this id is not
    // carried over, because the node is replaced and not updated.
    EXPECT_FALSE(fresh->discusstopic());
    EXPECT_TRUE(fresh->memberlist().empty());
    // The list still holds the old node only.
    ASSERT_EQ(m_toolkit->directory().discussions().size(), 1u);
    // The starting of a discussion touches the lookup by id alone, so until the service's next
    // answer the list and the lookup hold different nodes for d1.
    EXPECT_EQ(m_toolkit->directory().discussions()[0], old);
    takeQueued();

    // An invitation into an existing discussion caches nothing.
    discuss->requestDiscussInvite("d9", {"bob"}, false);
    EXPECT_FALSE(discuss->findDiscussion("d9"));
    takeQueued();

    setClient(nullptr);
    discuss->requestDiscussList();
    discuss->requestDiscussDetail("d1");
    discuss->requestDiscussQuit("d1");
    discuss->requestDiscussTopic("d1", "t");
    discuss->requestDiscussRecvflag("d1", "1");
    // The same call with a client would cache d3, so the lookup at the end shows that the check
    // for a client comes before the caching and not just before the sending.
    discuss->requestDiscussInvite("d3", {"bob"}, true);
    EXPECT_EQ(queuedCount(), 0u);
    EXPECT_FALSE(discuss->findDiscussion("d3"));
}

TEST_F(DiscussTest, LookupsCompleteJidsFindNothingForAnEmptyIdAndSearchTheDictionaryOnce) {
    EXPECT_EQ(im_discuss::completeJid("bob"), "bob@" + kDiscussTestDomain);
    EXPECT_EQ(im_discuss::completeJid("bob@elsewhere"), "bob@elsewhere");
    // Only the "@" decides whether the domain is added. An empty name has none, so it becomes "@"
    // and the domain and does not stay empty.
    EXPECT_EQ(im_discuss::completeJid(""), "@" + kDiscussTestDomain);

    // A detail answer without an id caches a node under the empty id.
    answer("detail", "<topic>Nameless</topic>");
    ASSERT_TRUE(m_toolkit->findDiscussion(""));
    // The toolkit does find the node under the empty id, so it is the handler's own lookup that
    // turns the empty id away.
    EXPECT_FALSE(discuss->findDiscussion(""));

    answer("detail", "<guid>d1</guid><topic>Project plan</topic>");
    discuss->requestDiscussInvite("d2", {}, true);  // in the dictionary only
    // The topic is set by hand because a discussion started through an invitation has none, and
    // the search goes by topic.
    m_toolkit->findDiscussion("d2")->setDiscusstopic("project two");
    runPinyinJobs();
    std::vector<std::shared_ptr<DiscussNode>> found;
    discuss->searchDiscussions("project", found, false);
    std::vector<std::string> ids;
    // Dereferencing the id relies on every match having one. The nameless node cached above
    // carries the topic "Nameless", which does not match "project".
    for (const auto& node : found) ids.push_back(*node->discussid());
    // The order of the matches is not part of what is tested, so they are sorted before being
    // compared.
    std::sort(ids.begin(), ids.end());
    // d1 is in the list and in the dictionary and yet found once; d2 is in the dictionary only and
    // found all the same. "Project plan" matching "project" shows that case does not count.
    EXPECT_EQ(ids, (std::vector<std::string>{"d1", "d2"}));
    found.clear();
    discuss->searchDiscussions("nothing like it", found, false);
    EXPECT_TRUE(found.empty());
}

// ---- readers ----

TEST_F(DiscussTest, AListAnswerRebuildsTheCacheWithoutMembersAndIsReported) {
    cacheWithMembers("old");
    EXPECT_TRUE(answer("list",
                       "<item><guid>d1</guid><usernum> +12x</usernum><version>3</version><topic>A</topic>"
                       "<recvflag>1</recvflag><jointime>2020</jointime><topic>B</topic><other>x</other></item>"
                       "<discussion><usernum>none</usernum><topic>no id</topic></discussion>"
                       "<item><guid>d2</guid></item>"));
    // Every child of the query becomes an entry whatever its name, so "discussion" counts like
    // "item". The entries keep the order of the answer, and one without a guid is listed too.
    EXPECT_EQ(listIds(), (std::vector<std::string>{"d1", "<none>", "d2"}));
    EXPECT_FALSE(discuss->findDiscussion("old"));
    // Three are listed but only two can be looked up, since the entry without a guid gets no key.
    EXPECT_EQ(m_toolkit->directory().discussionsById().size(), 2u);
    const auto d1 = discuss->findDiscussion("d1");
    ASSERT_TRUE(d1);
    // The number is read leniently: the leading space and the plus sign of " +12x" are skipped and
    // reading ends at the "x", giving 12. The "none" of the second entry has no digits and gives
    // 0, as checked below.
    EXPECT_EQ(d1->joinedMemberNumber(), 12);
    EXPECT_EQ(d1->version(), "3");
    // The entry carries two topics, A and then B. The elements are read in order and each
    // overwrites the value before it, so the last one stands.
    EXPECT_EQ(d1->discusstopic(), "B");
    EXPECT_EQ(d1->recvPolicy(), "1");
    EXPECT_EQ(d1->jointime(), "2020");
    // A list answer carries no members. They arrive only with a detail answer, and until then the
    // quit, topic and invite readers pass the discussion over.
    EXPECT_TRUE(d1->memberlist().empty());
    EXPECT_EQ(m_toolkit->directory().discussions()[1]->joinedMemberNumber(), 0);
    EXPECT_EQ(events(), std::vector<std::string>{"OnDiscussList:d1,<none>,d2,"});

    // An empty list empties the cache; without a client the answer is not read.
    answer("list", "");
    EXPECT_TRUE(m_toolkit->directory().discussions().empty());
    EXPECT_TRUE(m_toolkit->directory().discussionsById().empty());
    EXPECT_EQ(events(), std::vector<std::string>{"OnDiscussList:"});
    setClient(nullptr);
    answer("list", "<item><guid>d5</guid></item>");
    EXPECT_TRUE(m_toolkit->directory().discussions().empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(DiscussTest, ADetailAnswerAddsOrUpdatesTheDiscussionAndReleasesItsHeldMessages) {
    answer("list", "<item><guid>d0</guid></item>");
    events();
    answer("detail",
           "<guid>d1</guid><version>2</version><usernum>2</usernum><topic>T</topic><recvflag>0</recvflag>"
           "<users><item jid='bob' nick='Bob'/><user jid='carol@x' nick='C'/></users>");
    // A discussion not known yet is appended, so d1 comes after d0 and the order of the list
    // answer is kept.
    EXPECT_EQ(listIds(), (std::vector<std::string>{"d0", "d1"}));
    // The children of "users" are read whether they are called "item" or "user". "bob" has no
    // domain and is completed, while "carol@x" is stored as it came.
    EXPECT_EQ(membersOf("d1"), "bob@" + kDiscussTestDomain + "=Bob;carol@x=C;");
    const auto d1 = discuss->findDiscussion("d1");
    EXPECT_EQ(d1->version(), "2");
    EXPECT_EQ(d1->joinedMemberNumber(), 2);
    EXPECT_EQ(d1->discusstopic(), "T");
    EXPECT_EQ(d1->recvPolicy(), "0");
    // The application's copy of the list follows the new discussion.
    EXPECT_EQ(events(), (std::vector<std::string>{"OnNewDiscussNode:d1", "OnDiscussList:d0,d1,"}));
    EXPECT_EQ(discuss->replays, std::vector<std::string>{"d1"});

    // A second answer updates the same node: members are replaced by JID,
    // never removed.
    answer("detail", "<guid>d1</guid><users><item jid='bob' nick='Robert'/><item jid='dan' nick='D'/></users>");
    // Bob is in both answers and takes the new nick, Carol is absent from the second one and
    // stays, Dan is added.
    EXPECT_EQ(membersOf("d1"), "bob@" + kDiscussTestDomain + "=Robert;carol@x=C;dan@" + kDiscussTestDomain + "=D;");
    // The node is changed in place, so those who already hold a pointer to it see the new values.
    // This differs from starting a discussion, where the node is replaced.
    EXPECT_EQ(discuss->findDiscussion("d1"), d1);
    // The second answer had no topic element, which leaves the old topic standing. In a topic
    // answer the same omission empties it.
    EXPECT_EQ(d1->discusstopic(), "T");
    EXPECT_EQ(events(), std::vector<std::string>{"OnDiscussDetails:d1"});

    // Without users the members stay, and the held messages still go.
    answer("detail", "<guid>d1</guid><topic>U</topic>");
    EXPECT_EQ(membersOf("d1"), "bob@" + kDiscussTestDomain + "=Robert;carol@x=C;dan@" + kDiscussTestDomain + "=D;");
    EXPECT_EQ(d1->discusstopic(), "U");
    EXPECT_EQ(events(), std::vector<std::string>{"OnDiscussDetails:d1"});
    // A new discussion without users is released as well; no client needed.
    setClient(nullptr);
    answer("detail", "<guid>d2</guid>");
    EXPECT_EQ(events(), (std::vector<std::string>{"OnNewDiscussNode:d2", "OnDiscussList:d0,d1,d2,"}));
    // One release per detail answer: three for d1, whether it was new, updated or came without
    // users, and one for d2. Releasing does not depend on anything having changed.
    EXPECT_EQ(discuss->replays, (std::vector<std::string>{"d1", "d1", "d1", "d2"}));

    // Without a query nothing happens at all.
    receive("<iq type='result'><x xmlns='netvela:discussion:detail'/></iq>");
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(discuss->replays.size(), 4u);
}

TEST_F(DiscussTest, AnInviteAnswerAddsTheInviteesAndReportsEachButTheInviter) {
    const std::string me = jidOf("me#corp");
    const std::string bob = jidOf("bob");
    cacheWithMembers("d1");
    answer("invite", "<guid>d1</guid><inviter jid='" + me + "' nick='Me'/><topic>New</topic><version>5</version>" +
                         "<lastmsgtime>t9</lastmsgtime><users><item jid='" + me + "' nick='Me'/>" +
                         "<item jid='bob' nick='Bobby'/><item jid='carol' nick='Carol'/></users>");
    // The answer names three users, and the one equal to the inviter is left out, which leaves two
    // events. Bob was a member already and is reported nonetheless, with his new nick.
    EXPECT_EQ(events(), (std::vector<std::string>{"OnInvite:d1:" + me + ":" + bob + "/Bobby",
                                                  "OnInvite:d1:" + me + ":" + jidOf("carol") + "/Carol"}));
    EXPECT_EQ(membersOf("d1"), bob + "=Bobby;" + jidOf("carol") + "=Carol;" + me + "=Me;");
    const auto d1 = discuss->findDiscussion("d1");
    EXPECT_EQ(d1->discusstopic(), "New");
    EXPECT_EQ(d1->version(), "5");
    EXPECT_EQ(d1->lastmsgtime(), "t9");

    // Another inviter, a discussion without members, an unknown discussion:
    // nothing changes and nothing is reported.
    answer("list", "<item><guid>d2</guid></item>");
    // The list answer just before named only d2 and so removed d1. This call caches d1 afresh with
    // the user and Bob alone; Carol and the topic "New" from the first part are gone.
    cacheWithMembers("d1");
    const std::string before = membersOf("d1");
    answer("invite", "<guid>d1</guid><inviter jid='" + bob + "'/><topic>X</topic><users><item jid='eve'/></users>");
    answer("invite", "<guid>d2</guid><inviter jid='" + me + "'/><users><item jid='eve'/></users>");
    answer("invite", "<guid>d7</guid><inviter jid='" + me + "'/><users><item jid='eve'/></users>");
    EXPECT_EQ(membersOf("d1"), before);
    EXPECT_EQ(discuss->findDiscussion("d1")->discusstopic(), "T");
    // The empty text means that d2 is still cached and still has no members; had it been dropped,
    // this would read "<uncached>".
    EXPECT_EQ(membersOf("d2"), "");
    EXPECT_TRUE(events().empty());
}

// A colleague starts a discussion with the user: the service tells every
// member with an invite answer the user never asked for. A discussion this
// client does not hold is left alone, whoever the answer names: no request,
// no change, no event. It comes in with its first message, whose details
// the message reader asks for; their answer lists it.
TEST_F(DiscussTest, AnInviteAnswerForADiscussionNotHeldAsksForNothingAndChangesNothing) {
    const std::string me = jidOf("me#corp");
    const std::string bob = jidOf("bob");
    answer("list", "<item><guid>d0</guid></item>");
    events();
    // Empties the queue so that any request found in the loop below must come from the invite
    // answer itself.
    takeQueued();
    const struct {
        const char* name;
        std::string query;
    } cases[] = {
        {"the user among the invitees", "<guid>d9</guid><inviter jid='" + bob +
                                            "' nick='Bob'/><topic>Friday</topic><users><item jid='" + me +
                                            "' nick='Me'/><item jid='carol' nick='C'/></users>"},
        {"the user by name alone", "<guid>d9</guid><inviter jid='" + bob + "'/><users><item jid='me#corp'/></users>"},
        {"the user as the inviter", "<guid>d9</guid><inviter jid='" + me + "'/><users><item jid='carol'/></users>"},
        {"others only", "<guid>d9</guid><inviter jid='" + bob + "'/><users><item jid='carol'/></users>"},
        {"no users", "<guid>d9</guid><inviter jid='" + bob + "'/>"},
        {"no id", "<inviter jid='" + bob + "'/><users><item jid='" + me + "'/></users>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer counts as taken although nothing is done with it.
        EXPECT_TRUE(answer("invite", c.query));
        EXPECT_TRUE(takeQueued().empty());
        EXPECT_TRUE(events().empty());
        EXPECT_FALSE(discuss->findDiscussion("d9"));
        EXPECT_EQ(listIds(), std::vector<std::string>{"d0"});
        EXPECT_TRUE(discuss->replays.empty());
    }

    answer("detail", "<guid>d9</guid><topic>Friday</topic><users><item jid='bob' nick='Bob'/><item jid='" + me +
                         "' nick='Me'/></users>");
    EXPECT_EQ(events(), (std::vector<std::string>{"OnNewDiscussNode:d9", "OnDiscussList:d0,d9,"}));
    EXPECT_EQ(discuss->findDiscussion("d9")->discusstopic(), "Friday");
    EXPECT_EQ(discuss->replays, std::vector<std::string>{"d9"});
}

TEST_F(DiscussTest, AQuitAnswerRemovesTheMemberOrTheUsersOwnDiscussion) {
    const std::string me = jidOf("me#corp");
    const std::string bob = jidOf("bob");
    answer("list", "<item><guid>d1</guid></item><item><guid>d2</guid></item>");
    // d1 needs members for this test, as the quit reader passes over a discussion that has none.
    // d2 is left without them for just that case.
    cacheWithMembers("d1");
    // The test keeps its own reference, so the node can still be examined once the cache has let
    // go of it.
    const auto d1 = discuss->findDiscussion("d1");

    // Another member leaves; one whose JID is not stored is reported too.
    answer("quit", "<guid>d1</guid><user jid='" + bob + "'/>");
    EXPECT_EQ(membersOf("d1"), me + "=Me;");
    answer("quit", "<guid>d1</guid><user jid='" + jidOf("zed") + "'/>");
    EXPECT_EQ(events(), (std::vector<std::string>{"OnQuit:d1:" + bob, "OnQuit:d1:" + jidOf("zed")}));
    // A discussion without members reports nothing.
    answer("quit", "<guid>d2</guid><user jid='" + bob + "'/>");
    EXPECT_TRUE(events().empty());

    // The user leaves: gone from both containers; a second answer finds nothing.
    answer("quit", "<guid>d1</guid><user jid='" + me + "'>ignored</user>");
    EXPECT_EQ(listIds(), std::vector<std::string>{"d2"});
    EXPECT_FALSE(m_toolkit->findDiscussion("d1"));
    // Leaving takes the node out of the cache but does not clear it: of the user and Bob, Bob was
    // removed by the first quit and the user's own entry remains.
    EXPECT_EQ(d1->memberlist().size(), 1u);
    // The quit is reported before the shortened list. When another member leaves, the list of
    // discussions is unchanged and no list event follows.
    EXPECT_EQ(events(), (std::vector<std::string>{"OnQuit:d1:" + me, "OnDiscussList:d2,"}));
    answer("quit", "<guid>d1</guid><user jid='" + me + "'/>");
    EXPECT_TRUE(events().empty());
}

TEST_F(DiscussTest, ATopicAnswerRenamesADiscussionWithMembersOnly) {
    answer("list", "<item><guid>d2</guid><topic>Listed</topic></item>");
    cacheWithMembers("d1");
    answer("topic", "<guid>d1</guid><topic>Renamed</topic>");
    // The same answer is sent twice on purpose: the new topic is not compared with the old one, so
    // the repeat is reported again.
    answer("topic", "<guid>d1</guid><topic>Renamed</topic>");
    answer("topic", "<guid>d2</guid><topic>Ignored</topic>");
    EXPECT_EQ(discuss->findDiscussion("d1")->discusstopic(), "Renamed");
    EXPECT_EQ(discuss->findDiscussion("d2")->discusstopic(), "Listed");
    EXPECT_EQ(events(), (std::vector<std::string>{"OnTopicModified:d1:Renamed", "OnTopicModified:d1:Renamed"}));
    // Without a topic the topic becomes empty.
    answer("topic", "<guid>d1</guid>");
    // The topic is present and empty here, not absent: an absent one would not compare equal to
    // the empty string.
    EXPECT_EQ(discuss->findDiscussion("d1")->discusstopic(), "");
    EXPECT_EQ(events(), std::vector<std::string>{"OnTopicModified:d1:"});
}

TEST_F(DiscussTest, WithoutADelegateTheCacheChangesAllTheSame) {
    imXmppDelegateCenter::instance()->setDiscussDelegate(nullptr);
    answer("list", "<item><guid>d1</guid></item>");
    answer("detail", "<guid>d1</guid><users><item jid='bob'/></users>");
    // A member without a "nick" attribute gets an empty nick; an absent one would be shown as "-".
    EXPECT_EQ(membersOf("d1"), jidOf("bob") + "=;");
    EXPECT_EQ(discuss->replays, std::vector<std::string>{"d1"});
    imXmppDelegateCenter::instance()->setDiscussDelegate(recorder);
    // The recorder is registered again before events() runs the loop, so an event left pending by
    // the two answers could still show up here.
    EXPECT_TRUE(events().empty());
}

// ---- what is not read ----

TEST_F(DiscussTest, AnswersFromAnyoneButTheServiceChangeNothing) {
    const std::string me = jidOf("me#corp");
    answer("list", "<item><guid>d1</guid></item><item><guid>d2</guid></item>");
    cacheWithMembers("d1");
    events();
    const std::string before = membersOf("d1");
    // Besides another user these include the user's own account, a subdomain of the service and a
    // name that merely begins with the service's domain. The sender's domain therefore has to
    // match as a whole, not by its beginning or its end.
    for (const std::string& from :
         std::vector<std::string>{jidOf("bob"), jidOf("bob") + "/lap", me, me + "/other", "group." + kDiscussTestDomain,
                                  "evil.example", kDiscussTestDomain + ".evil.example"}) {
        // The text stops inside the namespace value, so each use below begins with the last part
        // of the namespace and its closing quote.
        const std::string head = "<iq type='result' from='" + from + "'><query xmlns='netvela:discussion:";
        // Each of these answers would leave a mark if it were read: this empty list alone would
        // clear the cache. The state is never reset inside the loop, so one check after it covers
        // every sender and every kind.
        EXPECT_TRUE(receive(head + "list'/></iq>")) << from;
        receive(head + "quit'><guid>d1</guid><user jid='" + me + "'/></query></iq>");
        receive(head + "quit'><guid>d1</guid><user jid='" + jidOf("bob") + "'/></query></iq>");
        receive(head + "detail'><guid>d9</guid><users><item jid='eve'/></users></query></iq>");
        receive(head + "detail'><guid>d1</guid><topic>Evil</topic><users><item jid='eve'/></users></query></iq>");
        receive(head + "topic'><guid>d1</guid><topic>Evil</topic></query></iq>");
        receive(head + "invite'><guid>d1</guid><inviter jid='" + me +
                "'/><users><item jid='eve'/></users></query></iq>");
    }
    EXPECT_EQ(listIds(), (std::vector<std::string>{"d1", "d2"}));
    EXPECT_EQ(membersOf("d1"), before);
    EXPECT_EQ(discuss->findDiscussion("d1")->discusstopic(), "T");
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(discuss->replays.empty());

    // The service itself, with or without a resource, is read.
    receive("<iq type='result' from='" + kDiscussTestDomain +
            "'><query xmlns='netvela:discussion:topic'><guid>d1</guid><topic>Fine</topic></query></iq>");
    EXPECT_EQ(discuss->findDiscussion("d1")->discusstopic(), "Fine");
    receive("<iq type='result' from='" + kDiscussTestDomain + "/svc'><query xmlns='netvela:discussion:list'/></iq>");
    // This empty list comes from the domain with a resource, and the emptied cache proves that it
    // was read.
    EXPECT_TRUE(listIds().empty());
}

// The service's error answer to a detail request names the discussion it
// refuses (its errors carry the request): the lines held for it go. Not an
// error that asks to wait or tells of the service's own failure, nor one
// that names nothing, nor anyone else's.
TEST_F(DiscussTest, TheServicesRefusalOfTheDetailsDropsTheDiscussionsHeldLines) {
    const auto errorOf = [](const std::string& type, const std::string& condition) {
        return "<error type='" + type + "'><" + condition + " xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>";
    };
    const std::string error = errorOf("cancel", "item-not-found");
    const std::string service = " from='" + kDiscussTestDomain + "'";
    // "from" is either empty or a whole attribute with its leading space, as it is pasted straight
    // after the id. "refused" lists the ids expected to be dropped, so an empty list means that
    // the held messages stay. An empty guid element counts as an id and drops the empty id, while
    // a missing one names nothing.
    const struct {
        const char* name;
        std::string from;
        std::string ns;
        std::string query;
        std::string error;
        std::vector<std::string> refused;
    } cases[] = {
        {"not found, from the server", "", "detail", "<guid>d7</guid>", error, {"d7"}},
        {"forbidden, from the service domain",
         service,
         "detail",
         "<guid>d8</guid>",
         errorOf("auth", "forbidden"),
         {"d8"}},
        {"not allowed, of type modify", "", "detail", "<guid>d9</guid>", errorOf("modify", "not-allowed"), {"d9"}},
        {"the empty id", "", "detail", "<guid/>", error, {""}},
        {"wait and try again", "", "detail", "<guid>d7</guid>", errorOf("wait", "resource-constraint"), {}},
        {"a failure of the service", "", "detail", "<guid>d7</guid>", errorOf("cancel", "internal-server-error"), {}},
        {"without an error element", "", "detail", "<guid>d7</guid>", "", {}},
        {"no id", "", "detail", "", error, {}},
        {"another namespace", "", "list", "<guid>d7</guid>", error, {}},
        {"from a colleague", " from='" + jidOf("bob") + "/lap'", "detail", "<guid>d7</guid>", error, {}},
        {"from the user's own account", " from='" + jidOf("me#corp") + "'", "detail", "<guid>d7</guid>", error, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The refusals pile up over the whole test, so they are cleared for each case; the
        // releases are not, as none is expected in any of them.
        discuss->refusals.clear();
        EXPECT_TRUE(receive("<iq type='error' id='q1'" + c.from + "><query xmlns='netvela:discussion:" + c.ns + "'>" +
                            c.query + "</query>" + c.error + "</iq>"));
        EXPECT_EQ(discuss->refusals, c.refused);
        EXPECT_TRUE(discuss->replays.empty());
    }
    EXPECT_TRUE(events().empty());
    // A refusal does not lead to the details being requested again.
    EXPECT_EQ(queuedCount(), 0u);
}

TEST_F(DiscussTest, GetsSetsErrorsAndTheReceiveFlagAnswerAreTakenAndDropped) {
    answer("list", "<item><guid>d1</guid></item>");
    cacheWithMembers("d1");
    for (const char* type : {"get", "set", "error"}) {
        for (const char* ns : {"list", "quit", "topic", "detail", "invite", "recvflag"}) {
            // The error of a detail request is the refusal above.
            if (std::string(type) == "error" && std::string(ns) == "detail") continue;
            // The one query carries a guid, a topic and the user's own JID, enough for the topic
            // reader to rename d1 and for the quit reader to remove it, should either run for a
            // stanza that is not a result.
            EXPECT_TRUE(receive(std::string("<iq type='") + type + "' id='x1'><query xmlns='netvela:discussion:" + ns +
                                "'><guid>d1</guid><topic>Z</topic><user jid='" + jidOf("me#corp") + "'/></query></iq>"))
                << type << " " << ns;
        }
    }
    // The receive flag's answer is not read by the dispatch.
    EXPECT_TRUE(answer("recvflag", "<guid>d1</guid><recvflag>9</recvflag>"));
    EXPECT_EQ(listIds(), std::vector<std::string>{"d1"});
    EXPECT_EQ(discuss->findDiscussion("d1")->discusstopic(), "T");
    // The detail answer that cached d1 had no receive flag, so an absent value here shows that the
    // 9 was not stored.
    EXPECT_FALSE(discuss->findDiscussion("d1")->recvPolicy());
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(discuss->replays.empty());
    EXPECT_EQ(queuedCount(), 0u);
}

// ---- in the running core ----

class DiscussService : public msgtest::MessageFixture {
protected:
    // Counts the stanzas sent by the core that contain the text. The tests use it both to wait for
    // a request and to show that an answer was never sent.
    std::size_t loggedByCore(const std::string& text) { return sentByCore(text).size(); }
};

TEST_F(DiscussService, TheListIsAskedAfterLoginAndOnlyTheServicesAnswersReachTheCache) {
    loginAlice();
    // The login runs on its own time, so the test waits for the request to appear. Stopping on
    // failure also protects the front() below, which needs at least one match.
    ASSERT_TRUE(until([&] { return loggedByCore("netvela:discussion:list") == 1; }));
    const auto request = sentByCore("netvela:discussion:list").front();
    EXPECT_EQ(request->attributeValue("type"), "get");
    EXPECT_EQ(request->attributeValue("from"), msgtest::kAlice);
    EXPECT_EQ(request->attributeValue("to"), xmpp::SERVICE_DOMAIN);
    EXPECT_FALSE(request->attributeValue("id").empty());

    // The piece ends with ">" and so closes the start tag. Any further attribute, such as "from"
    // or "id", has to be written before it.
    const std::string to = " to='" + msgtest::kAliceFull + "'>";
    push("<iq type='result'" + to + "<query xmlns='netvela:discussion:list'><item><guid>d1</guid></item></query></iq>");
    ASSERT_TRUE(until([&] { return proxy->findDiscussion("d1") != nullptr; }));
    // Another user's empty list changes nothing; the service's detail after it
    // shows it has been read.
    push("<iq type='result' from='" + msgtest::kBobFull + "'" + to + "<query xmlns='netvela:discussion:list'/></iq>");
    // Stanzas of one stream are handled in order. Once d2 is found, the other user's list sent
    // before it has been dealt with, so d1 still being there is a real result and not a matter of
    // timing.
    push("<iq type='result' from='" + xmpp::SERVICE_DOMAIN + "'" + to +
         "<query xmlns='netvela:discussion:detail'><guid>d2</guid></query></iq>");
    ASSERT_TRUE(until([&] { return proxy->findDiscussion("d2") != nullptr; }));
    EXPECT_TRUE(proxy->findDiscussion("d1"));

    // A set in a discussion namespace is taken without an answer; the
    // receive flag's namespace is not the handler's, so the stream refuses it.
    push("<iq type='set' id='dq1'" + to + "<query xmlns='netvela:discussion:quit'><guid>d1</guid></query></iq>");
    push("<iq type='get' id='dr1'" + to + "<query xmlns='netvela:discussion:recvflag'/></iq>");
    // The wait for the answer to the second request serves the first as well: the quit was sent
    // earlier on the same stream, so its turn has passed, and the missing answer to "dq1" can be
    // checked without a delay.
    ASSERT_TRUE(until([&] { return loggedByCore("id='dr1'") == 1; }));
    EXPECT_EQ(sentByCore("id='dr1'").front()->attributeValue("type"), "error");
    EXPECT_EQ(loggedByCore("id='dq1'"), 0u);
    // The quit was a "set" and not a result, so d1 stays cached.
    EXPECT_TRUE(proxy->findDiscussion("d1"));
}

}  // namespace
