#pragma once
// The notices the storage room posts or observes, each under the name the
// rest of the system knows it by (platform/notice.h).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/services/kxsessionitem.h"

class KXMessagePage;

// A page of a conversation's history was read (on the main thread, in the
// order of the reads): the conversation's JID and the page, shared by every
// observer and never changed.
struct KXHistoryPageDidLoad {
    static constexpr std::string_view kName = "loadHistoryMessageDidSuccess";
    std::string jid;
    std::shared_ptr<const KXMessagePage> page;
};

class BaseNode;

// A contact's node changed: a presence, or a vCard stored into it. The
// contact service stores its fields; the views showing it refresh.
struct KXNodePresenceDidChange {
    static constexpr std::string_view kName = "nodePresenceChange";
    std::shared_ptr<BaseNode> node;
};

// A contact's small head picture was written, or decoded and ready to show
// (KXHeadImageHelper): `id` is the id the file is named after (a JID, or an
// account name that normalises to one).
struct KXHeadPicDidDownload {
    static constexpr std::string_view kName = "headPicDidDownload";
    std::string id;
};

// A contact's big head picture was written or decoded; `id` as above.
struct KXBigHeadPicDidDownload {
    static constexpr std::string_view kName = "BigheadPicDidDownload";
    std::string id;
};

// An application's small icon was written or decoded: `id` is the
// application's id.
struct KXAppIconDidDownload {
    static constexpr std::string_view kName = "appIconPicDidDownload";
    std::string id;
};

// An application's big icon was written or decoded; `id` as above.
struct KXAppBigIconDidDownload {
    static constexpr std::string_view kName = "appBigIconPicDidDownload";
    std::string id;
};

// The signed-in user's own node changed: the views of the own profile read
// it again.
struct KXUserInfoNeedFlush {
    static constexpr std::string_view kName = "flushUserInfo";
};

// The stored sessions were loaded: the items, newest first.
struct KXSessionListDidLoad {
    static constexpr std::string_view kName = "khandleSessionInfoListLoaded";
    std::vector<KXSessionItem> items;
};
