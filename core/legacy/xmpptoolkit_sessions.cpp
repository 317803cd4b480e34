// XmppToolkit: the earlier handler's message-session map, beside the
// session wrapper it holds (the toolkit in core/bridge only declares it).
#include <utility>
#include <vector>

#include "core/adapters/xmppmessageinfo.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/legacy/kxxmppjid.h"
#include "core/legacy/xmppmessagesession.h"
#include "core/utility/std_mutex.h"
#include "xmpp/client/client.h"
#include "xmpp/im/chatstatefilter.h"
#include "xmpp/im/messageeventfilter.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/jid.h"

std::string XmppToolkit::normalizeJid(const std::string& text) {
    if (text.empty() || text.find('@') != std::string::npos) return text;
    return KXXmppJID::jidWithString(text).bare().value_or(std::string());
}

std::string XmppToolkit::sessionKey(const xmpp::MessageSession* session) {
    return session ? normalizeJid(session->peer().bare()) : std::string();
}

XmppToolkit::MessageSessionRef XmppToolkit::findMessageSession(const std::string& key) const {
    if (key.empty()) return nullptr;
    std_lock_guard lock(messageSessionMutex);
    const auto it = messageSessionMap.find(key);
    return it == messageSessionMap.end() ? nullptr : it->second;
}

XmppToolkit::MessageSessionRef XmppToolkit::findMessageSessionByPeer(const xmpp::MessageSession* session) const {
    if (session == nullptr) return nullptr;
    std_lock_guard lock(messageSessionMutex);
    const auto it = messageSessionMap.find(session->peer().bare());
    return it == messageSessionMap.end() ? nullptr : it->second;
}

XmppToolkit::MessageSessionRef XmppToolkit::registerMessageSession(xmpp::MessageSession* session,
                                                                   xmpp::MessageEventFilter* eventFilter,
                                                                   xmpp::ChatStateFilter* chatState, bool manual) {
    if (session == nullptr || eventFilter == nullptr || chatState == nullptr) return nullptr;
    const std::string key = sessionKey(session);
    auto object = std::make_shared<XmppMessageSession>(session, eventFilter, chatState, manual);
    object->setStream(libraryClient());
    MessageSessionRef replaced;  // released after the mutex
    {
        std_lock_guard lock(messageSessionMutex);
        MessageSessionRef& slot = messageSessionMap[key];
        replaced = std::move(slot);
        slot = object;
    }
    return object;
}

// Find and open are one locked step, so two threads opening one peer get
// one session. The library session registers itself with the stream while
// the map's mutex is held (map first, then the stream's locks, as removal).
XmppToolkit::MessageSessionRef XmppToolkit::openMessageSession(const std::string& jid) {
    const auto client = libraryClient();
    if (!client) return nullptr;
    const std::string key = KXXmppJID::checkBare(jid).value_or(std::string());
    std_lock_guard lock(messageSessionMutex);
    if (!key.empty()) {
        const auto it = messageSessionMap.find(key);
        if (it != messageSessionMap.end() && it->second) return it->second;
    }
    auto* session = new xmpp::MessageSession(client.get(), xmpp::JID(jid), true, 0);
    auto* chatState = new xmpp::ChatStateFilter(session);
    auto* eventFilter = new xmpp::MessageEventFilter(session, 15);
    auto object = std::make_shared<XmppMessageSession>(session, eventFilter, chatState, false);
    object->info()->m_manual = true;
    object->setStream(client);
    session->setMessageHandler(nullptr);
    eventFilter->setEventHandler(nullptr);
    chatState->setChatStateHandler(nullptr);
    // Under the key the session itself gives (as registerMessageSession
    // would), which is the looked-up key for every JID with a user part.
    MessageSessionRef& slot = messageSessionMap[sessionKey(session)];
    MessageSessionRef replaced = std::move(slot);
    slot = object;
    if (!key.empty() && key != sessionKey(session)) messageSessionMap[key] = object;
    return object;
}

namespace {

// Clears the handlers and lets the client dispose of the session with its
// filters; without a client they are only forgotten. A session whose
// client has ended went with that client's stream: it is only forgotten,
// its pointers are not touched.
void toolkitSessionsRelease(const XmppToolkit::MessageSessionRef& object, xmpp::Client* client) {
    XmppMessageInfo* info = object ? object->info() : nullptr;
    if (info == nullptr) return;
    if (object->streamGone()) {
        info->m_chatStateFilter = nullptr;
        info->m_eventFilter = nullptr;
        info->m_session = nullptr;
        return;
    }
    if (info->m_chatStateFilter) {
        info->m_chatStateFilter->clearChatStateHandler();
        info->m_chatStateFilter = nullptr;
    }
    if (info->m_eventFilter) {
        info->m_eventFilter->clearEventHandler();
        info->m_eventFilter = nullptr;
    }
    if (info->m_session) {
        info->m_session->clearMessageHandler();
        if (client) client->disposeMessageSession(info->m_session);
        info->m_session = nullptr;
    }
}

}  // namespace

void XmppToolkit::removeMessageSession(const std::string& key) {
    const auto client = libraryClient();
    MessageSessionRef removed;
    std_lock_guard lock(messageSessionMutex);
    const auto it = messageSessionMap.find(key);
    if (it == messageSessionMap.end()) return;
    removed = std::move(it->second);
    messageSessionMap.erase(it);
    // An object entered under a second key (see openMessageSession) goes too.
    for (auto other = messageSessionMap.begin(); other != messageSessionMap.end();) {
        if (other->second == removed)
            other = messageSessionMap.erase(other);
        else
            ++other;
    }
    toolkitSessionsRelease(removed, client.get());
}

void XmppToolkit::removeAllMessageSessions() {
    const auto client = libraryClient();
    MessageSessionMap removed;
    std_lock_guard lock(messageSessionMutex);
    removed.swap(messageSessionMap);
    for (const auto& [key, object] : removed) toolkitSessionsRelease(object, client.get());
}

XmppToolkit::MessageSessionMap XmppToolkit::messageSessionSnapshot() const {
    std_lock_guard lock(messageSessionMutex);
    return messageSessionMap;
}
