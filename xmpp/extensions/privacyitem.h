#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace xmpp {

enum PrivacyItemType : int32_t {
    PrivacyTypeNone = 0,
    PrivacyTypeJid = 1,
    PrivacyTypeGroup = 2,
    PrivacyTypeSubscription = 3,
};

enum PrivacyAction : int32_t {
    PrivacyAllow = 0,
    PrivacyDeny = 1,
};

enum PrivacyPacketType : int32_t {
    PrivacyPacketMessage = 1,
    PrivacyPacketPresenceIn = 2,
    PrivacyPacketPresenceOut = 4,
    PrivacyPacketIq = 8,
    PrivacyPacketAll = 15,
};

// One rule of a privacy list. The value (a JID, a roster group or a
// subscription word, by the type) is not checked.
class PrivacyItem {
public:
    PrivacyItem(PrivacyItemType type, PrivacyAction action, int packetTypes, const std::string& value);
    virtual ~PrivacyItem();
    PrivacyItem(const PrivacyItem&) = default;
    PrivacyItem& operator=(const PrivacyItem&) = default;

    PrivacyItemType type() const { return m_type; }
    PrivacyAction action() const { return m_action; }
    int packetTypes() const { return m_packetTypes; }
    std::string value() const { return m_value; }

    bool operator==(const PrivacyItem& other) const;

private:
    PrivacyItemType m_type;
    PrivacyAction m_action;
    int m_packetTypes;
    std::string m_value;
};

using PrivacyList = std::list<PrivacyItem>;

}  // namespace xmpp
