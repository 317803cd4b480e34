/*
 * Hands a chosen group or discussion to both base classes and, when the grid calls back through
 * itemShown(), works out the two text lines from the item it now shows.
 */
#include "app/contacts/kxmemberlistcontroller.h"

#include <utility>

#include "app/storage/services/kxcontactdata.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"

KXMemberListController::KXMemberListController(Services services, QObject* parent)
    : KXMemberGrid(std::move(services), kMaxTiles, parent) {}

void KXMemberListController::setItem(platform::ObjectRef item) {
    KXMemberListPane::setItem(item);
    showMemberList(item);
}

QImage KXMemberListController::imageWithJID(const std::string& jid, const platform::ObjectRef& data) {
    if (jid.empty()) return {};
    QImage image = headImage(jid);
    if (image.isNull() && data) keepMemberView(jid, data);
    return image;
}

void KXMemberListController::itemShown() {
    // Cleared first, so null or an object of any other type ends with both lines empty; the signal
    // still goes out at the end, even when the texts come out the same as before.
    m_name.clear();
    m_sigin.clear();
    if (auto discuss = std::dynamic_pointer_cast<DiscussNode>(shownItem())) {
        m_name = discuss->discusstopic().value_or(std::string());
        m_sigin = m_name;
    } else if (auto group = std::dynamic_pointer_cast<GroupNode>(shownItem())) {
        m_name = group->groupname().value_or(std::string());
        m_sigin = KXContactData::groupNoticeText(group->groupPublic()).value_or(std::string());
    }
    emit linesChanged();
}
