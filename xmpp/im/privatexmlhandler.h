#pragma once

#include "xmpp/xml/tag.h"

#include <cstdint>
#include <string>

namespace xmpp {

// The outcome of a private-storage request that did not deliver an element.
enum PrivateXMLResult : int32_t {
    PrivateXMLStoreOk = 0,
    PrivateXMLStoreError = 1,
    PrivateXMLRequestError = 2,
};

// Waits for the answers to private-storage requests.
class PrivateXMLHandler {
public:
    virtual ~PrivateXMLHandler() = default;

    // A fetch was answered with this element; it belongs to the reply and
    // lives only during the call.
    virtual void onPrivateXML(const std::string& name, const Tag* element) = 0;
    // A store was acknowledged, or a store or a fetch failed.
    virtual void onPrivateXMLResult(const std::string& id, PrivateXMLResult result) = 0;
};

}  // namespace xmpp
