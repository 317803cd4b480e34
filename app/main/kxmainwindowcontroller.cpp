// The main window controller: construction, the observations, the presence
// kind across disconnections, the spinner, the contacts tabs, the forwards
// to the presence, the notices and the sending.
#include "app/main/kxmainwindowcontroller.h"

#include <iostream>
#include <mutex>

#include "app/common/kxappinfopane.h"
#include "app/common/kxappstatusservices.h"
#include "app/common/kxbuddyinfopane.h"
#include "app/common/kxchattingpane.h"
#include "app/common/kxfriendlistpane.h"
#include "app/common/kxgrouplistpane.h"
#include "app/common/kxmainwindowparts.h"
#include "app/common/kxmemberlistpane.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxorganzationpane.h"
#include "app/common/kxsearchpane.h"
#include "app/common/kxsettingwindowservices.h"
#include "app/common/kxuserinfopane.h"
#include "app/filetransfer/kxfiletransfernotices.h"
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
#include "app/main/kxapplistcontroller.h"
#include "app/main/kxmainwindowcore.h"
#include "app/main/kxmainwindowstores.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "core/model/saasappnode.h"
#include "platform/mainloop.h"
#include "platform/notice.h"

namespace {

// The settings window of a controller given none: keeps the mode, shows
// nothing.
class KXMainWindowSettingStandIn : public KXSettingWindowServices {
public:
    void setIsOnlyNetWorkSetting(bool on) override { m_onlyNetWork = on; }
    bool isOnlyNetWorkSetting() const override { return m_onlyNetWork; }
    void showWindow() override {}

private:
    bool m_onlyNetWork = false;
};

KXMainWindowController::Environment& kxMainWindowSharedEnvironment() {
    static KXMainWindowController::Environment environment;
    return environment;
}

std::once_flag kxMainWindowSharedOnce;
KXMainWindowController* kxMainWindowShared = nullptr;

// The integer of a notification's object (a number or a boolean); nullopt
// for anything else.
// The transfer window's controller on the same centres as the window's.
std::unique_ptr<KXFiletransferWindowController> kxMainWindowTransferController(
    const KXMainWindowController::Environment& environment) {
    KXFiletransferWindowController::Environment transfers;
    transfers.serviceCenter = environment.serviceCenter;
    transfers.notificationCenter = environment.notificationCenter;
    return std::make_unique<KXFiletransferWindowController>(std::move(transfers));
}

// Observes the notice a handler of the controller takes.
template <class Notice>
platform::NotificationCenter::ObserverToken kxMainWindowObserve(
    platform::NotificationCenter& center, KXMainWindowController* controller,
    void (KXMainWindowController::*handler)(const Notice&)) {
    return platform::observe<Notice>(center,
                                     [controller, handler](const Notice& notice) { (controller->*handler)(notice); });
}

}  // namespace

// ---- the process's controller ----

KXMainWindowController& KXMainWindowController::shareMainWindowController() {
    // Never destroyed: it lives as long as the process, and its
    // observations must not outlive the centres at exit.
    std::call_once(kxMainWindowSharedOnce,
                   [] { kxMainWindowShared = new KXMainWindowController(kxMainWindowSharedEnvironment()); });
    return *kxMainWindowShared;
}

KXMainWindowController* KXMainWindowController::existingMainWindowController() { return kxMainWindowShared; }

void KXMainWindowController::setSharedEnvironment(Environment environment) {
    kxMainWindowSharedEnvironment() = environment;
}

// ---- construction ----

KXMainWindowController::KXMainWindowController() : KXMainWindowController(Environment{}) {}

KXMainWindowController::KXMainWindowController(Environment environment)
    : m_env(environment), m_fileTransferWindowCtrl(kxMainWindowTransferController(environment)) {
    if (!m_env.parts) m_env.parts = std::make_shared<KXMainWindowParts>();
    m_organzationCtrl = m_env.parts->makeOrganzationController(*this);
    m_groupsCtrl = m_env.parts->makeGroupListController(*this);
    m_friendsCtrl = m_env.parts->makeFriendListController(*this);
    m_memberListCtrl = m_env.parts->makeMemberListController(*this);
    m_buddyInfoViewCtrl = m_env.parts->makeBuddyInfoViewController(*this);
    m_userSearchCtrl = m_env.parts->makeSearchController(*this);
    m_appInfoCtrl = m_env.parts->makeAppInfoViewController(*this);
    m_userInfoCtrl = m_env.parts->makeUserInfoWindowController(*this);
    m_chattingViewController = m_env.parts->makeChattingViewController(*this);
    makeParts();
    if (!m_env.stores) {
        m_ownStores = KXMainWindowStores::makeServiceStores(serviceCenter());
        m_env.stores = m_ownStores.get();
    }
    // The stored transfer lists, before the transfer window is ever shown.
    m_fileTransferWindowCtrl->loadData();
    if (!m_env.settings) m_ownPreferCtrl = std::make_unique<KXMainWindowSettingStandIn>();
    m_preferCtrl = m_env.settings ? m_env.settings : m_ownPreferCtrl.get();
    m_kindObserver =
        serviceCenter().addCurrentkindObserver([this](std::uint64_t kind) { observeValueForKeyPath(kind); });
    // From now on the settings window shows all its pages.
    m_preferCtrl->setIsOnlyNetWorkSetting(false);
    installAppDelegateProtocolsNotification();
    // The only place that sets the core's chat-picture folder.
    if (auto folder = serviceCenter().currentUserCacheDirectoryPath())
        GlobalConfig::instance().setUserCachePath(*folder);
}

KXMainWindowController::~KXMainWindowController() {
    setSessionListController(nullptr);
    uninstallAppDelegateProtocolsNotification();
    serviceCenter().removeCurrentkindObserver(m_kindObserver);
}

void KXMainWindowController::makeParts() {
    KXMainWindowSessions::Environment sessions;
    sessions.window = [this] { return m_window; };
    sessions.rightView = &m_mainRightView;
    sessions.chattingViewController = m_chattingViewController.get();
    sessions.notificationCenter = m_env.notificationCenter;
    sessions.delegate = this;
    m_sessions = std::make_unique<KXMainWindowSessions>(std::move(sessions));

    KXMainWindowNotices::Environment notices;
    notices.serviceCenter = m_env.serviceCenter;
    notices.notificationCenter = m_env.notificationCenter;
    notices.window = [this] { return m_window; };
    notices.sessions = m_sessions.get();
    notices.chattingViewController = m_chattingViewController.get();
    notices.fileTransferWindowCtrl = m_fileTransferWindowCtrl.get();
    notices.showWindow = [this] { showWindow(); };
    notices.playMessageSound = [this] { playMessageSound(); };
    m_notices = std::make_unique<KXMainWindowNotices>(std::move(notices));

    KXMainWindowSending::Environment sending;
    sending.serviceCenter = m_env.serviceCenter;
    sending.chattingViewController = m_chattingViewController.get();
    sending.fileTransferWindowCtrl = m_fileTransferWindowCtrl.get();
    sending.sessions = m_sessions.get();
    sending.alerts = m_env.alerts;
    m_sending = std::make_unique<KXMainWindowSending>(std::move(sending));

    KXMainWindowPresence::Environment presence;
    presence.serviceCenter = m_env.serviceCenter;
    presence.core = m_env.core;
    presence.appDelegate = m_env.appDelegate;
    presence.userInfoCtrl = m_userInfoCtrl.get();
    presence.setLastKind = [this](std::uint64_t kind) { setLastKind(kind); };
    m_presence = std::make_unique<KXMainWindowPresence>(std::move(presence));
}

KXServiceCenter& KXMainWindowController::serviceCenter() const {
    return m_env.serviceCenter ? *m_env.serviceCenter : KXServiceCenter::defualtCenter();
}

KXMainWindowCore& KXMainWindowController::core() const {
    return m_env.core ? *m_env.core : KXMainWindowCore::processCore();
}

KXAppStatusServices* KXMainWindowController::appDelegate() const {
    return m_env.appDelegate ? m_env.appDelegate : KXAppStatusServices::shared();
}

platform::NotificationCenter& KXMainWindowController::notificationCenter() const {
    return m_env.notificationCenter ? *m_env.notificationCenter : platform::NotificationCenter::defaultCenter();
}

// ---- registrations ----

void KXMainWindowController::installAppDelegateProtocolsNotification() {
    // The chats the contacts' panes and cards open, the chat pane's files
    // and the transfer window asked for.
    m_observers.push_back(kxMainWindowObserve(notificationCenter(), this, &KXMainWindowController::HandleOpenChat));
    m_observers.push_back(kxMainWindowObserve(notificationCenter(), this, &KXMainWindowController::handleSendFile));
    m_observers.push_back(kxMainWindowObserve(notificationCenter(), this,
                                              &KXMainWindowController::HandleShowfileTransferWindowNotification));
    // The transfer window's ends; an upload's end has two handlers, in this
    // order: the file's message is sent, then the tip is shown.
    auto observe = [this](auto handler) {
        m_observers.push_back(kxMainWindowObserve(notificationCenter(), this, handler));
    };
    observe(&KXMainWindowController::handleuploadFinished);
    observe(&KXMainWindowController::handledownloadFinishedNotification);
    observe(&KXMainWindowController::handleuUploadError);
    observe(&KXMainWindowController::handleuUploadNotExistError);
    observe(&KXMainWindowController::handleUploadCancel);
    observe(&KXMainWindowController::handleUploadFinished);
    observe(&KXMainWindowController::handleDownloadCancel);
    observe(&KXMainWindowController::handleDownloadError);
    // The connection's loss and return.
    observe(&KXMainWindowController::Handledisconnect);
    observe(&KXMainWindowController::HandleReconnectSuccess);
    // Received messages, offered files and mail.
    observe(&KXMainWindowController::handleReviceFile);
    observe(&KXMainWindowController::handleReviceNewMessage);
    observe(&KXMainWindowController::handleNewMailRecved);
    observe(&KXMainWindowController::handleOfflineFileReceived);
    m_observers.push_back(platform::observe<KXDesktopPageHandled>(
        notificationCenter(),
        [this](const KXDesktopPageHandled& notice) { m_notices->handleDesktopPageHandled(notice); }));
    m_observers.push_back(platform::observe<KXQuitUnderWay>(
        notificationCenter(), [this](const KXQuitUnderWay& notice) { m_notices->handleQuitUnderWay(notice); }));
    // The lists' selections and refills, the chosen application, the own
    // head picture and the chosen tab.
    observe(&KXMainWindowController::handleGroupListSelectChange);
    observe(&KXMainWindowController::handleOrganzationListSelectChange);
    observe(&KXMainWindowController::handleFriendListSelectChange);
    observe(&KXMainWindowController::handleGroupListhasChange);
    observe(&KXMainWindowController::handleContactListhasChange);
    observe(&KXMainWindowController::handleAppSelectChange);
    observe(&KXMainWindowController::handleHeadPicDidDownload);
    observe(&KXMainWindowController::handletabItemSelectChange);
}

void KXMainWindowController::uninstallAppDelegateProtocolsNotification() {
    for (auto token : m_observers) notificationCenter().removeObserver(token);
    m_observers.clear();
}

// ---- presence kind ----

QImage KXMainWindowController::ownHeadImage() const {
    const std::string name = serviceCenter().currentLoginUserName();
    if (m_env.headImage) return m_env.headImage(name);
    return KXHeadImageHelper::getLocalHeadImageWithJID(name, 1);
}

void KXMainWindowController::reloadUserHeadImage() {
    if (m_window) m_window->setUserButtonImage(ownHeadImage(), false, "geren");
}

void KXMainWindowController::observeValueForKeyPath(std::uint64_t newKind) {
    if (m_window) m_window->setStatusButtonImage(serviceCenter().currentStatusImage());
    if (newKind == 6) {
        if (m_window) m_window->setUserButtonImage(ownHeadImage(), true, "geren1");
        m_alive.postWhileAlive([this] { checkAndCancelAllFileTransfer(); });
        return;
    }
    reloadUserHeadImage();
    core().changePresence(static_cast<std::int32_t>(newKind));
}

void KXMainWindowController::checkAndCancelAllFileTransfer() {
    for (const auto& session : serviceCenter().fileTransferSessionList()) {
        if (session && session->status() == 2) {
            platform::post(notificationCenter(), KXCancelAllFileTransfers{false});
            return;
        }
    }
}

void KXMainWindowController::Handledisconnect(const KXDidDisconnect&) {
    m_lastKind = serviceCenter().currentkind();
    serviceCenter().setCurrentkind(6);
    std::cerr << "Handledisconnect" << '\n';
}

void KXMainWindowController::HandleReconnectSuccess(const KXReconnectDidSucceed&) {
    reloadUserHeadImage();
    // Offline, or no kind recorded yet (a reconnection after a quiet
    // logout, as on waking, posts no "disconnect"): back online, never a
    // presence 0 that the core would take as staying offline.
    if (m_lastKind == 6 || m_lastKind == 0) m_lastKind = 1;
    serviceCenter().setCurrentkind(m_lastKind);
}

void KXMainWindowController::handleHeadPicDidDownload(const KXHeadPicDidDownload& notice) {
    const std::string name = serviceCenter().currentLoginUserName();
    if (name.empty() || GlobalConfig::jidToUser(notice.id) != name) return;
    reloadUserHeadImage();
}

// ---- reconnection and spinner ----

void KXMainWindowController::onReconnect() { core().reconnect(); }

void KXMainWindowController::startStatusBtnAnimation() {
    if (m_isIndicatorStart) return;
    m_isIndicatorStart = true;
    if (m_window) m_window->setStatusIndicatorRunning(true);
}

void KXMainWindowController::stopStatusBtnAnimation() {
    if (!m_isIndicatorStart) return;
    m_isIndicatorStart = false;
    if (m_window) m_window->setStatusIndicatorRunning(false);
}

// ---- chats, applications, tabs, transfer window ----

void KXMainWindowController::HandleOpenChat(const KXOpenChat& notice) {
    m_chattingViewController->setItem(notice.node);
    onOpenChat();
}

void KXMainWindowController::handleAppSelectChange(const KXAppSelectionDidChange& notice) {
    m_appInfoCtrl->setItem(notice.app);
    m_mainRightView.setStatus(7);
}

void KXMainWindowController::handletabItemSelectChange(const KXTabItemSelectionDidChange& notice) {
    onOrganationTabChange(notice.index);
}

void KXMainWindowController::onOrganationTabChange(std::int64_t index) {
    m_selectTabIndex = index;
    // The tab's selection and the status it shows; the member list and the
    // application card keep the item their own selection gave them.
    platform::ObjectRef selected;
    int status = 0;
    switch (index) {
    case 0:
        selected = m_organzationCtrl->selectedItem();
        status = 4;
        break;
    case 1:
        selected = m_groupsCtrl->selectedItem();
        status = 6;
        break;
    case 2:
        selected = m_friendsCtrl->selectedItem();
        status = 4;
        break;
    case 3:
        selected = appListSelectedItem();
        status = 7;
        break;
    default: return;
    }
    if (!selected) {
        m_mainRightView.onShowBackView(2, true);
        return;
    }
    if (status == 4) m_buddyInfoViewCtrl->setItem(selected);
    m_mainRightView.setStatus(status);
}

void KXMainWindowController::HandleShowfileTransferWindowNotification(const KXShowFileTransferWindow&) {
    showFiletransferWindow();
}

void KXMainWindowController::showFiletransferWindow() { m_fileTransferWindowCtrl->showWindow(); }

platform::ObjectRef KXMainWindowController::appListSelectedItem() const {
    return m_appListCtrl ? m_appListCtrl->selectedItem() : nullptr;
}

// ---- the presence ----

void KXMainWindowController::setupStatusMenu() { m_presence->setupStatusMenu(); }
void KXMainWindowController::showStatusMenu() { m_presence->showStatusMenu(); }
void KXMainWindowController::onUserOnline() { m_presence->onUserOnline(); }
void KXMainWindowController::onUserBusy() { m_presence->onUserBusy(); }
void KXMainWindowController::onUserAway() { m_presence->onUserAway(); }
void KXMainWindowController::onUserHide() { m_presence->onUserHide(); }
void KXMainWindowController::onUserOffline() { m_presence->onUserOffline(); }
void KXMainWindowController::onUserLogOut() { m_presence->onUserLogOut(); }
void KXMainWindowController::doUserOnline() { m_presence->doUserOnline(); }
void KXMainWindowController::doUserBusy() { m_presence->doUserBusy(); }
void KXMainWindowController::doUserAway() { m_presence->doUserAway(); }
void KXMainWindowController::doUserHide() { m_presence->doUserHide(); }
void KXMainWindowController::doUserOffline() { m_presence->doUserOffline(); }
void KXMainWindowController::onUserLogIn() { m_presence->onUserLogIn(); }
void KXMainWindowController::showUserInfo() { m_presence->showUserInfo(); }

// ---- the notices ----

void KXMainWindowController::handleReviceFile(const KXFileMessageDidArrive& notice) {
    m_notices->handleReviceFile(notice);
}

void KXMainWindowController::handleNewMailRecved(const KXMailDidArrive& notice) {
    m_notices->handleNewMailRecved(notice);
}

void KXMainWindowController::handleOfflineFileReceived(const KXOfflineFileDelivered& notice) {
    m_notices->handleOfflineFileReceived(notice);
}

void KXMainWindowController::handledownloadFinishedNotification(const KXDownloadFinished& notice) {
    m_notices->handledownloadFinishedNotification(notice);
}

void KXMainWindowController::handleuUploadError(const KXUploadFailed& notice) { m_notices->handleuUploadError(notice); }

void KXMainWindowController::handleuUploadNotExistError(const KXUploadFileMissing& notice) {
    m_notices->handleuUploadNotExistError(notice);
}

void KXMainWindowController::handleUploadCancel(const KXUploadCancelled& notice) {
    m_notices->handleUploadCancel(notice);
}

void KXMainWindowController::handleUploadFinished(const KXUploadFinished& notice) {
    m_notices->handleUploadFinished(notice);
}

void KXMainWindowController::handleDownloadCancel(const KXDownloadCancelled& notice) {
    m_notices->handleDownloadCancel(notice);
}

void KXMainWindowController::handleDownloadError(const KXDownloadFailed& notice) {
    m_notices->handleDownloadError(notice);
}

void KXMainWindowController::OnUnReadMailNum(std::int64_t count) { m_notices->OnUnReadMailNum(count); }

void KXMainWindowController::openSelfMail() { m_notices->openSelfMail(); }

void KXMainWindowController::alertEnded(int returnCode) {
    if (returnCode == 1) openSelfMail();
}

void KXMainWindowController::showUserNotificationCenter(int kind, const BannerEvent& event) {
    m_notices->showUserNotificationCenter(kind, event);
}

void KXMainWindowController::onReplyMessage(const std::string& text, const std::string& jid, std::uint64_t chatType) {
    m_notices->onReplyMessage(text, jid, chatType);
}

void KXMainWindowController::didActivateUserNotification(const KXUserNotification& notification) {
    m_notices->didActivateUserNotification(notification);
}

// ---- the sending ----

bool KXMainWindowController::onSendMessage(const KXRichTextContent& text) { return m_sending->onSendMessage(text); }

void KXMainWindowController::onshowMessageTips(const std::string& text) { m_sending->onshowMessageTips(text); }

std::optional<std::string> KXMainWindowController::convertMessage(const KXRichTextContent& text,
                                                                  std::vector<std::string>& piclist) {
    return m_sending->convertMessage(text, piclist);
}

void KXMainWindowController::handleSendFile(const KXSendFiles& notice) { m_sending->handleSendFile(notice); }

void KXMainWindowController::makeFilesMessage(std::vector<std::string> files, std::shared_ptr<KXContactData> contact) {
    m_sending->makeFilesMessage(std::move(files), std::move(contact));
}

void KXMainWindowController::handleuploadFinished(const KXUploadFinished& notice) {
    m_sending->handleuploadFinished(notice);
}

void KXMainWindowController::onSendFile(const KXFileTransfer& transfer) { m_sending->onSendFile(transfer); }
