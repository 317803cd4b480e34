/*
 * Keeps saturating byte counts for lines and unwatched senders, and marks for oversized pictures,
 * in three tables that drop their least recently used entry when full. roomFor reads the counts
 * against the given limits and names the tighter bound; wrote adds to the same counts, and filled
 * closes the bound it is given. Reading through value leaves the order of use alone, so an entry
 * stays recent by being written through at.
 */
#include "core/services/pictureshares.h"

#include <limits>

#include "core/services/picturequeue.h"

namespace {

// The largest possible count marks a bound as closed: whatever limits a later roomFor passes, the
// room under it comes out as 0.
constexpr std::uint64_t kPictureShareFilled = std::numeric_limits<std::uint64_t>::max();

std::uint64_t pictureShareRoomUnder(std::uint64_t bound, std::uint64_t used) {
    // Compared before subtracting, as unsigned numbers would wrap: bound 100 with 130 used gives
    // 0, with 70 used gives 30.
    return used >= bound ? 0 : bound - used;
}

}  // namespace

std::uint64_t& PictureShares::Recent::at(const std::string& key) {
    const auto found = m_byKey.find(key);
    if (found != m_byKey.end()) {
        // splice relinks the node without copying it, so the iterator held in m_byKey stays valid.
        m_order.splice(m_order.begin(), m_order, found->second);
        return found->second->second;
    }
    m_order.emplace_front(key, 0);
    m_byKey.emplace(key, m_order.begin());
    if (m_order.size() > kEntries) {
        // The index entry goes first, because its key is read from the list node that pop_back
        // destroys.
        m_byKey.erase(m_order.back().first);
        m_order.pop_back();
    }
    return m_order.front().second;
}

std::uint64_t PictureShares::Recent::value(const std::string& key) const {
    const auto found = m_byKey.find(key);
    return found == m_byKey.end() ? 0 : found->second->second;
}

void PictureShares::Recent::erase(const std::string& key) {
    const auto found = m_byKey.find(key);
    if (found == m_byKey.end()) return;
    m_order.erase(found->second);
    m_byKey.erase(found);
}

// A JID node and a line id hold no NUL: the stream's parser replaces it.
std::string PictureShares::lineKey(const PictureRequest& request) { return request.uploader + '\0' + request.line; }

std::string PictureShares::pictureKey(const PictureRequest& request) {
    return request.uploader + '\0' + request.pictureName;
}

PictureShares::Room PictureShares::roomFor(const PictureRequest& request, const Limits& limits) {
    Room room{pictureShareRoomUnder(limits.line, m_lines.value(lineKey(request))), Bound::Line};
    if (!request.watched) {
        const std::uint64_t sender = pictureShareRoomUnder(limits.unwatchedSender, m_unwatched.value(request.uploader));
        // On a tie the line stays the named bound.
        if (sender < room.bytes) room = Room{sender, Bound::Sender};
    }
    return room;
}

void PictureShares::wrote(const PictureRequest& request, std::uint64_t bytes) {
    std::uint64_t& line = m_lines.at(lineKey(request));
    // Tests the space left before adding, so the sum cannot wrap round to a small count and reopen
    // the line.
    line = kPictureShareFilled - line < bytes ? kPictureShareFilled : line + bytes;
    if (request.watched) return;
    std::uint64_t& sender = m_unwatched.at(request.uploader);
    sender = kPictureShareFilled - sender < bytes ? kPictureShareFilled : sender + bytes;
}

void PictureShares::filled(const PictureRequest& request, Bound bound) {
    if (bound == Bound::Line)
        m_lines.at(lineKey(request)) = kPictureShareFilled;
    else
        m_unwatched.at(request.uploader) = kPictureShareFilled;
}

void PictureShares::lookedAt(const std::string& sender) { m_unwatched.erase(sender); }

void PictureShares::tooLarge(const PictureRequest& request) { m_tooLarge.at(pictureKey(request)) = 1; }

bool PictureShares::isTooLarge(const PictureRequest& request) const {
    return m_tooLarge.value(pictureKey(request)) != 0;
}
