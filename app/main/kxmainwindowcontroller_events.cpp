// The main window controller's events: received messages, opening chats,
// the lists' selections and refills, the session list's delegate calls, the
// search delegate and the tab buttons.
#include <string>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxbuddyinfoviewcontroller.h"
#include "app/common/kxchattingviewcontroller.h"
#include "app/common/kxfriendlistcontroller.h"
#include "app/common/kxgrouplistcontroller.h"
#include "app/common/kxmemberlistcontroller.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxorganzationcontroller.h"
#include "app/common/kxsettingwindowservices.h"
#include "app/common/kxsoundhelper.h"
#include "app/common/kxtext.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxmainwindowstores.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/model/basenode.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "platform/notice.h"

// ---- received messages ----

void KXMainWindowController::handleReviceNewMessage(const KXMessageDidArrive& notice) {
    if (!notice.message) return;
    const std::shared_ptr<KXMessageData>& message = notice.message;

    // A line an earlier run stored and showed, delivered again: not again.
    if (!m_env.stores->reviceMessage(*message)) return;
    // The row keeps the chat type and a name: one made before the window
    // has loaded (the lines delivered at sign-in) is listed by the load.
    const std::string name =
        m_sessionListController ? m_sessionListController->sessionNameForMessage(*message) : std::string();
    m_env.stores->updateSessionWithJID(message->jid().value_or(""), message->chatType(),
                                       KXSessionListController::sessionTextForMessage(*message).value_or(""),
                                       message->msgCreateTime().value_or(platform::Date{}), name);
    // Before the window is loaded a message is only stored.
    if (!isWindowLoaded()) return;
    listMessage(message);

    const bool keyWindow = m_window && m_window->isKeyWindow();
    KXServiceCenter& center = serviceCenter();
    if (message->chatType() == KXMessageData::OneToOne) {
        postWhileAlive([this] { playMessageSound(); });
        if (!keyWindow) {
            // The window not in front asks for the eye (the urgency hint),
            // besides the banner.
            if (m_window) m_window->requestAttention();
            if (center.isNotificationOn()) showUserNotificationCenter(static_cast<int>(message->chatType()), notice);
        }
        return;
    }
    if (center.isGroupSoundOn()) postWhileAlive([this] { playMessageSound(); });
    if (center.isGroupNotificationOn() && !keyWindow) {
        if (m_window) m_window->requestAttention();
        if (center.isNotificationOn()) showUserNotificationCenter(static_cast<int>(message->chatType()), notice);
    }
}

void KXMainWindowController::playMessageSound() {
    // Plays only while "Sound" is on.
    if (m_env.soundPlayer)
        KXSoundHelper::playerReviceMessage(serviceCenter(), m_env.soundPlayer);
    else
        KXSoundHelper::playerReviceMessage(serviceCenter(), KXSoundHelper::player().get());
}

// ---- opening a chat ----

void KXMainWindowController::onOpenChat() {
    const platform::ObjectRef& item = m_chattingViewController->item();
    if (auto person = std::dynamic_pointer_cast<BaseNode>(item)) {
        if (auto jid = person->jid()) displaySession(*jid, person->showname().value_or(""), 0, item);
    } else if (auto discuss = std::dynamic_pointer_cast<DiscussNode>(item)) {
        if (auto id = discuss->discussid()) displaySession(*id, discuss->discusstopic().value_or(""), 1, item);
    } else if (auto group = std::dynamic_pointer_cast<GroupNode>(item)) {
        if (auto id = group->groupid()) displaySession(*id, group->groupname().value_or(""), 2, item);
    }
    onShowSessionList();
}

// ---- list selections ----

void KXMainWindowController::handleGroupListSelectChange(const KXGroupListSelectionDidChange& notice) {
    const platform::ObjectRef& item = notice.item;
    if (!item) {
        // The shown group or discussion was left: its member list gives way
        // to "no selected contact". Elsewhere (a chat shown) only the
        // contacts side is forgotten.
        m_mainRightView.onShowBackView(2, m_mainRightView.statusType() == 6);
        return;
    }
    m_memberListCtrl->setItem(item);
    m_mainRightView.setStatus(6);
}

void KXMainWindowController::handleFriendListSelectChange(const KXFriendListSelectionDidChange& notice) {
    showContactCard(notice.person);
}

void KXMainWindowController::handleOrganzationListSelectChange(const KXOrganzationListSelectionDidChange& notice) {
    showContactCard(notice.person);
}

void KXMainWindowController::showContactCard(const platform::ObjectRef& person) {
    if (!person) {
        m_mainRightView.onShowBackView(2, true);
        return;
    }
    m_buddyInfoViewCtrl->setItem(person);
    m_mainRightView.setStatus(4);
}

// ---- list refills ----

void KXMainWindowController::handleContactListhasChange(const KXContactListDidChange&) { loadContactData(); }

void KXMainWindowController::handleGroupListhasChange(const KXGroupListDidChange&) { loadgroupData(); }

void KXMainWindowController::loadContactData() {
    const auto& roots = serviceCenter().customcontent;
    if (roots.empty()) return;
    m_organzationCtrl->setOrganzationList(roots.front() ? roots.front()->children()
                                                        : std::vector<std::shared_ptr<BaseNode>>{});
    m_friendsCtrl->setFriendList(std::vector<std::shared_ptr<BaseNode>>(roots.begin() + 1, roots.end()));
}

void KXMainWindowController::loadgroupData() {
    m_groupsCtrl->setGroupList(serviceCenter().grouplist);
    m_groupsCtrl->setDiscussList(serviceCenter().discusslist);
    platform::post(notificationCenter(), KXGroupItemNeedReflush{});
}

// ---- session list ----

void KXMainWindowController::sessionDidSelect(const std::shared_ptr<KXSessionItem>& session) {
    if (!session) {
        m_mainRightView.onShowBackView(1, true);
        return;
    }
    m_chattingViewController->setChatItem(session);
    m_mainRightView.setStatus(3);
    postWhileAlive([this, session] { platform::post(notificationCenter(), KXReflushToolBox{session}); });
}

void KXMainWindowController::onchangeUnreadstatus(std::int64_t total) {
    m_unreadTotal = total;
    if (total < 1)
        m_dockBadgeLabel.clear();
    else
        m_dockBadgeLabel = total > 99 ? "99+" : std::to_string(total);
    if (m_window) {
        m_window->setSessionBadge(total > 0, total);
        m_window->setDockBadgeLabel(m_dockBadgeLabel);
    }
}

void KXMainWindowController::onNewUnreadMessage() {
    if (m_window) m_window->setSessionBadge(true, m_unreadTotal);
}

// ---- search ----

void KXMainWindowController::willShowSearchResult() {
    if (!m_window) return;
    const int width = m_window->leftPaneWidth();
    m_userSearchCtrl->setWidth(width);
    m_window->setSearchFieldWidth(width);
}

// ---- tabs and buttons ----

void KXMainWindowController::onShowSessionList() {
    if (m_window) m_window->setSessionTabHighlighted(true);
    if (m_leftPane == KXMainWindowView::LeftPane::Sessions) return;
    m_leftPane = KXMainWindowView::LeftPane::Sessions;
    if (m_window) m_window->showLeftPane(m_leftPane);
    m_mainRightView.setStatus(1);
}

void KXMainWindowController::onShowOrganzationList() {
    if (m_window) m_window->setSessionTabHighlighted(false);
    if (m_leftPane == KXMainWindowView::LeftPane::Organzation) return;
    m_leftPane = KXMainWindowView::LeftPane::Organzation;
    if (m_window) m_window->showLeftPane(m_leftPane);
    onOrganationTabChange(m_selectTabIndex);
}

void KXMainWindowController::switchTab() {
    if (m_mainRightView.statusType() != 2) m_mainRightView.setStatus(2);
    const int now = m_mainRightView.statusType();
    if (now != 1 && now != 3) m_mainRightView.setStatus(1);
    m_mainRightView.setStatus(3);
}

void KXMainWindowController::onSetting() { m_preferCtrl->showWindow(); }

// ---- the session list's calls ----

void KXMainWindowController::setSessionListController(KXSessionListController* controller) {
    if (m_sessionListController && m_sessionListController->delegate() == this)
        m_sessionListController->setDelegate(nullptr);
    m_sessionListController = controller;
    // A list set after the window has loaded is wired at once.
    if (m_sessionListController && m_windowLoaded) m_sessionListController->setDelegate(this);
}

void KXMainWindowController::listMessage(const std::shared_ptr<KXMessageData>& message) {
    if (m_sessionListController) m_sessionListController->addMessageToArray(*message);
}

void KXMainWindowController::displaySession(const std::string& jid, const std::string& name, std::uint64_t chatType,
                                            const platform::ObjectRef& node) {
    if (m_sessionListController) m_sessionListController->displaySessionWithJID(jid, name, true, chatType, node);
}
