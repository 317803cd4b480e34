#include "core/handlers/unconfirmedlines.h"

#include <algorithm>

#include "xmpp/xml/tag.h"

UnconfirmedLines::UnconfirmedLines() = default;

UnconfirmedLines::~UnconfirmedLines() = default;

bool UnconfirmedLines::isLine(const xmpp::Tag& stanza) {
    if (stanza.elementName() != "message" || stanza.attributeValue("seq_id").empty()) return false;
    const xmpp::Tag* body = stanza.childNamed("body");
    return body && !body->text().empty();
}

void UnconfirmedLines::sent(const std::string& account, const xmpp::Tag& stanza, TimePoint now) {
    if (!isLine(stanza)) return;
    std::string seqId = stanza.attributeValue("seq_id");
    std::unique_ptr<xmpp::Tag> copy(stanza.deepCopy());
    std::lock_guard lock(m_mutex);
    std::erase_if(m_lines, [&](const Line& line) { return line.seqId == seqId; });
    if (!m_down) {
        // While the stream is up, a line older than the window has had its
        // time to be confirmed.
        while (!m_lines.empty() && now - m_lines.front().sentAt > kWindow) m_lines.pop_front();
    }
    if (m_lines.size() >= kMaxLines) m_lines.pop_front();
    m_lines.push_back({std::move(seqId), account, std::move(copy), now});
}

void UnconfirmedLines::confirmed(const std::string& seqId) {
    if (seqId.empty()) return;
    std::lock_guard lock(m_mutex);
    std::erase_if(m_lines, [&](const Line& line) { return line.seqId == seqId; });
}

void UnconfirmedLines::lost(TimePoint now) {
    std::lock_guard lock(m_mutex);
    if (m_down) return;
    m_down = true;
    std::erase_if(m_lines, [&](const Line& line) { return now - line.sentAt > kWindow; });
}

std::vector<std::unique_ptr<xmpp::Tag>> UnconfirmedLines::takeForResend(const std::string& account) {
    std::vector<std::unique_ptr<xmpp::Tag>> out;
    std::lock_guard lock(m_mutex);
    m_down = false;
    for (Line& line : m_lines)
        if (line.account == account) out.push_back(std::move(line.stanza));
    m_lines.clear();
    return out;
}

void UnconfirmedLines::clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
    m_down = false;
}

std::size_t UnconfirmedLines::size() const {
    std::lock_guard lock(m_mutex);
    return m_lines.size();
}

bool UnconfirmedLines::contains(const std::string& seqId) const {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_lines.begin(), m_lines.end(), [&](const Line& line) { return line.seqId == seqId; });
}
