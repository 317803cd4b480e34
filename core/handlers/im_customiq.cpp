#include "core/handlers/im_customiq.h"

#include "core/bridge/xmpptoolkit.h"
#include "core/model/saasappnode.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

im_customiq::im_customiq() = default;

im_customiq::~im_customiq() = default;

void im_customiq::sendQuery(const std::string& ns) {
    auto toolkit = XmppToolkit::instance();
    const std::string own = toolkit->ownBareJid();
    if (own.empty()) return;
    auto* iq = new xmpp::Tag("iq");
    iq->setAttribute("type", "get");
    iq->setAttribute("to", xmpp::SERVICE_DOMAIN);
    iq->setAttribute("from", own);
    new xmpp::Tag(iq, "query", "xmlns", ns);
    toolkit->sendTag(iq);
}

void im_customiq::requestSaasList() { sendQuery("netvela:saas:list"); }

void im_customiq::requestGlobalConfig() { sendQuery("netvela:global:cfg"); }

void im_customiq::sendClientInfo() { sendQuery("netvela:kx:clientinfo"); }

void im_customiq::requestMailPara() { sendQuery("netvelaim:mail:para"); }

void im_customiq::openMailInbox() {}

void im_customiq::openMailCompose(const std::string&) {}

void im_customiq::openMail(const std::string&) {}

void im_customiq::openPasswordSettings() {}

void im_customiq::openZirApp(bool) {}

void im_customiq::openSaasApp(const std::string&, bool) {}

void im_customiq::searchApps(const std::string& query, std::vector<std::shared_ptr<SAASAppNode>>& results, bool) const {
    for (const auto& app : XmppToolkit::instance()->appList())
        if (app && app->isHitKey(query)) results.push_back(app);
}

bool im_customiq::onIq(xmpp::Stanza*) { return false; }

bool im_customiq::onIqReply(xmpp::Stanza*, int) { return false; }
