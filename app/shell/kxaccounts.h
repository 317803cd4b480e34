#pragma once
// A list of accounts, in the order they were added. Nothing in the client
// makes one; kept small and tested.
#include <vector>

#include "app/shell/kxaccount.h"

class KXAccounts {
public:
    std::vector<KXAccount>& accounts() { return m_accounts; }
    const std::vector<KXAccount>& accounts() const { return m_accounts; }

private:
    std::vector<KXAccount> m_accounts;
};
