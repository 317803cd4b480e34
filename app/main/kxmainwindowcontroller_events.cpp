// The main window controller's events: received messages, opening chats,
// the lists' selections and refills, the session list's delegate calls
// (forwarded to its part), the search delegate and the tab buttons.
#include <string>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxbuddyinfopane.h"
#include "app/common/kxchattingpane.h"
#include "app/common/kxfriendlistpane.h"
#include "app/common/kxgrouplistpane.h"
#include "app/common/kxmemberlistpane.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxorganzationpane.h"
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
#include "platform/notice.h"

// ---- received messages ----

void KXMainWindowController::handleReviceNewMessage(const KXMessageDidArrive& notice) {
    if (!notice.message) return;
    const std::shared_ptr<KXMessageData>& message = notice.message;

    // A line an earlier run stored and showed, delivered again: not again.
    if (!m_env.stores->reviceMessage(*message)) return;
    // The row keeps the chat type and a name: one made before the window
    // has loaded (the lines delivered at sign-in) is listed by the load.
    const std::string name = m_sessions->sessionNameForMessage(*message);
    const std::string text = KXSessionListController::sessionTextForMessage(*message).value_or("");
    const platform::Date date = message->msgCreateTime().value_or(platform::Date{});
    if (message->isOffline())
        m_env.stores->updateSessionWithHeldLine(message->jid().value_or(""), message->chatType(), text, date, name,
                                                !message->heldBefore());
    else
        m_env.stores->updateSessionWithJID(message->jid().value_or(""), message->chatType(), text, date, name);
    // Before the window is loaded a message is only stored.
    if (!isWindowLoaded()) return;
    m_sessions->listMessage(message);

    const bool keyWindow = m_window && m_window->isKeyWindow();
    KXServiceCenter& center = serviceCenter();
    if (message->chatType() == KXMessageData::OneToOne) {
        m_alive.postWhileAlive([this] { playMessageSound(); });
        if (!keyWindow) {
            // The window not in front asks for the eye (the urgency hint),
            // besides the banner.
            if (m_window) m_window->requestAttention();
            if (center.isNotificationOn()) showUserNotificationCenter(static_cast<int>(message->chatType()), notice);
        }
        return;
    }
    if (center.isGroupSoundOn()) m_alive.postWhileAlive([this] { playMessageSound(); });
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
    m_sessions->openChatWithItem(m_chattingViewController->item());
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
    m_sessions->sessionDidSelect(session);
}

void KXMainWindowController::onchangeUnreadstatus(std::int64_t total) { m_sessions->onchangeUnreadstatus(total); }

void KXMainWindowController::onNewUnreadMessage() { m_sessions->onNewUnreadMessage(); }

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

// ---- the session list ----

void KXMainWindowController::setSessionListController(KXSessionListController* controller) {
    m_sessions->setListController(controller, m_windowLoaded);
}
