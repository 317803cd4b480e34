// im_message_slot: the set of delivered seq_ids.
#include <cstdint>
#include <string>

#include "core/handlers/im_message_slot.h"
#include "core/utility/uuidtext.h"

bool SeenMessageIds::pack(const std::string& id, PackedId& packed) {
    // The nil UUID marks a free slot, so it is kept as text.
    return packUuidText(id, packed.high, packed.low) && !packed.empty();
}

std::size_t SeenMessageIds::slotOf(const PackedId& packed, std::size_t mask) {
    // Ids of other clients need not be random (time-based UUIDs differ in a
    // few digits only), so the bits are mixed before they pick a slot.
    std::uint64_t h = packed.high * 0x9e3779b97f4a7c15ULL ^ packed.low;
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    return static_cast<std::size_t>(h) & mask;
}

std::size_t SeenMessageIds::find(const PackedId& packed) const {
    const std::size_t mask = m_table.size() - 1;
    std::size_t slot = slotOf(packed, mask);
    while (!m_table[slot].empty() && !(m_table[slot] == packed)) slot = (slot + 1) & mask;
    return slot;
}

void SeenMessageIds::grow() {
    std::vector<PackedId> old(m_table.empty() ? 64 : m_table.size() * 2);
    old.swap(m_table);
    for (const PackedId& packed : old)
        if (!packed.empty()) m_table[find(packed)] = packed;
}

bool SeenMessageIds::insert(const std::string& id) {
    PackedId packed;
    if (!pack(id, packed)) return m_texts.insert(id).second;
    // At most four fifths full: probes stay short and 100,000 ids fit in
    // 2^17 slots (2 MB).
    if ((m_packedCount + 1) * 5 > m_table.size() * 4) grow();
    const std::size_t slot = find(packed);
    if (!m_table[slot].empty()) return false;
    m_table[slot] = packed;
    ++m_packedCount;
    return true;
}

bool SeenMessageIds::contains(const std::string& id) const {
    PackedId packed;
    if (!pack(id, packed)) return m_texts.count(id) != 0;
    return !m_table.empty() && !m_table[find(packed)].empty();
}
