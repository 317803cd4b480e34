#pragma once
// What the login window asks of the core: the login delegate, the account
// name and wanted presence, and the login and logout themselves. The
// process's own is KXCoreLoginCore; tests use a fake.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class RVLoginProtocol;

class KXLoginCore {
public:
    virtual ~KXLoginCore() = default;
    // The event centre holds the delegate weakly.
    virtual void setLoginDelegate(const std::shared_ptr<RVLoginProtocol>& delegate) = 0;
    virtual void setUserName(const std::string& user) = 0;
    virtual void setWantsPresence(std::int32_t kind) = 0;
    // Posted to the core's proxy queue; never waits. node is the account
    // name with every "@" turned into "#".
    virtual void login(const std::string& node, const std::string& password, std::int32_t kind) = 0;
    virtual void logout() = 0;
};

// On KXCoreManager, XmppProxy and imXmppDelegateCenter.
class KXCoreLoginCore final : public KXLoginCore {
public:
    // The signature kept for an account (by its JID) from its last sign-in;
    // empty: none.
    using StoredSignature = std::function<std::string(const std::string& jid)>;
    // Without `storedSignature` nothing kept is handed to the core.
    explicit KXCoreLoginCore(StoredSignature storedSignature = {}) : m_storedSignature(std::move(storedSignature)) {}
    void setLoginDelegate(const std::shared_ptr<RVLoginProtocol>& delegate) override;
    void setUserName(const std::string& user) override;
    void setWantsPresence(std::int32_t kind) override;
    // The core is handed the signature kept for the account first: the
    // presence carries it until the own card comes, and if the service
    // refuses that card, rather than none the user did not choose.
    void login(const std::string& node, const std::string& password, std::int32_t kind) override;
    void logout() override;

private:
    StoredSignature m_storedSignature;
};
