#pragma once
// The orders the contact lists sort their rows in. Each is a strict weak
// order over every presence value, so a sort never sees a cycle.
//
// Organisation: online (1) first, then the other values larger first
// (SMS online 7, away 5, busy 4, be right back 3, chat 2, none 0), then
// offline (6), then appear offline (255).
// Friends: online (1) first, then every other value larger first (so offline
// 6 stands after SMS online 7 and before away and busy), appear offline
// (255) last.
#include <cstdint>
#include <utility>

class BaseNode;

// Sort keys of one row, taken from its node when the row is shown or its
// presence changes, so the comparators never read live nodes.
struct KXContactSortKey {
    bool isLeaf = false;
    std::int64_t topCount = 0;
    std::int64_t sortCount = 0;
    std::int32_t presence = 0;
};

KXContactSortKey kxContactSortKey(const BaseNode& node);

// true when presence p ranks before q.
bool kxOrganzationPresenceBefore(std::int32_t p, std::int32_t q);
bool kxFriendPresenceBefore(std::int32_t p, std::int32_t q);

// The organisation's rows: departments before people, then top_count and
// sort_count ascending, then the organisation's presence order.
bool kxOrganzationRowBefore(const KXContactSortKey& a, const KXContactSortKey& b);
// The friend list's rows: the friend presence order alone.
bool kxFriendRowBefore(const KXContactSortKey& a, const KXContactSortKey& b);
