/*
 * Turns presence values into sortable ranks and compares rows by them. Each rank is a pair
 * compared left to right, the band first and then the negated value, which keeps the order free of
 * cycles.
 */
#include "app/contacts/kxpresenceorder.h"

#include <tuple>

#include "core/model/basenode.h"

namespace {

constexpr std::int32_t kxPresenceOrderOnline = 1;
constexpr std::int32_t kxPresenceOrderOffline = 6;
constexpr std::int32_t kxPresenceOrderHidden = 255;

// (band, -value): lower ranks first.
std::pair<int, std::int64_t> kxOrganzationPresenceRank(std::int32_t p) {
    if (p == kxPresenceOrderOnline) return {0, 0};
    if (p == kxPresenceOrderOffline) return {2, 0};
    if (p == kxPresenceOrderHidden) return {3, 0};
    return {1, -static_cast<std::int64_t>(p)};
}

// Offline has no band of its own here: 6 becomes {1, -6} and lands between 7 and 5.
std::pair<int, std::int64_t> kxFriendPresenceRank(std::int32_t p) {
    if (p == kxPresenceOrderOnline) return {0, 0};
    if (p == kxPresenceOrderHidden) return {2, 0};
    return {1, -static_cast<std::int64_t>(p)};
}

}  // namespace

KXContactSortKey kxContactSortKey(const BaseNode& node) {
    return {node.isLeaf(), node.top_count(), node.sort_count(), node.presence()};
}

bool kxOrganzationPresenceBefore(std::int32_t p, std::int32_t q) {
    return kxOrganzationPresenceRank(p) < kxOrganzationPresenceRank(q);
}

bool kxFriendPresenceBefore(std::int32_t p, std::int32_t q) {
    return kxFriendPresenceRank(p) < kxFriendPresenceRank(q);
}

bool kxOrganzationRowBefore(const KXContactSortKey& a, const KXContactSortKey& b) {
    // If just one of the two is a leaf, `a` goes first when it is the department. Presence counts
    // only when both order numbers tie.
    if (a.isLeaf != b.isLeaf) return !a.isLeaf;
    if (a.topCount != b.topCount) return a.topCount < b.topCount;
    if (a.sortCount != b.sortCount) return a.sortCount < b.sortCount;
    return kxOrganzationPresenceBefore(a.presence, b.presence);
}

bool kxFriendRowBefore(const KXContactSortKey& a, const KXContactSortKey& b) {
    return kxFriendPresenceBefore(a.presence, b.presence);
}
