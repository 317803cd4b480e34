/*
 * Translates between a list of contact notes and the "storage" element kept through PrivateXML.
 * Requests pass this object as the handler, so a fetched element comes back to onPrivateXML(), is
 * parsed and goes on to the registered handler.
 */
#include "xmpp/im/annotations.h"

#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

Annotations::Annotations(ClientBase* client) : PrivateXML(client) {}

Annotations::~Annotations() = default;

void Annotations::storeAnnotations(const AnnotationList& annotations) { storeElement(buildStorage(annotations), this); }

void Annotations::requestAnnotations() { fetchElement("storage", NS_ANNOTATIONS, this); }

Tag* Annotations::buildStorage(const AnnotationList& annotations) {
    Tag* storage = new Tag("storage", "xmlns", NS_ANNOTATIONS);
    for (const AnnotationEntry& entry : annotations) {
        // Giving the parent to the constructor attaches the note, so only the root is returned.
        Tag* note = new Tag(storage, "note", entry.note);
        note->setAttribute("jid", entry.jid);
        note->setAttribute("cdate", entry.cdate);
        note->setAttribute("mdate", entry.mdate);
    }
    return storage;
}

AnnotationList Annotations::readStorage(const Tag* storage) {
    AnnotationList annotations;
    if (!storage) return annotations;
    for (const Tag* child : storage->childList()) {
        if (child->elementName() != "note") continue;
        // The values must follow the member order of AnnotationEntry: jid, cdate, mdate, note.
        AnnotationEntry entry{child->attributeValue("jid"), child->attributeValue("cdate"),
                              child->attributeValue("mdate"), child->text()};
        // A note needs both a contact and a text; missing dates are accepted and stay empty.
        if (!entry.jid.empty() && !entry.note.empty()) annotations.push_back(std::move(entry));
    }
    return annotations;
}

void Annotations::onPrivateXML(const std::string&, const Tag* element) {
    const AnnotationList annotations = readStorage(element);
    // A storage element without usable notes still reaches the handler, as an empty list.
    if (m_handler) m_handler->onAnnotations(annotations);
}

void Annotations::onPrivateXMLResult(const std::string&, PrivateXMLResult) {}

}  // namespace xmpp
