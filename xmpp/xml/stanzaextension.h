#pragma once

namespace xmpp {

class Tag;

// Extension type values, one bit each.
enum StanzaExtensionType : int {
    ExtSignature = 1,  // the messaging core's presence signature (outside the library)
    ExtVCardUpdate = 2,
    ExtOOB = 4,
    ExtGPGSigned = 8,
    ExtGPGEncrypted = 16,
    ExtXDelay = 32,
    ExtDelay = 64,
};

// A typed object for one child element of a stanza: read from an incoming
// element, written back as a new one.
class StanzaExtension {
public:
    explicit StanzaExtension(int type) : m_extensionType(type) {}
    virtual ~StanzaExtension() = default;

    StanzaExtension(const StanzaExtension&) = delete;
    StanzaExtension& operator=(const StanzaExtension&) = delete;

    // A new element owned by the caller, or null when the extension is not valid.
    virtual Tag* tag() const = 0;

    int type() const { return m_extensionType; }

private:
    const int m_extensionType;
};

}  // namespace xmpp
