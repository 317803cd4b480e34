// The history pages a session keeps for its log while it is not shown: its
// first page read (waited for, or not), the messages that come after it, and
// the oldest of them handed back to the history past the bound.
#include "app/chat/kxchatnotices.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxsessionitem.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"

std::vector<KXMessageData> KXSessionListController::historyPage(const std::string& jid, std::uint64_t chatType) {
    if (!m_services.messages) return {};
    std::vector<KXMessageData> page;
    switch (chatType) {
    case KXMessageData::OneToOne: page = m_services.messages->loadHistoryMessageWithJid(jid, kHistoryPageSize); break;
    case KXMessageData::Discussion:
        page = m_services.messages->loadDissGroupHistoryMessageWithJid(jid, kHistoryPageSize);
        break;
    case KXMessageData::Group: page = m_services.messages->loadGroupHistoryMessageWithJid(jid, kHistoryPageSize); break;
    default: return {};
    }
    // Its notice (posted for a later turn) is this read's, not a pull's.
    if (!page.empty()) ++m_ownPageNotices[jid];
    return page;
}

void KXSessionListController::trimPending(KXSessionItem& session) {
    const std::string jid = session.jid().value_or("");
    auto& pending = session.messageArray();
    // The oldest messages handed out are those of a first page still on its
    // way: none goes back before it is here.
    if (pending.size() <= kHeldMessages + kTrimBatch || m_firstPageAsked.count(jid)) return;
    const std::size_t dropped = pending.size() - kHeldMessages;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(dropped));
    if (m_services.messages) m_services.messages->handBackMessagesWithJID(jid, session.chatType(), dropped);
}

void KXSessionListController::requestFirstPage(const std::shared_ptr<KXSessionItem>& session, std::uint64_t chatType) {
    const std::string jid = session->jid().value_or("");
    m_messageCache.insert(jid);
    m_firstPageAsked.insert(jid);
    if (!m_services.messages) return;
    std::weak_ptr<bool> alive = m_alive;
    std::weak_ptr<KXSessionItem> asked = session;
    m_services.messages->loadHistoryPageLater(jid, chatType, kHistoryPageSize,
                                              [this, alive, asked](std::vector<KXMessageData> page) {
                                                  const auto session = asked.lock();
                                                  if (alive.lock() && session)
                                                      firstPageDidLoad(session, std::move(page));
                                              });
}

void KXSessionListController::firstPageDidLoad(const std::shared_ptr<KXSessionItem>& session,
                                               std::vector<KXMessageData> page) {
    const std::string jid = session->jid().value_or("");
    // A session removed meanwhile (and perhaps made anew) has no use for it.
    if (sessionWithJID(jid) != session || !m_messageCache.count(jid)) return;
    m_firstPageAsked.erase(jid);
    const bool any = !page.empty();
    auto& pending = session->messageArray();
    pending.insert(pending.begin(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    trimPending(*session);
    // Shown by now: its log took what had come since; the page goes above
    // it, as an older page does.
    if (any && m_selected == session)
        platform::post(platform::NotificationCenter::defaultCenter(), KXReloadMessageView{jid});
}
