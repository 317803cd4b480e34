#include "core/handlers/im_discuss.h"

#include "core/bridge/xmpptoolkit.h"
#include "core/model/discussnode.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

im_discuss::im_discuss() = default;

im_discuss::~im_discuss() = default;

void im_discuss::requestDiscussList() {
    auto toolkit = XmppToolkit::instance();
    const std::string own = toolkit->ownBareJid();
    if (own.empty()) return;
    auto* iq = new xmpp::Tag("iq");
    iq->setAttribute("type", "get");
    iq->setAttribute("from", own);
    iq->setAttribute("to", xmpp::SERVICE_DOMAIN);
    iq->setAttribute("id", toolkit->newStanzaId());
    new xmpp::Tag(iq, "query", "xmlns", "netvela:discussion:list");
    toolkit->sendTag(iq);
}

void im_discuss::requestDiscussDetail(const std::string&) {}

void im_discuss::requestDiscussQuit(const std::string&) {}

void im_discuss::requestDiscussTopic(const std::string&, const std::string&) {}

void im_discuss::requestDiscussRecvflag(const std::string&, const std::string&) {}

void im_discuss::requestDiscussInvite(const std::string&, const std::vector<std::string>&, bool) {}

std::shared_ptr<DiscussNode> im_discuss::findDiscussion(const std::string& discussId) const {
    return XmppToolkit::instance()->findDiscussion(discussId);
}

void im_discuss::searchDiscussions(const std::string& query, std::vector<std::shared_ptr<DiscussNode>>& results,
                                   bool) const {
    for (const auto& discussion : XmppToolkit::instance()->discussions())
        if (discussion && discussion->isHitKey(query)) results.push_back(discussion);
}

bool im_discuss::onIq(xmpp::Stanza*) { return false; }

bool im_discuss::onIqReply(xmpp::Stanza*, int) { return false; }
