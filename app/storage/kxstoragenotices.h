#pragma once
// The notices the storage's services post, under the names the rest of the
// system knows them by (platform/notice.h).
#include <memory>
#include <string>
#include <string_view>

class KXMessagePage;

// A page of a conversation's history was read (on the main thread, in the
// order of the reads): the conversation's JID and the page, shared by every
// observer and never changed.
struct KXHistoryPageDidLoad {
    static constexpr std::string_view kName = "loadHistoryMessageDidSuccess";
    std::string jid;
    std::shared_ptr<const KXMessagePage> page;
};
