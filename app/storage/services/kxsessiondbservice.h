#pragma once
// The recent-session list between the session store and the session list:
// stored rows become KXSessionItem records and shown state goes back to the
// rows.
//
// Stateless beyond the store pointer: the main thread and background work
// of the session list may call it at once; the store runs each request on
// its own queue.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/storage/kxsessionstorage.h"
#include "app/storage/services/kxbaseservice.h"
#include "app/storage/services/kxsessionitem.h"
#include "platform/object.h"
#include "platform/value.h"

class KXSessionDBService : public KXBaseService {
public:
    // On the signed-in account's session store.
    KXSessionDBService();
    // On a store of the caller's (tests); the store outlives the service.
    explicit KXSessionDBService(KXSessionStorage* storage);

    // The stored sessions, newest first (at most the store's 200), as items:
    // missing texts read as empty, the head image is the local small image
    // of the JID. Also posts KXSessionListDidLoad with the items on the
    // default centre: at once on the main thread, from any other thread
    // through the main loop.
    std::vector<KXSessionItem> loadSessionList();
    // One more received message: last text and date replaced, the unread
    // count raised by one; the row keeps the conversation's chat type, and
    // the name when it has none. Queued.
    void updateSessionWithJID(const std::string& jid, std::uint64_t type, const std::string& lasMsg,
                              platform::Date date, const std::string& name);
    // One more received line the service held while kx was away
    // (KXSessionStorage::updateSessionWithHeldLine). Queued.
    void updateSessionWithHeldLine(const std::string& jid, std::uint64_t type, const std::string& lasMsg,
                                   platform::Date date, const std::string& name, bool newest,
                                   const std::vector<std::string>& below);
    // The session's shown state as a whole (the unread count replaces the
    // stored one; no date: no last message). Queued.
    void updateSessionWithJID(const std::string& jid, std::uint64_t type, const std::string& lasMsg,
                              std::optional<platform::Date> date, std::uint64_t unreadMsg, const std::string& name);
    // Queued; nothing when the JID has no row.
    void deleteSessionWithJID(const std::string& jid);

private:
    KXSessionStorage* m_storage;
};
