#pragma once
// The vCard adapter: every card result of the vCard manager goes to the
// toolkit that owns the adapter (the process's toolkit when it has no owner).
#include <cstdint>
#include <memory>

#include "core/adapters/ihandler.h"
#include "xmpp/im/vcardhandler.h"

class XmppToolkit;

class IVCardHandler : public xmpp::VCardHandler, public IHandler {
public:
    // owner: the toolkit to forward to, or null for XmppToolkit::instance().
    explicit IVCardHandler(XmppToolkit* owner = nullptr) : m_owner(owner) {}
    ~IVCardHandler() override;

    void onVCard(const xmpp::JID& jid, xmpp::VCard* card) override;
    void onVCardResult(std::int32_t context, const xmpp::JID& jid, std::int32_t error) override;

private:
    std::shared_ptr<XmppToolkit> target() const;

    XmppToolkit* m_owner;
};
