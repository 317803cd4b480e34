#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace xmpp {

enum OfflineRequestOutcome : int32_t {
    OfflineRemoved = 0,       // a result to a removal
    OfflineFetched = 1,       // a result to a fetch
    OfflineForbidden = 2,     // error condition forbidden
    OfflineItemNotFound = 3,  // error condition item-not-found
    OfflineUnknownError = 4,  // any other error
};

// Receives the answers of a FlexibleOffline.
class FlexibleOfflineListener {
public:
    virtual ~FlexibleOfflineListener() = default;

    virtual void onSupport(bool supported) = 0;
    // -1 when the server gives no count.
    virtual void onMessageCount(int count) = 0;
    // Node text -> name text; valid during the call.
    virtual void onHeaders(const std::map<std::string, std::string>& headers) = 0;
    virtual void onResult(OfflineRequestOutcome outcome) = 0;
};

}  // namespace xmpp
