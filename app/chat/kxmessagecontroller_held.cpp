// KXMessageController: how much the log holds and builds. An open builds
// the newest of the messages that waited for it, an older page goes above,
// what neither built waits above the shown text for the next pull, a log
// past its bounds lets its oldest go back to the history, and a log is
// parked whole and brought back.
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <iterator>

#include "app/chat/kxchatimagehelper.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"

std::size_t KXMessageController::loadPendingMessages(const std::vector<KXMessageData>& messages, const QString& jid) {
    const std::size_t first = withinHeldCharacters(messages);
    if (first > 0 && m_heldMessages > 0) {
        // The older ones wait above the newest; the log shown before them
        // (a parked one) is older still: it goes, back to the history with
        // what waited above it, which hands them out again after these.
        const int older = m_heldMessages + int(m_olderWaiting.size());
        m_olderWaiting.clear();
        clearAllMessage();
        handBack(older);
    }
    m_olderWaiting.insert(m_olderWaiting.end(), messages.begin(),
                          messages.begin() + static_cast<std::ptrdiff_t>(first));
    QTextCursor cursor(m_document.get());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (std::size_t i = first; i < messages.size(); ++i) appendMessage(messages[i], jid, cursor, &m_placeholderIds);
    cursor.endEditBlock();
    trimOldestMessages();
    return first;
}

void KXMessageController::insertOlderMessages(const std::vector<KXMessageData>& messages) {
    if (messages.empty()) return;
    // Older than what waits above the shown text.
    m_olderWaiting.insert(m_olderWaiting.begin(), messages.begin(), messages.end());
    showOlderWaiting();
}

void KXMessageController::showOlderWaiting() {
    if (m_olderWaiting.empty()) return;
    // Built as the log of their own: date rows from an empty anchor, then
    // the anchor of the shown text again.
    const auto anchor = m_lastMsgDateTime;
    m_lastMsgDateTime.reset();
    const std::size_t first = withinHeldCharacters(m_olderWaiting);
    std::vector<KXMessageData> shown(std::make_move_iterator(m_olderWaiting.begin() + std::ptrdiff_t(first)),
                                     std::make_move_iterator(m_olderWaiting.end()));
    m_olderWaiting.resize(first);
    QTextCursor cursor(m_document.get());
    cursor.movePosition(QTextCursor::Start);
    // The first paragraph is split in front of: its facts go with the text.
    const auto firstFacts = lineFacts(cursor.block());
    cursor.beginEditBlock();
    for (const KXMessageData& message : shown) appendMessage(message, m_chatWithjid, cursor, &m_placeholderIds);
    cursor.endEditBlock();
    if (!shown.empty()) setLineFacts(cursor.block(), firstFacts);
    const int boundary = cursor.position();
    m_lastMsgDateTime = anchor;
    if (m_view && boundary > 0) m_view->scrollToPosition(boundary - 1);
}

std::shared_ptr<KXParkedLog> KXMessageController::parkLog() {
    auto log = std::make_shared<KXParkedLog>();
    log->lastMessageDate = m_lastMsgDateTime;
    log->placeholderIds = m_placeholderIds;
    log->heldMessages = m_heldMessages;
    log->olderWaiting = std::move(m_olderWaiting);
    m_olderWaiting.clear();
    log->document = std::move(m_document);
    m_document = makeDocument();
    if (m_view) {
        m_view->showDocument(m_document.get());
        m_view->clearSelectedImage();
    }
    m_placeholderIds.clear();
    lookAtPlaceholders();
    m_heldMessages = 0;
    m_lastMsgDateTime.reset();
    return log;
}

void KXMessageController::unparkLog(std::shared_ptr<KXParkedLog> log) {
    if (!log || !log->document) {
        clearAllMessage();
        return;
    }
    m_placeholderIds = log->placeholderIds;
    log->placeholderIds.clear();
    lookAtPlaceholders();
    m_lastMsgDateTime = log->lastMessageDate;
    m_heldMessages = log->heldMessages;
    handBack(int(m_olderWaiting.size()));
    m_olderWaiting = std::move(log->olderWaiting);
    log->olderWaiting.clear();
    replaceDocument(std::move(log->document));
    // Lines sent or confirmed while it was parked.
    markPendingLines(*m_document, pendingLines());
    // Pictures that arrived while the log was parked, swapped in once it is
    // shown again: the view fits what changes in the log it shows.
    for (auto it = m_placeholderIds.begin(); it != m_placeholderIds.end();) {
        const auto path = KXChatImageHelper::getLocalChatImageFilePathWithUUID(*it, std::nullopt);
        if (path) {
            replacePlaceholders(*m_document, *it, *path);
            it = m_placeholderIds.erase(it);
        } else {
            KXChatPictureDownloads::shared().wantAgain(*it);
            ++it;
        }
    }
    if (m_view) m_view->clearSelectedImage();
}

void KXMessageController::trimOldestMessages() {
    const int characters = m_document->characterCount();
    if (m_heldMessages <= kHeldMessages + kTrimBatch && characters <= kHeldCharacters + kTrimCharacters) return;
    // Counted again from the marks: a parked text copied in after the shown
    // one brings its messages without counting them.
    std::vector<int> starts;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().boolProperty(kMessageStartProperty)) starts.push_back(block.position());
    }
    m_heldMessages = int(starts.size());
    // The oldest go down to both bounds; the newest message stays.
    int dropped = std::max(0, m_heldMessages - kHeldMessages);
    while (dropped + 1 < m_heldMessages && characters - starts[std::size_t(dropped)] > kHeldCharacters) ++dropped;
    if (dropped == 0) return;
    // The first kept paragraph keeps its own formats, whichever block the
    // removal leaves in its place.
    const QTextBlock kept = m_document->findBlock(starts[std::size_t(dropped)]);
    const QTextBlockFormat keptBlock = kept.blockFormat();
    const QTextCharFormat keptChar = kept.charFormat();
    const auto keptFacts = lineFacts(kept);
    QTextCursor cursor(m_document.get());
    cursor.beginEditBlock();
    cursor.setPosition(kept.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setBlockFormat(keptBlock);
    cursor.setBlockCharFormat(keptChar);
    cursor.endEditBlock();
    setLineFacts(cursor.block(), keptFacts);
    m_heldMessages -= dropped;
    // What waited above them is older still: it goes back first.
    handBack(dropped + int(m_olderWaiting.size()));
    m_olderWaiting.clear();
}

void KXMessageController::handBack(int count) {
    if (count <= 0) return;
    if (m_historyHandBack) {
        m_historyHandBack(m_chatWithjid, m_chatType, count);
        return;
    }
    if (auto* service = KXServiceCenter::defualtCenter().getService<KXMessageService>())
        service->handBackMessagesWithJID(m_chatWithjid.toStdString(), m_chatType, std::uint64_t(count));
}

qsizetype KXMessageController::shownLength(std::string_view body) {
    const size_t front = std::min(body.size(), size_t(kShownBodyLength) * 3 + 4);
    qsizetype units = 0;
    for (size_t i = 0; i < front; ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        // A character of four bytes takes two units; continuation bytes none.
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    return std::min<qsizetype>(units, kShownBodyLength);
}

std::size_t KXMessageController::withinHeldCharacters(const std::vector<KXMessageData>& messages) {
    // A date row, a name line, the marks of a cut or unsent body.
    constexpr qsizetype around = 120;
    qsizetype characters = 0;
    std::size_t first = messages.size();
    while (first > 0) {
        const std::optional<std::string>& body = messages[first - 1].msgContent();
        characters += around + (body ? shownLength(*body) : 0);
        if (characters > kHeldCharacters && first < messages.size()) break;
        --first;
    }
    return first;
}
