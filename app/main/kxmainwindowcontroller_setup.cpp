// The main window controller's window: wiring the panes, the set-up after
// loading (side bar, search field, delegates, first loads), showing it, and
// the geometry of the split between the panes.
#include <algorithm>

#include "app/common/kxappstatusservices.h"
#include "app/common/kxchattingpane.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxmainwindowcore.h"
#include "app/main/kxmainwindowstores.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/delegateprotocols.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"

namespace {

// The core's custom-query events (the unread mail count) for the controller.
class KXMainWindowCustomIqReceiver final : public RVCustomIqProtocol {
public:
    explicit KXMainWindowCustomIqReceiver(KXMainWindowController* controller) : m_controller(controller) {}
    void OnUnReadMailNum(std::int64_t count) override { m_controller->OnUnReadMailNum(count); }

private:
    KXMainWindowController* m_controller;
};

}  // namespace

void KXMainWindowController::setWindow(KXMainWindowView* window) {
    m_window = window;
    m_windowLoaded = false;
    if (m_window) awakeFromNib();
}

void KXMainWindowController::awakeFromNib() {
    // The session list fills the left pane; the right pane shows its views.
    m_mainRightView.setDisplay(m_window ? m_window->rightPaneDisplay() : nullptr);
    m_leftPane = KXMainWindowView::LeftPane::Sessions;
    if (m_window) m_window->showLeftPane(m_leftPane);
    if (m_env.installCustomIqDelegate) {
        // The event centre holds it weakly; the controller keeps it.
        m_customIqDelegate = std::make_shared<KXMainWindowCustomIqReceiver>(this);
        imXmppDelegateCenter::instance()->setCustomIqDelegate(m_customIqDelegate);
    }
    m_selectTabIndex = 0;
    if (m_env.enableHotkeys) m_env.enableHotkeys();
    // The spinner: hidden and stopped.
    m_isIndicatorStart = false;
    if (m_window) m_window->setStatusIndicatorRunning(false);
}

void KXMainWindowController::windowDidLoad() {
    if (!m_window || m_windowLoaded) return;
    m_windowLoaded = true;
    KXServiceCenter& center = serviceCenter();
    // Side bar: the sessions tab highlighted, no mail badge, the own picture
    // and the presence.
    m_window->setSessionTabHighlighted(true);
    m_window->setMailBadge(false, 0);
    reloadUserHeadImage();
    m_window->setStatusButtonImage(center.currentStatusImage());
    // The search field sits above the left pane, as wide as it.
    m_userSearchCtrl->setPosition(0, kTitleBarHeight);
    m_userSearchCtrl->setWidth(m_window->leftPaneWidth());
    m_userSearchCtrl->setDelegate(this);
    m_window->setSearchFieldWidth(m_window->leftPaneWidth());
    m_sessions->attachDelegate();
    // Return in the chat input reaches the sending.
    m_chattingViewController->setTypingLogicDelegate(this);
    m_alive.postWhileAlive([this] { loadContactData(); });
    const std::string jid = GlobalConfig::userToJid(center.currentLoginUserName());
    m_alive.postWhileAliveAfter(kMailAndVCardDelay, [this, jid] { core().requestMailParaAndFetchVCard(jid); });
    // Before a chat can page its history in. Lines that went again without
    // the core's journal are said in their conversations.
    m_env.stores->takeInUnconfirmedLines([this, alive = m_alive.weak()](const LinesLeftSent& sent) {
        if (!alive.expired()) m_sending->linesLeftNotKept(sent);
    });
    m_env.stores->loadSessionList();
    // The login window has gone: its animation ends.
    m_alive.postWhileAlive([this] {
        if (KXAppStatusServices* delegate = appDelegate()) delegate->orderOutLoginWindow();
    });
}

void KXMainWindowController::showWindow() {
    if (!m_window) return;
    windowDidLoad();
    m_window->showWindow();
}

// ---- split view ----

int KXMainWindowController::splitViewConstrainMinCoordinate(int proposedMinimum, int dividerIndex) {
    return dividerIndex == 0 ? proposedMinimum + kLeftPaneWidth : proposedMinimum;
}

int KXMainWindowController::splitViewConstrainMaxCoordinate(int proposedMaximum, int dividerIndex, int subviewCount) {
    return dividerIndex == subviewCount - 2 ? proposedMaximum - kRightPaneMinWidth : proposedMaximum;
}

std::pair<int, int> KXMainWindowController::splitViewDidResizeSubviews(int splitWidth) {
    // The left pane keeps its width; the right pane takes the rest, never
    // below zero.
    return {kLeftPaneWidth, std::max(0, splitWidth - kLeftPaneWidth - kDividerWidth)};
}
