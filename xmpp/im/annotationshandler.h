#pragma once

#include <string>
#include <vector>

namespace xmpp {

// A note about a contact. The dates are kept as the service wrote them.
struct AnnotationEntry {
    std::string jid;
    std::string cdate;
    std::string mdate;
    std::string note;

    bool operator==(const AnnotationEntry& other) const = default;
};

using AnnotationList = std::vector<AnnotationEntry>;

// Receives the notes read from private storage.
class AnnotationsHandler {
public:
    virtual ~AnnotationsHandler() = default;
    virtual void onAnnotations(const AnnotationList& annotations) = 0;
};

}  // namespace xmpp
