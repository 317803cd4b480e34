// The session list's part in the order of the lines the service held while
// kx was away (app/storage/kxlineplace.h): their place among a session's
// waiting lines, and the row of a session whose newest line is one of them.
#include <algorithm>

#include "app/main/kxsessionlistcontroller.h"
#include "app/storage/kxlineplace.h"
#include "app/storage/services/kxmessageservice.h"

std::size_t KXSessionListController::heldLinePlace(const std::vector<KXMessageData>& lines,
                                                   const KXMessageData& message) {
    return kxHeldLinePlace(
        lines.size(),
        [&lines](std::size_t at) {
            const KXMessageData& line = lines[at];
            return KXLineFacts{line.isSendFromSelf(),
                               line.msgCreateTime().value_or(platform::Date{}).secondsSinceReference,
                               line.msgID().value_or("")};
        },
        message.msgCreateTime().value_or(platform::Date{}).secondsSinceReference, message.heldBefore().value_or(""));
}

void KXSessionListController::placeHeldSession(const std::shared_ptr<KXSessionItem>& session) {
    // Below the lowest row the stream's live lines went to; on top when
    // there is none.
    std::vector<std::string> streamRows;
    if (m_services.messages) streamRows = m_services.messages->streamConversations();
    std::size_t below = 0;
    for (std::size_t row = 0; row < m_sessionIDList.size(); ++row) {
        const std::string jid = m_sessionIDList[row]->jid().value_or("");
        if (m_sessionIDList[row] != session && std::find(streamRows.begin(), streamRows.end(), jid) != streamRows.end())
            below = row + 1;
    }
    auto found = std::find(m_sessionIDList.begin(), m_sessionIDList.end(), session);
    if (found == m_sessionIDList.end()) return;
    const std::size_t from = static_cast<std::size_t>(found - m_sessionIDList.begin());
    // Its place in the list as it stands without it.
    const std::size_t to = from < below ? below - 1 : below;
    if (from == to) return;
    beginMoveRows(QModelIndex(), static_cast<int>(from), static_cast<int>(from), QModelIndex(),
                  static_cast<int>(to > from ? to + 1 : to));
    auto moved = *found;
    m_sessionIDList.erase(found);
    m_sessionIDList.insert(m_sessionIDList.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
    endMoveRows();
}
