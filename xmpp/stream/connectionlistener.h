#pragma once

#include "xmpp/stream/certificateinfo.h"
#include "xmpp/stream/connectionerror.h"

#include <string>

namespace xmpp {

// How every user of a stream learns about connection, login and disconnection.
class ConnectionListener {
public:
    virtual ~ConnectionListener() = default;

    // The login is complete.
    virtual void onConnect() = 0;
    virtual void onDisconnect(ConnectionError reason) = 0;
    // The account holder's name from the authentication success.
    virtual void onRealName(const std::string& realname) = 0;
    virtual void onAccountInfo(const std::string& realname, const std::string& cid, const std::string& ctype) {
        (void)realname, (void)cid, (void)ctype;
    }
    virtual void onBindError(ResourceBindError error) { (void)error; }
    virtual void onSessionError(SessionCreateError error) { (void)error; }
    // True accepts the server's certificate.
    virtual bool onCertificate(const CertificateInfo& info) = 0;
    virtual void onStreamEvent(StreamEvent event) { (void)event; }
    // An XML syntax error in the incoming stream.
    virtual void onParseError(int code, const std::string& ns, const std::string& data) {
        (void)code, (void)ns, (void)data;
    }
};

}  // namespace xmpp
