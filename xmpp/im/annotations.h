#pragma once

#include "xmpp/im/annotationshandler.h"
#include "xmpp/im/privatexml.h"
#include "xmpp/im/privatexmlhandler.h"

namespace xmpp {

class ClientBase;
class Tag;

// Notes about contacts kept in private storage as one list.
class Annotations : public PrivateXML, public PrivateXMLHandler {
public:
    explicit Annotations(ClientBase* client);
    ~Annotations() override;

    void setAnnotationsHandler(AnnotationsHandler* handler) { m_handler = handler; }
    void removeAnnotationsHandler() { m_handler = nullptr; }

    // Replaces what is stored by this list.
    void storeAnnotations(const AnnotationList& annotations);
    void requestAnnotations();

    void onPrivateXML(const std::string& name, const Tag* element) override;
    void onPrivateXMLResult(const std::string& id, PrivateXMLResult result) override;

    // The "storage" element for the list; owned by the caller.
    static Tag* buildStorage(const AnnotationList& annotations);
    // Reads the usable notes of a received storage element (null reads nothing).
    static AnnotationList readStorage(const Tag* storage);

private:
    AnnotationsHandler* m_handler = nullptr;
};

}  // namespace xmpp
