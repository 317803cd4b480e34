// Received messages through the core's message path without a network: every
// message element of the input (any XML, parsed as the stream parses it) goes
// to a client that is not connected, whose dispatch makes and finds message
// sessions, which the core's message handler equips; the message slot then
// dispatches it and its readers build the records. Each input runs with a
// fresh client and handler, twice over: first through a parser of small
// bounds (512 bytes, 8 levels), which cuts the larger and deeper elements as
// the stream's parser cuts those past its own, then through one of the
// stream's bounds. Whatever the bytes: every delivered chat has a non-empty
// seq_id that was never delivered before, cut or whole, and it has picture
// ids only with a picture server; a cut one has neither text nor pictures.
//
// Message elements lose their picserver attribute: a picture line queues a
// download for the picture worker, which would go to whatever server the
// input names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "core/handlers/im_message.h"
#include "core/model/chatmessage.h"
#include "platform/testmainloop.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

class DeliveredChats : public RVMessageProtocol {
public:
    void OnMessageRecved(const std::shared_ptr<ChatMessage>& message) override {
        check(message != nullptr);
        const std::string guid = message->guid().value_or("");
        check(!guid.empty());
        check(guids.insert(guid).second);
        if (message->picserver().value_or("").empty()) check(message->picgids().empty());
        if (message->MessageType() == ChatMessage::kTooLargeKind)
            check(message->messagebody().value_or("").empty() && message->picgids().empty());
    }
    void OnOfflinefileRecved(const OptionalText& jid, const OptionalText& fileName) override {
        check(jid.has_value() && fileName.has_value());
    }
    void OnMailRecved(const OptionalText& sender, const OptionalText& topic, const OptionalText& mailid) override {
        check(sender.has_value() && topic.has_value() && mailid.has_value());
    }

    std::set<std::string> guids;
};

// Hands each complete message element to the client's dispatch.
class MessageFeeder : public xmpp::TagHandler {
public:
    explicit MessageFeeder(XmppClient& client) : m_client(client) {}
    void handleTag(xmpp::Tag* tag) override {
        if (!tag || tag->elementName() != "message") return;
        // Setting an empty value would leave the attribute as it is.
        std::erase_if(tag->attributeList(), [](const xmpp::Attribute& a) { return a.first == "picserver"; });
        m_client.processTag(tag);
    }
    void handleOversizedTag(xmpp::Tag* tag, std::size_t) override { handleTag(tag); }

private:
    XmppClient& m_client;
};

struct FuzzWorld {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    std::shared_ptr<XmppProxy> proxy = XmppProxy::instance();
    std::shared_ptr<DeliveredChats> delivered = std::make_shared<DeliveredChats>();

    FuzzWorld() { imXmppDelegateCenter::instance()->setMessageDelegate(delivered); }
};

FuzzWorld* g_world = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_world = new FuzzWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    auto client = std::make_shared<XmppClient>(xmpp::JID("alice@" + xmpp::SERVICE_DOMAIN + "/vudaz2008"), "pw");
    auto handler = std::make_unique<im_message>(client);
    client->setMessageSessionHandler(handler.get(), 0);
    g_world->delivered->guids.clear();
    for (int pass = 0; pass < 2; ++pass) {
        MessageFeeder feeder(*client);
        xmpp::Parser parser(&feeder);
        if (pass == 0) parser.setBounds(512, 8);
        parser.feed(input);
        // The events reach the delegate here; the receipts are dropped unsent.
        g_world->loop.runPending();
        g_world->proxy->taskLists().clear();
    }
    client->removeMessageSessionHandler(handler.get());
    handler.reset();
    client.reset();
    return 0;
}
