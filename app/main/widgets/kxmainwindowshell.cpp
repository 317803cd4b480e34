// The main window as the application delegate sees it.
#include "app/main/widgets/kxmainwindowshell.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMenuBar>
#include <QTimer>

#include "app/common/kxtext.h"
#include "app/common/widgets/kxhoverimagebutton.h"
#include "app/common/widgets/kxmainwindowimages.h"
#include "app/main/kxapplistcontroller.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxmainwindownotices.h"
#include "app/main/kxmainwindowpresence.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/main/widgets/kxapplistwidget.h"
#include "app/main/widgets/kxmainleftview.h"
#include "app/main/widgets/kxmainwindow.h"
#include "app/main/widgets/kxpresencemenupopup.h"
#include "app/main/widgets/kxsessionlistview.h"

namespace {

// Only the alerts are filled in, and the other services keep their defaults. A null pointer is
// passed on as it is.
KXSessionListController::Services kxMainWindowShellSessionServices(KXShellAlerts* alerts) {
    KXSessionListController::Services services;
    services.alerts = alerts;
    return services;
}

}  // namespace

// The two list controllers are made before the window because its views keep working on them
// through bare pointers. The members are declared in that same order, so they are destroyed in
// reverse: the popup, then the window with its views, then the controllers those views point to.
// Keep that order when adding members.
KXMainWindowShell::KXMainWindowShell(std::function<void()> quit, std::function<void()> switchAccount,
                                     KXShellAlerts* alerts, KXMainWindowController* controller)
    : m_controller(controller ? *controller : KXMainWindowController::shareMainWindowController()),
      m_sessionList(std::make_unique<KXSessionListController>(kxMainWindowShellSessionServices(alerts))),
      m_appList(std::make_unique<KXAppListController>()) {
    m_window = std::make_unique<KXMainWindow>(m_controller);
    m_window->mainLeftView()->setSessionListView(new KXSessionListView(m_sessionList.get()));
    // The applications tab is hidden at first: its grid, whose tiles measure
    // their names in every font they need, is made on the next turn of the
    // loop rather than in the one that makes the window.
    QTimer::singleShot(0, m_window.get(), [window = m_window.get(), appList = m_appList.get()] {
        // The window is the timer's context object, so if it is destroyed before the loop turns,
        // this call is dropped and the two captured pointers are not used. While the window lives,
        // the application list controller lives too.
        window->mainLeftView()->setTabView(3, new KXAppListWidget(*appList));
    });
    QMenu* menu = m_window->menuBar()->addMenu(QStringLiteral("KX"));
    m_applicationMenu = menu;
    // The function is copied into the connection, so the entry does not reach back into the shell.
    // An empty function leaves the entry visible but without effect.
    QObject::connect(menu->addAction(QString::fromStdString(kxText("Switch account"))), &QAction::triggered,
                     m_window.get(), [switchAccount] {
                         if (switchAccount) switchAccount();
                     });
    menu->addSeparator();
    QAction* quitAction = menu->addAction(QString::fromStdString(kxText("Quit")));
    // Qt maps CTRL to the Command key on macOS, and the quit role below lets Qt move the entry to
    // the system's application menu there.
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction->setMenuRole(QAction::QuitRole);
    QObject::connect(quitAction, &QAction::triggered, m_window.get(), [quit] {
        if (quit) quit();
    });
    // The controller receives bare pointers and the shell keeps the ownership. Whatever is set
    // here has to be taken back in the destructor, because the controller is only referenced and
    // can outlive the shell.
    m_controller.setSessionListController(m_sessionList.get());
    m_controller.setAppListCtrl(m_appList.get());
    m_controller.setWindow(m_window.get());
    // The presence menu pops up under the presence button; banners and
    // notices draw their pictures like the side bar does.
    m_presencePopup = std::make_unique<KXPresenceMenuPopup>(m_window->statusBtn(), [](const std::string& name) {
        return QIcon(kxMainWindowImage(QString::fromStdString(name), 16));
    });
    KXMainWindowPresence::of(m_controller).setMenuPresenter(m_presencePopup.get());
    // This function captures nothing of the shell, so unlike the presenter and the window it may
    // stay set after the shell is gone.
    KXMainWindowNotices::of(m_controller).namedImage = [](const std::string& name) {
        return kxMainWindowImage(QString::fromStdString(name), 64).toImage();
    };
}

// The body runs before the members are destroyed, so the controller lets go of the presenter, the
// window and both lists while they still exist. Without this, the process-wide controller would be
// left with dangling pointers.
KXMainWindowShell::~KXMainWindowShell() {
    KXMainWindowPresence::of(m_controller).setMenuPresenter(nullptr);
    m_controller.setWindow(nullptr);
    m_controller.setSessionListController(nullptr);
    m_controller.setAppListCtrl(nullptr);
}

void KXMainWindowShell::showWindow() { m_controller.showWindow(); }

void KXMainWindowShell::setSignedInName(const std::string& name) {
    // The window keeps its title "KX"; the name goes on the own picture.
    const std::string profile = kxText("My Profile");
    // With untranslated texts a name N gives "N (My Profile)", and an empty name gives "My
    // Profile" without brackets.
    m_window->userBtn()->setToolTip(QString::fromStdString(name.empty() ? profile : name + " (" + profile + ")"));
}

// The calls from here to doUserHide go to the controller unchanged, whereas the two foot line
// setters after them go straight to the window.
void KXMainWindowShell::onReconnect() { m_controller.onReconnect(); }
void KXMainWindowShell::startStatusBtnAnimation() { m_controller.startStatusBtnAnimation(); }
void KXMainWindowShell::stopStatusBtnAnimation() { m_controller.stopStatusBtnAnimation(); }
bool KXMainWindowShell::isWindowLoaded() const { return m_controller.isWindowLoaded(); }
void KXMainWindowShell::onUserOnline() { m_controller.onUserOnline(); }
void KXMainWindowShell::onUserBusy() { m_controller.onUserBusy(); }
void KXMainWindowShell::onUserAway() { m_controller.onUserAway(); }
void KXMainWindowShell::onUserHide() { m_controller.onUserHide(); }
void KXMainWindowShell::onUserLogOut() { m_controller.onUserLogOut(); }
void KXMainWindowShell::doUserOffline() { m_controller.doUserOffline(); }
void KXMainWindowShell::openSelfMail() { m_controller.openSelfMail(); }
void KXMainWindowShell::doUserAway() { m_controller.doUserAway(); }
void KXMainWindowShell::doUserBusy() { m_controller.doUserBusy(); }
void KXMainWindowShell::doUserHide() { m_controller.doUserHide(); }

void KXMainWindowShell::setStoreWarning(const std::string& text) { m_window->setStoreWarning(text); }

void KXMainWindowShell::setConnectionNotice(const std::string& text) { m_window->setConnectionNotice(text); }
