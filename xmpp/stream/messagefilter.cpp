#include "xmpp/stream/messagefilter.h"

#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

MessageFilter::MessageFilter(MessageSession* session) { MessageFilter::attachTo(session); }

MessageFilter::~MessageFilter() {
    // A session deleting its filters has already emptied its list, so this
    // only matters for a filter deleted while still attached.
    if (m_parent) m_parent->removeFilter(this);
}

void MessageFilter::attachTo(MessageSession* session) {
    if (m_parent) m_parent->removeFilter(this);
    if (session) session->addFilter(this);
    m_parent = session;
}

void MessageFilter::send(Tag* element) {
    if (!element) return;
    if (m_parent)
        m_parent->sendTag(element);
    else
        delete element;
}

}  // namespace xmpp
