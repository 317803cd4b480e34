/*
 * Passes the pane's calls on to one KXMessageController, held by reference, so the controller must
 * outlive the pane. Ids arrive as optional std::string and go on as QString. Parking and restoring
 * are a pair: the object saveCacheMessage hands out is what insertHistoryMessage takes back as a
 * KXParkedLog.
 */
#include "app/chat/kxmessagelogpane.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include "app/chat/kxmessagecontroller.h"

namespace {

// No id gives a null QString, for which isEmpty() is true just as for an empty id.
QString kxLogPaneText(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

}  // namespace

platform::ObjectRef KXMessageLogPane::saveCacheMessage() { return m_log.parkLog(); }

std::optional<platform::Date> KXMessageLogPane::lastMessageDate() const { return m_log.lastMessageDate(); }

void KXMessageLogPane::clearAllMessage() { m_log.clearAllMessage(); }

void KXMessageLogPane::setChatWithjid(const std::optional<std::string>& jid) {
    m_log.setChatWithjid(kxLogPaneText(jid));
}

void KXMessageLogPane::setChatType(std::uint64_t chatType) { m_log.setChatType(chatType); }

// A null ref, an object of another type or a parked log without a document leaves the shown log as
// it is.
void KXMessageLogPane::insertHistoryMessage(const platform::ObjectRef& cached) {
    auto parked = std::dynamic_pointer_cast<KXParkedLog>(cached);
    if (!parked || !parked->document) return;
    QTextDocument* shown = m_log.document();
    if (!shown || shown->isEmpty()) {
        // The parked document becomes the log again.
        m_log.unparkLog(std::move(parked));
        return;
    }
    // Something is shown already: the parked text goes after it, copied.
    QTextCursor cursor(shown);
    cursor.movePosition(QTextCursor::End);
    // Paragraphs end in a break, so the log normally ends in an empty block.
    if (!cursor.block().text().isEmpty()) cursor.insertBlock();
    // A fragment's first paragraph joins the one the cursor stands in, hence the break above: with
    // "abc" shown last, a parked "def" would otherwise read "abcdef".
    cursor.insertFragment(QTextDocumentFragment(parked->document.get()));
}

void KXMessageLogPane::setLastMessageDate(const std::optional<platform::Date>& date) { m_log.setLastMessageDate(date); }

void KXMessageLogPane::loadHistoryMessage(const KXMessageData& message, const std::optional<std::string>& jid,
                                          std::uint64_t chatType) {
    m_log.loadHistoryMessage(message, kxLogPaneText(jid), chatType);
}

void KXMessageLogPane::loadPendingMessages(const std::vector<KXMessageData>& messages,
                                           const std::optional<std::string>& jid, std::uint64_t) {
    m_log.loadPendingMessages(messages, kxLogPaneText(jid));
}

void KXMessageLogPane::addMessageProptips(const std::string& tip) {
    m_log.addMessageProptips(QString::fromStdString(tip));
}

void KXMessageLogPane::scrollToBottom() { m_log.scrollToBottom(); }

// The answer is true for an empty page as well. The id and the chat type are ignored, so the page
// goes above whatever the log shows.
bool KXMessageLogPane::insertOlderPage(const std::vector<KXMessageData>& page, const std::optional<std::string>&,
                                       std::uint64_t) {
    m_log.insertOlderMessages(page);
    return true;
}
