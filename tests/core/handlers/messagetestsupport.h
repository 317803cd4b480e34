#pragma once
// What the message handler's tests share: the core logged in to the fake
// service as alice (the proxy fixture), a recorder of the message events, a
// raw second client that keeps every element it receives, and helpers that
// read what the core wrote from the service's log.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/handlers/im_message.h"
#include "core/handlers/im_message_slot.h"
#include "core/model/chatmessage.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/services/curlproxy.h"
#include "tests/core/proxytestsupport.h"
#include "tests/support/fakeserviceclient.h"
#include "tests/support/jsonobject.h"
#include "tests/support/temphome.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

namespace msgtest {

inline std::string jidOf(const std::string& user, const std::string& resource = std::string()) {
    return user + "@" + xmpp::SERVICE_DOMAIN + (resource.empty() ? "" : "/" + resource);
}
inline const std::string kAlice = jidOf("alice");
inline const std::string kAliceFull = jidOf("alice", XmppProxy::kResource);
inline const std::string kBob = jidOf("bob");
inline const std::string kBobFull = jidOf("bob", "lap");

// A discussion in the toolkit's cache with these users as members.
inline std::shared_ptr<DiscussNode> cacheDiscussion(const std::string& id, const std::vector<std::string>& users) {
    auto discussion = DiscussNode::init();
    discussion->setDiscussid(id);
    for (const auto& user : users) {
        auto member = DiscussMember::init();
        member->setJid(jidOf(user));
        discussion->addMember(jidOf(user), member);
    }
    XmppToolkit::instance()->addDiscussion(discussion);
    return discussion;
}

// A group in the toolkit's cache with these users as members (role "member"
// each, their user names as nicks).
inline std::shared_ptr<GroupNode> cacheGroup(const std::string& id, const std::vector<std::string>& users) {
    auto group = GroupNode::init();
    group->setGroupid(id);
    group->setGroupname("Team " + id);
    for (const auto& user : users) {
        auto member = GroupMember::init();
        member->setJid(jidOf(user));
        member->setNick(user);
        member->setRole(std::string("member"));
        group->addMember(jidOf(user), member);
    }
    XmppToolkit::instance()->addGroup(group);
    return group;
}

// The message family's events as short texts in delivery order, and the
// chat records themselves.
class MessageRecorder : public RVMessageProtocol {
public:
    void OnMessageRecved(const std::shared_ptr<ChatMessage>& message) override {
        std::lock_guard lock(m_mutex);
        m_events.push_back("chat:" + message->guid().value_or("<nil>"));
        m_chats.push_back(message);
    }
    void OnMailRecved(const OptionalText& sender, const OptionalText& topic, const OptionalText& mailid) override {
        add("mail:" + sender.value_or("<nil>") + "|" + topic.value_or("<nil>") + "|" + mailid.value_or("<nil>"));
    }
    void OnOfflinefileRecved(const OptionalText& jid, const OptionalText& fileName) override {
        add("received:" + jid.value_or("<nil>") + "|" + fileName.value_or("<nil>"));
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<std::shared_ptr<ChatMessage>> chats() const {
        std::lock_guard lock(m_mutex);
        return m_chats;
    }
    // The first chat with this guid, or null.
    std::shared_ptr<ChatMessage> chat(const std::string& guid) const {
        for (const auto& c : chats())
            if (c->guid() == guid) return c;
        return nullptr;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
        m_chats.clear();
    }

private:
    void add(std::string event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<std::shared_ptr<ChatMessage>> m_chats;
};

// Parses a text into its top-level elements.
class MessageTestCollector : public xmpp::TagHandler {
public:
    void handleTag(xmpp::Tag* tag) override { tags.emplace_back(tag->deepCopy()); }
    std::vector<std::shared_ptr<xmpp::Tag>> tags;
};

inline std::shared_ptr<xmpp::Tag> parseOne(const std::string& xml) {
    MessageTestCollector collector;
    xmpp::Parser parser(&collector);
    parser.feed(xml);
    return collector.tags.empty() ? nullptr : collector.tags.front();
}

// A raw client that keeps a copy of every element it handles (on the test
// thread, in pump()).
class KeepingClient : public fakeint::FakeServiceClient {
public:
    using FakeServiceClient::FakeServiceClient;
    // The reader thread calls virtual members: it stops before this part of
    // the object goes.
    ~KeepingClient() override { stopReader(); }

    void processTag(xmpp::Tag* tag) override {
        if (tag) m_kept.emplace_back(tag->deepCopy());
        FakeServiceClient::processTag(tag);
    }
    // The kept elements named `name`, optionally only those carrying `text`
    // somewhere in their serialisation.
    std::vector<std::shared_ptr<xmpp::Tag>> kept(const std::string& name, const std::string& text = {}) const {
        std::vector<std::shared_ptr<xmpp::Tag>> out;
        for (const auto& tag : m_kept)
            if (tag->elementName() == name && (text.empty() || tag->toXml().find(text) != std::string::npos))
                out.push_back(tag);
        return out;
    }
    void sendXml(const std::string& xml) { send(parseOne(xml)->deepCopy()); }

private:
    std::vector<std::shared_ptr<xmpp::Tag>> m_kept;
};

class MessageFixture : public fakeint::FakeServiceSuiteOf<proxytest::ProxyFixture> {
protected:
    void SetUp() override {
        FakeServiceSuiteOf::SetUp();
        if (HasFatalFailure()) return;
        m_home = std::make_unique<TempFolder>("kx-msg");
        auto& config = GlobalConfig::instance();
        config.setPort(service_->xmppPort());
        m_savedCache = config.userCachePath();
        config.setUserCachePath(m_home->path() + "/");
        // The picture server is a literal address; no look-up leaves the machine.
        GlobalConfig::setHostLookup([](const std::string& host) { return std::vector<std::string>{host}; });
        config.setPicServer("127.0.0.1:" + std::to_string(service_->port("http").value_or(80)));
        for (const char* user : {"alice", "bob", "carol"}) addAccount(user);
        messages = std::make_shared<MessageRecorder>();
        imXmppDelegateCenter::instance()->setMessageDelegate(messages);
    }

    void TearDown() override {
        imXmppDelegateCenter::instance()->setMessageDelegate(nullptr);
        ProxyFixture::TearDown();
        // Picture downloads a chat queued must not write into the folder
        // while it goes: the worker stops after its current task, and what
        // is left fails on the missing folder.
        CurlProxy::instance().stop();
        GlobalConfig::setHostLookup({});
        GlobalConfig::instance().setUserCachePath(m_savedCache);
        m_home.reset();
        CurlProxy::instance().start();
    }

    const std::string& homePath() const { return m_home->path(); }

    void control(const std::string& request) {
        const std::string reply = service_->control(request);
        ASSERT_TRUE(kxtest::JsonObject::ok(reply)) << request << " -> " << reply;
    }
    void addAccount(const std::string& user) {
        control(kxtest::JsonObject().add("cmd", "add_account").add("user", user).add("password", user + "pw").str());
    }
    // Sends xml to the core's stream as the service would (no "from" stamped).
    void push(const std::string& xml) {
        control(kxtest::JsonObject().add("cmd", "push").add("to", kAliceFull).add("xml", xml).str());
    }

    // The core logged in as alice, with its follow-up requests sent.
    void loginAlice() {
        ASSERT_TRUE(loginAndWait("alice", "alicepw"));
        ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    }
    std::unique_ptr<KeepingClient> loginPeer(const std::string& user, const std::string& resource) {
        auto peer = std::make_unique<KeepingClient>(service(), user, user + "pw", resource);
        EXPECT_TRUE(peer->login());
        return peer;
    }
    bool tasksIdle() {
        auto& lists = proxy->taskLists();
        return lists.messageCount() == 0 && lists.stanzaCount() == 0;
    }
    // Ticks the core (and pumps the peers) until the condition holds.
    template <class Condition>
    bool until(Condition condition, std::initializer_list<KeepingClient*> peers = {}, int maxTicks = 100) {
        return tickUntil(
            [&] {
                for (KeepingClient* peer : peers) peer->pump();
                return condition();
            },
            maxTicks);
    }

    // What the service received from the core, parsed, optionally only the
    // elements whose text holds `text`.
    std::vector<std::shared_ptr<xmpp::Tag>> sentByCore(const std::string& text = {}) {
        std::vector<std::shared_ptr<xmpp::Tag>> out;
        for (const auto& xml : fakeint::serviceLog(service(), "alice"))
            if (text.empty() || xml.find(text) != std::string::npos)
                if (auto tag = parseOne(xml)) out.push_back(tag);
        return out;
    }
    // The receipts the core wrote, by seq_id in order.
    std::vector<std::string> receiptIds() {
        std::vector<std::string> out;
        for (const auto& tag : sentByCore(im_message_slot::kReceiptNamespace))
            out.push_back(tag->attributeValue("seq_id"));
        return out;
    }

    // Runs fn with the core's message handler on the proxy queue.
    template <class Fn>
    void withHandler(Fn fn) {
        onProxy([&] {
            auto handler = proxy->messageHandler();
            ASSERT_NE(handler, nullptr);
            fn(*handler);
        });
    }
    std::size_t sessionCount() {
        std::size_t count = 0;
        withHandler([&](im_message& handler) { count = handler.sessionCount(); });
        return count;
    }

    std::shared_ptr<MessageRecorder> messages;

private:
    std::unique_ptr<TempFolder> m_home;
    std::string m_savedCache;
};

// The chat, discussion and group events as short texts in delivery order,
// and the discussion and group records.
class LineRecorder : public RVMessageProtocol {
public:
    void OnMessageRecved(const std::shared_ptr<ChatMessage>& message) override {
        events.push_back("chat:" + message->guid().value_or("<nil>"));
        chats.push_back(message);
    }
    void OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& message) override {
        events.push_back("discuss:" + message->guid().value_or("<nil>"));
        lines.push_back(message);
    }
    void OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& message) override {
        events.push_back("group:" + message->guid().value_or("<nil>"));
        lines.push_back(message);
    }
    std::vector<std::string> events;
    std::vector<std::shared_ptr<ChatMessage>> lines;  // discussion and group
    std::vector<std::shared_ptr<ChatMessage>> chats;  // one-to-one
};

// The message fixture with alice logged in and a line recorder installed;
// pushAndSettle pushes, then a marker chat, and waits until everything
// before it was read and receipted.
class LinesFixture : public MessageFixture {
protected:
    void SetUp() override {
        MessageFixture::SetUp();
        if (HasFatalFailure()) return;
        imXmppDelegateCenter::instance()->setMessageDelegate(lines);
        loginAlice();
        // The answers to the login's own requests (group and discussion
        // lists) are in before a test fills the caches.
        pushAndSettle({});
    }
    void pushAndSettle(const std::vector<std::string>& xmls) {
        const std::string marker = "marker" + std::to_string(++m_markers);
        for (const auto& xml : xmls) push(xml);
        push("<message from='" + kBobFull + "' to='" + kAliceFull + "' type='chat' seq_id='" + marker +
             "'><body>m</body></message>");
        ASSERT_TRUE(until([&] {
            return std::find(lines->events.begin(), lines->events.end(), "chat:" + marker) != lines->events.end();
        }));
        lines->events.pop_back();
        // Receipts go out in order: the marker's comes last.
        ASSERT_TRUE(until([&] { return !sentByCore("seq_id='" + marker + "'").empty(); }));
    }
    // Receipts without the markers'.
    std::vector<std::shared_ptr<xmpp::Tag>> receipts() {
        std::vector<std::shared_ptr<xmpp::Tag>> out;
        for (const auto& tag : sentByCore(im_message_slot::kReceiptNamespace))
            if (tag->attributeValue("seq_id").rfind("marker", 0) != 0) out.push_back(tag);
        return out;
    }

    std::shared_ptr<LineRecorder> lines = std::make_shared<LineRecorder>();

private:
    int m_markers = 0;
};

}  // namespace msgtest
