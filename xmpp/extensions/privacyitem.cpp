/*
 * Builds a privacy rule from its four parts and compares two rules part by part, the value as
 * exact text, so letter case counts.
 */
#include "xmpp/extensions/privacyitem.h"

namespace xmpp {

PrivacyItem::PrivacyItem(PrivacyItemType type, PrivacyAction action, int packetTypes, const std::string& value)
    : m_type(type), m_action(action), m_packetTypes(packetTypes), m_value(value) {}

PrivacyItem::~PrivacyItem() = default;

bool PrivacyItem::operator==(const PrivacyItem& other) const {
    return m_type == other.m_type && m_action == other.m_action && m_packetTypes == other.m_packetTypes &&
           m_value == other.m_value;
}

}  // namespace xmpp
