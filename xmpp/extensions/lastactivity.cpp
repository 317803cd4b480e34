/*
 * Answers last-activity queries with the seconds since the stream's user was last marked active,
 * and asks other entities for theirs. Construction starts the count and registers the namespace,
 * and destruction takes the registration back. Queries from others are answered in onIq(), while
 * replies to requestIdleTime() pass through onIqReply() to the listener.
 */
#include "xmpp/extensions/lastactivity.h"

#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/disco.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <ctime>

namespace xmpp {

namespace {

int64_t lastActivityNow() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

LastActivity::LastActivity(ClientBase* stream) : m_stream(stream), m_active(lastActivityNow()) {
    if (!m_stream) return;
    if (Disco* disco = m_stream->disco()) disco->announceFeature(NS_LAST);
    m_stream->addIqHandler(this, NS_LAST);
}

LastActivity::~LastActivity() {
    if (!m_stream) return;
    if (Disco* disco = m_stream->disco()) disco->withdrawFeature(NS_LAST);
    m_stream->removeIqHandler(NS_LAST);
    m_stream->forgetIdHandler(this);
}

// Nothing else here restarts the count, not even sending a stanza, so the owner has to call this
// on each user action.
void LastActivity::markActive() { m_active = lastActivityNow(); }

void LastActivity::requestIdleTime(const JID& jid) {
    if (!m_stream) return;
    const std::string id = m_stream->newId();
    Tag* iq = new Tag("iq");
    iq->setAttribute("type", "get");
    iq->setAttribute("id", id);
    iq->setAttribute("to", jid.full());
    new Tag(iq, "query", "xmlns", NS_LAST);
    m_stream->trackId(this, id, 0);
    m_stream->send(iq);
}

bool LastActivity::onIq(Stanza* stanza) {
    if (!m_stream || !stanza) return true;
    if (stanza->subtype() == SubtypeIqGet) {
        // Whole seconds: last active at 1000 and asked at 1090 gives 90.
        const int64_t seconds = lastActivityNow() - m_active;
        Tag* iq = new Tag("iq");
        iq->setAttribute("type", "result");
        iq->setAttribute("id", stanza->id());
        iq->setAttribute("to", stanza->from().full());
        Tag* query = new Tag(iq, "query", std::string());
        query->setAttributeNumber("seconds", seconds);
        query->setAttribute("xmlns", NS_LAST);
        m_stream->send(iq);
    } else if (stanza->subtype() == SubtypeIqSet) {
        // The namespace can only be queried, so a "set" is refused. The error repeats the
        // request's id, which lets the sender match it and stop waiting.
        Tag* iq = new Tag("iq");
        iq->setAttribute("id", stanza->id());
        iq->setAttribute("to", stanza->from().full());
        iq->setAttribute("type", "error");
        Tag* error = new Tag(iq, "error", "type", "cancel");
        new Tag(error, "feature-not-implemented", "xmlns", NS_XMPP_STANZAS);
        m_stream->send(iq);
    }
    return true;
}

bool LastActivity::onIqReply(Stanza* stanza, int context) {
    (void)context;
    if (!m_listener || !stanza) return false;
    if (stanza->subtype() == SubtypeIqResult) {
        const Tag* query = stanza->childNamed("query");
        if (!query) return false;
        const std::string seconds = query->attributeValue("seconds");
        // Without a seconds value there is no idle time to report, so the reply is dropped instead
        // of being passed on as a number.
        if (seconds.empty()) return false;
        m_listener->onIdleTime(stanza->from(), leadingNumber(seconds));
    } else if (stanza->subtype() == SubtypeIqError) {
        m_listener->onError(stanza->from(), stanza->errorCondition());
    }
    return false;
}

}  // namespace xmpp
