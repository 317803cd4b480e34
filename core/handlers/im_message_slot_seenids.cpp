// im_message_slot: the set of delivered seq_ids.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "core/handlers/im_message_slot.h"
#include "core/utility/uuidtext.h"

bool SeenMessageIds::pack(const std::string& id, PackedId& packed) {
    // The nil UUID marks a free slot, so it is kept as text.
    return packUuidText(id, packed.high, packed.low) && !packed.empty();
}

bool SeenMessageIds::insert(const std::string& id) {
    PackedId packed;
    const PackedId* key = pack(id, packed) ? &packed : nullptr;
    if (m_previous.contains(id, key)) return false;
    if (!m_current.insert(id, key)) return false;
    if (m_current.size() >= m_generation) {
        // The previous generation's ids are the oldest: forgotten. Its
        // storage, already grown to a generation's size, is the next current.
        std::swap(m_current, m_previous);
        m_current.clear();
    }
    return true;
}

bool SeenMessageIds::contains(const std::string& id) const {
    PackedId packed;
    const PackedId* key = pack(id, packed) ? &packed : nullptr;
    return m_current.contains(id, key) || m_previous.contains(id, key);
}

std::size_t SeenMessageIds::Generation::slotOf(const PackedId& packed, std::size_t mask) {
    // Ids of other clients need not be random (time-based UUIDs differ in a
    // few digits only), so the bits are mixed before they pick a slot.
    std::uint64_t h = packed.high * 0x9e3779b97f4a7c15ULL ^ packed.low;
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    return static_cast<std::size_t>(h) & mask;
}

std::size_t SeenMessageIds::Generation::find(const PackedId& packed) const {
    const std::size_t mask = m_table.size() - 1;
    std::size_t slot = slotOf(packed, mask);
    while (!m_table[slot].empty() && !(m_table[slot] == packed)) slot = (slot + 1) & mask;
    return slot;
}

void SeenMessageIds::Generation::grow() {
    std::vector<PackedId> old(m_table.empty() ? 64 : m_table.size() * 2);
    old.swap(m_table);
    for (const PackedId& packed : old)
        if (!packed.empty()) m_table[find(packed)] = packed;
}

bool SeenMessageIds::Generation::insert(const std::string& id, const PackedId* packed) {
    if (!packed) return m_texts.insert(id).second;
    // At most four fifths full: probes stay short and a generation of
    // 50,000 ids fits in 2^16 slots (1 MB).
    if ((m_packedCount + 1) * 5 > m_table.size() * 4) grow();
    const std::size_t slot = find(*packed);
    if (!m_table[slot].empty()) return false;
    m_table[slot] = *packed;
    ++m_packedCount;
    return true;
}

bool SeenMessageIds::Generation::contains(const std::string& id, const PackedId* packed) const {
    if (!packed) return m_texts.count(id) != 0;
    return !m_table.empty() && !m_table[find(*packed)].empty();
}

void SeenMessageIds::Generation::clear() {
    std::fill(m_table.begin(), m_table.end(), PackedId{});
    m_packedCount = 0;
    m_texts.clear();
}
