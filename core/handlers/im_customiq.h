#pragma once
// The private-query handler, made once per process: the web-application
// lists, the global configuration, the client information, the unread-mail
// count, the refusal of direct file offers, and the single sign-on that
// opens webmail and web applications in the browser already logged in.
//
// Requests carry no "id": answers are matched by namespace alone. So that
// no other user can feed the caches or open pages, results of these
// namespaces are taken only from the service: without "from", from the own
// bare JID, or from a JID without a user part.
//
// The caches live in the toolkit (application lists, the id map, the URL
// map) and in GlobalConfig; they survive logouts.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xmpp/stream/iqhandler.h"

class SAASAppNode;

namespace xmpp {
class Tag;
}

class im_customiq : public xmpp::IqHandler {
public:
    // Launch modes of a web application.
    static constexpr int kAppUrlMode = 1;
    static constexpr int kSessionUrlMode = 2;

    im_customiq();
    ~im_customiq() override;
    im_customiq(const im_customiq&) = delete;
    im_customiq& operator=(const im_customiq&) = delete;

    // ---- requests (any thread; dropped without a current client) ----
    void requestSaasList();
    void requestGlobalConfig();
    void sendClientInfo();
    void requestMailPara();

    // ---- single sign-on ----
    void openMailInbox();
    void openMail(const std::string& mailId);
    void openMailCompose(const std::string& receiver);
    void openPasswordSettings();
    // Flag 0 opens the configured "ZIR" application; any other does nothing.
    void openZirApp(int flag);
    void openSaasApp(const std::string& appId, int mode);
    void openConfiguredApp(const std::string& type, const std::string& subtype);
    std::shared_ptr<SAASAppNode> findApp(const std::string& appId) const;
    void launchApp(const std::shared_ptr<SAASAppNode>& node, int mode);
    void requestSessionPara(const std::string& account, const std::string& param, const std::string& appType,
                            const std::string& kind);
    void requestSaasSessionPara(const std::string& url, const std::string& appId);

    // Appends the applications of both lists (the organisation's first)
    // whose name matches the key. Reads only the caches, so it needs no
    // handler object.
    static void searchApps(const std::string& key, std::vector<std::shared_ptr<SAASAppNode>>& results);

    bool onIq(xmpp::Stanza* stanza) override;
    bool onIqReply(xmpp::Stanza* stanza, int context) override;

    // ---- readers (the proxy queue); each declines another namespace ----
    bool handleSaasListResult(const xmpp::Stanza& stanza);
    bool handleGlobalCfgResult(const xmpp::Stanza& stanza);
    bool handleSessionParaResult(const xmpp::Stanza& stanza);
    bool handleMailParaResult(const xmpp::Stanza& stanza);
    bool refuseFileOffer(const xmpp::Stanza& stanza);

    // ---- the rules, on their own ----
    // The build's web domain of the service operator: applications of that
    // domain form the second list.
    static std::string operatorWebDomain();
    // The fixed "ip" text of sign-on requests.
    static std::string signOnAddress();
    // The part of the bare JID after its last "@" (all of it without one).
    static std::string serviceDomainOf(const std::string& ownBareJid);
    // The first ten hex digits of the MD5 of the app id, cut before its
    // first "@" and with its first "#" turned into "@".
    static std::string appTypeHash(const std::string& appId);
    // Percent-encodes "&", "#", "+", space, control characters, bytes above
    // 127 and a "%" that starts no valid escape; other bytes stay.
    static std::string encodeUrlValue(const std::string& value);
    // The page a sign-on reply opens, or empty.
    static std::string signOnPageUrl(const std::string& appType, const std::string& base, const std::string& key,
                                     const std::string& user, const std::string& bindId, const std::string& param);
    // Only http and https pages with a host and no blanks are opened.
    static bool isOpenableUrl(const std::string& url);
    // The refusal sent to the sender of a direct file offer.
    static const std::string& fileOfferRefusalText();

private:
    // Whether a result of the private namespaces comes from the service.
    static bool fromService(const xmpp::Stanza& stanza);
    static std::shared_ptr<SAASAppNode> parseSaasItem(const xmpp::Tag& item);
    static void parseGlobalCfgItem(const xmpp::Tag& item);
    // Builds the request from the own bare JID of the current client and
    // queues a copy while that client is still current.
    template <class Build>
    static void sendFromCurrentClient(Build build);
    static void openPage(const std::string& url);
};
