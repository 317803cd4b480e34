// The earlier message handler on a toolkit of its own: the stanzas it
// queues (one-to-one chat, offline-file and subject messages, receipts,
// discussion and group text and file messages, attribute orders as sent),
// receipts, confirmations and duplicates of received chats, held-back
// discussion and group messages and their replays, group message ids, and
// the group service's notifications against the cached group.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/legacy/xmppmessage.h"
#include "core/model/chatmessage.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/filemessageobject.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/services/curlproxy.h"
#include "tests/core/toolkittestsupport.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tagparse.h"

namespace {

using toolkittest::jidOf;
const std::string kLegacyDomain = xmpp::SERVICE_DOMAIN;
const std::string kLegacyGroupDomain = xmpp::GROUP_SERVICE_DOMAIN;

// Records the message callbacks as one line each, "kind:guid", in a single list, so the order
// across chats, discussions and groups can be compared. An absent guid prints as "-" while a
// present but empty one prints nothing, so "group:" means the guid was set to an empty text.
class LegacyMessageEvents : public RVMessageProtocol {
public:
    void OnMessageRecved(const std::shared_ptr<ChatMessage>& m) override { add("chat:" + m->guid().value_or("-"), m); }
    void OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& m) override {
        add("discuss:" + m->guid().value_or("-"), m);
    }
    void OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& m) override {
        add("group:" + m->guid().value_or("-"), m);
    }
    void OnOfflinefileRecved(const OptionalText& jid, const OptionalText& name) override {
        add("received:" + jid.value_or("-") + "|" + name.value_or("-"), nullptr);
    }
    // Both lists change under one lock. A file notice passes a null message and is left out of
    // messages, so from then on an index into events no longer matches the same index into
    // messages.
    void add(std::string event, std::shared_ptr<ChatMessage> m) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        if (m) messages.push_back(std::move(m));
    }
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<std::shared_ptr<ChatMessage>> messages;
};

// Records group service callbacks as text, with the values joined by "|" in parameter order and
// "-" for an absent one. A role change without a known sender therefore reads "role:g1|G|-|-|"
// followed by the member, which differs visibly from a sender with empty texts.
class LegacyGroupEvents : public RVGroupProtocol {
public:
    using T = OptionalText;
    static std::string s(const T& t) { return t.value_or("-"); }
    void OnNewMember(const std::shared_ptr<GroupNode>& g, const std::shared_ptr<GroupMember>& m) override {
        add("new:" + s(g->groupid()) + "|" + s(m->jid()) + "|" + s(m->nick()) + "|" + s(m->role()));
    }
    void OnMemberExit(const std::shared_ptr<GroupNode>& g, const std::shared_ptr<GroupMember>& m) override {
        // The member may be null when someone leaves, and then prints as "-". OnNewMember has no
        // such check, so a join must come with a member object.
        add("exit:" + s(g->groupid()) + "|" + (m ? s(m->jid()) : "-"));
    }
    void OnGroupNameModify(const std::shared_ptr<GroupNode>& g) override { add("name:" + s(g->groupname())); }
    void OnGroupPublicModify(const std::shared_ptr<GroupNode>& g) override { add("public:" + s(g->groupPublic())); }
    void OnGroupDroped(const std::shared_ptr<GroupNode>& g) override { add("drop:" + s(g->groupid())); }
    void OnNickModify(const T& id, const T& name, const T& jid, const T& v) override {
        add("nick:" + s(id) + "|" + s(name) + "|" + s(jid) + "|" + s(v));
    }
    void OnRecvSetModify(const T& id, const T& name, const T& jid, const T& v) override {
        add("recv:" + s(id) + "|" + s(name) + "|" + s(jid) + "|" + s(v));
    }
    void OnRoleModify(const T& id, const T& name, const T& fromid, const T& fromnick, const T& toid, const T& tonick,
                      const T& role) override {
        add("role:" + s(id) + "|" + s(name) + "|" + s(fromid) + "|" + s(fromnick) + "|" + s(toid) + "|" + s(tonick) +
            "|" + s(role));
    }
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

// Returns null when the text does not parse, so a typo in a test's XML reaches the handler as a
// null stanza. The parser is local and gone on return; the stanza must not depend on it
// afterwards.
std::unique_ptr<xmpp::Stanza> legacyStanza(const std::string& xml) {
    xmpp::TagParse parse(xml);
    if (!parse.tag()) return nullptr;
    return std::make_unique<xmpp::Stanza>(parse.tag());
}

// Puts a fresh handler on the base fixture's toolkit and registers recorders for both delegates.
// Tests feed stanzas in directly, then look at two outputs: the stanzas queued for sending,
// through takeQueued, and the callbacks made, through messageEvents and groupEvents. There is no
// client until a test calls connectClient, which the no-client cases rely on.
class LegacyMessage : public toolkittest::ToolkitFixture {
protected:
    void SetUp() override {
        ToolkitFixture::SetUp();
        imXmppDelegateCenter::instance()->setMessageDelegate(m_messages);
        imXmppDelegateCenter::instance()->setGroupDelegate(m_groups);
        m_handler = std::make_unique<XmppMessage>(m_toolkit);
    }
    void TearDown() override {
        // The handler goes first, while the toolkit it was built with still exists, and the
        // sessions its sends opened are removed next. The delegate center is a shared instance
        // that outlives the test, so its two registrations are cleared before the base fixture is
        // torn down.
        m_handler.reset();
        m_toolkit->removeAllMessageSessions();
        imXmppDelegateCenter::instance()->setMessageDelegate(nullptr);
        imXmppDelegateCenter::instance()->setGroupDelegate(nullptr);
        ToolkitFixture::TearDown();
    }

    // What was queued since the last call, as XML texts.
    std::vector<std::string> takeQueued() {
        // Handlers may queue from several threads at once, as the two-thread test does, so the
        // list is read under the lock. It is emptied here, which makes each size check count just
        // the stanzas since the previous call. A null entry shows up as "<null>" instead of being
        // skipped.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& tag : m_queued) out.push_back(tag ? tag->toXml() : "<null>");
        m_queued.clear();
        return out;
    }
    // Runs the loop's pending work first, so callbacks posted there have reached the recorder. The
    // list is copied and not cleared: sizes and contents grow over a whole test, and a later
    // expectation has to include the earlier events.
    std::vector<std::string> messageEvents() {
        m_loop.runPending();
        std::lock_guard lock(m_messages->mutex);
        return m_messages->events;
    }
    // Unlike messageEvents this empties the recorder after copying, so a row of a notification
    // table sees the events of its own stanza and none from the rows before it.
    std::vector<std::string> groupEvents() {
        m_loop.runPending();
        std::lock_guard lock(m_groups->mutex);
        auto out = m_groups->events;
        m_groups->events.clear();
        return out;
    }
    // The toolkit's cache and the caller share one object. Tests keep the returned pointer to see
    // changes the handler makes, and can still inspect the group after a drop has taken it out of
    // the cache.
    std::shared_ptr<GroupNode> cacheGroup(const std::string& id, const std::string& name) {
        auto group = GroupNode::init();
        group->setGroupid(id);
        group->setGroupname(name);
        m_toolkit->addGroup(group);
        return group;
    }
    // The JID serves both as the member's own field and as the key it is found under, so lookups
    // must use exactly the form given here, with or without a resource.
    std::shared_ptr<GroupMember> addMember(const std::shared_ptr<GroupNode>& group, const std::string& jid,
                                           const std::string& nick, const std::string& role) {
        auto member = GroupMember::init();
        member->setJid(jid);
        member->setNick(nick);
        member->setRole(role);
        group->addMember(jid, member);
        return member;
    }
    // Without a member the discussion is cached but not yet ready, the state in which the handler
    // holds lines back. With one it is ready for delivery.
    std::shared_ptr<DiscussNode> cacheDiscussion(const std::string& id, bool withMember) {
        auto node = DiscussNode::init();
        node->setDiscussid(id);
        if (withMember) {
            auto member = DiscussMember::init();
            member->setJid(jidOf("bob"));
            node->addMember(jidOf("bob"), member);
        }
        m_toolkit->addDiscussion(node);
        return node;
    }

    std::shared_ptr<LegacyMessageEvents> m_messages = std::make_shared<LegacyMessageEvents>();
    std::shared_ptr<LegacyGroupEvents> m_groups = std::make_shared<LegacyGroupEvents>();
    // A pointer and not a plain member, because the handler needs the toolkit that SetUp prepares
    // and must be destroyed before the toolkit is torn down.
    std::unique_ptr<XmppMessage> m_handler;
};

// ---- one-to-one senders -------------------------------------------------------

TEST_F(LegacyMessage, ChatStanzasAsQueued) {
    OutgoingMessage out;
    out.to = jidOf("bob");
    out.from = jidOf("me#corp") + "/res";
    out.seqId = "s1";
    out.body = "fallback";
    FontRecord font;
    EXPECT_FALSE(m_handler->sendChat(out, font, {})) << "no client: nothing";
    EXPECT_TRUE(takeQueued().empty());

    // With a client the stanza can be queued. The return value also depends on the stream: true
    // here while connected, false further down after the disconnect, although a stanza is queued
    // both times.
    connectClient(xmpp::ConnectionBase::StateConnected);
    EXPECT_TRUE(m_handler->sendChat(out, font, {"127.0.0.1:1", {}}));
    // The record came in with an empty text, so sendChat wrote the message body into it. Using the
    // same record for another message would carry this text along.
    EXPECT_EQ(font.text, "fallback") << "the caller's record takes the body";
    auto queued = takeQueued();
    ASSERT_EQ(queued.size(), 1u);
    // The whole stanza: attributes in order, body, thread, then what the
    // session's filters add.
    const std::string thread = "xmpp" + legacyStanza(queued[0])->childNamed("thread")->text().substr(4);
    // The stanza id is generated for each message, so it is read back from the stanza and put into
    // the expected text; the rest of the attributes are compared literally, including their order.
    EXPECT_EQ(queued[0], "<message type='chat' from='" + out.from + "' id='" +
                             legacyStanza(queued[0])->attributeValue("id") + "' to='" + out.to +
                             "' seq_id='s1'><body>fallback</body><thread>" + thread +
                             "</thread><active xmlns='http://jabber.org/protocol/chatstates'/><x "
                             "xmlns='jabber:x:event'><offline/><delivered/><displayed/><composing/></x></message>");
    const std::string head = "<message type='chat' from='" + out.from + "' id='";
    EXPECT_EQ(queued[0].rfind(head, 0), 0u) << queued[0];
    // Kept beyond these checks: the second message's thread is compared with the one in this
    // stanza.
    const auto sent = legacyStanza(queued[0]);
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->attributeValue("to"), out.to);
    EXPECT_EQ(sent->attributeValue("seq_id"), "s1");
    // The call named a server but listed no pictures. An empty value alone could also mean an
    // empty attribute; the full comparison above shows that the attribute is not there.
    EXPECT_EQ(sent->attributeValue("picserver"), "") << "a server without pictures writes none";
    ASSERT_GE(sent->childList().size(), 2u);
    EXPECT_EQ(sent->childList()[0]->elementName(), "body");
    EXPECT_EQ(sent->childList()[0]->text(), "fallback");
    EXPECT_EQ(sent->childList()[1]->elementName(), "thread");
    EXPECT_FALSE(sent->childList()[1]->text().empty());
    EXPECT_EQ(sent->childNamed("subject"), nullptr);

    // With a subject and markup; a second message reuses the session's thread.
    out.subject = "topic";
    out.seqId.clear();
    // The values are text, face, style, decoration, color and size. Having a face and a style
    // makes sendChat wrap the text in font markup, whereas the unstyled first message went out as
    // plain body text.
    FontRecord styled{"hi", "F", "B", "", "", "9"};
    m_connection->moveTo(xmpp::ConnectionBase::StateDisconnected);
    // False does not mean that nothing happened: the stanza is in the queue, as the next lines
    // show. A caller that sent again on false would queue a second copy.
    EXPECT_FALSE(m_handler->sendChat(out, styled, {})) << "queued, but the stream is down";
    queued = takeQueued();
    ASSERT_EQ(queued.size(), 1u);
    const auto second = legacyStanza(queued[0]);
    EXPECT_EQ(second->attributeValue("seq_id"), "") << "an empty seq_id is left out";
    ASSERT_GE(second->childList().size(), 3u);
    EXPECT_EQ(second->childList()[0]->elementName(), "subject");
    EXPECT_EQ(second->childList()[1]->elementName(), "body");
    // The subject comes first when there is one, which moves the thread from index 1 in the first
    // stanza to index 2 here.
    EXPECT_EQ(second->childList()[2]->text(), sent->childList()[1]->text()) << "one thread per peer";
    std::string face, style, decoration, color, size, text;
    XmppMessage::decodeFontMarkup(second->bodyText(), face, style, decoration, color, size, text);
    // The color was left empty in the record and decodes as 0x000000, so a reader of the markup
    // gets a usable value and not an empty one.
    EXPECT_EQ(text + "|" + face + "|" + style + "|" + color + "|" + size, "hi|F|B|0x000000|9");
}

TEST_F(LegacyMessage, OfflineFileAndSubjectMessagesAsQueued) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    OutgoingMessage out;
    out.to = jidOf("bob") + "/lap";
    out.from = "me";
    out.seqId = "s2";
    FontRecord font{"file.txt", "", "", "", "", ""};
    // The nine values appear in the element in this same order: object, filetype, filename,
    // filesize, datalen, address, filedomain, fileport and fileversion. Here datalen is 12 and
    // filesize 10, so swapping the two would show.
    XmppFileFields file{"fid", "0", "file.txt", "10", "12", "10.0.0.1:9", "files", "8080", "1"};
    EXPECT_TRUE(m_handler->sendOfflineFile(out, font, file));
    auto queued = takeQueued();
    ASSERT_EQ(queued.size(), 1u);
    const auto sent = legacyStanza(queued[0]);
    // Unlike a chat sent through sendChat, this stanza has no thread and no chat-state or event
    // elements; body and offlinefile are its only children.
    EXPECT_EQ(sent->toXml(), "<message type='chat' from='me' id='" + sent->attributeValue("id") + "' to='" + out.to +
                                 "' seq_id='s2'><body>file.txt</body><offlinefile object='fid' filetype='0' "
                                 "filename='file.txt' filesize='10' datalen='12' address='10.0.0.1:9' "
                                 "filedomain='files' fileport='8080' fileversion='1'>keepdata</offlinefile></message>");
    // An incomplete record sends the message without the element.
    file.datalen.clear();
    // The result is still true with datalen missing, so it tells that a message went out, not that
    // the file record went with it.
    EXPECT_TRUE(m_handler->sendOfflineFile(out, font, file));
    EXPECT_EQ(legacyStanza(takeQueued().at(0))->childNamed("offlinefile"), nullptr);

    // The receive-over notice: own full JID, the peer as given, a space for no body.
    EXPECT_FALSE(m_handler->sendChatText("", jidOf("bob"), "s", "b"));
    // Together with the call before it, this shows that an empty sequence id or an empty peer is
    // refused before anything is queued.
    EXPECT_FALSE(m_handler->sendChatText("s3", "", "s", "b"));
    EXPECT_TRUE(takeQueued().empty());
    EXPECT_TRUE(m_handler->sendReceiveOverNotice("s3", jidOf("bob") + "/lap", ""));
    queued = takeQueued();
    ASSERT_EQ(queued.size(), 1u);
    const auto notice = legacyStanza(queued[0]);
    // The comparison ends at the opening thread tag, since the thread text is generated and more
    // elements may follow it.
    const std::string prefix = "<message type='chat' from='" + jidOf("me#corp") + "/res' id='" +
                               notice->attributeValue("id") + "' to='" + jidOf("bob") +
                               "/lap' seq_id='s3'><subject>VUDAZ2008/IM/OFFLINEFILE/RECEIVEOVER</subject>"
                               "<body> </body><thread>";
    EXPECT_EQ(queued[0].rfind(prefix, 0), 0u) << queued[0];
}

// ---- receipts, confirmations, duplicates ------------------------------------------

TEST_F(LegacyMessage, ChatsAreReceiptedEveryTimeAndDeliveredOnce) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    const std::string uuid1 = "0a1b2c3d-1111-2222-3333-444455556666";
    std::string body;
    // The text contains something shaped like a picture id on purpose. The stanza names no picture
    // server, so the id must stay ordinary text and picgids must stay empty.
    XmppMessage::encodeFontMarkup("see " + uuid1, "F", "I", "U", "0x1", "9", body);
    xmpp::Tag chat("message");
    chat.setAttribute("from", jidOf("bob") + "/lap");
    chat.setAttribute("to", jidOf("me#corp") + "/res");
    chat.setAttribute("type", "chat");
    chat.setAttribute("seq_id", "c1");
    // Passing chat as the parent attaches the new element to it, which is why the results of these
    // new expressions are not kept.
    new xmpp::Tag(&chat, "body", body);
    new xmpp::Tag(&chat, "systime", "2026-01-02 03:04:05");
    // Sits beside systime to show which of the two is read: the message's time has to be the
    // systime value, not this text.
    new xmpp::Tag(&chat, "datetime", "ignored");
    const xmpp::Stanza stanza(&chat);
    // The same stanza goes in twice. The sequence id c1 identifies the repeat: both arrivals get a
    // receipt, since the sender may have missed the first one, but the delegate hears of the chat
    // once.
    m_handler->handleChatMessage(&stanza);
    m_handler->handleChatMessage(&stanza);
    const auto queued = takeQueued();
    ASSERT_EQ(queued.size(), 2u) << "a repeat is receipted again";
    const auto receipt = legacyStanza(queued[0]);
    // The receipt goes to the sender's full address, so it reaches the resource that sent the
    // chat, but names the receiver by the bare address: "/res" from the chat's own to is cut. It
    // repeats the chat's seq_id, which is what ties the two together.
    EXPECT_EQ(queued[0], "<message from='" + jidOf("me#corp") + "' id='" + receipt->attributeValue("id") + "' to='" +
                             jidOf("bob") + "/lap' seq_id='c1'><confirm xmlns='netvela:confirm:message'/></message>");
    EXPECT_EQ(messageEvents(), std::vector<std::string>{"chat:c1"});
    const auto m = m_messages->messages.at(0);
    // The sender's address is stored three ways: bare, full, and the resource alone. From bob's
    // address with "/lap" come the address without it, the whole, and "lap".
    EXPECT_EQ(m->fromgid(), jidOf("bob"));
    EXPECT_EQ(m->fromgidfull(), jidOf("bob") + "/lap");
    EXPECT_EQ(m->resource(), "lap");
    EXPECT_EQ(m->systime(), "2026-01-02 03:04:05");
    EXPECT_EQ(m->messagebody(), "see " + uuid1);
    EXPECT_EQ(m->face(), "F");
    EXPECT_EQ(m->style(), "I");
    EXPECT_EQ(m->decoration(), "U");
    EXPECT_TRUE(m->picgids().empty()) << "no picture server, no ids";
    EXPECT_EQ(m->picserver(), "");
    EXPECT_EQ(m->fileObject(), nullptr);

    // No seq_id, or an error: nothing at all.
    for (const std::string xml : {"<message from='b@x/r' type='chat'><body>x</body></message>",
                                  "<message from='b@x/r' type='error' seq_id='e1'><body>x</body><error type='cancel'>"
                                  "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>"}) {
        // The first text has no seq_id, so there is nothing to put in a receipt or to recognise a
        // repeat by. The second has one, but its type is error. Neither may queue or deliver
        // anything, and a null stanza is ignored in the same way.
        const auto s = legacyStanza(xml);
        m_handler->handleChatMessage(s.get());
    }
    m_handler->handleChatMessage(nullptr);
    EXPECT_TRUE(takeQueued().empty());
    // The error's id must not be recorded, or a later chat carrying e1 would be taken for a repeat
    // and dropped.
    EXPECT_FALSE(m_handler->isReceived("e1"));
    EXPECT_EQ(messageEvents().size(), 1u);
}

// Looking up an id and recording it has to be one indivisible step in the handler. If they were
// separate, both threads could find the id missing and both deliver the chat. One round might miss
// that overlap, so there are 40, each with a new id.
TEST_F(LegacyMessage, OneChatHandledOnTwoThreadsAtOnceIsDeliveredOnce) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    for (int round = 0; round < 40; ++round) {
        const std::string id = "t" + std::to_string(round);
        const std::string xml =
            "<message from='" + jidOf("bob") + "/lap' type='chat' seq_id='" + id + "'><body>x</body></message>";
        // Each thread gets a stanza of its own, parsed beforehand, so the handler and the code
        // behind it are the only things the two share.
        const auto first = legacyStanza(xml);
        const auto second = legacyStanza(xml);
        std::atomic<bool> go{false};
        std::thread a([&] {
            while (!go.load()) std::this_thread::yield();
            m_handler->handleChatMessage(first.get());
        });
        std::thread b([&] {
            while (!go.load()) std::this_thread::yield();
            m_handler->handleChatMessage(second.get());
        });
        // Both threads spin on the flag until it is set, so neither gains a head start from being
        // created first. They are joined before the round ends because they use its stanzas and
        // flag by reference.
        go = true;
        a.join();
        b.join();
    }
    // Two arrivals in each of 40 rounds make 80 receipts; one delivery per id makes the 40 events
    // checked below.
    EXPECT_EQ(takeQueued().size(), 80u) << "both arrivals receipted";
    const auto events = messageEvents();
    EXPECT_EQ(events.size(), 40u) << "each id delivered once";
}

TEST_F(LegacyMessage, ConfirmationsAreToldApart) {
    // Two things together make a confirmation: a seq_id that is not empty and a confirm child. The
    // second row shows that the child's namespace is not looked at, the third and fourth that an
    // absent and an empty id both rule it out.
    const struct {
        const char* xml;
        bool confirmation;
    } rows[] = {
        {"<message seq_id='s'><confirm xmlns='netvela:confirm:message'/></message>", true},
        {"<message seq_id='s'><confirm/></message>", true},
        {"<message><confirm xmlns='netvela:confirm:message'/></message>", false},
        {"<message seq_id=''><confirm/></message>", false},
        {"<message seq_id='s'><body>x</body></message>", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.xml);
        EXPECT_EQ(XmppMessage::isConfirmation(legacyStanza(row.xml).get()), row.confirmation);
    }
    EXPECT_FALSE(XmppMessage::isConfirmation(nullptr));
}

TEST_F(LegacyMessage, OfflineFilesPicturesAndTheReceiveOverNotice) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    const std::string a = "0a1b2c3d-1111-2222-3333-444455556666";
    const std::string b = "ffffffff-0000-aaaa-bbbb-cccccccccccc";
    // One stanza covers several readings at once. With a picserver attribute the two ids in the
    // body count as pictures, msg-offline marks the message as stored, and offlinefile is given
    // without datalen to show how a missing value reads.
    const auto chat = legacyStanza("<message from='" + jidOf("bob") + "/lap' to='" + jidOf("me#corp") +
                                   "/res' seq_id='f1' picserver='127.0.0.1:9'><body>" + a + " " + b +
                                   "</body><msg-offline/><offlinefile object='fid' filetype='3' filename='n' "
                                   "filesize='1' address='h:1' filedomain='files' fileport='80'>keepdata"
                                   "</offlinefile></message>");
    // The picture worker is stopped so that the queued downloads stay queued;
    // once it runs again they fail on the closed port and are reported here,
    // not in a later test.
    struct Downloads final : RVPicNotifyProtocol {
        std::atomic<int> reported{0};
        void OnPicDownload(const OptionalText&, const OptionalText&, std::int64_t) override { ++reported; }
    };
    auto downloads = std::make_shared<Downloads>();
    imXmppDelegateCenter::instance()->setPicDelegate(downloads);
    CurlProxy::instance().stop();
    m_handler->handleChatMessage(chat.get());
    CurlProxy::instance().start();
    // Waits for the two reports, giving up after 500 turns of 10 ms, about five seconds. The loop
    // has to be run inside the wait, since sleeping alone would leave work posted to it undone.
    // The delegate is removed after the wait, so late reports do not reach it.
    for (int waited = 0; downloads->reported < 2 && waited < 500; ++waited) {
        m_loop.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    imXmppDelegateCenter::instance()->setPicDelegate(nullptr);
    EXPECT_EQ(downloads->reported, 2);
    ASSERT_EQ(messageEvents().size(), 1u);
    const auto m = m_messages->messages.at(0);
    // The ids are kept in the order in which they stand in the body.
    EXPECT_EQ(m->picgids(), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(m->isOffline());
    ASSERT_NE(m->fileObject(), nullptr);
    EXPECT_EQ(m->fileObject()->fileid(), "fid");
    EXPECT_EQ(m->fileObject()->type(), "3");
    EXPECT_EQ(m->fileObject()->urllink(), "files") << "the legacy reader keeps the domain there";
    EXPECT_EQ(m->fileObject()->urlport(), "80");
    // The value is present and empty. An unset optional would not compare equal to an empty text,
    // so a reader can tell this case from a field that was never filled.
    EXPECT_EQ(m->fileObject()->filePacksize(), "") << "absent datalen reads empty";

    // The subject is what marks the notice, and the body carries the file name. The callback gets
    // that name with the sender's bare address, so "/lap" is gone from the expected event.
    const auto notice = legacyStanza("<message from='" + jidOf("bob") + "/lap' seq_id='r1'><subject>" +
                                     XmppMessage::kReceiveOverSubject + "</subject><body>report.pdf</body></message>");
    m_handler->handleReceiveOverNotice(notice.get());
    m_handler->handleReceiveOverNotice(notice.get());
    EXPECT_EQ(messageEvents().back(), "received:" + jidOf("bob") + "|report.pdf");
    EXPECT_EQ(messageEvents().size(), 2u) << "the repeat is dropped";
}

TEST_F(LegacyMessage, WithoutAMessageDelegateChatsAreStillReceiptedAndRecorded) {
    imXmppDelegateCenter::instance()->setMessageDelegate(nullptr);
    const auto chat = legacyStanza("<message from='" + jidOf("bob") + "/lap' seq_id='n1'><body>x</body></message>");
    m_handler->handleChatMessage(chat.get());
    EXPECT_EQ(takeQueued().size(), 1u);
    // The id is recorded although nobody was told of the chat. If a delegate is registered later,
    // a repeat of n1 counts as already received and is not delivered. This test connects no client
    // either: the receipt is queued without one, unlike a chat sent through sendChat.
    EXPECT_TRUE(m_handler->isReceived("n1"));
    EXPECT_TRUE(messageEvents().empty());
}

// ---- discussions ------------------------------------------------------------------------

TEST_F(LegacyMessage, DiscussionStanzasAsQueued) {
    // The discussion id and the peer are both required. When either is empty the call returns
    // false before writing to fields, so a caller's record keeps what it held.
    XmppMessageFields fields;
    EXPECT_FALSE(m_handler->makeDiscussMessage(fields, "", "peer", "", "b", "x"));
    EXPECT_FALSE(m_handler->makeDiscussMessage(fields, "d1", "", "", "b", "x"));
    EXPECT_EQ(fields.type, "") << "untouched";
    connectClient(xmpp::ConnectionBase::StateConnected);
    ASSERT_TRUE(m_handler->makeDiscussMessage(fields, "d1", "peer", "", "body text", "spare"));
    // An empty sequence id was passed in, so one was generated. The recipient is the service's
    // domain and not the peer, and the sender is the client's own address without its resource,
    // which is why a client has to be connected first.
    EXPECT_TRUE(KXCoreManager::stringIsGenerateUUID(fields.seqId));
    EXPECT_EQ(fields.to, kLegacyDomain);
    EXPECT_EQ(fields.from, jidOf("me#corp"));
    // Replaces the generated id with a fixed one so that the stanzas can be compared as whole
    // texts.
    fields.seqId = "d-s1";
    XmppMessageText text;
    EXPECT_TRUE(m_handler->sendDiscussMessage(fields, text, {}));
    // As with chats, an empty text record is filled from the message's body and changed in the
    // caller's hands.
    EXPECT_EQ(text.text, "body text");
    fields.subject = "sub";
    XmppMessageText fileText{"file.txt", "", "", "", "", ""};
    EXPECT_TRUE(
        m_handler->sendDiscussFileMessage(fields, fileText, {"fid", "1", "dir", "1", "2", "h:1", "files", "80", "1"}));
    const auto queued = takeQueued();
    ASSERT_EQ(queued.size(), 2u);
    const std::string id0 = legacyStanza(queued[0])->attributeValue("id");
    const std::string id1 = legacyStanza(queued[1])->attributeValue("id");
    EXPECT_NE(id0, id1);
    // The to attribute names only the service, so the discussion itself is identified by the guid
    // element. With no subject that element is left out, and the text form has an empty groupat
    // which the file form below does not have.
    EXPECT_EQ(queued[0], "<message type='discussion' from='" + jidOf("me#corp") + "' id='" + id0 + "' to='" +
                             kLegacyDomain +
                             "' seq_id='d-s1'><guid>d1</guid><resource>vudaz2008</resource><groupat/>"
                             "<body>body text</body></message>");
    // The subject stands before the resource here; group messages write these two the other way
    // round. The seq_id is the same as in the first stanza because fields was reused, yet the
    // stanza id is new.
    EXPECT_EQ(queued[1], "<message type='discussion' from='" + jidOf("me#corp") + "' id='" + id1 + "' to='" +
                             kLegacyDomain +
                             "' seq_id='d-s1'><guid>d1</guid><subject>sub</subject><resource>vudaz2008</resource>"
                             "<body>file.txt</body><offlinefile object='fid' filetype='1' filename='dir' "
                             "filesize='1' datalen='2' address='h:1' filedomain='files' fileport='80' "
                             "fileversion='1'>keepdata</offlinefile></message>");
    // Without a client the send fails and queues nothing, in contrast to a send on a client whose
    // stream is down, which queues and returns false.
    setClient(nullptr);
    EXPECT_FALSE(m_handler->sendDiscussMessage(fields, text, {}));
    EXPECT_TRUE(takeQueued().empty());
}

// Sender, receiver and version stay fixed, so two lines built with the same sequence id differ at
// most in discussion and body, just what the repeat checks need.
std::string legacyDiscussLine(const std::string& seqId, const std::string& discussId, const std::string& body) {
    return "<message type='discussion' from='" + jidOf("bob") + "/lap' to='" + jidOf("me#corp") + "/res' seq_id='" +
           seqId + "'><guid>" + discussId + "</guid><version>7</version><body>" + body + "</body></message>";
}

TEST_F(LegacyMessage, DiscussionLinesWaitForMembersThenReplayInArrivalOrder) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    cacheDiscussion("d1", false);  // cached, no members yet
    // m1 comes twice while the discussion is not ready. Four arrivals give four receipts but three
    // held lines, and the repeat does not move m1 from its first place.
    for (const char* id : {"m1", "m2", "m1", "m3"}) {
        const auto line = legacyDiscussLine(id, "d1", std::string("text ") + id);
        // The parsed stanza is a temporary that is destroyed at the end of this statement, yet its
        // line is replayed later. The handler therefore has to hold a copy, not the pointer it was
        // given.
        m_handler->onDiscussMessage(legacyStanza(line).get());
    }
    EXPECT_EQ(takeQueued().size(), 4u) << "every arrival is receipted";
    EXPECT_TRUE(messageEvents().empty());
    EXPECT_EQ(m_handler->heldDiscussionIds("d1"), (std::vector<std::string>{"m1", "m2", "m3"}));
    // Recorded ids mark lines that were already taken. A line recorded while still held would look
    // like its own repeat when the replay comes to it.
    EXPECT_FALSE(m_handler->isReceived("m1")) << "held lines are not recorded";
    // True here does not mean that lines were delivered: the discussion has no members, so all
    // three stay held, in order. Only the empty id below is answered with false.
    EXPECT_TRUE(m_handler->replayDiscussMessages("d1")) << "not ready: nothing moves";
    EXPECT_EQ(m_handler->heldDiscussionIds("d1")->size(), 3u);
    EXPECT_FALSE(m_handler->replayDiscussMessages(""));

    // Members arrive; the next line replays the held ones first, without receipts.
    m_toolkit->directory().removeDiscussion("d1");
    // Puts in a new discussion object under the same id, now with a member. That alone delivers
    // nothing; the replay is set off by the next line that arrives, or by a direct call.
    cacheDiscussion("d1", true);
    m_handler->onDiscussMessage(legacyStanza(legacyDiscussLine("m4", "d1", "text m4")).get());
    EXPECT_EQ(takeQueued().size(), 1u) << "only the new line is receipted";
    // The held lines come before the one that triggered their replay, so the delegate sees arrival
    // order. Their receipts went out when they first arrived and are not sent again.
    EXPECT_EQ(messageEvents(), (std::vector<std::string>{"discuss:m1", "discuss:m2", "discuss:m3", "discuss:m4"}));
    // After the replay the entry for d1 is still there with an empty list, which differs from
    // having no entry at all.
    EXPECT_EQ(m_handler->heldDiscussionIds("d1"), std::vector<std::string>{});
    const auto first = m_messages->messages.at(0);
    EXPECT_EQ(first->discussid(), "d1");
    EXPECT_EQ(first->version(), "7");
    EXPECT_EQ(first->messagebody(), "text m1");
    EXPECT_EQ(first->fromgid(), jidOf("bob"));

    // A repeat is receipted and dropped; a line without guid is receipted
    // through the direct entry, not through the one with the replay.
    m_handler->onDiscussMessage(legacyStanza(legacyDiscussLine("m4", "d1", "again")).get());
    const auto noGuid = legacyStanza("<message from='" + jidOf("bob") + "/lap' seq_id='g0'><body>x</body></message>");
    m_handler->onDiscussMessage(noGuid.get());
    // The one receipt belongs to the repeated m4. The line without a guid passed through
    // onDiscussMessage without leaving one, so the count would be 2 if it were treated alike.
    EXPECT_EQ(takeQueued().size(), 1u);
    m_handler->handleDiscussMessage(noGuid.get());
    EXPECT_EQ(takeQueued().size(), 1u);
    EXPECT_EQ(messageEvents().size(), 4u);
}

// ---- groups ---------------------------------------------------------------------------

TEST_F(LegacyMessage, GroupStanzasAsQueued) {
    // With an empty second argument no address is built at all, even though the group id is known.
    EXPECT_EQ(XmppMessage::groupAddressOf("g1", ""), "");
    EXPECT_EQ(XmppMessage::groupAddressOf("g1", "p"), "g1@" + kLegacyGroupDomain);
    // The sender's address is the group's address followed by "/nick::user". The domain is cut
    // from the JID, so a#b with its domain becomes a#b, and an empty nick is written as "noname".
    // An empty JID gives an empty result whatever the nick.
    EXPECT_EQ(m_handler->groupSenderAddressOf("g1", "a#b@" + kLegacyDomain, ""),
              "g1@" + kLegacyGroupDomain + "/noname::a#b");
    EXPECT_EQ(m_handler->groupSenderAddressOf("g1", "", "n"), "");
    connectClient(xmpp::ConnectionBase::StateConnected);
    XmppMessageFields fields;
    ASSERT_TRUE(m_handler->makeGroupMessage(fields, "g1", "peer", "gs1", "body text", ""));
    EXPECT_EQ(fields.to, "g1@" + kLegacyGroupDomain);
    // The client has no separate nick here, so the user name stands on both sides of the double
    // colon. The sequence id gs1 was supplied and is kept, where an empty one for a discussion was
    // replaced.
    EXPECT_EQ(fields.from, "g1@" + kLegacyGroupDomain + "/me#corp::me#corp");
    fields.subject = "sub";
    XmppMessageText text{"hi", "", "", "", "", ""};
    EXPECT_TRUE(m_handler->sendGroupMessage(fields, text, {}));
    // The last value, the file version, is empty. That only drops its attribute; the offlinefile
    // element is still written, whereas a missing datalen in the one-to-one test left out the
    // whole element.
    EXPECT_TRUE(m_handler->sendGroupFileMessage(fields, text, {"fid", "0", "f", "1", "2", "h:1", "files", "80", ""}));
    const auto queued = takeQueued();
    ASSERT_EQ(queued.size(), 2u);
    const std::string head = "<message type='groupchat' from='" + fields.from + "' id='";
    // Both stanzas share everything from the recipient to the body, resource before subject, so
    // the file form is the text form with offlinefile added after the body.
    const std::string tail = "' to='g1@" + kLegacyGroupDomain +
                             "' seq_id='gs1'><resource>vudaz2008</resource><subject>sub</subject><body>hi</body>";
    EXPECT_EQ(queued[0], head + legacyStanza(queued[0])->attributeValue("id") + tail + "</message>");
    EXPECT_EQ(queued[1], head + legacyStanza(queued[1])->attributeValue("id") + tail +
                             "<offlinefile object='fid' filetype='0' filename='f' filesize='1' datalen='2' "
                             "address='h:1' filedomain='files' fileport='80'>keepdata</offlinefile></message>");
}

// An empty sequence id leaves the attribute out entirely instead of writing an empty one. The
// fromnick attribute is always "attr", a value that differs from the nick in the address, so a
// test can see which of the two was used.
std::string legacyGroupLine(const std::string& seqId, const std::string& body,
                            const std::string& sender = "Bob::" + jidOf("bob") + "/lap") {
    return "<message type='groupchat' from='g1@" + kLegacyGroupDomain + "/" + sender + "' to='" + jidOf("me#corp") +
           "/res'" + (seqId.empty() ? std::string() : " seq_id='" + seqId + "'") + " fromnick='attr'><body>" + body +
           "</body></message>";
}

TEST_F(LegacyMessage, GroupIdsAndSenders) {
    // The group is the part of from before the "@". When from is the bare service domain or empty,
    // the group is read from to instead, as in the second and third rows. A from without "@" is
    // otherwise taken whole: "nouser" stays as it is, and so does the domain with a resource,
    // since it is not equal to the domain itself.
    const struct {
        const char* from;
        const char* to;
        const char* groupId;
    } rows[] = {
        {"g1@group.DOMAIN/nick::b@DOMAIN", "me@DOMAIN", "g1"},
        {"DOMAIN", "g2@group.DOMAIN", "g2"},
        {"", "g3@x", "g3"},
        {"nouser", "g4@x", "nouser"},
        {"DOMAIN/r", "g5@x", "DOMAIN/r"},
    };
    for (const auto& row : rows) {
        auto replace = [](std::string text) {
            // Searches from the start again after each replacement, so it ends only as long as the
            // service domain does not itself contain DOMAIN in capitals. The 6 is the length of
            // that word.
            for (auto at = text.find("DOMAIN"); at != std::string::npos; at = text.find("DOMAIN"))
                text.replace(at, 6, kLegacyDomain);
            return text;
        };
        const std::string from = replace(row.from);
        SCOPED_TRACE(from);
        xmpp::Tag tag("message");
        tag.setAttribute("from", from);
        tag.setAttribute("to", replace(row.to));
        xmpp::Stanza stanza(&tag);
        EXPECT_EQ(m_handler->groupIdOf(&stanza), replace(row.groupId));
    }
    EXPECT_EQ(m_handler->groupIdOf(nullptr), "");

    auto stanza = legacyStanza(legacyGroupLine("", "x"));
    // The id is written into the stanza as well as returned, so the second call finds it and gives
    // the same one back instead of making another.
    const std::string stamped = XmppMessage::ensureSeqId(stanza.get());
    EXPECT_TRUE(KXCoreManager::stringIsGenerateUUID(stamped));
    EXPECT_EQ(XmppMessage::ensureSeqId(stanza.get()), stamped);

    auto message = ChatMessage::init();
    // The part after the group's address is split at the double colon: "Bob" is the nick and the
    // rest the full JID, which is then split once more into the bare address and the resource
    // "lap".
    m_handler->fillGroupMessage(legacyStanza(legacyGroupLine("q1", "x")).get(), message.get());
    EXPECT_EQ(message->groupid(), "g1");
    EXPECT_EQ(message->fromnick(), "Bob");
    EXPECT_EQ(message->fromgid(), jidOf("bob"));
    EXPECT_EQ(message->fromgidfull(), jidOf("bob") + "/lap");
    EXPECT_EQ(message->resource(), "lap");
    auto bare = ChatMessage::init();
    m_handler->fillGroupMessage(legacyStanza("<message from='g1@" + kLegacyGroupDomain + "'/>").get(), bare.get());
    // Without anything after the group's address the sender stays unset, while the nick is set to
    // an empty text. Code reading the two must expect different forms of "missing".
    EXPECT_EQ(bare->fromgid(), std::nullopt);
    EXPECT_EQ(bare->fromnick(), "");
}

TEST_F(LegacyMessage, GroupLinesWaitForTheGroupThenReplayInArrivalOrder) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    // Here g1 is not cached at all. The repeated a1 is held once, and the last line has no
    // sequence id, so there is nothing to acknowledge: four arrivals give three receipts.
    for (const char* id : {"a1", "a2", "a1", ""}) {
        auto line = legacyStanza(legacyGroupLine(id, std::string("text ") + id));
        m_handler->onGroupMessage(line.get());
    }
    EXPECT_EQ(takeQueued().size(), 3u) << "lines with an id are receipted";
    const auto held = m_handler->heldGroupIds("g1");
    ASSERT_TRUE(held);
    ASSERT_EQ(held->size(), 3u);
    EXPECT_EQ((*held)[0], "a1");
    EXPECT_EQ((*held)[1], "a2");
    EXPECT_TRUE(KXCoreManager::stringIsGenerateUUID((*held)[2])) << "held under a stamped id";
    // Remembered because the stamped id is delivered as the message's guid when the line is
    // replayed, and cannot be known beforehand.
    const std::string stamped = (*held)[2];
    EXPECT_TRUE(messageEvents().empty());

    cacheGroup("g1", "Group one");  // no members: lines are delivered all the same
    // A group has to be cached for its lines to go through but, unlike a discussion, needs no
    // members. This line sets off the replay and is delivered after the three held ones.
    auto next = legacyStanza(legacyGroupLine("a3", "text a3", "Carol::" + jidOf("carol")));
    m_handler->onGroupMessage(next.get());
    EXPECT_EQ(takeQueued().size(), 1u) << "replays send no receipt";
    EXPECT_EQ(messageEvents(), (std::vector<std::string>{"group:a1", "group:a2", "group:" + stamped, "group:a3"}));
    EXPECT_EQ(m_handler->heldGroupIds("g1"), std::vector<std::string>{});
    const auto last = m_messages->messages.back();
    EXPECT_EQ(last->fromnick(), "Carol") << "the address's nick wins over the attribute";
    EXPECT_EQ(last->messagebody(), "text a3");

    // A repeat is dropped; a line without id is delivered every time.
    m_handler->onGroupMessage(legacyStanza(legacyGroupLine("a3", "again")).get());
    m_handler->onGroupMessage(legacyStanza(legacyGroupLine("", "no id")).get());
    m_handler->onGroupMessage(legacyStanza(legacyGroupLine("", "no id")).get());
    // Four events came from the replay and a3. The repeated a3 adds none and the two lines without
    // an id add one each, making six: with no id there is no way to see that they are alike.
    EXPECT_EQ(messageEvents().size(), 6u);
    // With the group cached the line is not held, so it is not given a stamped id; its guid is
    // empty, in contrast to the held line above.
    EXPECT_EQ(messageEvents().back(), "group:");
    // The attribute's nick when the address gives none.
    m_handler->onGroupMessage(legacyStanza("<message from='g1@" + kLegacyGroupDomain +
                                           "' seq_id='a9' fromnick='attr'><body>x</body></message>")
                                  .get());
    ASSERT_EQ(messageEvents().back(), "group:a9");
    EXPECT_EQ(m_messages->messages.back()->fromnick(), "attr");
}

// ---- notifications ---------------------------------------------------------------------

std::string legacyNotice(const std::string& seqId, const std::string& subject, const std::string& attributes,
                         const std::string& x) {
    // The attributes are inserted as raw text, so a row decides for itself whether the notice has
    // a from, a to or a newowner.
    return "<message type='groupchat' seq_id='" + seqId + "' " + attributes + "><subject>" + subject +
           "</subject><body>n</body>" + x + "</message>";
}

// The namespace can be changed so that a row can send something built like a form which the
// handler must not read as one.
std::string legacyForm(const std::string& item, const std::string& fields, const std::string& ns = "jabber:x:data") {
    return "<x xmlns='" + ns + "'><item " + item + ">" + fields + "</item></x>";
}

std::string legacyField(const std::string& var, const std::string& value) {
    return "<field var='" + var + "'><value>" + value + "</value></field>";
}

TEST_F(LegacyMessage, NotificationKinds) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    const std::string groupFrom = "from='g1@" + kLegacyGroupDomain + "/Admin::" + jidOf("admin") + "'";
    const std::string bob = jidOf("bob");
    auto group = cacheGroup("g1", "Old");
    addMember(group, jidOf("admin"), "Admin", "owner");
    // The rows run in order on one group and build on each other. The first adds bob under the JID
    // with "/lap"; the second finds that member again, so the new nick and role are not applied;
    // the third uses the bare JID, which is a different key, and so adds a second member. The last
    // lists drop, public and name in that order, yet the events come out as name, public, drop.
    const struct {
        const char* name;
        std::string xml;
        std::vector<std::string> events;
    } rows[] = {
        {"a member joins, nick from the first field",
         legacyNotice(
             "n1", "GROUP/JOIN", groupFrom,
             legacyForm("jid='" + bob + "/lap' subscription='subscribed'", legacyField("group#jointime", "Bobby"))),
         {"new:g1|" + bob + "/lap|Bobby|member"}},
        {"joining again gives the member there",
         legacyNotice("n2", "GROUP/JOIN", groupFrom,
                      legacyForm("jid='" + bob + "/lap' role='owner' subscription='subscribed'",
                                 legacyField("groupuser#nick", "Other"))),
         {"new:g1|" + bob + "/lap|Bobby|member"}},
        {"a member joins with a nick field and a role",
         legacyNotice("n3", "GROUP/JOIN", groupFrom,
                      legacyForm("jid='" + bob + "' role='admin' subscription='subscribed'",
                                 legacyField("x", "y") + legacyField("groupuser#nick", "Bob"))),
         {"new:g1|" + bob + "|Bob|admin"}},
        {"a member leaves and stays listed",
         legacyNotice("n4", "GROUP/JOIN", groupFrom, legacyForm("jid='" + bob + "' subscription='unsubscribed'", "")),
         {"exit:g1|" + bob}},
        {"the name, the public flag and the drop, in order",
         legacyNotice("n5", "GROUP/INFO", groupFrom,
                      legacyForm("", legacyField("group#drop", "1") + legacyField("group#public", "0") +
                                         legacyField("group#name", "New"))),
         {"name:New", "public:0", "drop:g1"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_handler->onGroupMessage(legacyStanza(row.xml).get());
        EXPECT_EQ(groupEvents(), row.events);
    }
    EXPECT_EQ(m_toolkit->findGroup("g1"), nullptr) << "dropped";
    // Looked up by the bare JID, the member that the fourth row unsubscribed. Leaving is reported
    // to the delegate but does not take the member out of the list.
    EXPECT_NE(group->member(bob), nullptr);
    EXPECT_TRUE(messageEvents().empty()) << "notifications are no messages";
    // A group no longer cached: held, nothing changes.
    m_handler->onGroupMessage(
        legacyStanza(legacyNotice("n6", "GROUP/INFO", groupFrom, legacyForm("", legacyField("group#name", "X"))))
            .get());
    EXPECT_TRUE(groupEvents().empty());
    // The test's own pointer still reaches the dropped group, and its name is the one set before
    // the drop: the held notice did not touch it.
    EXPECT_EQ(group->groupname(), "New");
}

TEST_F(LegacyMessage, MemberSettingNotifications) {
    connectClient(xmpp::ConnectionBase::StateConnected);
    const std::string admin = jidOf("admin"), bob = jidOf("bob"), carol = jidOf("carol");
    auto group = cacheGroup("g1", "G");
    addMember(group, admin, "Admin", "owner");
    addMember(group, bob, "Bob", "member");
    addMember(group, carol, "Carol", "member");
    const std::string address = "g1@" + kLegacyGroupDomain + "/";
    const std::string fromAdmin = "from='" + address + "Admin::" + admin + "'";
    const std::string toBob = " to='" + address + "Bob::" + bob + "/lap'";
    // Rows build on each other here too: u1 renames Bob, so u4 reports him as Bobby. In u1 the
    // "/lap" is cut before the member is looked up. In u3 the second nick field has no value and
    // replaces "Z", leaving nothing to apply. In u6 the newowner attribute decides, so the role in
    // the form is not used, and with the service as sender both sender values are absent.
    const struct {
        const char* name;
        std::string xml;
        std::vector<std::string> events;
    } rows[] = {
        {"nick wins over role",
         legacyNotice("u1", "GROUP/USER", fromAdmin + toBob,
                      legacyForm("jid='" + bob + "/lap'",
                                 legacyField("groupuser#role", "owner") + legacyField("groupuser#nick", "Bobby"))),
         {"nick:g1|G|" + bob + "|Bobby"}},
        {"receive setting",
         legacyNotice("u2", "GROUP/USER", fromAdmin + toBob,
                      legacyForm("jid='" + bob + "'", legacyField("groupuser#recvset", "2"))),
         {"recv:g1|G|" + bob + "|2"}},
        {"the last of two fields counts, even without a value",
         legacyNotice(
             "u3", "GROUP/USER", fromAdmin + toBob,
             legacyForm("jid='" + bob + "'", legacyField("groupuser#nick", "Z") + "<field var='groupuser#nick'/>")),
         {}},
        {"ownership handed to the addressee: the sender becomes member",
         legacyNotice("u4", "GROUP/USER", fromAdmin + toBob,
                      legacyForm("jid='" + bob + "'", legacyField("groupuser#role", "owner"))),
         {"role:g1|G|" + admin + "|Admin|" + bob + "|Bobby|owner"}},
        {"another member's role",
         legacyNotice("u5", "GROUP/USER", fromAdmin + toBob,
                      legacyForm("jid='" + carol + "'", legacyField("groupuser#role", "admin"))),
         {"role:g1|G|" + admin + "|Admin|" + carol + "|Carol|admin"}},
        {"the service moves ownership",
         legacyNotice("u6", "GROUP/USER",
                      "from='" + kLegacyDomain + "' to='" + address + "Carol::" + carol + "' newowner='" + address +
                          "Carol::" + carol + "'",
                      legacyForm("jid='" + carol + "'", legacyField("groupuser#role", "ignored"))),
         {"role:g1|G|-|-|" + carol + "|Carol|owner"}},
        {"not a form: nothing",
         legacyNotice("u7", "GROUP/USER", fromAdmin + toBob,
                      legacyForm("jid='" + bob + "'", legacyField("groupuser#nick", "Q"), "x")),
         {}},
        {"subjects differing in case are plain lines", legacyNotice("u8", "group/user", fromAdmin + toBob, ""), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        m_handler->onGroupMessage(legacyStanza(row.xml).get());
        EXPECT_EQ(groupEvents(), row.events);
    }
    // Also covers u3 and u7: neither "Z" nor "Q" was applied after the rename in u1.
    EXPECT_EQ(group->member(bob)->nick(), "Bobby");
    EXPECT_EQ(group->member(bob)->recvPolicy(), "2");
    // Bob stays owner beside Carol. In u4 it was the sending member who was set back to member,
    // and in u6 the sender was the service, so there was no sending member to set back.
    EXPECT_EQ(group->member(bob)->role(), "owner");
    EXPECT_EQ(group->member(admin)->role(), "member");
    EXPECT_EQ(group->member(carol)->role(), "owner");
    // Among these rows only u8 counts as a message: subjects are compared with their case, so
    // "group/user" is no notification and the line goes to the message delegate.
    EXPECT_EQ(messageEvents(), std::vector<std::string>{"group:u8"});
    // Without its message record, a notification changes nothing.
    m_handler->handleGroupNotification(
        legacyStanza(legacyNotice("u9", "GROUP/INFO", fromAdmin, legacyForm("", legacyField("group#name", "X")))).get(),
        nullptr);
    EXPECT_EQ(group->groupname(), "G");
}

}  // namespace
