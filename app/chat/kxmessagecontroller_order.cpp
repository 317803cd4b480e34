// The chat log's part in the order of the lines the service held while kx
// was away (app/storage/kxlineplace.h): where such a line goes among the
// messages the log shows, with the date row the message above it gives.
#include <QTextBlock>
#include <QTextCursor>

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "app/chat/kxmessagecontroller.h"
#include "app/storage/kxlineplace.h"

void KXMessageController::placeMessage(const KXMessageData& message, const QString& chatJid) {
    QTextCursor cursor(m_document.get());
    const int position = message.isOffline() ? heldLinePosition(message) : -1;
    if (position < 0) {
        cursor.movePosition(QTextCursor::End);
        cursor.beginEditBlock();
        appendMessage(message, chatJid, cursor, &m_placeholderIds);
        cursor.endEditBlock();
        return;
    }
    // Its date row as the message above it gives one; the log's anchor,
    // the newest dated message, stays.
    const auto anchor = m_lastMsgDateTime;
    m_lastMsgDateTime.reset();
    for (QTextBlock block = m_document->findBlock(position).previous(); block.isValid(); block = block.previous()) {
        if (!block.blockFormat().boolProperty(kMessageStartProperty)) continue;
        if (const auto above = lineFacts(block); above && above->dated)
            m_lastMsgDateTime = platform::Date{above->line.time};
        break;
    }
    // The message it goes above is split in front of: its facts go with it.
    const auto belowFacts = lineFacts(m_document->findBlock(position));
    cursor.setPosition(position);
    cursor.beginEditBlock();
    appendMessage(message, chatJid, cursor, &m_placeholderIds);
    cursor.endEditBlock();
    setLineFacts(cursor.block(), belowFacts);
    m_lastMsgDateTime = anchor;
}

namespace {

class KXLogLineFacts : public QTextBlockUserData {
public:
    explicit KXLogLineFacts(KXMessageController::LineFacts facts) : facts(std::move(facts)) {}
    KXMessageController::LineFacts facts;
};

}  // namespace

std::optional<KXMessageController::LineFacts> KXMessageController::lineFacts(const QTextBlock& block) {
    const auto* data = dynamic_cast<const KXLogLineFacts*>(block.userData());
    if (!data) return std::nullopt;
    return data->facts;
}

void KXMessageController::setLineFacts(QTextBlock block, const std::optional<LineFacts>& facts) {
    if (!block.isValid()) return;
    block.setUserData(facts ? new KXLogLineFacts(*facts) : nullptr);
}

int KXMessageController::heldLinePosition(const KXMessageData& message) const {
    std::vector<QTextBlock> starts;
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next())
        if (block.blockFormat().boolProperty(kMessageStartProperty)) starts.push_back(block);
    const double time = message.msgCreateTime().value_or(platform::Date{}).secondsSinceReference;
    const std::size_t place = kxHeldLinePlace(
        starts.size(),
        [&starts](std::size_t at) {
            // A message copied in, of which nothing is known, stops the walk.
            const auto facts = lineFacts(starts[at]);
            return facts ? facts->line : KXLineFacts{false, -std::numeric_limits<double>::infinity(), {}};
        },
        time, message.heldBefore().value_or(""));
    return place < starts.size() ? starts[place].position() : -1;
}
