#pragma once

#include "xmpp/extensions/privacyitem.h"

#include <cstdint>
#include <list>
#include <string>

namespace xmpp {

enum PrivacyOutcome : int32_t {
    PrivacyStored = 0,
    PrivacyActivated = 1,
    PrivacyDefaultSet = 2,
    PrivacyRemoved = 3,
    PrivacyActiveCleared = 4,   // the active list was declined
    PrivacyDefaultCleared = 5,  // the default list was declined
    PrivacyConflict = 6,
    PrivacyItemNotFound = 7,
    PrivacyBadRequest = 8,
    PrivacyUnknownError = 9,
};

// Receives the replies and change notices of a PrivacyManager. Texts, lists
// and items live only for the call.
class PrivacyListener {
public:
    virtual ~PrivacyListener() = default;

    virtual void onListNames(const std::string& defaultList, const std::string& activeList,
                             const std::list<std::string>& lists) = 0;
    virtual void onList(const std::string& name, const PrivacyList& items) = 0;
    virtual void onListChanged(const std::string& name) = 0;
    // id: the id a request returned.
    virtual void onResult(const std::string& id, PrivacyOutcome outcome) = 0;
};

}  // namespace xmpp
