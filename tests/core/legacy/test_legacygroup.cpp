// The earlier group protocol (XmppLegacyToolkit) on a toolkit of the test's own: every
// request byte for byte, the membership operations and their guards, the
// answers and pushes against cache snapshots and events, and the creation
// flow with two creations pending, error answers among them.
#include <gtest/gtest.h>

#include <functional>

#include "tests/core/legacy/legacygrouptestsupport.h"

namespace {

using legacygrouptest::expand;
using legacygrouptest::jidOf;
using legacygrouptest::stanzaOf;

// Works like the discussion fixture but hands stanzas to onGroupIq, and adds readers for the
// creation store, where a group waits from createGroup until the service has accepted its
// configuration.
class LegacyGroup : public legacygrouptest::LegacyFixture {
protected:
    bool receive(const std::string& xml) {
        const auto stanza = stanzaOf(xml);
        EXPECT_TRUE(stanza) << xml;
        // The null check comes first, so unreadable text gives a failed expectation and false
        // instead of a crash.
        return stanza && m_legacy->onGroupIq(stanza.get());
    }
    std::vector<std::string> cachedIds() {
        std::vector<std::string> ids;
        // The ids come in the order of the cached list, so a test can also see in which order
        // groups were added.
        for (const auto& group : m_toolkit->directory().groups()) ids.push_back(group->groupid().value_or("-"));
        return ids;
    }
    std::shared_ptr<GroupMember> member(const std::string& user, const std::string& nick, const std::string& role) {
        // The member is built on its own and is not put into any cached group; requests that take
        // a member read their values from this object.
        auto m = GroupMember::init();
        m->setJid(jidOf(user));
        m->setNick(nick);
        m->setRole(role);
        return m;
    }
    // The pending names and the filed ids of the creation store.
    std::vector<std::string> pendingNames() {
        std::vector<std::string> names;
        // The snapshot is held in a local because the loop walks through references into it; a
        // temporary would be gone before the first record is read.
        const auto store = m_legacy->groupTempSnapshot();
        for (const auto& record : *store.at("group_createTemps").asArray()) {
            const auto& fields = *record.asDictionary();
            const auto name = fields.find("group_tempCreateName");
            // A record without a name shows as "-", so it still counts in the order of the pending
            // records.
            names.push_back(name == fields.end() ? "-" : *name->second.asString());
        }
        return names;
    }
    std::vector<std::string> filedIds() {
        std::vector<std::string> ids;
        const auto store = m_legacy->groupTempSnapshot();
        // Here the records are keyed by the group id that the service assigned. Each is shown as
        // "id=name", such as "101=Alpha", which ties the id to the creation it was given to.
        for (const auto& [id, record] : *store.at("group_createItems").asDictionary())
            ids.push_back(id + "=" + *record.asDictionary()->at("group_tempCreateName").asString());
        return ids;
    }
};

// ---- requests ---------------------------------------------------------------------

TEST_F(LegacyGroup, EveryRequestIsWrittenWithItsAttributesInOrder) {
    // g1 is cached with the own showname "Me" as nick. g9 in the table is not cached, and
    // operateGroup sends for it all the same.
    m_legacy->addGroup("g1", "Team", "owner");
    struct Row {
        const char* name;
        std::function<void(XmppLegacyToolkit&)> send;
        const char* xml;
    };
    // In a group address the part behind the slash is the nick, "::" and the user without its
    // domain: Me and me#corp@{D} in g1 give g1@{G}/Me::me#corp. An empty nick leaves the "::" in
    // place.
    const std::vector<Row> rows = {
        {"configuration get", [](XmppLegacyToolkit& k) { k.requestGroupConfiguration("g1"); },
         "<iq type='get' from='me#corp@{D}/res' to='g1@{G}' id='ID'>"
         "<query xmlns='netvela:im:group' action='configuration' operate='get'/></iq>"},
        {"configuration: name and auth, no public",
         [](XmppLegacyToolkit& k) { k.configureGroup("g1", "modify", "Me", "N", "", "A"); },
         "<iq type='set' from='g1@{G}/Me::me#corp' to='g1@{G}' id='ID'>"
         "<query xmlns='netvela:im:group' action='configuration' operate='modify'>"
         "<x xmlns='jabber:x:data' type='submit'><field var='group#name'><value>N</value></field>"
         "<field var='group#auth'><value>A</value></field></x></query></iq>"},
        {"drop: no field, own showname", [](XmppLegacyToolkit& k) { k.dropGroup("g1"); },
         "<iq type='set' from='g1@{G}/Me::me#corp' to='g1@{G}' id='ID'>"
         "<query xmlns='netvela:im:group' action='configuration' operate='drop'>"
         "<x xmlns='jabber:x:data' type='submit'/></query></iq>"},
        {"operate with an empty nick", [](XmppLegacyToolkit& k) { k.operateGroup("g9", "drop", ""); },
         "<iq type='set' from='g9@{G}/::me#corp' to='g9@{G}' id='ID'>"
         "<query xmlns='netvela:im:group' action='configuration' operate='drop'>"
         "<x xmlns='jabber:x:data' type='submit'/></query></iq>"},
        {"unique: id before to", [](XmppLegacyToolkit& k) { k.requestUniqueGroupId("not sent"); },
         "<iq type='get' from='me#corp@{D}/res' id='ID' to='{G}'>"
         "<query xmlns='netvela:im:group' action='unique'/></iq>"},
        {"item request to another",
         [](XmppLegacyToolkit& k) {
             // The last argument chooses the form. With false the stanza is a set without a from,
             // the target's nick is left out of the to, and the item describes the invited user,
             // here Bob.
             k.sendItemRequest("g1", "invite", jidOf("me#corp"), "Me", jidOf("bob#corp"), "Bob", "subscribe", "Team",
                               "hi", false);
         },
         "<iq id='ID' type='set' to='g1@{G}/::bob#corp'><query xmlns='netvela:im:group' action='invite'>"
         "<item jid='bob#corp@{D}' subscription='subscribe' nick='Bob'/>"
         "<group name='Team'><field var='remark'>hi</field></group></query></iq>"},
        {"item answer",
         [](XmppLegacyToolkit& k) {
             // With true it is a result with both nicks in its addresses, and the item describes
             // the answering user. The empty group name leaves out the name attribute, and the
             // empty remark gives a field without text.
             k.sendItemRequest("g1", "invite", jidOf("me#corp"), "Me", jidOf("bob#corp"), "Bob", "subscribed", "", "",
                               true);
         },
         "<iq id='ID' type='result' from='g1@{G}/Me::me#corp' to='g1@{G}/Bob::bob#corp'>"
         "<query xmlns='netvela:im:group' action='invite'><item jid='me#corp@{D}' subscription='subscribed' "
         "nick='Me'/><group><field var='remark'/></group></query></iq>"},
        {"member role",
         [](XmppLegacyToolkit& k) {
             // "member" is the role the member has and goes into the item; "admin" is the wanted
             // one and goes into the field. The nick "B" and the option "x" are not written,
             // because modifyrole sends the role alone. In the next row modify leaves out the role
             // "r" in the same way.
             k.submitMemberSetting("g1", "modifyrole", "Me", jidOf("bob#corp"), "member", "B", "admin", "x");
         },
         "<iq type='set' to='g1@{G}' from='g1@{G}/Me::me#corp' id='ID'>"
         "<query xmlns='netvela:im:group' action='user' operate='modifyrole'><x xmlns='jabber:x:data' "
         "type='submit'><item jid='bob#corp@{D}' role='member'><field var='groupuser#role'><value>admin</value>"
         "</field></item></x></query></iq>"},
        {"member receive option only, member without role",
         [](XmppLegacyToolkit& k) { k.submitMemberSetting("g1", "modify", "", jidOf("bob#corp"), "", "", "r", "OPT"); },
         "<iq type='set' to='g1@{G}' from='g1@{G}/::me#corp' id='ID'>"
         "<query xmlns='netvela:im:group' action='user' operate='modify'><x xmlns='jabber:x:data' type='submit'>"
         "<item jid='bob#corp@{D}'><field var='groupuser#recvset'><value>OPT</value></field></item></x></query>"
         "</iq>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.send(*m_legacy);
        // Comparing with a list of one also catches a method that queues a second stanza. A row's
        // output is taken out before the next row runs.
        EXPECT_EQ(takeQueued(), std::vector<std::string>{expand(row.xml)});
    }
    m_legacy->requestGroupList();
    EXPECT_TRUE(takeQueued().empty());
    // Like the discussion list, this request is written straight to the connection and does not
    // appear in the queue.
    EXPECT_EQ(takeWritten(), expand("<iq type='get' from='me#corp@{D}/res' to='{G}' id='ID'>"
                                    "<query xmlns='netvela:im:group' action='list' cond='digest'/></iq>"));
}

TEST_F(LegacyGroup, MembershipRequestsAreWrittenWithTheirValues) {
    m_legacy->addGroup("g1", "Team", "owner");
    // The role admin is set here so that it can be told apart from the wanted role: the role row
    // writes role='admin' in the item and member in the field.
    const auto bob = member("bob#corp", "Bob", "admin");
    struct Row {
        const char* name;
        std::function<void(XmppLegacyToolkit&)> send;
        const char* xml;
    };
    // The rows call the operations that take a group and a member, and show which values are
    // filled in for the caller: the own nick and JID, the group's name from the cache, and the
    // member's JID and present role.
    const std::vector<Row> rows = {
        {"accept", [](XmppLegacyToolkit& k) { k.answerInvitation("g2", "Two", jidOf("bob#corp"), "Bob", true); },
         "<iq id='ID' type='result' from='g2@{G}/Me::me#corp' to='g2@{G}/Bob::bob#corp'>"
         "<query xmlns='netvela:im:group' action='invite'><item jid='me#corp@{D}' subscription='subscribed' "
         "nick='Me'/><group name='Two'><field var='remark'/></group></query></iq>"},
        {"refuse", [](XmppLegacyToolkit& k) { k.answerInvitation("g3", "Three", jidOf("bob#corp"), "Bob", false); },
         "<iq id='ID' type='result' from='g3@{G}/Me::me#corp' to='g3@{G}/Bob::bob#corp'>"
         "<query xmlns='netvela:im:group' action='invite'><item jid='me#corp@{D}' subscription='unsubscribed' "
         "nick='Me'/><group name='Three'><field var='remark'/></group></query></iq>"},
        {"remove", [&](XmppLegacyToolkit& k) { k.removeMember("g1", bob); },
         "<iq id='ID' type='set' to='g1@{G}/::bob#corp'><query xmlns='netvela:im:group' action='remove'>"
         "<item jid='bob#corp@{D}' subscription='unsubscribe' nick='Bob'/>"
         "<group name='Team'><field var='remark'/></group></query></iq>"},
        {"rename", [](XmppLegacyToolkit& k) { k.renameGroup("g1", "New"); },
         "<iq type='set' from='g1@{G}/Me::me#corp' to='g1@{G}' id='ID'>"
         "<query xmlns='netvela:im:group' action='configuration' operate='modify'>"
         "<x xmlns='jabber:x:data' type='submit'><field var='group#name'><value>New</value></field></x>"
         "</query></iq>"},
        {"public", [](XmppLegacyToolkit& k) { k.setGroupPublic("g1", "0"); },
         "<iq type='set' from='g1@{G}/Me::me#corp' to='g1@{G}' id='ID'>"
         "<query xmlns='netvela:im:group' action='configuration' operate='modify'>"
         "<x xmlns='jabber:x:data' type='submit'><field var='group#public'><value>0</value></field></x>"
         "</query></iq>"},
        {"nick: the member's current role", [&](XmppLegacyToolkit& k) { k.setMemberNick("g1", bob, "B"); },
         "<iq type='set' to='g1@{G}' from='g1@{G}/Me::me#corp' id='ID'>"
         "<query xmlns='netvela:im:group' action='user' operate='modify'><x xmlns='jabber:x:data' type='submit'>"
         "<item jid='bob#corp@{D}' role='admin'><field var='groupuser#nick'><value>B</value></field></item></x>"
         "</query></iq>"},
        {"role", [&](XmppLegacyToolkit& k) { k.setMemberRole("g1", bob, "member"); },
         "<iq type='set' to='g1@{G}' from='g1@{G}/Me::me#corp' id='ID'>"
         "<query xmlns='netvela:im:group' action='user' operate='modifyrole'><x xmlns='jabber:x:data' "
         "type='submit'><item jid='bob#corp@{D}' role='admin'><field var='groupuser#role'><value>member</value>"
         "</field></item></x></query></iq>"},
        {"receive option", [&](XmppLegacyToolkit& k) { k.setMemberRecvOption("g1", bob, "OPT_RECV_NO_SHOW"); },
         "<iq type='set' to='g1@{G}' from='g1@{G}/Me::me#corp' id='ID'>"
         "<query xmlns='netvela:im:group' action='user' operate='modify'><x xmlns='jabber:x:data' type='submit'>"
         "<item jid='bob#corp@{D}' role='admin'><field var='groupuser#recvset'><value>OPT_RECV_NO_SHOW</value>"
         "</field></item></x></query></iq>"},
        {"plain item request",
         [](XmppLegacyToolkit& k) {
             // This form sends the group element without a name although g1 is cached as Team. The
             // user ann has no "#" part, so the address ends in plain "::ann".
             k.sendPlainItemRequest("g1", "invite", jidOf("me#corp"), "Me", jidOf("ann"), "Ann", "subscribe", "");
         },
         "<iq id='ID' type='set' to='g1@{G}/::ann'><query xmlns='netvela:im:group' action='invite'>"
         "<item jid='ann@{D}' subscription='subscribe' nick='Ann'/><group><field var='remark'/></group>"
         "</query></iq>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.send(*m_legacy);
        EXPECT_EQ(takeQueued(), std::vector<std::string>{expand(row.xml)});
    }
}

// Each operation is paired with calls that lack something it needs: a person, a cached group or a
// non-empty value. A refused call shows only as a queue that stays empty.
TEST_F(LegacyGroup, MembershipRequestsNeedAClientACachedGroupAndTheirValues) {
    m_legacy->addGroup("g1", "Team", "owner");
    const auto bob = member("bob#corp", "Bob", "member");
    const auto carol = person("carol#corp", "Carol");
    struct Row {
        const char* name;
        std::function<void(XmppLegacyToolkit&)> call;
        // The number of stanzas the call must queue; 0 stands for a call that its guard stops.
        std::size_t sent;
    };
    const std::vector<Row> rows = {
        {"invite", [&](XmppLegacyToolkit& k) { k.inviteMember("g1", carol); }, 1},
        {"invite nobody", [&](XmppLegacyToolkit& k) { k.inviteMember("g1", nullptr); }, 0},
        {"invite to an unknown group", [&](XmppLegacyToolkit& k) { k.inviteMember("g2", carol); }, 0},
        {"remove", [&](XmppLegacyToolkit& k) { k.removeMember("g1", bob); }, 1},
        {"rename", [&](XmppLegacyToolkit& k) { k.renameGroup("g1", "New"); }, 1},
        {"rename to nothing", [&](XmppLegacyToolkit& k) { k.renameGroup("g1", ""); }, 0},
        {"public", [&](XmppLegacyToolkit& k) { k.setGroupPublic("g1", "1"); }, 1},
        {"nick", [&](XmppLegacyToolkit& k) { k.setMemberNick("g1", bob, "B"); }, 1},
        {"empty nick", [&](XmppLegacyToolkit& k) { k.setMemberNick("g1", bob, ""); }, 0},
        {"role", [&](XmppLegacyToolkit& k) { k.setMemberRole("g1", bob, "admin"); }, 1},
        {"empty role", [&](XmppLegacyToolkit& k) { k.setMemberRole("g1", bob, ""); }, 0},
        {"receive options",
         [&](XmppLegacyToolkit& k) {
             // Exactly these three option names are accepted, and each sends one stanza, hence the
             // expected 3.
             for (const char* option : {"OPT_RECV_AND_SHOW", "OPT_RECV_NO_SHOW", "OPT_NO_RECV_NO_SHOW"})
                 k.setMemberRecvOption("g1", bob, option);
         },
         3},
        {"other receive options",
         [&](XmppLegacyToolkit& k) {
             // The comparison is exact: lower case, a shortened name and an empty text each send
             // nothing.
             for (const char* option : {"opt_recv_and_show", "OPT_RECV", ""}) k.setMemberRecvOption("g1", bob, option);
         },
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.call(*m_legacy);
        EXPECT_EQ(takeQueued().size(), row.sent);
    }
    // The table only counted stanzas, so the invitation's content is checked here. The group name
    // comes from the cache and the subscription is "subscribe", neither of which the caller
    // passes.
    m_legacy->inviteMember("g1", carol);
    EXPECT_EQ(takeQueued(), std::vector<std::string>{expand(
                                "<iq id='ID' type='set' to='g1@{G}/::carol#corp'><query xmlns='netvela:im:group' "
                                "action='invite'><item jid='carol#corp@{D}' subscription='subscribe' nick='Carol'/>"
                                "<group name='Team'><field var='remark'/></group></query></iq>")});
    // The rename to "New" was sent in the table above, yet the cached name is still the old one.
    EXPECT_EQ(m_toolkit->directory().groups().front()->groupname(), "Team") << "requests leave the cache";

    setClient(nullptr);
    m_legacy->inviteMember("g1", carol);
    // With a client this acceptance would send an answer and cache g2. Without one it returns null
    // and does neither.
    EXPECT_EQ(m_legacy->answerInvitation("g2", "Other", jidOf("bob#corp"), "Bob", true), nullptr);
    EXPECT_TRUE(takeQueued().empty());
    EXPECT_EQ(m_toolkit->findGroup("g2"), nullptr);
}

TEST_F(LegacyGroup, TheCacheAddsFindsAndSetsMembers) {
    const auto made = m_legacy->addGroup("g1", "Team", "owner");
    EXPECT_EQ(made->nick(), "Me");
    EXPECT_EQ(made->role(), "owner");
    // A known id returns the node already there, and the name and role of the second call are
    // ignored. Callers can therefore add a group without checking first.
    EXPECT_EQ(m_legacy->addGroup("g1", "Other", "member"), made);
    EXPECT_EQ(made->groupname(), "Team");
    EXPECT_EQ(cachedIds(), std::vector<std::string>{"g1"});

    const auto ann = m_legacy->setGroupMember("g1", jidOf("ann"), "Ann", "");
    ASSERT_TRUE(ann);
    // An empty role is replaced by "member" when the member is created.
    EXPECT_EQ(ann->role(), "member");
    // The same JID in the same group returns the existing member, and neither the nick "Other" nor
    // the role "admin" is taken over.
    EXPECT_EQ(m_legacy->setGroupMember("g1", jidOf("ann"), "Other", "admin"), ann);
    EXPECT_EQ(ann->nick(), "Ann");
    EXPECT_EQ(m_legacy->findGroupMember("g1", jidOf("ann")), ann);
    // The lookup compares the JID as it stands. A resource is not cut off, so callers have to pass
    // the bare JID.
    EXPECT_EQ(m_legacy->findGroupMember("g1", jidOf("ann") + "/res"), nullptr);
    EXPECT_EQ(m_legacy->findGroupMember("g2", jidOf("ann")), nullptr);
    // Members can be added only to a cached group; an unknown one gives null and is not created on
    // the way.
    EXPECT_EQ(m_legacy->addGroupMember("g2", jidOf("ann"), "Ann"), nullptr);

    // Accepting caches a new group as member; refusing caches nothing.
    const auto joined = m_legacy->answerInvitation("g2", "Two", jidOf("bob#corp"), "Bob", true);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->role(), "member");
    // Accepting for a group that is already cached returns the same node and does not lower the
    // role owner to member.
    EXPECT_EQ(m_legacy->answerInvitation("g1", "Team", jidOf("bob#corp"), "Bob", true), made);
    EXPECT_EQ(made->role(), "owner");
    EXPECT_EQ(m_legacy->answerInvitation("g3", "Three", jidOf("bob#corp"), "Bob", false), nullptr);
    EXPECT_EQ(cachedIds(), (std::vector<std::string>{"g1", "g2"}));
    // Three answers went out, for g2, g1 and g3: the refusal is sent as well, though it caches
    // nothing.
    EXPECT_EQ(takeQueued().size(), 3u);

    XmppToolkit::GroupArray results{made};
    // "Tw" matches Two but not Team; made is in the results only because it was there before,
    // which shows that the search appends.
    m_legacy->searchGroups("Tw", &results, true);
    EXPECT_EQ(results, (XmppToolkit::GroupArray{made, joined}));
    m_legacy->searchGroups("nothing", &results, false);
    // A search without a match leaves the earlier results in place and does not clear the list.
    EXPECT_EQ(results.size(), 2u);
}

TEST_F(LegacyGroup, LeavingRemovesTheGroupBeforeTheAnswer) {
    const auto group = m_legacy->addGroup("g1", "Team", "member");
    // g2 is not cached, so this call must send nothing; the check below expects the single stanza
    // for g1.
    m_legacy->exitGroup("g2");
    m_legacy->exitGroup("g1");
    EXPECT_EQ(takeQueued(), std::vector<std::string>{expand(
                                "<iq id='ID' type='set' to='g1@{G}'><query xmlns='netvela:im:group' action='exit'>"
                                "<item jid='me#corp@{D}' subscription='unsubscribe' nick='Me'/>"
                                "<group name='Team'><field var='remark'/></group></query></iq>")});
    // No answer has been handed in yet, so the group leaves the list and the map with the request
    // itself.
    EXPECT_TRUE(m_toolkit->directory().groups().empty());
    EXPECT_TRUE(m_toolkit->directory().groupsById().empty());
    // The member is null when the own user leaves. The event still carries the group with its id,
    // although the caches no longer hold it.
    EXPECT_EQ(groupEvents(), std::vector<std::string>{"exit:g1:null"});

    // Without a group delegate: gone all the same, no event.
    imXmppDelegateCenter::instance()->setGroupDelegate(nullptr);
    m_legacy->addGroup("g3", "Three", "member");
    m_legacy->exitGroup("g3");
    imXmppDelegateCenter::instance()->setGroupDelegate(groups);
    EXPECT_EQ(m_toolkit->findGroup("g3"), nullptr);
    // Still the one event of g1: leaving g3 without a delegate is not reported after the delegate
    // is back.
    EXPECT_EQ(groupEvents().size(), 1u);
}

// ---- results ----------------------------------------------------------------------

TEST_F(LegacyGroup, AListRebuildsTheCacheFromUsableGroups) {
    // The old node gets a name and a member, so that it can be seen later whether the list reuses
    // it or builds a new one.
    const auto old = m_legacy->addGroup("g1", "Old", "owner");
    m_legacy->setGroupMember("g1", jidOf("ann"), "Ann", "member");
    ASSERT_TRUE(receive("<iq type='result'><query xmlns='netvela:im:group' action='list'/></iq>"));
    EXPECT_EQ(m_toolkit->directory().groups(), XmppToolkit::GroupArray{old}) << "no group element: the cache stays";

    ASSERT_TRUE(
        receive("<iq type='set'><query xmlns='netvela:im:group' action='list'>"
                "<group groupid='g1' name='Team' maxnum='200' join_num='3x'>"
                "<x xmlns='other'><field var='group#jointime'><value>t1</value></field></x>"
                "<item role='owner' nick='Boss'><field var='groupuser#recvset'><value>A</value></field>"
                "<field var='groupuser#recvset'/><field var='groupuser#recvset'><value>B</value></field></item>"
                "<item role='member' nick='Later'/></group>"
                "<group groupid='g2'><item/></group>"
                "<group groupid='g3' maxnum='99999999999' join_num='-99999999999'><item/></group>"
                "<group name='no id'><item/></group><group groupid='g4'/></query></iq>"));
    // A group needs a non-empty id and an item to be used. Of the five, the one without an id and
    // g4 without an item are dropped, which leaves three.
    EXPECT_EQ(cachedIds(), (std::vector<std::string>{"g1", "g2", "g3"}));
    const auto g1 = m_toolkit->findGroup("g1");
    // The list builds new nodes even for known ids, so the earlier pointer is outdated and the
    // member ann is gone until details arrive.
    EXPECT_NE(g1, old);
    EXPECT_TRUE(g1->memberlist().empty());
    EXPECT_EQ(g1->groupname(), "Team");
    EXPECT_EQ(g1->maxMemberNumber(), 200);
    // "3x" is read up to the first character that is no digit, which gives 3.
    EXPECT_EQ(g1->joinedMemberNumber(), 3);
    // The join time is taken although its x element has a foreign namespace.
    EXPECT_EQ(g1->jointime(), "t1");
    EXPECT_EQ(g1->role(), "owner");
    // The first item counts; "Later" in the second one is ignored.
    EXPECT_EQ(g1->nick(), "Boss");
    // Of the three receive fields the last one decides, so "A" does not survive.
    EXPECT_EQ(g1->recvPolicy(), "B");
    const auto g2 = m_toolkit->findGroup("g2");
    EXPECT_EQ(g2->maxMemberNumber(), 0) << "absent: 0, not the record's default";
    EXPECT_EQ(g2->role(), "");
    const auto g3 = m_toolkit->findGroup("g3");
    EXPECT_EQ(g3->maxMemberNumber(), 2147483647) << "saturates";
    // The lowest int is written as a difference because 2147483648 does not fit into an int, so
    // its negative cannot be written directly.
    EXPECT_EQ(g3->joinedMemberNumber(), -2147483647 - 1);
    // Only one event for two results: the first, without any group element, was taken but not
    // announced.
    EXPECT_EQ(groupEvents(), std::vector<std::string>{"list:g1,g2,g3,"});

    ASSERT_TRUE(
        receive("<iq type='result'><query xmlns='netvela:im:group' action='list'>"
                "<group groupid=''><item/></group></query></iq>"));
    // This differs from the first result of the test. A group element is present but unusable, so
    // the cache is rebuilt from nothing and ends up empty, whereas a query without group elements
    // leaves it alone.
    EXPECT_TRUE(m_toolkit->directory().groups().empty());
    EXPECT_EQ(groupEvents().back(), "list:");
}

TEST_F(LegacyGroup, ConfigurationDetailsFillACachedGroupAndItsMembers) {
    // Details only fill a group that is already cached, so both the group and ann must exist
    // before the result arrives.
    const auto group = m_legacy->addGroup("g1", "Team", "owner");
    const auto ann = m_legacy->setGroupMember("g1", jidOf("ann"), "Ann", "member");
    const std::string details =
        "<iq type='result' from='{FROM}'><query xmlns='netvela:im:group' action='configuration' operate='get'>"
        "<x xmlns='jabber:x:data' type='result'><field var='group#name'><value/></field>"
        "<field var='group#public'><value>1</value></field><field var='group#auth'><value>9</value></field>"
        "<field var='group#jointime'><value/></field></x>"
        "<x xmlns='netvela:im:user'><item jid='{ANN}' role='admin' subscription='unsubscribed'/>"
        "<item jid='{BOB}' nick='Bob' role='member' subscription='subscribed'/><item nick='nobody'/></x>"
        "<x xmlns='other'><item jid='{CAROL}'/></x><version>7</version></query></iq>";
    // Puts the sender and the JIDs into the template. Each mark stands there once, so one
    // replacement is enough; the "{G}" in the sender is expanded later by stanzaOf.
    auto with = [&](const std::string& from) {
        std::string xml = details;
        for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{FROM}", from},
                                          {"{ANN}", jidOf("ann")},
                                          {"{BOB}", jidOf("bob")},
                                          {"{CAROL}", jidOf("c")}})
            xml.replace(xml.find(mark), mark.size(), value);
        return xml;
    };
    // The stanza counts as taken even though g9 is unknown; only the missing event shows that it
    // had no effect.
    ASSERT_TRUE(receive(with("g9@{G}")));
    EXPECT_TRUE(groupEvents().empty()) << "a group not cached: nothing";

    // A value is set first, so that overwriting it with the empty join time can be seen.
    group->setJointime(std::string("t0"));
    ASSERT_TRUE(receive(with("g1@{G}")));
    EXPECT_EQ(group->groupname(), "Team") << "an empty name leaves the name";
    EXPECT_EQ(group->groupPublic(), "1");
    EXPECT_EQ(group->jointime(), "") << "an empty join time is stored";
    EXPECT_EQ(group->version(), "7");
    const auto members = group->memberlist();
    // Ann, Bob and the item without a jid make 3. The item in the x element with the namespace
    // "other" does not count.
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members.at(jidOf("ann")), ann) << "updated in place";
    // The result's item for ann has no nick, and that replaces the "Ann" given before. An item
    // thus states all fields of a member and not only the changed ones.
    EXPECT_EQ(ann->nick(), "") << "an absent nick is stored empty";
    EXPECT_EQ(ann->role(), "admin");
    // A member whose subscription is "unsubscribed" is stored like the others and not removed.
    EXPECT_EQ(ann->subscription(), "unsubscribed");
    EXPECT_EQ(members.at(jidOf("bob"))->nick(), "Bob");
    // An item without a jid is filed under the empty key.
    EXPECT_EQ(members.at("")->nick(), "nobody");
    EXPECT_EQ(groupEvents(), std::vector<std::string>{"details:g1"});

    // Not a result, or another operate: taken, nothing changes.
    for (const char* xml : {"<iq type='set' from='g1@{G}'><query xmlns='netvela:im:group' action='configuration' "
                            "operate='get'><version>8</version></query></iq>",
                            "<iq type='result' from='g1@{G}'><query xmlns='netvela:im:group' action='configuration' "
                            "operate='modify'><version>8</version></query></iq>"}) {
        EXPECT_TRUE(receive(xml));
    }
    // Both stanzas carried version 8, so 7 shows that they were not read, although the dispatch
    // answered true for them.
    EXPECT_EQ(group->version(), "7");
    EXPECT_EQ(groupEvents().size(), 1u);
}

TEST_F(LegacyGroup, InvitationAndRemovalPushesRaiseTheirEvents) {
    // Both groups are cached so that removal can be seen: g1 gets a real removal push, while g2
    // gets only an error and a stanza without an item.
    m_legacy->addGroup("g1", "Team", "member");
    m_legacy->addGroup("g2", "Two", "member");
    struct Row {
        const char* name;
        const char* xml;
        const char* event;  // null: none
    };
    // The events show how the sender is split: g5@{G}/Bob::bob gives the group g5, the nick Bob
    // and the JID bob. Without "/" the group id is empty, so "n::u" gives nick n and JID u;
    // without "::" too, the whole text serves as both. A subscribe mark on the query itself takes
    // the group from the to instead, so g7 and not g5.
    const std::vector<Row> rows = {
        {"invited, the group from the to of a subscribe query",
         "<iq type='set' from='g5@{G}/Bob::bob#corp@{D}' to='g7@{G}'><query xmlns='netvela:im:group' "
         "action='invite' subscription='subscribe'><item subscription='subscribe'/><group name='Five'/></query></iq>",
         "invited:g7|Five|bob#corp@{D}|Bob"},
        {"invitation answered subscribed",
         "<iq type='result' from='g5@{G}/Bob::bob'><query xmlns='netvela:im:group' action='invite'>"
         "<item subscription='subscribed'/></query></iq>",
         nullptr},
        {"invitation refused",
         "<iq type='result' from='g5@{G}/Bob::bob'><query xmlns='netvela:im:group' action='invite'>"
         "<item subscription='unsubscribed'/></query></iq>",
         "refused:g5||bob|Bob"},
        {"from without nick and user",
         "<iq type='set' from='plain'><query xmlns='netvela:im:group' action='invite'>"
         "<item subscription='subscribe'/></query></iq>",
         "invited:||plain|plain"},
        {"from with :: and no /",
         "<iq type='set' from='n::u'><query xmlns='netvela:im:group' action='invite'>"
         "<item subscription='subscribe'/></query></iq>",
         "invited:||u|n"},
        {"removal result: nothing",
         "<iq type='result' from='g1@{G}/Boss::boss'><query xmlns='netvela:im:group' "
         "action='remove'><item subscription='unsubscribe'/></query></iq>",
         nullptr},
        {"removal push",
         "<iq type='set' from='g1@{G}/Boss::boss'><query xmlns='netvela:im:group' "
         "action='remove'><item subscription='unsubscribe'/><group name='Team'/></query></iq>",
         "removed:g1|Team|boss|Boss"},
        {"error: taken, nothing",
         "<iq type='error' from='g2@{G}/Boss::boss'><query xmlns='netvela:im:group' "
         "action='remove'><item/></query></iq>",
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The log would otherwise grow from row to row, and each row compares it whole.
        groups->clear();
        EXPECT_TRUE(receive(row.xml));
        EXPECT_EQ(groupEvents(), row.event ? std::vector<std::string>{expand(row.event)} : std::vector<std::string>{});
    }
    // The removal push took g1 out of the cache along with raising its event; the error for g2
    // removed nothing.
    EXPECT_EQ(cachedIds(), std::vector<std::string>{"g2"});

    const auto noItem = stanzaOf(
        "<iq type='set' from='g2@{G}/a::b'><query xmlns='netvela:im:group' "
        "action='remove'/></iq>");
    // Called directly, the handler reports that the stanza has no item. The dispatch does not pass
    // this answer on, so its true says only that the action was recognised.
    EXPECT_FALSE(m_legacy->handleGroupRemove(*noItem));
    EXPECT_TRUE(m_legacy->onGroupIq(noItem.get())) << "the dispatch takes it anyway";
    EXPECT_EQ(cachedIds(), std::vector<std::string>{"g2"});
    // The action exit is sent by the client but not taken when it comes in, so the dispatch
    // answers false as for an unknown action.
    EXPECT_FALSE(receive("<iq type='result'><query xmlns='netvela:im:group' action='exit'/></iq>"));
    EXPECT_FALSE(receive("<iq type='result'><query xmlns='netvela:im:group' action='other'/></iq>"));
    EXPECT_FALSE(receive("<iq type='result'><query xmlns='netvela:im:other' action='list'/></iq>"));
    // Without a query element the group dispatch refuses, whereas the discussion dispatch takes
    // such a stanza.
    EXPECT_FALSE(receive("<iq type='result'><x xmlns='netvela:im:group'/></iq>"));
    EXPECT_FALSE(m_legacy->onGroupIqReply(noItem.get(), 0));
}

// ---- creation ----------------------------------------------------------------------

TEST_F(LegacyGroup, TwoCreationsPendingAreEachConfiguredAndInvitedWithTheirOwnRecords) {
    const auto ann = person("ann#corp", "Ann");
    const auto bob = person("bob#corp", "Bob");
    const auto carol = person("carol#corp", "Carol");
    // A creation runs in four steps: a request for a unique id, the configuration under the id
    // received, the service's acceptance, and the invitations. The record with the name and
    // members is pending until the id arrives and is then filed under it.
    m_legacy->createGroup({ann, bob}, "Alpha");
    m_legacy->createGroup({carol}, "Beta");
    EXPECT_EQ(takeQueued().size(), 2u) << "two unique requests";
    EXPECT_EQ(pendingNames(), (std::vector<std::string>{"Alpha", "Beta"}));

    // The first answer takes the first record.
    ASSERT_TRUE(
        receive("<iq type='result' from='{G}'><query xmlns='netvela:im:group' action='unique'>"
                "<groupid>101</groupid></query></iq>"));
    EXPECT_EQ(pendingNames(), std::vector<std::string>{"Beta"});
    // The answer holds only an id and no name, so ids are matched to records in the order of the
    // requests: 101 goes to Alpha and leaves Beta first in line.
    EXPECT_EQ(filedIds(), std::vector<std::string>{"101=Alpha"});
    // The id alone triggers the next request. The name comes from the record, the operate is "set"
    // and not "modify", and group#auth is sent as 1 without a group#public field.
    EXPECT_EQ(takeQueued(), std::vector<std::string>{expand(
                                "<iq type='set' from='101@{G}/Me::me#corp' to='101@{G}' id='ID'>"
                                "<query xmlns='netvela:im:group' action='configuration' operate='set'>"
                                "<x xmlns='jabber:x:data' type='submit'><field var='group#name'><value>Alpha</value>"
                                "</field><field var='group#auth'><value>1</value></field></x></query></iq>")});
    ASSERT_TRUE(
        receive("<iq type='result' from='{G}'><query xmlns='netvela:im:group' action='unique'>"
                "<groupid>102</groupid></query></iq>"));
    EXPECT_TRUE(pendingNames().empty());
    // Both creations now wait under their ids, so from here on the order of the answers no longer
    // matters.
    EXPECT_EQ(filedIds(), (std::vector<std::string>{"101=Alpha", "102=Beta"}));
    ASSERT_EQ(takeQueued().size(), 1u);

    // The second group's acceptance comes first: its own member is invited.
    const std::string accepted =
        "<iq type='result' from='{ID}@{G}'><query xmlns='netvela:im:group' "
        "action='configuration' operate='set'><x xmlns='jabber:x:data' type='result'>"
        "<field var='group#name'><value>{NAME}</value></field></x></query></iq>";
    auto answer = [&](const std::string& id, const std::string& name) {
        std::string xml = accepted;
        // 4 and 6 are the lengths of "{ID}" and "{NAME}"; "{G}" stays in the text for stanzaOf to
        // expand.
        xml.replace(xml.find("{ID}"), 4, id);
        xml.replace(xml.find("{NAME}"), 6, name);
        return xml;
    };
    ASSERT_TRUE(receive(answer("102", "Beta")));
    auto sent = takeQueued();
    ASSERT_EQ(sent.size(), 1u);
    // The record is found by the id in the sender's address. Had the first record been taken
    // instead, ann and bob would have been invited to 102.
    EXPECT_NE(sent[0].find(expand("to='102@{G}/::carol#corp'")), std::string::npos) << sent[0];
    ASSERT_TRUE(receive(answer("101", "Alpha")));
    sent = takeQueued();
    // One invitation for each member of the record, in the order given to createGroup.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("ann#corp"), std::string::npos);
    EXPECT_NE(sent[1].find("bob#corp"), std::string::npos);
    EXPECT_TRUE(filedIds().empty()) << "records leave after their invitations";
    // Groups enter the cache when they are accepted and not when they are requested, so 102 stands
    // before 101.
    EXPECT_EQ(cachedIds(), (std::vector<std::string>{"102", "101"}));
    // The role is not part of the answer: whoever creates the group is cached as its owner, with
    // the own showname as nick.
    EXPECT_EQ(m_toolkit->findGroup("101")->role(), "owner");
    EXPECT_EQ(m_toolkit->findGroup("101")->groupname(), "Alpha");
    EXPECT_EQ(m_toolkit->findGroup("101")->nick(), "Me");
    EXPECT_EQ(groupEvents(), (std::vector<std::string>{"create:102", "create:101"}));

    // A repeated acceptance finds no record: nobody is invited again.
    ASSERT_TRUE(receive(answer("101", "Alpha")));
    // The record left with the first acceptance, and with it the list of members to invite.
    EXPECT_TRUE(takeQueued().empty());
    EXPECT_EQ(groupEvents().back(), "create:101") << "the cached group is announced";
}

TEST_F(LegacyGroup, ErrorAnswersEndTheirCreationOnlyAndTheNextKeepsItsName) {
    const auto ann = person("ann#corp", "Ann");
    const auto bob = person("bob#corp", "Bob");
    m_legacy->createGroup({ann}, "Alpha");
    m_legacy->createGroup({bob}, "Beta");
    // A creation without members is allowed; it is kept last here so that both errors hit
    // creations in front of it.
    m_legacy->createGroup({}, "Gamma");
    // Discards the three requests for an id, so that the later checks see only what the answers
    // cause.
    takeQueued();
    // The first unique request is refused: the first record goes.
    EXPECT_FALSE(
        receive("<iq type='error' from='{G}'><query xmlns='netvela:im:group' action='unique'/>"
                "<error type='cancel'/></iq>"));
    // An error answer names no creation either, so it too is matched by order and ends Alpha. If
    // the record stayed, the next id would be given to the wrong name.
    EXPECT_EQ(pendingNames(), (std::vector<std::string>{"Beta", "Gamma"}));
    // A unique stanza that is no result continues nothing.
    ASSERT_TRUE(
        receive("<iq type='set' from='{G}'><query xmlns='netvela:im:group' action='unique'>"
                "<groupid>100</groupid></query></iq>"));
    // The set carried the id 100; had it been used, a configuration for Beta would be in the
    // queue.
    EXPECT_TRUE(takeQueued().empty());
    ASSERT_TRUE(
        receive("<iq type='result' from='{G}'><query xmlns='netvela:im:group' action='unique'>"
                "<groupid>201</groupid></query></iq>"));
    const auto sent = takeQueued();
    ASSERT_EQ(sent.size(), 1u);
    // The id 201 must go to Beta, now the first pending record, and not to the refused Alpha.
    EXPECT_NE(sent[0].find("<value>Beta</value>"), std::string::npos) << sent[0];
    // Its configuration is refused: the record goes, nothing is cached.
    ASSERT_TRUE(
        receive("<iq type='error' from='201@{G}'><query xmlns='netvela:im:group' action='configuration' "
                "operate='set'/><error type='cancel'/></iq>"));
    // The refused configuration is matched by the sender's id 201 and ends only that record; Gamma
    // is still pending and gets the next id.
    EXPECT_TRUE(filedIds().empty());
    EXPECT_TRUE(m_toolkit->directory().groups().empty());
    ASSERT_TRUE(
        receive("<iq type='result' from='{G}'><query xmlns='netvela:im:group' action='unique'>"
                "<groupid>202</groupid></query></iq>"));
    EXPECT_EQ(filedIds(), std::vector<std::string>{"202=Gamma"});
    ASSERT_EQ(takeQueued().size(), 1u);
    // Only the service's result continues: a set of the same shape does not.
    ASSERT_TRUE(
        receive("<iq type='set' from='202@{G}'><query xmlns='netvela:im:group' action='configuration' "
                "operate='set'/></iq>"));
    EXPECT_TRUE(m_toolkit->directory().groups().empty());
    // The record must survive the set, because the real result that follows needs it to finish the
    // creation.
    EXPECT_EQ(filedIds(), std::vector<std::string>{"202=Gamma"});
    ASSERT_TRUE(
        receive("<iq type='result' from='202@{G}'><query xmlns='netvela:im:group' action='configuration' "
                "operate='set'/></iq>"));
    EXPECT_TRUE(takeQueued().empty()) << "no members to invite";
    // Without members the group is cached and announced all the same, only without invitations.
    EXPECT_EQ(cachedIds(), std::vector<std::string>{"202"});
    EXPECT_TRUE(filedIds().empty());
    // Three creations, one event: the two refused ones are not reported to the group delegate.
    EXPECT_EQ(groupEvents(), std::vector<std::string>{"create:202"});

    // No pending creation: an answer sends nothing.
    ASSERT_TRUE(
        receive("<iq type='result' from='{G}'><query xmlns='netvela:im:group' action='unique'>"
                "<groupid>203</groupid></query></iq>"));
    // A result without a groupid is refused with false, while the one before it was taken although
    // no creation was waiting.
    EXPECT_FALSE(receive("<iq type='result' from='{G}'><query xmlns='netvela:im:group' action='unique'/></iq>"));
    EXPECT_TRUE(takeQueued().empty());
    EXPECT_TRUE(filedIds().empty());
}

TEST_F(LegacyGroup, CreationRecordsAreFoundByNameAndConfiguringFilesUnderTheId) {
    const auto ann = person("ann#corp", "Ann");
    const auto bob = person("bob#corp", "Bob");
    m_legacy->createGroup({ann}, "Alpha");
    m_legacy->createGroup({bob}, "Alpha");
    m_legacy->createGroup({}, "Alpha");
    EXPECT_EQ(takeQueued().size(), 3u);
    // Three creations with the same name share one pending record, although each has asked for its
    // own id, as the three queued requests show.
    EXPECT_EQ(pendingNames(), std::vector<std::string>{"Alpha"});
    bool found = false;
    // Looks the record up by its name, with null for the members; found tells whether it was
    // already pending. The result is held in a local because nodes below refers into it.
    const auto record = m_legacy->creationRecord(std::string("Alpha"), nullptr, &found);
    EXPECT_TRUE(found);
    const auto& nodes = *record.at("group_tempCreateNodes").asArray();
    ASSERT_EQ(nodes.size(), 1u);
    // Ann's list was replaced by bob's and not joined with it, and the third call with no members
    // left bob in place.
    EXPECT_EQ(nodes[0].asObjectOf<BaseNode>(), bob) << "the later non-empty members";

    // Configuring with an empty name takes the first pending name.
    m_legacy->configureCreatedGroup("300", "");
    auto sent = takeQueued();
    ASSERT_EQ(sent.size(), 1u);
    // The pending name is only read here. The checks below still find Alpha pending and nothing
    // filed under 300.
    EXPECT_NE(sent[0].find("<value>Alpha</value>"), std::string::npos);
    // A name not pending is filed under the id, not made pending.
    m_legacy->configureCreatedGroup("301", "Direct");
    EXPECT_EQ(pendingNames(), std::vector<std::string>{"Alpha"});
    // A direct call with a new name creates the record itself, so an acceptance for 301 can later
    // find it by its id.
    EXPECT_EQ(filedIds(), std::vector<std::string>{"301=Direct"});
    sent = takeQueued();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].find("group#public"), std::string::npos);

    // Without a client nothing is recorded or sent.
    setClient(nullptr);
    m_legacy->createGroup({ann}, "Delta");
    // Without a client createGroup stops before it makes a record; a Delta left behind would take
    // the next id meant for another creation.
    EXPECT_EQ(pendingNames(), std::vector<std::string>{"Alpha"});
    EXPECT_TRUE(takeQueued().empty());
}

}  // namespace
