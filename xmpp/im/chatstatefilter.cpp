/*
 * Tracks whether the peer appears to support chat states and lets that one flag control everything
 * sent. Incoming messages pass through filter(), which updates the flag and reports notices;
 * decorate() and setChatState() then add or send states only while it is on. The flag starts on,
 * so states go out before the peer has sent anything.
 */
#include "xmpp/im/chatstatefilter.h"

#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"

#include <array>
#include <memory>
#include <utility>

namespace xmpp {

namespace {

// In the order an incoming notice is searched: the first match wins, whatever
// the order of the children.
const std::array<std::pair<ChatState, const char*>, 5> kStates{{
    {ChatStateActive, "active"},
    {ChatStateComposing, "composing"},
    {ChatStatePaused, "paused"},
    {ChatStateInactive, "inactive"},
    {ChatStateGone, "gone"},
}};

// Compares whole values, so a combination such as 3 (active and composing) matches no row and
// gives null.
const char* stateName(ChatState state) {
    for (const auto& [value, name] : kStates) {
        if (value == state) return name;
    }
    return nullptr;
}

}  // namespace

ChatStateFilter::ChatStateFilter(MessageSession* session) : MessageFilter(session) {}

ChatStateFilter::~ChatStateFilter() = default;

void ChatStateFilter::filter(Stanza* message) {
    if (!message) return;
    // Without a handler an incoming message switches states off; a later message can switch them
    // on again once a handler is set.
    if (!m_chatStateHandler) {
        m_enableChatStates = false;
        return;
    }

    if (message->bodyText("default").empty()) {
        // A pure notice: the peer speaks chat states, whatever namespace it used.
        m_enableChatStates = true;
        for (const auto& [state, name] : kStates) {
            if (message->childNamed(name)) {
                // The flag is already on at this point, so the handler can call setChatState()
                // from inside this call.
                m_chatStateHandler->handleChatState(message->from(), state);
                return;
            }
        }
        m_enableChatStates = false;
        return;
    }

    // A message with a body only updates the flag and reports no state. Here the namespace must
    // match, unlike in a pure notice.
    bool qualified = false;
    for (const auto& [state, name] : kStates) {
        if (message->hasChildWithAttribute(name, "xmlns", NS_CHAT_STATES)) {
            qualified = true;
            break;
        }
    }
    m_enableChatStates = qualified;
}

void ChatStateFilter::decorate(Tag* message) {
    if (message && m_enableChatStates) new Tag(message, "active", "xmlns", NS_CHAT_STATES);
}

void ChatStateFilter::setChatState(ChatState state) {
    // The last sent state starts as ChatStateGone, so raising that state first sends nothing.
    if (!m_enableChatStates || state == m_lastSent) return;

    auto notice = std::make_unique<Tag>("message");
    if (m_parent) notice->setAttribute("to", m_parent->peer().full());
    notice->setAttribute("type", "chat");
    if (const char* name = stateName(state)) new Tag(notice.get(), name, "xmlns", NS_CHAT_STATES);
    m_lastSent = state;
    send(notice.release());
}

}  // namespace xmpp
