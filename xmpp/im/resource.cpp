/*
 * Starts a resource from its presence values and leaves the message text empty.
 */
#include "xmpp/im/resource.h"

namespace xmpp {

Resource::Resource(int32_t priority, const std::string& status, PresenceShow presence)
    : m_priority(priority), m_status(status), m_presence(presence) {}

Resource::~Resource() = default;

}  // namespace xmpp
