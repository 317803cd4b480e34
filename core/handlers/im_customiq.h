#pragma once
// The private-query handler, made once per process: the web-application
// list, the global configuration, the client information, the mail
// parameters and the single sign-on pages. This is the shell the proxy
// drives; the service layer fills in the answers and the sign-on.
#include <memory>
#include <string>
#include <vector>

#include "xmpp/stream/iqhandler.h"

class SAASAppNode;

class im_customiq : public xmpp::IqHandler {
public:
    im_customiq();
    ~im_customiq() override;
    im_customiq(const im_customiq&) = delete;
    im_customiq& operator=(const im_customiq&) = delete;

    void requestSaasList();
    void requestGlobalConfig();
    void sendClientInfo();
    void requestMailPara();

    void openMailInbox();
    void openMailCompose(const std::string& receiver);
    void openMail(const std::string& mailId);
    void openPasswordSettings();
    void openZirApp(bool mode);
    void openSaasApp(const std::string& appId, bool mode);

    void searchApps(const std::string& query, std::vector<std::shared_ptr<SAASAppNode>>& results,
                    bool digitsOnly) const;

    bool onIq(xmpp::Stanza* stanza) override;
    bool onIqReply(xmpp::Stanza* stanza, int context) override;

private:
    // An iq get of the namespace to the service domain, without an id (the
    // answers are matched by namespace).
    static void sendQuery(const std::string& ns);
};
