#pragma once
// An account name and password pair with a presence and a contact list.
// Nothing in the client makes one; kept small and tested.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class KXAccount {
public:
    // Everything empty, status 0.
    KXAccount() = default;
    // The account's JID and password; the rest empty.
    static KXAccount initAccountWith(std::string jid, std::string pwd);

    // The contacts' JIDs; read only, always empty as nothing fills them.
    const std::vector<std::string>& contacts() const { return m_contacts; }

    const std::string& jid() const { return m_jid; }
    void setJid(std::string jid) { m_jid = std::move(jid); }
    const std::string& password() const { return m_password; }
    void setPassword(std::string password) { m_password = std::move(password); }
    std::int32_t accountStatus() const { return m_accountStatus; }
    void setAccountStatus(std::int32_t status) { m_accountStatus = status; }

private:
    std::vector<std::string> m_contacts;
    std::string m_jid;
    std::string m_password;
    std::int32_t m_accountStatus = 0;
};
