#pragma once

#include <cstdint>

namespace xmpp {

// Why the last login attempt failed. Kept by the stream across reconnections
// until another failure is recorded.
enum AuthError : int32_t {
    AuthErrorUndefined = 0,
    SaslAborted = 1,
    SaslIncorrectEncoding = 2,
    SaslInvalidAuthzid = 3,
    SaslInvalidMechanism = 4,
    SaslMechanismTooWeak = 5,
    SaslNotAuthorized = 6,
    SaslTemporaryAuthFailure = 7,
    NonSaslConflict = 8,        // legacy login: "conflict" or code 409
    NonSaslNotAcceptable = 9,   // legacy login: "not-acceptable" or code 406
    NonSaslNotAuthorized = 10,  // legacy login: "not-authorized" or code 401
    AuthIpLimit = 11,           // the service's refusal "ip-limit"
    AuthClientNotAllowed = 12,  // the service's refusal "not-allowed"
    AuthOffline2 = 13,          // the service's offline condition "2"
    AuthOffline1 = 14,          // the service's offline condition "1"
};

}  // namespace xmpp
