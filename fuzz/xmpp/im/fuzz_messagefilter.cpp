// Incoming messages from a peer run through a session with both filters, as
// the messaging core sets them up; the filters' own sends and a chat message
// must stay well-formed whatever the peer sent. Messages in the input are
// separated by NUL bytes.
#include "xmpp/im/chatstatefilter.h"
#include "xmpp/im/messageeventfilter.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace xmpp;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Sends go nowhere, but each must read back as the element that was built.
class CheckingSession : public MessageSession {
public:
    CheckingSession() : MessageSession(nullptr, JID("peer@localhost/r")) {}
    void sendTag(Tag* element) override {
        const std::string xml = element->toXml();
        delete element;
        TagParse parsed(xml);
        check(parsed.tag() && parsed.tag()->toXml() == xml);
    }
};

class Sink : public MessageHandler, public ChatStateHandler, public MessageEventHandler {
public:
    void handleMessage(Stanza* stanza, MessageSession*) override { check(stanza != nullptr); }
    void handleMessageWithoutBody(Stanza* stanza, MessageSession*) override { check(stanza->bodyText().empty()); }
    void handleChatState(const JID&, ChatState state) override {
        check(state >= ChatStateActive && state <= ChatStateGone);
    }
    void handleMessageEvent(const JID&, MessageEventType event) override {
        check(event >= MessageEventCancel && event <= MessageEventComposing);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Sink sink;
    CheckingSession session;
    session.setMessageHandler(&sink);
    auto* events = new MessageEventFilter(&session, 15);
    events->setEventHandler(&sink);
    auto* states = new ChatStateFilter(&session);
    states->setChatStateHandler(&sink);

    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        TagParse parsed(input.substr(start, end - start));
        if (Stanza* stanza = parsed.stanza()) session.handleMessage(stanza);
        check((events->requestedEvents() & ~15) == 0);

        events->raiseMessageEvent(MessageEventDelivered);
        events->raiseMessageEvent(MessageEventComposing);
        states->setChatState(ChatStateComposing);
        start = end + 1;
    }
    session.sendChat("body", "subject", "pic", "1");
    return 0;
}
