/*
 * Keeps the event dialogue with one peer: what it asked for, what was sent last and whether it
 * supports events at all. An incoming message with a body stores the peer's request in filter(),
 * and raiseMessageEvent() later answers it using the stored id and bits. Outgoing messages pass
 * through decorate(), which adds our own request and re-arms the composing notice.
 */
#include "xmpp/im/messageeventfilter.h"

#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"

#include <array>
#include <memory>
#include <utility>

namespace xmpp {

namespace {

// Order of lookup in incoming event elements and of writing in requests.
const std::array<std::pair<MessageEventType, const char*>, 4> kEvents{{
    {MessageEventOffline, "offline"},
    {MessageEventDelivered, "delivered"},
    {MessageEventDisplayed, "displayed"},
    {MessageEventComposing, "composing"},
}};

}  // namespace

MessageEventFilter::MessageEventFilter(MessageSession* session, int defaultEvents)
    : MessageFilter(session), m_defaultEvents(defaultEvents) {}

MessageEventFilter::~MessageEventFilter() = default;

void MessageEventFilter::filter(Stanza* message) {
    if (m_disable || !message) return;

    if (message->subtype() == SubtypeMessageError) {
        // Other errors are ignored and leave the request state as it was.
        if (message->errorCondition() == StanzaErrorFeatureNotImplemented) m_disable = true;
        return;
    }

    const Tag* event = message->childWithAttribute("x", "xmlns", NS_X_EVENT);
    const bool notice = message->bodyText("default").empty();

    if (event && m_messageEventHandler) {
        if (notice) {
            // One notice yields one report: if it holds both "displayed" and "composing", only
            // displayed is reported.
            for (const auto& [value, name] : kEvents) {
                if (event->childNamed(name)) {
                    m_messageEventHandler->handleMessageEvent(message->from(), value);
                    return;
                }
            }
            m_messageEventHandler->handleMessageEvent(message->from(), MessageEventCancel);
            return;
        }
        m_lastID = message->attributeValue("id");
        // Each request replaces the previous one. A message asking for "delivered" and "composing"
        // gives 2 | 8 = 10.
        m_requestedEvents = 0;
        for (const auto& [value, name] : kEvents) {
            if (event->childNamed(name)) m_requestedEvents |= value;
        }
        return;
    }

    // Reached when there is no event element or no handler; a message without a body then
    // withdraws the peer's stored request.
    if (notice) {
        m_requestedEvents = 0;
        m_lastID.clear();
    }
}

void MessageEventFilter::decorate(Tag* message) {
    if (m_disable) return;
    if (message && m_defaultEvents != 0) {
        Tag* x = new Tag(message, "x", "xmlns", NS_X_EVENT);
        for (const auto& [value, name] : kEvents) {
            if (m_defaultEvents & value) new Tag(x, name, std::string());
        }
    }
    // Runs even when no default events are requested, since the composing notice must be re-armed
    // by each outgoing message.
    m_lastSent = 0;
}

void MessageEventFilter::raiseMessageEvent(MessageEventType event) {
    if (m_disable) return;
    // With 10 requested, displayed (4) gives 10 & 4 = 0 and is not sent, while delivered (2)
    // passes.
    if (event != MessageEventCancel && (m_requestedEvents & event) != event) return;

    auto message = std::make_unique<Tag>("message");
    if (m_parent) message->setAttribute("to", m_parent->peer().full());
    Tag* x = new Tag(message.get(), "x", "xmlns", NS_X_EVENT);
    new Tag(x, "id", m_lastID);

    bool suppressed = false;
    switch (event) {
    case MessageEventOffline:
    case MessageEventDelivered:
    case MessageEventDisplayed:
        for (const auto& [value, name] : kEvents) {
            if (value == event) new Tag(x, name, std::string());
        }
        // These events are answered once per request: after delivered, 10 becomes 8 and a second
        // delivered is dropped. Composing keeps its bit because it may recur.
        m_requestedEvents &= ~event;
        break;
    case MessageEventComposing:
        // One composing notice per burst of typing: the next sent chat
        // message re-arms it.
        if (m_lastSent == MessageEventComposing)
            suppressed = true;
        else
            new Tag(x, "composing", std::string());
        break;
    // Cancel adds no event element, so the notice carries only the id.
    default: break;
    }

    // Any other event sent in between, cancel included, also lets composing go out again. A
    // suppressed notice is freed with the unique_ptr.
    m_lastSent = event;
    if (!suppressed) send(message.release());
}

}  // namespace xmpp
