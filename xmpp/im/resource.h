#pragma once

#include "xmpp/xml/stanza.h"

#include <cstdint>
#include <string>

namespace xmpp {

// The presence of one resource of a contact: what the last presence from that
// resource said.
class Resource {
public:
    Resource(int32_t priority, const std::string& status, PresenceShow presence);
    virtual ~Resource();

    void setPriority(int32_t priority) { m_priority = priority; }
    void setStatus(const std::string& status) { m_status = status; }
    void setPresence(PresenceShow presence) { m_presence = presence; }

    int32_t priority() const { return m_priority; }
    const std::string& status() const { return m_status; }
    // Kept for readers that expect a second text; nothing in the library sets it.
    const std::string& message() const { return m_message; }
    PresenceShow presence() const { return m_presence; }

private:
    int32_t m_priority;
    std::string m_status;
    std::string m_message;
    PresenceShow m_presence;
};

}  // namespace xmpp
