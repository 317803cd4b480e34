/*
 * Holds receipts by seq_id until they are handed back by stored(), dropped by refuse() or
 * forget(), or pushed out by age. Two maps are kept in step under one lock: m_waiting finds a
 * receipt by id, and m_byAge finds the oldest by its rising order number. Code that removes an
 * entry from one must remove it from the other.
 */
#include "core/handlers/linereceipts.h"

#include <utility>

#include "xmpp/xml/tag.h"

LineReceipts::LineReceipts() = default;

LineReceipts::~LineReceipts() = default;

bool LineReceipts::wait(const std::string& seqId, std::unique_ptr<xmpp::Tag> receipt) {
    std::lock_guard lock(m_mutex);
    if (m_waiting.count(seqId)) return false;
    const std::uint64_t order = m_nextOrder++;
    m_waiting.emplace(seqId, Waiting{order, std::move(receipt)});
    m_byAge.emplace(order, seqId);
    // With 100000 waiting, one more pushes out the entry with the lowest order number.
    while (m_waiting.size() > kMaxWaiting) {
        auto oldest = m_byAge.begin();
        m_waiting.erase(oldest->second);
        m_byAge.erase(oldest);
    }
    return true;
}

bool LineReceipts::waits(const std::string& seqId) const {
    std::lock_guard lock(m_mutex);
    return m_waiting.count(seqId) != 0;
}

bool LineReceipts::refused(const std::string& seqId) const {
    std::lock_guard lock(m_mutex);
    return m_refused.contains(seqId);
}

std::vector<std::unique_ptr<xmpp::Tag>> LineReceipts::stored(const std::vector<std::string>& seqIds) {
    std::vector<std::unique_ptr<xmpp::Tag>> receipts;
    std::lock_guard lock(m_mutex);
    for (const std::string& id : seqIds) {
        auto found = m_waiting.find(id);
        if (found == m_waiting.end()) continue;
        // The order number is read from the entry, so this goes before the erase. An id listed
        // twice gives one receipt.
        m_byAge.erase(found->second.order);
        receipts.push_back(std::move(found->second.receipt));
        m_waiting.erase(found);
    }
    return receipts;
}

void LineReceipts::refuse(const std::vector<std::string>& seqIds) {
    std::lock_guard lock(m_mutex);
    for (const std::string& id : seqIds) {
        // Remembered even when no receipt waits, so refused() also knows lines refused before or
        // after their receipt was here.
        m_refused.insert(id);
        auto found = m_waiting.find(id);
        if (found == m_waiting.end()) continue;
        m_byAge.erase(found->second.order);
        m_waiting.erase(found);
    }
}

void LineReceipts::forget(const std::vector<std::string>& seqIds) {
    std::lock_guard lock(m_mutex);
    for (const std::string& id : seqIds) {
        auto found = m_waiting.find(id);
        if (found == m_waiting.end()) continue;
        m_byAge.erase(found->second.order);
        m_waiting.erase(found);
    }
}

std::size_t LineReceipts::waiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting.size();
}
