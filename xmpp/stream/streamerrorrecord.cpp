// StreamErrorRecord: the stream errors a server sent, recorded.
#include "xmpp/stream/streamerrorrecord.h"

#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

namespace {

// The condition names of StreamError, in the enum's order from 1.
const char* const kStreamErrorNames[] = {
    "bad-format",
    "bad-namespace-prefix",
    "conflict",
    "connection-timeout",
    "host-gone",
    "host-unknown",
    "improper-addressing",
    "internal-server-error",
    "invalid-from",
    "invalid-id",
    "invalid-namespace",
    "invalid-xml",
    "not-authorized",
    "policy-violation",
    "remote-connection-failed",
    "resource-constraint",
    "restricted-xml",
    "see-other-host",
    "system-shutdown",
    "undefined-condition",
    "unsupported-encoding",
    "unsupported-stanza-type",
    "unsupported-version",
    "xml-not-well-formed",
};

// The position in the table gives the enum value: "conflict" is third and yields 3. Table and enum
// must therefore change together. An unlisted name gives StreamErrorUndefined.
StreamError streamErrorByName(const std::string& name) {
    int value = 1;
    for (const char* known : kStreamErrorNames) {
        if (name == known) return static_cast<StreamError>(value);
        ++value;
    }
    return StreamErrorUndefined;
}

// The condition a "stream:error" element reports, by the rule of
// StreamErrorRecord::parse: a known condition counts once a child carries the
// streams namespace.
StreamError streamErrorCondition(const Tag* error) {
    // Two variables, because the condition and the namespace may sit on different children. If
    // "conflict" comes without the namespace and a following "text" carries it, current is set by
    // the first and result by the second. Unlike parse, this changes no record.
    StreamError current = StreamErrorUndefined;
    StreamError result = StreamErrorUndefined;
    for (const Tag* child : error->childList()) {
        const StreamError condition = streamErrorByName(child->elementName());
        if (condition != StreamErrorUndefined) current = condition;
        if (current != StreamErrorUndefined && child->hasAttributeValue("xmlns", NS_XMPP_STREAMS)) result = current;
    }
    return result;
}

}  // namespace

// Adds to what is already recorded: texts in other languages stay, and an element without a
// recognised, namespaced condition leaves the earlier condition in place.
void StreamErrorRecord::parse(const Tag* error) {
    StreamError current = StreamErrorUndefined;
    for (const Tag* child : error->childList()) {
        const std::string& name = child->elementName();
        const StreamError condition = streamErrorByName(name);
        if (condition != StreamErrorUndefined) {
            current = condition;
            if (condition == StreamErrorSeeOtherHost) {
                const Tag* host = error->childNamed("see-other-host");
                m_redirect = host ? host->text() : std::string();
            }
        } else if (name == "text") {
            std::string lang = child->attributeValue("xml:lang");
            // A text without a language is stored under "default", so text("default") finds it. A
            // later text in the same language replaces the earlier one.
            if (lang.empty()) lang = "default";
            m_texts[lang] = child->text();
        } else {
            // A copy: the element goes with the stanza when processTag ends.
            m_appCondition.reset(child->deepCopy());
        }
        // Checked for every child, since the namespace may come on a child after the one that
        // named the condition.
        if (current != StreamErrorUndefined && child->hasAttributeValue("xmlns", NS_XMPP_STREAMS))
            m_streamError.store(current);
    }
}

std::string StreamErrorRecord::text(const std::string& lang) const {
    const auto it = m_texts.find(lang);
    return it == m_texts.end() ? std::string() : it->second;
}

void StreamErrorRecord::resetConditions() {
    m_streamError.store(StreamErrorUndefined);
    m_read.store(StreamErrorUndefined);
}

// Stores only the condition, in an atomic, and leaves the texts and redirect to parse, because
// those have no protection against use from two threads.
void StreamErrorRecord::noteRead(const Tag* element) {
    if (element && element->elementName() == "stream:error") {
        const StreamError condition = streamErrorCondition(element);
        if (condition != StreamErrorUndefined) m_read.store(condition);
    }
}

// The last known condition in m_streamError is kept; resetConditions clears that one.
void StreamErrorRecord::startStream() {
    m_read.store(StreamErrorUndefined);
    m_reported.store(false);
}

bool StreamErrorRecord::reportRead() {
    // The exchange takes the value and clears it in one step, so of two concurrent calls only one
    // reports the error.
    const StreamError read = m_read.exchange(StreamErrorUndefined);
    if (read == StreamErrorUndefined) return false;
    // Stored before m_reported is set, so a thread that gets true from takeReported also finds the
    // condition in place.
    m_streamError.store(read);
    m_reported.store(true);
    return true;
}

}  // namespace xmpp
