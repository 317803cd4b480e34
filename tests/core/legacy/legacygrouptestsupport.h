/*
 * Gives the group and discussion tests a connected client, a toolkit with its caches and two
 * recorders, so that XML goes in and plain text comes out for comparison. Incoming text passes
 * through expand and stanzaOf and is then handed to m_legacy by the tests; the events it raises
 * reach the recorders through the delegate center, and are read after the loop has run. Outgoing
 * stanzas are read back with takeQueued or takeWritten, their ids masked so that fixed texts can
 * be compared. The delegate center is reached through instance(), outside the fixture, so TearDown
 * has to take the recorders out again.
 */
#pragma once
// What the tests of the earlier group and discussion protocol share:
// recorders of the group and discussion events as short texts, a parser of
// the service's stanzas, and a toolkit of the test's own with a connected
// client and an own user node, with the earlier protocol's object on it.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/legacy/xmpplegacytoolkit.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "tests/core/toolkittestsupport.h"
#include "tests/support/eventlog.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

namespace legacygrouptest {

using toolkittest::jidOf;

// Events in delivery order, e.g. "create:g1", "invite:d1|inviter|invitee".
class EventLog : public kxtest::EventLog {
protected:
    // An absent text shows as "-" while a present but empty one shows as nothing, so
    // "invited:||plain|plain" means that id and name were there and empty.
    static std::string text(const OptionalText& t) { return t.value_or("-"); }
};

class GroupRecorder : public RVGroupProtocol, public EventLog {
public:
    void OnGroupCreate(const std::shared_ptr<GroupNode>& group) override { add("create:" + idOf(group)); }
    void OnGroupList(const GroupNodeList& groups) override {
        std::string line = "list:";
        // Each id is followed by a comma, the last one too: an empty list gives exactly "list:",
        // and two groups give "list:g1,g2,".
        for (const auto& group : groups) line += idOf(group) + ",";
        add(line);
    }
    void OnGroupDetails(const std::shared_ptr<GroupNode>& group) override { add("details:" + idOf(group)); }
    void OnInvited(const OptionalText& id, const OptionalText& name, const OptionalText& jid,
                   const OptionalText& nick) override {
        add("invited:" + text(id) + "|" + text(name) + "|" + text(jid) + "|" + text(nick));
    }
    void OnRefused(const OptionalText& id, const OptionalText& name, const OptionalText& jid,
                   const OptionalText& nick) override {
        add("refused:" + text(id) + "|" + text(name) + "|" + text(jid) + "|" + text(nick));
    }
    void OnRemoved(const OptionalText& id, const OptionalText& name, const OptionalText& jid,
                   const OptionalText& nick) override {
        add("removed:" + text(id) + "|" + text(name) + "|" + text(jid) + "|" + text(nick));
    }
    void OnMemberExit(const std::shared_ptr<GroupNode>& group, const std::shared_ptr<GroupMember>& member) override {
        // A null member is written as "null" and a member without a JID as "-", which keeps the
        // own user's exit (null member) apart from a member's.
        add("exit:" + idOf(group) + ":" + (member ? text(member->jid()) : "null"));
    }

private:
    static std::string idOf(const std::shared_ptr<GroupNode>& group) {
        return group ? group->groupid().value_or("-") : "null";
    }
};

class DiscussRecorder : public RVDiscussProtocol, public EventLog {
public:
    void OnNewDiscussNode(const std::shared_ptr<DiscussNode>& node) override { add("new:" + idOf(node)); }
    void OnDiscussList(const DiscussNodeList& nodes) override {
        std::string line = "list:";
        for (const auto& node : nodes) line += idOf(node) + ",";
        add(line);
    }
    void OnDiscussDetails(const std::shared_ptr<DiscussNode>& node) override { add("details:" + idOf(node)); }
    void OnInvite(const std::shared_ptr<DiscussNode>& node, const std::shared_ptr<DiscussMember>& inviter,
                  const std::shared_ptr<DiscussMember>& invitee) override {
        add("invite:" + idOf(node) + "|" + (inviter ? text(inviter->jid()) : "null") + "|" +
            (invitee ? text(invitee->jid()) : "null"));
    }
    void OnTopicModified(const std::shared_ptr<DiscussNode>& node) override { add("topic:" + idOf(node)); }
    void OnRecvFlagModified(const std::shared_ptr<DiscussNode>& node) override { add("recvflag:" + idOf(node)); }
    void OnQuit(const OptionalText& id, const OptionalText& member) override {
        add("quit:" + text(id) + "|" + text(member));
    }

private:
    static std::string idOf(const std::shared_ptr<DiscussNode>& node) {
        return node ? node->discussid().value_or("-") : "null";
    }
};

class StanzaCollector : public xmpp::TagHandler {
public:
    // Keeps a deep copy, so the collected stanza does not depend on how long the parser keeps the
    // tag it passes in.
    void handleTag(xmpp::Tag* tag) override { tags.emplace_back(tag->deepCopy()); }
    std::vector<std::shared_ptr<xmpp::Tag>> tags;
};

// "{D}" becomes the service domain, "{G}" the group service domain.
inline std::string expand(std::string text) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{G}", xmpp::GROUP_SERVICE_DOMAIN},
                                      std::pair<std::string, std::string>{"{D}", xmpp::SERVICE_DOMAIN}}) {
        // The search goes on behind the inserted value, so a value that contained its own mark
        // could not loop forever. Text without marks comes back unchanged, which makes a second
        // expand harmless.
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
    }
    return text;
}

// The stanza of an XML text (after expand).
inline std::unique_ptr<xmpp::Stanza> stanzaOf(const std::string& xml) {
    StanzaCollector collector;
    xmpp::Parser parser(&collector);
    parser.feed(expand(xml));
    // Null means that the text held no complete stanza; of several stanzas only the first is used.
    if (collector.tags.empty()) return nullptr;
    return std::make_unique<xmpp::Stanza>(collector.tags.front().get());
}

// The toolkit with a connected client me#corp@D/res and the own node
// (jid me#corp@D, showname "Me"), the group and discussion recorders set,
// and the earlier protocol's object on that toolkit (m_legacy).
class LegacyFixture : public toolkittest::ToolkitFixture {
protected:
    void SetUp() override {
        ToolkitFixture::SetUp();
        connectClient(xmpp::ConnectionBase::StateConnected);
        own = BaseNode::initLeaf();
        own->setJid(jidOf("me#corp"));
        own->setShowname(std::string("Me"));
        m_toolkit->setOwnUserNode(own);
        // Takes the toolkit by reference, so it can be built only after the base SetUp and must be
        // released before the base TearDown, as TearDown below does.
        m_legacy = std::make_unique<XmppLegacyToolkit>(*m_toolkit);
        imXmppDelegateCenter::instance()->setGroupDelegate(groups);
        imXmppDelegateCenter::instance()->setDiscussDelegate(discussions);
    }
    void TearDown() override {
        imXmppDelegateCenter::instance()->setGroupDelegate(nullptr);
        imXmppDelegateCenter::instance()->setDiscussDelegate(nullptr);
        m_legacy.reset();
        ToolkitFixture::TearDown();
    }

    // The queued stanzas, ids replaced by "ID", and the list emptied.
    std::vector<std::string> takeQueued() {
        // Copying and clearing happen under one lock: a stanza queued meanwhile lands either in
        // this batch or in the next, and is not lost between the two steps.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& tag : m_queued) out.push_back(withoutIds(tag ? tag->toXml() : "<null>"));
        m_queued.clear();
        return out;
    }
    // What the client wrote at once, ids replaced, and forgotten.
    std::string takeWritten() {
        // The text is copied before the connection's buffer is cleared; the other order would
        // return nothing.
        const std::string written = withoutIds(m_connection->sent());
        m_connection->clearSent();
        return written;
    }
    static std::string withoutIds(const std::string& xml) {
        // The space in the pattern limits it to the attribute named id: " id='17'" becomes "
        // id='ID'", while jid='bob' and groupid='g1' stay as they are.
        return std::regex_replace(xml, std::regex(" id='[^']*'"), " id='ID'");
    }

    std::vector<std::string> groupEvents() {
        // Events wait on the loop, so it has to run before the log is read. Reading does not empty
        // the log: later calls return the earlier events as well, until clear() is called.
        m_loop.runPending();
        return groups->events();
    }
    std::vector<std::string> discussEvents() {
        m_loop.runPending();
        return discussions->events();
    }

    std::shared_ptr<BaseNode> person(const std::string& user, const std::string& name) {
        auto node = BaseNode::initLeaf();
        // The user is given without a domain, and jidOf makes the bare JID of it.
        node->setJid(jidOf(user));
        node->setShowname(name);
        return node;
    }

    std::shared_ptr<BaseNode> own;
    std::unique_ptr<XmppLegacyToolkit> m_legacy;
    // Google Test builds a new fixture for each test, so both logs start empty.
    std::shared_ptr<GroupRecorder> groups = std::make_shared<GroupRecorder>();
    std::shared_ptr<DiscussRecorder> discussions = std::make_shared<DiscussRecorder>();
};

}  // namespace legacygrouptest
