#include "core/handlers/im_groupiq.h"

#include "core/bridge/xmpptoolkit.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

im_groupiq::im_groupiq() = default;

im_groupiq::~im_groupiq() = default;

void im_groupiq::requestGroupList() {
    auto toolkit = XmppToolkit::instance();
    const std::string own = toolkit->ownBareJid();
    if (own.empty()) return;
    auto* iq = new xmpp::Tag("iq");
    iq->setAttribute("from", own + "/vudaz2008");
    iq->setAttribute("id", toolkit->newStanzaId());
    iq->setAttribute("to", xmpp::SERVICE_DOMAIN);
    iq->setAttribute("type", "get");
    auto* query = new xmpp::Tag(iq, "query", "xmlns", kNamespace);
    query->setAttribute("action", "list");
    query->setAttribute("cond", "digest");
    toolkit->sendTag(iq);
}

void im_groupiq::requestGroupConfig(const std::string&) {}

void im_groupiq::exitGroup(const std::string&) {}

std::shared_ptr<GroupNode> im_groupiq::answerInvitation(const std::string&, const std::string&, const std::string&,
                                                        const std::string&, bool) {
    return nullptr;
}

void im_groupiq::createGroup(const std::vector<std::string>&, const std::string&) {}

void im_groupiq::dropGroup(const std::string&) {}

void im_groupiq::inviteMember(const std::string&, const std::string&) {}

void im_groupiq::removeMember(const std::string&, const std::string&) {}

void im_groupiq::modifyGroup(const std::string&, const std::string&, const std::string&) {}

void im_groupiq::modifyMember(const std::string&, const std::string&, const std::string&, const std::string&,
                              const std::string&) {}

std::shared_ptr<GroupNode> im_groupiq::findGroup(const std::string& groupId) const {
    return XmppToolkit::instance()->findGroup(groupId);
}

std::shared_ptr<GroupMember> im_groupiq::addMember(const std::string& groupId, const std::string& jid,
                                                   const std::string& nick) {
    auto group = findGroup(groupId);
    if (!group) return nullptr;
    auto member = GroupMember::init();
    member->setJid(jid);
    member->setNick(nick);
    member->setRole(std::string("member"));
    group->addMember(jid, member);
    return member;
}

void im_groupiq::removeGroup(const std::string& groupId) { XmppToolkit::instance()->removeGroup(groupId); }

void im_groupiq::searchGroups(const std::string& query, std::vector<std::shared_ptr<GroupNode>>& results, bool) const {
    for (const auto& group : XmppToolkit::instance()->groups())
        if (group && group->isHitKey(query)) results.push_back(group);
}

bool im_groupiq::onIq(xmpp::Stanza*) { return false; }

bool im_groupiq::onIqReply(xmpp::Stanza*, int) { return false; }
