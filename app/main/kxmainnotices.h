#pragma once
// The notices the main window's room observes, under the names the rest of
// the system knows them by (platform/notice.h).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/storage/kxstoragenotices.h"  // KXAppIconDidDownload, which the storage posts too

class KXMessageData;

// The connection was lost (not by the user's own logout, and not while the
// login window is in front): the core's offline reason.
struct KXDidDisconnect {
    static constexpr std::string_view kName = "disconnect";
    int reason = 0;
};

// A reconnection completed.
struct KXReconnectDidSucceed {
    static constexpr std::string_view kName = "reconnectSuccess";
};

// A one-to-one, discussion or group message arrived: its record, which the
// observer stores.
struct KXMessageDidArrive {
    static constexpr std::string_view kName = "reviceNewMessage";
    std::shared_ptr<KXMessageData> message;
};

// A message offering an offline file arrived: its record (the file is its
// attObject), the one its KXMessageDidArrive, which follows, carries.
struct KXFileMessageDidArrive {
    static constexpr std::string_view kName = "reviceFile";
    std::shared_ptr<KXMessageData> message;
};

// A new mail was pushed: its sender, subject and id.
struct KXMailDidArrive {
    static constexpr std::string_view kName = "NewMailRecved";
    std::string from;
    std::string topic;
    std::string mailid;
};

// A peer's word that it received an offline file the user sent: the peer
// and the file's name.
struct KXOfflineFileDelivered {
    static constexpr std::string_view kName = "offlineFileReceived";
    std::string jid;
    std::string filename;
};

class SAASAppNode;

// The application list of the service arrived and is in the service centre.
struct KXAppListDidLoad {
    static constexpr std::string_view kName = "AppList";
};

// The second application list ("vela") arrived and is in the service centre.
struct KXVelaAppListDidLoad {
    static constexpr std::string_view kName = "VelaAppList";
};

// The core rebuilt the organisation tree and the friend groups; they are in
// the service centre.
struct KXContactListDidChange {
    static constexpr std::string_view kName = "ContactListhasChange";
};

// The group list or the discussion list arrived; both are in the service
// centre.
struct KXGroupListDidChange {
    static constexpr std::string_view kName = "groupListhasChange";
};

// A tab of the contacts' side was chosen: its index (0 organisation, 1
// groups and discussions, 2 friends, 3 applications).
struct KXTabItemSelectionDidChange {
    static constexpr std::string_view kName = "tabItemSelectChange";
    std::int64_t index = 0;
};

// An application was chosen in the application list.
struct KXAppSelectionDidChange {
    static constexpr std::string_view kName = "appSelectDidChange";
    std::shared_ptr<SAASAppNode> app;
};
