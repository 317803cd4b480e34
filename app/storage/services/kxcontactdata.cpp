#include "app/storage/services/kxcontactdata.h"

#include <vector>

#include "app/storage/services/kxheadimagehelper.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/basenode.h"

namespace {

// Sets `field` from the node's text (empty text when the node has none),
// unless the record holds a text already.
void kxContactDataFill(KXContactData::OptionalText& field, const KXContactData::OptionalText& fromNode) {
    if (!field) field = fromNode.value_or(std::string());
}

}  // namespace

KXContactData& KXContactData::updateContactInfo() {
    std::shared_ptr<BaseNode> node = std::dynamic_pointer_cast<BaseNode>(m_node);
    // A group's or discussion's record keeps its own node; only a record
    // without one looks the JID up in the roster.
    if (!node && !m_node) node = XmppProxy::instance()->findUserNode(m_jid.value_or(std::string()));
    if (!node) return *this;

    kxContactDataFill(m_nick, node->showname());
    kxContactDataFill(m_mobile, node->mobi());
    kxContactDataFill(m_fax, node->fax());
    kxContactDataFill(m_tel950, node->tel95040());
    kxContactDataFill(m_telephone, node->tel());
    kxContactDataFill(m_title, node->title());

    const OptionalText nodeJid = node->jid();
    if (!m_email && nodeJid) m_email = GlobalConfig::jidToUser(*nodeJid);
    if (!m_department || m_department->empty()) {
        const std::vector<std::string> groups = node->showGroups();
        if (!groups.empty()) m_department = groups.front();
    }
    const std::string pictureId = nodeJid.value_or(std::string());
    if (m_smallHeadImage.isNull()) m_smallHeadImage = KXHeadImageHelper::getLocalHeadImageWithJID(pictureId, 1);
    if (m_bigHeadImage.isNull()) m_bigHeadImage = KXHeadImageHelper::getLocalHeadImageWithJID(pictureId, 0);
    return *this;
}

KXContactData::OptionalText KXContactData::groupNoticeText(const OptionalText& groupPublic) {
    if (!groupPublic) return std::nullopt;
    const std::string& text = *groupPublic;
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    const std::string trimmed = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (trimmed == "0" || trimmed == "1") return std::string();
    return text;
}
