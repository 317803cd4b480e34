// The group-service handler on a toolkit of its own: every request byte for
// byte (the service reads attributes in order), the operations and the
// groups they need cached, the answers and pushes into the cache and the
// events, senders outside the group service ignored, a creation that fails
// or loses its client, and leaving a group while the stream is down.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/bridge/xmppclient.h"
#include "core/handlers/im_groupiq.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "tests/core/handlers/messagetestsupport.h"
#include "tests/core/toolkittestsupport.h"
#include "xmpp/xml/stanza.h"

namespace {

using toolkittest::jidOf;

// The group events as short texts, in the order delivered.
class GroupIqRecorder : public RVGroupProtocol {
public:
    // Each override flattens its arguments into one string, so a test can compare a whole sequence
    // of events with a single vector equality.
    void OnGroupCreate(const std::shared_ptr<GroupNode>& group) override { add("create:" + idOf(group)); }
    // Every id is followed by a comma, so an empty list gives "list:" and the groups g1 and g3
    // give "list:g1,g3,".
    void OnGroupList(const GroupNodeList& groups) override {
        std::string text = "list:";
        for (const auto& group : groups) text += idOf(group) + ",";
        add(text);
    }
    void OnGroupDetails(const std::shared_ptr<GroupNode>& group) override { add("details:" + idOf(group)); }
    void OnInvited(const OptionalText& id, const OptionalText& name, const OptionalText& jid,
                   const OptionalText& nick) override {
        add("invited:" + texts(id, name, jid, nick));
    }
    void OnRefused(const OptionalText& id, const OptionalText& name, const OptionalText& jid,
                   const OptionalText& nick) override {
        add("refused:" + texts(id, name, jid, nick));
    }
    void OnRemoved(const OptionalText& id, const OptionalText& name, const OptionalText& jid,
                   const OptionalText& nick) override {
        add("removed:" + texts(id, name, jid, nick));
    }
    // A null member and a member without a jid are told apart as "null" and "-". A group left by
    // the user's own exitGroup() arrives with no member, as "exit:g1:null".
    void OnMemberExit(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& member) override {
        add("exit:" + idOf(group) + ":" + (member ? member->jid().value_or("-") : "null"));
    }
    // Returns a copy made under the lock. The history is never cleared, so a test that calls this
    // twice sees the earlier events again and has to allow for them.
    std::vector<std::string> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    static std::string idOf(const std::shared_ptr<GroupNode>& group) {
        return group ? group->groupid().value_or("-") : "null";
    }
    // An absent value is written "-" and an empty one as nothing between the bars, so the two
    // cannot be mistaken for each other in a comparison.
    static std::string texts(const OptionalText& a, const OptionalText& b, const OptionalText& c,
                             const OptionalText& d) {
        return a.value_or("-") + "|" + b.value_or("-") + "|" + c.value_or("-") + "|" + d.value_or("-");
    }
    void add(std::string event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    // Mutable because events() is const and still has to lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// "{D}" becomes the service domain, "{G}" the group service domain.
std::string groupIqExpand(std::string text) {
    // Marks are replaced in the order listed, and text without marks comes back unchanged, so a
    // string that has already been expanded can go through again.
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{G}", xmpp::GROUP_SERVICE_DOMAIN},
                                      std::pair<std::string, std::string>{"{D}", xmpp::SERVICE_DOMAIN}}) {
        // The search resumes behind the inserted value, so a replacement is never scanned again
        // and the loop ends even if a value contained its own mark. In "g1@{G}" the mark is found
        // at 3, and the next search starts at 3 plus the length of the domain.
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

// Tests act on the handler from both ends: they call its operations and read the stanzas with
// takeSent(), or they feed it stanzas with receive() and read the resulting events with
// delivered(). No client exists until connect() is called, which several tests use to check the
// offline case.
class GroupIq : public toolkittest::ToolkitFixture {
protected:
    // The base set-up has to run first because it provides m_toolkit. The own user must be in
    // place before requests are built: its jid and showname turn up in the expected stanzas as
    // "Me::me#corp".
    void SetUp() override {
        ToolkitFixture::SetUp();
        auto own = BaseNode::initLeaf();
        own->setJid(jidOf("me#corp"));
        own->setShowname(std::string("Me"));
        m_toolkit->setOwnUserNode(own);
        handler = std::make_shared<im_groupiq>(m_toolkit);
        imXmppDelegateCenter::instance()->setGroupDelegate(recorder);
    }
    // The delegate center is reached through instance() and outlives the fixture, so the recorder
    // is taken out of it here. The handler goes before the base class tears down the toolkit it
    // was built on.
    void TearDown() override {
        imXmppDelegateCenter::instance()->setGroupDelegate(nullptr);
        handler.reset();
        ToolkitFixture::TearDown();
    }

    // The core's client, me#corp@D/res, on a connection in `state`.
    void connect(int state = xmpp::ConnectionBase::StateConnected) {
        // May be called again within a test: a new client on a new connection then takes the place
        // of the former one. That is how tests move from a stream that is down to one that is up.
        auto client = std::make_shared<XmppClient>(xmpp::JID(jidOf("me#corp") + "/res"), "secret");
        m_connection = new toolkittest::FakeConnection(state);
        client->setConnection(m_connection);
        setClient(client);
    }

    // The queued stanzas (ids replaced by "ID"), and the list emptied.
    std::vector<std::string> takeSent() {
        // One lock covers both the copy and the clearing, so a stanza queued in between cannot be
        // lost unseen.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        // The pattern starts with a space, so it matches the id attribute but not the tail of
        // groupid, and it stops at the first closing quote, so the attributes behind it stay as
        // they were.
        for (const auto& tag : m_queued)
            out.push_back(std::regex_replace(tag->toXml(), std::regex(" id='[^']*'"), " id='ID'"));
        m_queued.clear();
        return out;
    }

    // Hands the service's stanza to the handler, as the client would.
    void receive(const std::string& xml) {
        // The tag is kept in a local for the whole call because the stanza below is built on its
        // raw pointer.
        const auto tag = msgtest::parseOne(groupIqExpand(xml));
        // An ASSERT in a helper returns from the helper only; the calling test is marked as failed
        // but runs on.
        ASSERT_TRUE(tag) << xml;
        xmpp::Stanza stanza(tag.get());
        // True means that the handler took the stanza, not that it acted on it: the tests with
        // ignored senders and ignored stanza types pass through this same check.
        EXPECT_TRUE(handler->onIq(&stanza)) << xml;
    }

    // Events reach the recorder through the loop, so its pending tasks are run first. The result
    // is the history since the start of the test, not just the new events.
    std::vector<std::string> delivered() {
        m_loop.runPending();
        return recorder->events();
    }

    // Puts a group straight into the cache, without an event and without a request. No nick is
    // passed, yet requests for such a group still carry the own showname "Me" in the sender.
    std::shared_ptr<GroupNode> cached(const std::string& id, const std::string& name) {
        auto group = handler->cacheGroup(id, name, "member");
        return group;
    }

    // Keeps the order of groupList(), so the comparisons in the tests check the order of the cache
    // as well as its content.
    std::vector<std::string> cachedIds() {
        std::vector<std::string> ids;
        for (const auto& group : handler->groupList()) ids.push_back(group->groupid().value_or("-"));
        return ids;
    }

    // A contact that belongs to no list. Its showname is what an invitation later carries as the
    // nick of the invited user.
    std::shared_ptr<BaseNode> contact(const std::string& user, const std::string& name) {
        auto node = BaseNode::initLeaf();
        node->setJid(jidOf(user));
        node->setShowname(name);
        return node;
    }

    std::shared_ptr<im_groupiq> handler;
    // GoogleTest builds a new fixture object for each test, so every test starts with an empty
    // history.
    std::shared_ptr<GroupIqRecorder> recorder = std::make_shared<GroupIqRecorder>();
};

// ---- requests -------------------------------------------------------------------

TEST_F(GroupIq, EveryRequestIsWrittenWithItsAttributesInOrder) {
    // A client is needed before any request can be built; the test after this one covers the case
    // without it.
    connect();
    struct Row {
        const char* name;
        std::function<void(im_groupiq&)> send;
        const char* xml;
    };
    // The order differs between requests and is part of what is checked: the list request writes
    // id before to and type, the configuration request writes it last. The form rows also show
    // that an empty value drops its whole field, while an empty nick leaves "/::me#corp" in the
    // sender.
    const std::vector<Row> rows = {
        {"list", [](im_groupiq& h) { h.requestGroupList(); },
         "<iq from='me#corp@{D}/vudaz2008' id='ID' to='{G}' type='get'>"
         "<query xmlns='netvela:im:group' action='list' cond='digest'/></iq>"},
        {"configuration", [](im_groupiq& h) { h.requestGroupConfig("g1"); },
         "<iq from='me#corp@{D}' to='g1@{G}' type='get' id='ID'>"
         "<query xmlns='netvela:im:group' action='configuration' operate='get'/></iq>"},
        {"unique", [](im_groupiq& h) { h.requestUniqueId(); },
         "<iq from='me#corp@{D}' id='ID' to='{G}' type='get'><query xmlns='netvela:im:group' action='unique'/></iq>"},
        {"group form, all fields", [](im_groupiq& h) { h.submitGroupConfig("g1", "modify", "Me", "N", "1", "A"); },
         "<iq from='g1@{G}/Me::me#corp' to='g1@{G}' type='set' id='ID'>"
         "<query xmlns='netvela:im:group' action='configuration' operate='modify'>"
         "<x xmlns='jabber:x:data' type='submit'><field var='group#name'><value>N</value></field>"
         "<field var='group#public'><value>1</value></field><field var='group#auth'><value>A</value></field>"
         "</x></query></iq>"},
        {"group form, empty values left out, empty nick",
         [](im_groupiq& h) { h.submitGroupConfig("g1", "drop", "", "", "", ""); },
         "<iq from='g1@{G}/::me#corp' to='g1@{G}' type='set' id='ID'>"
         "<query xmlns='netvela:im:group' action='configuration' operate='drop'>"
         "<x xmlns='jabber:x:data' type='submit'/></query></iq>"},
        {"member role",
         [](im_groupiq& h) {
             // The operate value decides which arguments are written. "modifyrole" writes the new
             // role "admin" as a field, while the current role "member" becomes the item's
             // attribute. "modify" writes nick and receive setting and ignores the new role, which
             // is why the next row can pass "x" for it. Other values write no field.
             h.submitMemberSetting("g1", "modifyrole", "Me", jidOf("bob#corp"), "member", "", "admin", "");
         },
         "<iq to='g1@{G}' from='g1@{G}/Me::me#corp' type='set' id='ID'>"
         "<query xmlns='netvela:im:group' action='user' operate='modifyrole'><x xmlns='jabber:x:data' type='submit'>"
         "<item jid='bob#corp@{D}' role='member'><field var='groupuser#role'><value>admin</value></field></item>"
         "</x></query></iq>"},
        {"member nick and receive setting",
         [](im_groupiq& h) { h.submitMemberSetting("g1", "modify", "Me", jidOf("bob#corp"), "admin", "B", "x", "2"); },
         "<iq to='g1@{G}' from='g1@{G}/Me::me#corp' type='set' id='ID'>"
         "<query xmlns='netvela:im:group' action='user' operate='modify'><x xmlns='jabber:x:data' type='submit'>"
         "<item jid='bob#corp@{D}' role='admin'><field var='groupuser#nick'><value>B</value></field>"
         "<field var='groupuser#recvset'><value>2</value></field></item></x></query></iq>"},
        {"member, other operate: no field",
         [](im_groupiq& h) { h.submitMemberSetting("g1", "other", "Me", jidOf("bob#corp"), "", "B", "x", "2"); },
         "<iq to='g1@{G}' from='g1@{G}/Me::me#corp' type='set' id='ID'>"
         "<query xmlns='netvela:im:group' action='user' operate='other'><x xmlns='jabber:x:data' type='submit'>"
         "<item jid='bob#corp@{D}'/></x></query></iq>"},
        {"member action to another",
         [](im_groupiq& h) {
             // The request goes to the other user inside the group, as "/::bob#corp" with nothing
             // before the colons; Bob's nick travels in the item instead.
             h.sendMemberAction("g1", "invite", groupIqExpand("me#corp@{D}"), "Me", groupIqExpand("bob#corp@{D}"),
                                "Bob", "subscribe", "Team", "hi", false);
         },
         "<iq to='g1@{G}/::bob#corp' from='g1@{G}/Me::me#corp' type='set' id='ID'>"
         "<query xmlns='netvela:im:group' action='invite'><item jid='bob#corp@{D}' subscription='subscribe' "
         "nick='Bob'/>"
         "<group name='Team'><field var='remark'>hi</field></group></query></iq>"},
        {"member action to oneself",
         [](im_groupiq& h) {
             // When actor and target are the same user, the request is addressed to the bare
             // group. An empty remark still writes its field, without a value, unlike the empty
             // values of the group form.
             h.sendMemberAction("g1", "exit", groupIqExpand("me#corp@{D}"), "Me", groupIqExpand("me#corp@{D}"), "Me",
                                "unsubscribe", "Team", "", false);
         },
         "<iq to='g1@{G}' from='g1@{G}/Me::me#corp' type='set' id='ID'>"
         "<query xmlns='netvela:im:group' action='exit'><item jid='me#corp@{D}' subscription='unsubscribe' nick='Me'/>"
         "<group name='Team'><field var='remark'/></group></query></iq>"},
        {"member action as a result",
         [](im_groupiq& h) {
             // As a result the roles turn round: the item describes the own user rather than Bob,
             // the recipient is written in full as "Bob::bob#corp", and the nick in the sender is
             // left empty.
             h.sendMemberAction("g1", "invite", groupIqExpand("me#corp@{D}"), "Me", groupIqExpand("bob#corp@{D}"),
                                "Bob", "subscribed", "Team", "", true);
         },
         "<iq from='g1@{G}/::me#corp' to='g1@{G}/Bob::bob#corp' type='result' id='ID'>"
         "<query xmlns='netvela:im:group' action='invite'><item jid='me#corp@{D}' subscription='subscribed' nick='Me'/>"
         "<group name='Team'><field var='remark'/></group></query></iq>"},
    };
    // takeSent() empties the queue after each row, so the rows do not affect one another.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.send(*handler);
        // Comparing with a vector of one element also proves that a call queues exactly one
        // stanza.
        EXPECT_EQ(takeSent(), std::vector<std::string>{groupIqExpand(row.xml)});
    }
}

// connect() is left out on purpose. The request functions report the missing client by returning
// false, and nothing is left in the queue to go out later.
TEST_F(GroupIq, WithoutAClientNoRequestIsBuilt) {
    EXPECT_FALSE(handler->requestGroupList());
    EXPECT_FALSE(handler->requestUniqueId());
    EXPECT_FALSE(handler->sendMemberAction("g1", "invite", "a", "A", "b", "B", "subscribe", "T", "", false));
    EXPECT_TRUE(takeSent().empty());
}

TEST_F(GroupIq, OperationsSendTheirRequestsForCachedGroupsOnly) {
    connect();
    cached("g1", "Team");
    // This member is never added to g1. The rows therefore show that jid, nick and current role
    // are taken from the object passed in, not looked up in the cached group.
    auto member = GroupMember::init();
    member->setJid(jidOf("bob#corp"));
    member->setNick(std::string("Bob"));
    member->setRole(std::string("member"));
    struct Row {
        const char* name;
        std::function<void(im_groupiq&)> run;
        std::vector<std::string> fragments;  // one per stanza, in order
    };
    // Fragments are enough here, since the full layout is checked above. In the row with three
    // requests the item says role='member' each time, so asking for "admin" does not change the
    // member object before the next stanza is built.
    const std::vector<Row> rows = {
        {"modify: name and public, never auth",
         [](im_groupiq& h) { h.modifyGroup("g1", "1", "New"); },
         {"operate='modify'><x xmlns='jabber:x:data' type='submit'><field var='group#name'><value>New</value></field>"
          "<field var='group#public'><value>1</value></field></x>"}},
        {"modify: name alone",
         [](im_groupiq& h) { h.modifyGroup("g1", "", "New"); },
         {"<x xmlns='jabber:x:data' type='submit'><field var='group#name'><value>New</value></field></x>"}},
        {"drop",
         [](im_groupiq& h) { h.dropGroup("g1"); },
         {"from='g1@{G}/Me::me#corp' to='g1@{G}' type='set' id='ID'><query xmlns='netvela:im:group' "
          "action='configuration' operate='drop'><x xmlns='jabber:x:data' type='submit'/>"}},
        {"invite",
         [this](im_groupiq& h) { h.inviteMember("g1", contact("bob#corp", "Bob")); },
         {"<iq to='g1@{G}/::bob#corp' from='g1@{G}/Me::me#corp' type='set' id='ID'><query xmlns='netvela:im:group' "
          "action='invite'><item jid='bob#corp@{D}' subscription='subscribe' nick='Bob'/><group name='Team'>"
          "<field var='remark'/></group>"}},
        {"remove",
         [&](im_groupiq& h) { h.removeMember("g1", member); },
         {"<iq to='g1@{G}/::bob#corp' from='g1@{G}/Me::me#corp' type='set' id='ID'><query xmlns='netvela:im:group' "
          "action='remove'><item jid='bob#corp@{D}' subscription='unsubscribe' nick='Bob'/><group name='Team'>"}},
        {"modify member: role, nick, receive setting as three requests",
         [&](im_groupiq& h) { h.modifyMember("g1", member, "admin", "B", "2"); },
         {"operate='modifyrole'><x xmlns='jabber:x:data' type='submit'><item jid='bob#corp@{D}' role='member'>"
          "<field var='groupuser#role'><value>admin</value></field></item>",
          "operate='modify'><x xmlns='jabber:x:data' type='submit'><item jid='bob#corp@{D}' role='member'>"
          "<field var='groupuser#nick'><value>B</value></field></item>",
          "operate='modify'><x xmlns='jabber:x:data' type='submit'><item jid='bob#corp@{D}' role='member'>"
          "<field var='groupuser#recvset'><value>2</value></field></item>"}},
        {"modify member: nothing to change", [&](im_groupiq& h) { h.modifyMember("g1", member, "", "", ""); }, {}},
        {"refuse an invitation",
         [](im_groupiq& h) { EXPECT_EQ(h.answerInvitation("g9", "Nine", jidOf("bob#corp"), "Bob", false), nullptr); },
         {"<iq from='g9@{G}/::me#corp' to='g9@{G}/Bob::bob#corp' type='result' id='ID'><query "
          "xmlns='netvela:im:group' action='invite'><item jid='me#corp@{D}' subscription='unsubscribed' nick='Me'/>"
          "<group name='Nine'><field var='remark'/></group>"}},
        {"uncached group: nothing",
         [&](im_groupiq& h) {
             // g2 was never cached, so each of the six operations has to return without queuing
             // anything, even though the other arguments are usable.
             h.modifyGroup("g2", "1", "N");
             h.dropGroup("g2");
             h.inviteMember("g2", contact("bob#corp", "Bob"));
             h.removeMember("g2", member);
             h.modifyMember("g2", member, "admin", "B", "2");
             h.exitGroup("g2");
         },
         {}},
        {"no contact or member: nothing",
         [](im_groupiq& h) {
             // Here the group is cached, so only the null contact or member can be what stops the
             // request.
             h.inviteMember("g1", nullptr);
             h.removeMember("g1", nullptr);
             h.modifyMember("g1", nullptr, "admin", "", "");
         },
         {}},
    };
    // All rows share one handler, and g1 has to stay cached through the "drop" row for the later
    // rows to send anything.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.run(*handler);
        const auto sent = takeSent();
        // Must be an ASSERT: the loop below indexes the fragments by the number of stanzas sent
        // and would run past the end if there were more. For the rows with no fragments this is
        // the whole check.
        ASSERT_EQ(sent.size(), row.fragments.size());
        for (std::size_t i = 0; i < sent.size(); ++i)
            EXPECT_NE(sent[i].find(groupIqExpand(row.fragments[i])), std::string::npos) << sent[i];
    }
    // Asking to drop g1 only sends the request, and refusing the invitation to g9 caches nothing.
    EXPECT_EQ(cachedIds(), std::vector<std::string>{"g1"});
}

TEST_F(GroupIq, AcceptingAnInvitationCachesTheGroupAsMemberWithTheOwnNick) {
    connect();
    // The node returned is the cached one itself, not a copy, as the pointer comparison below
    // confirms.
    auto group = handler->answerInvitation("g1", "Team", jidOf("bob#corp"), "Bob", true);
    ASSERT_TRUE(group);
    EXPECT_EQ(handler->findGroup("g1"), group);
    EXPECT_EQ(group->groupname(), "Team");
    EXPECT_EQ(group->role(), "member");
    // The invitation gives no nick for the invited user, so the showname of the own user is taken.
    EXPECT_EQ(group->nick(), "Me");
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("type='result'"), std::string::npos);
    EXPECT_NE(sent[0].find("subscription='subscribed'"), std::string::npos);
    // For a cached group only the role (and a different name) change.
    group->setNick(std::string("Mine"));
    // Accepting again for a cached id returns the same node: the name follows the invitation, but
    // the nick "Mine" set just before is not replaced by "Me".
    EXPECT_EQ(handler->answerInvitation("g1", "Renamed", jidOf("bob#corp"), "Bob", true), group);
    EXPECT_EQ(group->groupname(), "Renamed");
    EXPECT_EQ(group->nick(), "Mine");
    // The second acceptance must not add a second entry for the same id.
    EXPECT_EQ(cachedIds(), std::vector<std::string>{"g1"});
}

// ---- the cache --------------------------------------------------------------------

TEST_F(GroupIq, TheCacheFindsAddsMembersRemovesAndSearchesByName) {
    auto team = cached("g1", "Team");
    cached("g2", "Other");
    EXPECT_EQ(handler->findGroup("g1"), team);
    // An empty id finds nothing rather than some arbitrary group.
    EXPECT_EQ(handler->findGroup(""), nullptr);

    // A member can only be added to a cached group; for an unknown id the result is null and no
    // group is created.
    EXPECT_EQ(handler->addMember("g9", jidOf("bob#corp"), "Bob"), nullptr);
    auto first = handler->addMember("g1", jidOf("bob#corp"), "Bob");
    // The role is raised so that the next call shows its effect: adding the same jid again puts a
    // new node with role "member" in place of the first and does not keep "admin".
    first->setRole(std::string("admin"));
    auto second = handler->addMember("g1", jidOf("bob#corp"), "Bobby");
    const auto members = team->memberlist();
    ASSERT_EQ(members.size(), 1u);
    // The map is keyed by the full jid, domain included, so one user can appear only once.
    EXPECT_EQ(members.at(jidOf("bob#corp")), second);
    EXPECT_EQ(second->role(), "member");

    std::vector<std::shared_ptr<GroupNode>> found;
    // The search ignores case and matches part of a name: "tea" finds "Team" but not "Other".
    handler->searchGroups("tea", found, false);
    // An empty search text matches nothing, instead of every group, and leaves the results already
    // in the vector alone.
    handler->searchGroups("", found, false);
    EXPECT_EQ(found, std::vector<std::shared_ptr<GroupNode>>{team});

    handler->removeGroup("g1");
    // Removing an id that is already gone has no effect.
    handler->removeGroup("g1");
    EXPECT_EQ(handler->findGroup("g1"), nullptr);
    EXPECT_EQ(cachedIds(), std::vector<std::string>{"g2"});
    EXPECT_EQ(team->groupname(), "Team");  // a node handed out stays usable
}

// ---- answers and pushes ---------------------------------------------------------------

TEST_F(GroupIq, AListAnswerReplacesTheCacheAndAnEmptyOneKeepsIt) {
    cached("old", "Old");
    // Only groups with both an id and an item are taken, so "g2" and the group without an id are
    // skipped, while the bare item of "g3" is enough. With several items the first one counts,
    // giving the role "owner". With several receive settings the last one counts, giving "2".
    receive(
        "<iq type='result' from='{G}'><query xmlns='netvela:im:group' action='list'>"
        "<group groupid='g1' name='Team' maxnum='12abc' join_num=' 3'>"
        "<x xmlns='jabber:x:data'><field var='other'/><field var='group#jointime'><value>2020</value></field></x>"
        "<item role='owner' nick='Me1'><field var='groupuser#recvset'><value>1</value></field>"
        "<field var='groupuser#recvset'><value>2</value></field></item><item role='member' nick='X'/></group>"
        "<group groupid='g2' name='No item'/>"
        "<group name='No id'><item role='member'/></group>"
        "<group groupid='g3'><item/></group>"
        "</query></iq>");
    EXPECT_EQ(cachedIds(), (std::vector<std::string>{"g1", "g3"}));
    EXPECT_EQ(handler->findGroup("old"), nullptr);
    auto g1 = handler->findGroup("g1");
    ASSERT_TRUE(g1);
    EXPECT_EQ(g1->groupname(), "Team");
    // Numbers are read as far as they go: "12abc" gives 12, " 3" gives 3, and a missing attribute,
    // as in g3, gives 0.
    EXPECT_EQ(g1->maxMemberNumber(), 12);
    EXPECT_EQ(g1->joinedMemberNumber(), 3);
    EXPECT_EQ(g1->jointime(), "2020");
    EXPECT_EQ(g1->role(), "owner");
    EXPECT_EQ(g1->nick(), "Me1");
    EXPECT_EQ(g1->recvPolicy(), "2");
    auto g3 = handler->findGroup("g3");
    EXPECT_EQ(g3->maxMemberNumber(), 0);
    // Missing attributes are stored as present but empty text; an absent optional would not
    // compare equal to "".
    EXPECT_EQ(g3->groupname(), "");
    EXPECT_EQ(g3->role(), "");
    EXPECT_EQ(delivered(), std::vector<std::string>{"list:g1,g3,"});

    // An answer without groups neither clears the cache nor raises an event, so the recorder still
    // holds just the one from before.
    receive("<iq type='result' from='{G}'><query xmlns='netvela:im:group' action='list'/></iq>");
    EXPECT_EQ(cachedIds(), (std::vector<std::string>{"g1", "g3"}));
    EXPECT_EQ(delivered().size(), 1u);
}

TEST_F(GroupIq, AConfigurationAnswerUpdatesACachedGroupAndItsMembers) {
    auto group = cached("g1", "Team");
    // Set beforehand to show that an empty value for group#public is ignored and "0" stays,
    // whereas an empty group#jointime is taken over as "".
    group->setGroupPublic(std::string("0"));
    // Items are read from every x element, whatever its namespace. An item marked 'subscribe' is
    // skipped, which leaves b out; 'none' or no mark is accepted. The later item for a replaces
    // the earlier one, so two members remain: a with the nick "A2", and c.
    receive(
        "<iq type='result' from='g1@{G}'><query xmlns='netvela:im:group' action='configuration' operate='get'>"
        "<x xmlns='jabber:x:data'><field var='group#name'><value>New</value></field>"
        "<field var='group#public'><value/></field><field var='group#auth'><value>9</value></field>"
        "<field var='group#jointime'><value/></field></x>"
        "<x><item jid='a@{D}' nick='A' role='owner' subscription='none'/>"
        "<item jid='b@{D}' nick='B' role='member' subscription='subscribe'/>"
        "<item jid='c@{D}' nick='C' role='admin'/></x>"
        "<x xmlns='other'><item jid='a@{D}' nick='A2' role='member'/></x>"
        "<version>7</version></query></iq>");
    EXPECT_EQ(group->groupname(), "New");
    EXPECT_EQ(group->groupPublic(), "0");
    EXPECT_EQ(group->jointime(), "");
    EXPECT_EQ(group->version(), "7");
    const auto members = group->memberlist();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members.at(groupIqExpand("a@{D}"))->nick(), "A2");
    EXPECT_EQ(members.at(groupIqExpand("c@{D}"))->role(), "admin");
    EXPECT_EQ(delivered(), std::vector<std::string>{"details:g1"});

    // A group that is not cached, and the answers to modify and drop: nothing.
    receive(
        "<iq type='result' from='g2@{G}'><query xmlns='netvela:im:group' action='configuration' operate='get'>"
        "<version>1</version></query></iq>");
    // These answers carry the name "Z" to show that they are not applied: the cached name remains
    // "New" and no further event follows.
    for (const char* operate : {"modify", "drop"})
        receive(std::string("<iq type='result' from='g1@{G}'><query xmlns='netvela:im:group' action='configuration' "
                            "operate='") +
                operate + "'><x><field var='group#name'><value>Z</value></field></x></query></iq>");
    EXPECT_EQ(handler->findGroup("g2"), nullptr);
    EXPECT_EQ(group->groupname(), "New");
    EXPECT_EQ(delivered().size(), 1u);
}

TEST_F(GroupIq, ACreationAsksForAnIdConfiguresTheGroupThenInvites) {
    connect();
    // Creation runs in three steps, each started by the answer to the one before: ask for an id,
    // configure the group under that id, then cache it and invite the contacts. Contacts and name
    // have to be held between the steps, and that is what blocks a second creation.
    handler->createGroup({contact("bob#corp", "Bob"), contact("carol#corp", "Carol")}, "Team");
    handler->createGroup({contact("dave#corp", "Dave")}, "Second");  // refused while the first runs
    auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("action='unique'"), std::string::npos);

    // The id in this answer becomes the address of the configuration request. Nothing is cached
    // yet, because the service may still refuse.
    receive(
        "<iq type='result' from='{G}'><query xmlns='netvela:im:group' action='unique'><groupid>g7</groupid>"
        "</query></iq>");
    sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(groupIqExpand("from='g7@{G}/Me::me#corp' to='g7@{G}' type='set'")), std::string::npos);
    // The form holds just the name; the empty settings for public and auth are left out.
    EXPECT_NE(sent[0].find("operate='set'><x xmlns='jabber:x:data' type='submit'><field var='group#name'>"
                           "<value>Team</value></field></x>"),
              std::string::npos);

    // This result completes the group: it is cached with the own user as owner, and only then do
    // the invitations go out.
    receive(
        "<iq type='result' from='g7@{G}'><query xmlns='netvela:im:group' action='configuration' operate='set'>"
        "<x><field var='group#name'><value>Team</value></field></x></query></iq>");
    auto group = handler->findGroup("g7");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->role(), "owner");
    EXPECT_EQ(group->nick(), "Me");
    EXPECT_EQ(group->groupname(), "Team");
    sent = takeSent();
    // One invitation per contact, in the order given to createGroup(). Nothing is left from
    // "Second", whose call was refused.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("nick='Bob'"), std::string::npos);
    EXPECT_NE(sent[1].find("nick='Carol'"), std::string::npos);
    EXPECT_FALSE(handler->pendingInvitees());
    // The group is announced before the list that contains it.
    EXPECT_EQ(delivered(), (std::vector<std::string>{"create:g7", "list:g7,"}));

    // The next creation is taken.
    handler->createGroup({}, "Third");
    EXPECT_EQ(takeSent().size(), 1u);
}

// The application holds a copy of the list: every group the cache gains or
// loses outside a list answer is followed by a fresh copy, after the event
// that tells of the change, so a group joined in this session is listed.
TEST_F(GroupIq, EveryGroupJoinedOrLeftIsFollowedByACopyOfTheList) {
    connect();
    receive(
        "<iq type='result' from='{G}'><query xmlns='netvela:im:group' action='list'>"
        "<group groupid='g1' name='One'><item role='member'/></group></query></iq>");
    EXPECT_EQ(delivered(), std::vector<std::string>{"list:g1,"});

    // Accepting twice before the application hears of either: two copies,
    // each as the cache was when it was taken.
    handler->answerInvitation("g2", "Two", jidOf("bob#corp"), "Bob", true);
    handler->answerInvitation("g3", "Three", jidOf("bob#corp"), "Bob", true);
    // Refusing changes nothing and hands on nothing.
    handler->answerInvitation("g4", "Four", jidOf("bob#corp"), "Bob", false);
    // No task ran between the two acceptances, yet the first copy lacks g3: each copy is taken
    // when the cache changes, not when the event is delivered.
    EXPECT_EQ(delivered(), (std::vector<std::string>{"list:g1,", "list:g1,g2,", "list:g1,g2,g3,"}));

    // The part of the sender behind the slash is split at the double colon into the nick "Ann" and
    // the user "ann#corp"; the group id comes from the part before the @.
    receive(
        "<iq type='set' from='g2@{G}/Ann::ann#corp'><query xmlns='netvela:im:group' action='remove'>"
        "<item subscription='unsubscribed'/><group name='Two'/></query></iq>");
    // Called before the removal has been delivered, so the expected events also show that the two
    // changes are reported in the order they happened.
    handler->exitGroup("g1");
    EXPECT_EQ(delivered(),
              (std::vector<std::string>{"list:g1,", "list:g1,g2,", "list:g1,g2,g3,", "removed:g2|Two|ann#corp|Ann",
                                        "list:g1,g3,", "exit:g1:null", "list:g3,"}));
}

// The cache changes on the proxy queue (answers) and on the application's
// thread (accepting); whatever the interleaving, the last copy the
// application gets is the cache as it ends.
TEST_F(GroupIq, TheLastCopyOfTheListIsTheCacheAsItEnds) {
    connect();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Each answer replaces the whole cache with a single group "L0" to "L19", while the main
        // thread adds groups of its own, so replacing and adding compete for the same list.
        std::thread answers([&] {
            for (int i = 0; i < 20; ++i)
                receive(
                    groupIqExpand("<iq type='result' from='{G}'><query xmlns='netvela:im:group' action='list'>"
                                  "<group groupid='L" +
                                  std::to_string(i) + "' name='L'><item role='member'/></group></query></iq>"));
        });
        // The id contains the round and the index, as in "a3-7", so each acceptance concerns an id
        // not used before.
        for (int i = 0; i < 20; ++i)
            handler->answerInvitation("a" + std::to_string(round) + "-" + std::to_string(i), "A", jidOf("bob#corp"),
                                      "Bob", true);
        // Joining first ensures that both sides have finished; otherwise the cache could still
        // change between running the loop and reading the ids below.
        answers.join();
        const auto events = delivered();
        // back() on an empty vector is undefined, so the test has to stop here if nothing arrived.
        ASSERT_FALSE(events.empty());
        std::string cache = "list:";
        for (const auto& id : cachedIds()) cache += id + ",";
        // Only the last event is compared, since the copies before it depend on how the threads
        // happened to interleave.
        EXPECT_EQ(events.back(), cache);
    }
}

TEST_F(GroupIq, AFailedCreationEndsAndTheNextOneIsTaken) {
    connect();
    struct Row {
        const char* name;
        const char* answer;  // empty: the release of the client
    };
    // The rows end a creation at each point where it can fail: on the id request, on an answer
    // that lacks the id, on the configuration, and through the loss of the client.
    const Row rows[] = {
        {"unique id refused",
         "<iq type='error' from='{G}'><query xmlns='netvela:im:group' action='unique'><groupid>g1</groupid></query>"
         "<error type='cancel'/></iq>"},
        {"unique answer without an id",
         "<iq type='result' from='{G}'><query xmlns='netvela:im:group' "
         "action='unique'/></iq>"},
        {"configuration refused",
         "<iq type='error' from='g1@{G}'><query xmlns='netvela:im:group' action='configuration' operate='set'/>"
         "<error type='cancel'/></iq>"},
        {"client released", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        handler->createGroup({contact("bob#corp", "Bob")}, "Team");
        // The contacts are held as soon as the first request is out; without this check the later
        // one for their absence would prove nothing.
        ASSERT_TRUE(handler->pendingInvitees());
        // A refused configuration can only follow a granted id, so this row is first taken to the
        // second step. It is recognised by the operate value in its answer.
        if (std::string(row.answer).find("operate='set'") != std::string::npos) {
            receive(
                "<iq type='result' from='{G}'><query xmlns='netvela:im:group' action='unique'>"
                "<groupid>g1</groupid></query></iq>");
        }
        if (*row.answer)
            receive(row.answer);
        else
            m_toolkit->directory().endGroupCreation();  // what the proxy's client release calls
        // Held contacts mark a creation as under way, so their absence means that the next one can
        // start. The directory's endGroupCreation() clears the same state that the handler reads
        // here.
        EXPECT_FALSE(handler->pendingInvitees());
        // Drops the requests of the failed creation, so the count below covers the new one alone.
        takeSent();
        handler->createGroup({}, "Again");
        EXPECT_EQ(takeSent().size(), 1u);
        // "Again" is now under way itself and would cause the next row's creation to be refused;
        // clearing the held contacts ends it.
        handler->setPendingInvitees(std::nullopt);
    }
    // No failure may leave a half-made group in the cache or tell the application of one.
    EXPECT_TRUE(cachedIds().empty());
    EXPECT_TRUE(delivered().empty());
}

TEST_F(GroupIq, ACreationThatCannotBeSentDoesNotBlockTheNext) {
    // The request cannot be built, so the creation has to be given up at once: no answer will ever
    // arrive to end it.
    handler->createGroup({}, "Team");  // no client
    EXPECT_FALSE(handler->pendingInvitees());
    connect(xmpp::ConnectionBase::StateDisconnected);
    handler->createGroup({}, "Team");
    // With the stream down a stanza is queued all the same, but the creation is not kept waiting
    // for an answer to it.
    EXPECT_FALSE(handler->pendingInvitees());
    connect();
    handler->createGroup({}, "Team");
    // The list of contacts is empty here, yet it counts as held: what matters is whether a value
    // is present, not how many contacts it contains.
    EXPECT_TRUE(handler->pendingInvitees());
    EXPECT_EQ(takeSent().size(), 2u);  // queued while down and now; the first is dropped when its task runs
}

TEST_F(GroupIq, LeavingDropsTheGroupOnlyOnceTheServiceCanBeTold) {
    auto group = cached("g1", "Team");
    handler->exitGroup("g1");  // no client
    connect(xmpp::ConnectionBase::StateDisconnected);
    handler->exitGroup("g1");  // stream down
    // Neither attempt reached the service, which would still count the user as a member, so the
    // group stays and can be left later.
    EXPECT_EQ(handler->findGroup("g1"), group);
    EXPECT_TRUE(delivered().empty());
    // Discards what was queued while the stream was down, so the single stanza counted below
    // belongs to the last attempt.
    takeSent();

    connect();
    handler->exitGroup("g1");
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(groupIqExpand("<iq to='g1@{G}' from='g1@{G}/Me::me#corp' type='set'")), std::string::npos);
    EXPECT_NE(sent[0].find("action='exit'><item jid='" + jidOf("me#corp") + "' subscription='unsubscribe' nick='Me'/>"),
              std::string::npos);
    EXPECT_EQ(handler->findGroup("g1"), nullptr);
    // The exit event still carries the group, although the cache no longer has it, and the copy of
    // the now empty list follows.
    EXPECT_EQ(delivered(), (std::vector<std::string>{"exit:g1:null", "list:"}));
}

TEST_F(GroupIq, InvitationAndRemovalStanzasRaiseTheirEvents) {
    cached("g1", "Team");
    cached("g2", "Two");
    struct Row {
        const char* name;
        const char* xml;
        std::vector<std::string> events;
    };
    // Order matters: the rows that must leave g1 alone come before the push that removes it. The
    // second row shows that an addressee in the group domain supplies the group id, and that a
    // sender without "::" is reported whole as the jid. The last row shows that a removal is
    // reported even for an uncached group, but without a list, as the cache did not change.
    const std::vector<Row> rows = {
        {"invitation push",
         "<iq type='set' from='g5@{G}/Alice::alice#corp' to='me#corp@{D}'><query xmlns='netvela:im:group' "
         "action='invite'><item jid='me#corp@{D}' subscription='subscribed'/><group name='Five'/></query></iq>",
         {"invited:g5|Five|alice#corp|Alice"}},
        {"invitation push, group id from the addressee",
         "<iq type='set' from='g5@{G}/Alice' to='g6@{G}/x'><query xmlns='netvela:im:group' action='invite' "
         "subscription='subscribe'><item subscription='subscribe'/><group name='Six'/></query></iq>",
         {"invited:g6|Six|g5@{G}/Alice|Alice"}},
        {"refused invitation",
         "<iq type='result' from='g1@{G}/::bob#corp'><query xmlns='netvela:im:group' action='invite'>"
         "<item jid='bob#corp@{D}' nick='Bob' subscription='unsubscribed'/><group name='Team'/></query></iq>",
         {"refused:g1|Team|bob#corp@{D}|Bob"}},
        {"accepted invitation",
         "<iq type='result' from='g1@{G}/::bob#corp'><query xmlns='netvela:im:group' action='invite'>"
         "<item jid='bob#corp@{D}' nick='Bob' subscription='subscribed'/><group name='Team'/></query></iq>",
         {}},
        {"refused invitation as an error",
         "<iq type='error' from='g1@{G}/::bob#corp'><query xmlns='netvela:im:group' action='invite'>"
         "<item jid='bob#corp@{D}' nick='Bob' subscription='unsubscribed'/><group name='Team'/></query></iq>",
         {}},
        {"removal result",
         "<iq type='result' from='g1@{G}/Ann::ann#corp'><query xmlns='netvela:im:group' action='remove'>"
         "<item subscription='unsubscribed'/><group name='Team'/></query></iq>",
         {}},
        {"removal push as an error",
         "<iq type='error' from='g1@{G}/Ann::ann#corp'><query xmlns='netvela:im:group' action='remove'>"
         "<group name='Team'/></query></iq>",
         {}},
        {"exit answer", "<iq type='result' from='g1@{G}'><query xmlns='netvela:im:group' action='exit'/></iq>", {}},
        {"get",
         "<iq type='get' from='g1@{G}/Ann::ann#corp'><query xmlns='netvela:im:group' action='remove'/></iq>",
         {}},
        {"removal push",
         "<iq type='set' from='g1@{G}/Ann::ann#corp'><query xmlns='netvela:im:group' action='remove'>"
         "<item subscription='unsubscribed'/><group name='Team'/></query></iq>",
         {"removed:g1|Team|ann#corp|Ann", "list:g2,"}},
        {"removal push for a group not cached",
         "<iq type='set' from='g4@{G}/Ann::ann#corp'><query xmlns='netvela:im:group' action='remove'>"
         "<item subscription='unsubscribed'/><group name='Four'/></query></iq>",
         {"removed:g4|Four|ann#corp|Ann"}},
    };
    // The recorder keeps its full history, so this marks where the events of the current row
    // begin.
    std::size_t seen = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        receive(row.xml);
        const auto events = delivered();
        std::vector<std::string> expected;
        for (const auto& e : row.events) expected.push_back(groupIqExpand(e));
        // The cast gives the iterator arithmetic the signed type it expects. The range is valid
        // because the history only grows.
        EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(seen), events.end()), expected);
        seen = events.size();
    }
    EXPECT_EQ(cachedIds(), std::vector<std::string>{"g2"});
}

TEST_F(GroupIq, StanzasFromOutsideTheGroupServiceChangeNothing) {
    connect();
    auto group = cached("g1", "Team");
    // One stanza for each kind of answer or push that can change the cache, move a creation on or
    // raise an event, with "{F}" standing for the sender.
    const std::string stanzas[] = {
        "<iq type='result' from='{F}'><query xmlns='netvela:im:group' action='list'><group groupid='x'><item/>"
        "</group></query></iq>",
        "<iq type='result' from='{F}'><query xmlns='netvela:im:group' action='configuration' operate='get'>"
        "<x xmlns='jabber:x:data'><field var='group#name'><value>Evil</value></field></x></query></iq>",
        "<iq type='set' from='{F}'><query xmlns='netvela:im:group' action='remove'><group name='Team'/></query></iq>",
        "<iq type='set' from='{F}'><query xmlns='netvela:im:group' action='invite'><group name='T'/></query></iq>",
        "<iq type='result' from='{F}'><query xmlns='netvela:im:group' action='unique'><groupid>g9</groupid>"
        "</query></iq>",
        "<iq type='result' from='{F}'><query xmlns='netvela:im:group' action='configuration' operate='set'>"
        "</query></iq>",
    };
    // Each sender resembles the service without being it: the group domain placed in the resource
    // or behind a second @, a domain with something added in front or behind, a user at the
    // service domain, the service domain with a resource, and no sender at all. Only a comparison
    // of the exact domain turns all of them away.
    for (const char* from : {"g1@mallory.{D}/x", "mallory#corp@{D}/g1@{G}", "g1@x@{G}", "g1@{D}", "mallory.{D}",
                             "{G}.evil", "me#corp@{D}", "{D}/res", ""}) {
        // Taken by value, because the sender is written into the text and the next sender needs
        // the unchanged original.
        for (std::string xml : stanzas) {
            const std::string sender = groupIqExpand(from);
            xml.replace(xml.find("{F}"), 3, sender);
            // Removes the whole attribute, eight characters with its leading space, so that the
            // last case is a missing sender rather than an empty one.
            if (sender.empty()) xml.replace(xml.find(" from=''"), 8, "");
            SCOPED_TRACE(xml);
            receive(xml);
        }
    }
    EXPECT_EQ(cachedIds(), std::vector<std::string>{"g1"});
    EXPECT_EQ(group->groupname(), "Team");
    // A client is connected, so an empty queue means that no answer was sent, not that none could
    // be.
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(delivered().empty());

    // The service itself, by its bare domain, is heard.
    receive(
        "<iq type='result' from='{D}'><query xmlns='netvela:im:group' action='list'><group groupid='g2'>"
        "<item/></group></query></iq>");
    // The accepted list replaces the cache, so g1 is gone as well.
    EXPECT_EQ(cachedIds(), std::vector<std::string>{"g2"});
}

TEST_F(GroupIq, EventsWaitForADelegateButTheCacheChangesAnyway) {
    // The fixture registered the recorder in SetUp(); taking it out leaves the handler with nobody
    // to tell.
    imXmppDelegateCenter::instance()->setGroupDelegate(nullptr);
    receive(
        "<iq type='result' from='{G}'><query xmlns='netvela:im:group' action='list'><group groupid='g1'>"
        "<item/></group></query></iq>");
    // Removes the group that the list has just added, so an empty cache at the end shows that this
    // push was applied without a delegate.
    receive("<iq type='set' from='g1@{G}/A::a'><query xmlns='netvela:im:group' action='remove'/></iq>");
    // The recorder is back before the loop runs and still gets nothing, so events raised without a
    // delegate are not kept for a later one.
    imXmppDelegateCenter::instance()->setGroupDelegate(recorder);
    EXPECT_TRUE(cachedIds().empty());
    EXPECT_TRUE(delivered().empty());
}

// The proxy gives a creation up with the client it ran on.
class GroupIqRelease : public msgtest::MessageFixture {};

TEST_F(GroupIqRelease, ANewLoginEndsTheCreationUnderWay) {
    loginAlice();
    // This test uses the toolkit returned by instance(), the one the logged-in proxy works with,
    // and not one built by a fixture of this handler.
    auto toolkit = XmppToolkit::instance();
    // Marks a creation as under way directly in the directory, so no request and no answer from
    // the service are involved.
    ASSERT_TRUE(toolkit->directory().beginGroupCreation("Team", {}));
    ASSERT_TRUE(login("alice", "alicepw"));
    // Checked as soon as login() returns: the former creation is given up when the new login
    // starts, without waiting for it to succeed.
    EXPECT_FALSE(toolkit->directory().pendingGroupMembers());
    // Lets the second login run to its end, which also shows that giving up the creation did not
    // disturb it.
    EXPECT_TRUE(tickUntil([&] { return proxy->isLoggedIn(); }));
}

}  // namespace
