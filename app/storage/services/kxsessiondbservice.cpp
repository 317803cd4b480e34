/*
 * Reads the stored session rows for the session list and passes changes back to the store.
 * loadSessionList fetches all rows, asks for their head images in one batch, joins the two by
 * position, then both announces the items on the main thread and returns them. The updates and the
 * deletion only convert types and hand the request to the store. With a null store, changes are
 * dropped and a load gives an empty list.
 */
#include "app/storage/services/kxsessiondbservice.h"

#include <cstddef>
#include <memory>

#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "platform/notice.h"

namespace {

// The stored fields of a row; the head image is the caller's.
KXSessionItem sessionServiceItemFromRow(const KXSessionStorage::Session& session) {
    KXSessionItem item;
    item.setJid(session.jid);
    // The row's type is signed and the item's is not: a plain cast would turn -1 into
    // 18446744073709551615, so a negative type reads as 0, the one-to-one chat.
    item.setChatType(session.type < 0 ? 0 : static_cast<std::uint64_t>(session.type));
    // A damaged negative count would show as an enormous badge.
    item.setUnreadnum(session.unreadmsg < 0 ? 0 : static_cast<std::uint64_t>(session.unreadmsg));
    item.setLastMsgdate(session.date);
    item.setLastMessage(session.content);
    item.setNickName(session.name);
    return item;
}

}  // namespace

KXSessionDBService::KXSessionDBService() : KXSessionDBService(KXSessionStorage::sharedInstance()) {}

KXSessionDBService::KXSessionDBService(KXSessionStorage* storage) : m_storage(storage) {}

std::vector<KXSessionItem> KXSessionDBService::loadSessionList() {
    std::vector<KXSessionItem> items;
    if (m_storage) {
        const std::vector<KXSessionStorage::Session> sessions = m_storage->loadAllSessionList();
        std::vector<std::string> jids;
        jids.reserve(sessions.size());
        for (const KXSessionStorage::Session& session : sessions) jids.push_back(session.jid);
        // Row i takes images[i] below without a size check, so the helper has to return one image
        // per JID in the same order, a null image where there is none.
        std::vector<QImage> images = KXHeadImageHelper::getLocalHeadImagesWithJIDs(jids, 1);
        items.reserve(sessions.size());
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            items.push_back(sessionServiceItemFromRow(sessions[i]));
            items.back().setHeadImage(std::move(images[i]));
        }
    }
    // Observers are windows: they hear of the list on the main thread only.
    platform::postOnMainThread(KXSessionListDidLoad{items});
    // The event above is posted without a store too, so observers then receive an empty list
    // rather than nothing.
    return items;
}

void KXSessionDBService::updateSessionWithJID(const std::string& jid, std::uint64_t type, const std::string& lasMsg,
                                              platform::Date date, const std::string& name) {
    // The store takes the text before the type, the reverse of this method's own order.
    if (m_storage) m_storage->updateSessionWithJid(jid, lasMsg, static_cast<std::int64_t>(type), date, name);
}

void KXSessionDBService::updateSessionWithHeldLine(const std::string& jid, std::uint64_t type,
                                                   const std::string& lasMsg, platform::Date date,
                                                   const std::string& name, bool newest,
                                                   const std::vector<std::string>& below) {
    if (m_storage)
        m_storage->updateSessionWithHeldLine(jid, lasMsg, static_cast<std::int64_t>(type), date, name, newest, below);
}

void KXSessionDBService::updateSessionWithJID(const std::string& jid, std::uint64_t type, const std::string& lasMsg,
                                              std::optional<platform::Date> date, std::uint64_t unreadMsg,
                                              const std::string& name) {
    if (!m_storage) return;
    m_storage->updateSessionWithJid(jid, lasMsg, static_cast<std::int64_t>(type), date,
                                    static_cast<std::int64_t>(unreadMsg), name);
}

void KXSessionDBService::deleteSessionWithJID(const std::string& jid) {
    if (m_storage) m_storage->deleteSessionWithJID(jid);
}
