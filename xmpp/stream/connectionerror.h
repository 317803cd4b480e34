#pragma once

#include <cstdint>

namespace xmpp {

// The reason of every disconnection, and the result of connect and read
// operations. The messaging core maps every value to an offline reason.
enum ConnectionError : int32_t {
    ConnNoError = 0,
    ConnStreamError = 1,         // the server sent a stream error (see streamError)
    ConnStreamVersionError = 2,  // the server's stream version is missing or too high
    ConnStreamClosed = 3,        // the server ended its stream or closed the TCP connection
    ConnProxyAuthRequired = 4,
    ConnProxyAuthFailed = 5,
    ConnProxyNoSupportedAuth = 6,
    ConnIoError = 7,     // transport I/O error, or a malformed proxy reply
    ConnParseError = 8,  // malformed XML; also the service's account refusal
    ConnConnectionRefused = 9,
    ConnDnsError = 10,     // host not found
    ConnOutOfMemory = 11,  // not produced
    ConnNoSupportedAuth = 12,
    ConnTlsFailed = 13,
    ConnTlsNotAvailable = 14,
    ConnCompressionFailed = 15,
    ConnAuthenticationFailed = 16,  // the sign-in refused: the credentials (see authError)
    ConnUserDisconnected = 17,
    ConnNotConnected = 18,
    ConnBindNotAllowed = 19,  // resource binding refused with code 405 or as "not-allowed"
    ConnBindForbidden = 20,   // resource binding refused as "forbidden"
    ConnUnused21 = 21,        // not produced
    ConnReconnect = 22,       // the connection is being replaced by reconnect
    ConnClientRelease = 23,
    ConnIpLimit = 24,           // "ip-limit"
    ConnClientNotAllowed = 25,  // "not-allowed"
    ConnOffline2 = 26,          // offline condition "2"
    ConnForbidden = 27,         // "forbidden", or offline condition "1"
    ConnOffline3 = 28,          // offline condition "3"
    ConnDomainDeleted = 29,     // "del-domain", or offline condition "4"
    ConnUserNotFound = 30,      // "item-not-found"
    ConnBindRefused = 31,       // resource binding refused with an error other than ConnBindNotAllowed's and
                                // ConnBindForbidden's
    ConnSessionRefused = 32,    // the session refused
    ConnRosterRefused = 33,     // the roster request, whose answer completes the login, answered with an error
    ConnTryLater = 34,          // a login step answered with an error of type "wait": the server asks for a
                                // later attempt, as after a lost connection
};

// The condition of the last "stream:error" element.
enum StreamError : int32_t {
    StreamErrorUndefined = 0,
    StreamErrorBadFormat,
    StreamErrorBadNamespacePrefix,
    StreamErrorConflict,
    StreamErrorConnectionTimeout,
    StreamErrorHostGone,
    StreamErrorHostUnknown,
    StreamErrorImproperAddressing,
    StreamErrorInternalServerError,
    StreamErrorInvalidFrom,
    StreamErrorInvalidId,
    StreamErrorInvalidNamespace,
    StreamErrorInvalidXml,
    StreamErrorNotAuthorized,
    StreamErrorPolicyViolation,
    StreamErrorRemoteConnectionFailed,
    StreamErrorResourceConstraint,
    StreamErrorRestrictedXml,
    StreamErrorSeeOtherHost,
    StreamErrorSystemShutdown,
    StreamErrorUndefinedCondition,
    StreamErrorUnsupportedEncoding,
    StreamErrorUnsupportedStanzaType,
    StreamErrorUnsupportedVersion,
    StreamErrorXmlNotWellFormed,  // 24
};

// Progress of a login, told to the listeners.
enum StreamEvent : int32_t {
    StreamEventEncryption = 1,
    StreamEventCompression = 2,
    StreamEventAuthentication = 3,
    StreamEventSessionInit = 4,  // not produced
    StreamEventResourceBinding = 5,
    StreamEventSessionCreation = 6,
    StreamEventRoster = 7,
    StreamEventFinished = 8,
};

enum ResourceBindError : int32_t {
    RbErrorUnknownError = 0,
    RbErrorBadRequest = 1,
    RbErrorNotAllowed = 2,
    RbErrorConflict = 3,
    RbErrorCode405 = 4,
    RbErrorForbidden = 5,
};

enum SessionCreateError : int32_t {
    ScErrorUnknownError = 0,
    ScErrorInternalServerError = 1,
    ScErrorForbidden = 2,
    ScErrorConflict = 3,
};

// The stream's counters. The six byte counters are zeroed and never filled.
struct StreamStatistics {
    int32_t totalBytesSent = 0;
    int32_t totalBytesReceived = 0;
    int32_t compressedBytesSent = 0;
    int32_t compressedBytesReceived = 0;
    int32_t uncompressedBytesSent = 0;
    int32_t uncompressedBytesReceived = 0;
    int32_t totalStanzasSent = 0;
    int32_t totalStanzasReceived = 0;
    int32_t iqStanzasSent = 0;
    int32_t iqStanzasReceived = 0;
    int32_t messageStanzasSent = 0;
    int32_t messageStanzasReceived = 0;
    int32_t s10nStanzasSent = 0;
    int32_t s10nStanzasReceived = 0;
    int32_t presenceStanzasSent = 0;
    int32_t presenceStanzasReceived = 0;
    bool encryption = false;
    bool compression = false;
};

}  // namespace xmpp
