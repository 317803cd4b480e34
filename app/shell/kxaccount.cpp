/*
 * Makes an account from a JID and a password, both moved in.
 */
#include "app/shell/kxaccount.h"

KXAccount KXAccount::initAccountWith(std::string jid, std::string pwd) {
    KXAccount account;
    account.m_jid = std::move(jid);
    account.m_password = std::move(pwd);
    return account;
}
