#pragma once

#include "xmpp/xml/jid.h"

#include <cstdint>
#include <string>

namespace xmpp {

class DataForm;
class OOB;

// The fixed fields of an account; each bit names the element of a
// submission and of a fields answer.
enum AccountField : int32_t {
    AccountFieldUsername = 0x1,
    AccountFieldNick = 0x2,
    AccountFieldPassword = 0x4,
    AccountFieldName = 0x8,
    AccountFieldFirst = 0x10,
    AccountFieldLast = 0x20,
    AccountFieldEmail = 0x40,
    AccountFieldAddress = 0x80,
    AccountFieldCity = 0x100,
    AccountFieldState = 0x200,
    AccountFieldZip = 0x400,
    AccountFieldPhone = 0x800,
    AccountFieldUrl = 0x1000,
    AccountFieldDate = 0x2000,
    AccountFieldMisc = 0x4000,
    AccountFieldText = 0x8000,
};

// The values of a fixed-field submission, in the order of the bits.
struct AccountFieldValues {
    std::string username;
    std::string nick;
    std::string password;
    std::string name;
    std::string first;
    std::string last;
    std::string email;
    std::string address;
    std::string city;
    std::string state;
    std::string zip;
    std::string phone;
    std::string url;
    std::string date;
    std::string misc;
    std::string text;
};

enum RegistrationOutcome : int32_t {
    RegistrationSuccess = 0,
    RegistrationNotAcceptable = 1,
    RegistrationConflict = 2,
    RegistrationNotAuthorized = 3,
    RegistrationBadRequest = 4,
    RegistrationForbidden = 5,
    RegistrationRequired = 6,
    RegistrationUnexpectedRequest = 7,
    RegistrationNotAllowed = 8,
    RegistrationUnknownError = 9,
};

// Receives the classified replies of a Registration. The sender is the
// reply's "from"; forms and out-of-band values live only for the call.
class RegistrationListener {
public:
    virtual ~RegistrationListener() = default;

    // fields: AccountField bits.
    virtual void onFields(const JID& from, int fields, const std::string& instructions) = 0;
    virtual void onAlreadyRegistered(const JID& from) = 0;
    virtual void onResult(const JID& from, RegistrationOutcome outcome) = 0;
    virtual void onForm(const JID& from, const DataForm& form) = 0;
    virtual void onOutOfBandData(const JID& from, const OOB& oob) = 0;
};

}  // namespace xmpp
