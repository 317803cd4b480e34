// The kx program: the Qt application and its main loop, one instance per
// session, the application delegate's start-up and the login window; the
// main window (app/main) follows the first login.
#include <QApplication>
#include <QEvent>
#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/main/widgets/kxmainwindow.h"
#include "app/main/widgets/kxmainwindowshell.h"
#include "app/shell/kxalertqueue.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxlocalized.h"
#include "app/shell/kxlogincore.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxqtmainloop.h"
#include "app/shell/kxqueueshellalerts.h"
#include "app/shell/kxquitsignals.h"
#include "app/shell/kxrelauncher.h"
#include "app/shell/kxserveroption.h"
#include "app/shell/kxsingleinstance.h"
#include "app/shell/kxsoundhelper.h"
#include "app/shell/widgets/kxalertsheetpresenter.h"
#include "app/shell/widgets/kxloginview.h"
#include "app/shell/widgets/kxqtsoundplayer.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"

namespace {

// With KX_REPORT_FIRST_PAINT=1 in the environment, kx writes "first-paint"
// on its standard output once the login window's first paint has been
// handled (the start-up benchmark waits for that line); nothing otherwise.
class KXFirstPaintReporter final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    std::fputs("first-paint\n", stdout);
                    std::fflush(stdout);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    // Every way out goes through the delegate's quit path.
    QApplication::setQuitOnLastWindowClosed(false);
    int status = 0;
    {
        KXQtMainLoop mainLoop;
        // Installed before anything reaches KXCoreManager::sharedInstance(),
        // so the core's timers and posts go to Qt's loop from the start.
        platform::MainLoop::install(&mainLoop);

        const KXServerOption option = kxParseServerOption(std::vector<std::string>(argv, argv + argc));
        if (!option.error.empty()) {
            std::cerr << "kx: " << option.error << '\n';
            platform::MainLoop::uninstall(&mainLoop);
            return 2;
        }

        KXSingleInstance instance;
        if (!instance.claim()) {
            if (!instance.errorString().isEmpty()) {
                std::cerr << "kx: " << instance.errorString().toStdString() << '\n';
                status = 1;
            }
            platform::MainLoop::uninstall(&mainLoop);
            return status;
        }
        if (option.given) kxApplyServerOption(option, platform::UserDefaults::standardUserDefaults());
        // The core's texts (the reserved root names) come from the same table.
        KXLocalized::installInCore();
        KXSoundHelper::setPlayer(std::make_shared<KXQtSoundPlayer>());

        // Every alert goes through the process's queue: sheets on the main
        // window one at a time, the others standing on their own.
        KXAlertQueue::shared().setPresenter(std::make_shared<KXAlertSheetPresenter>());
        KXQueueShellAlerts alerts(KXAlertQueue::shared());
        KXProcessRelauncher relauncher;
        KXAppDelegate* delegatePointer = nullptr;
        KXAppDelegate::Environment environment;
        environment.alerts = &alerts;
        environment.relauncher = &relauncher;
        environment.makeMainWindow = [&delegatePointer, &alerts] {
            auto window = std::make_unique<KXMainWindowShell>([&delegatePointer] { delegatePointer->terminate(); },
                                                              [&delegatePointer] { delegatePointer->switchAccount(); });
            alerts.setMainWindow(window->window());
            return window;
        };
        environment.quitApplication = [] { QCoreApplication::quit(); };
        environment.releaseSingleInstance = [&instance] { instance.release(); };

        KXAppDelegate delegate(environment);
        delegatePointer = &delegate;
        delegate.init();

        KXCoreLoginCore core;
        KXLoginWindow::Environment loginEnvironment;
        loginEnvironment.core = &core;
        loginEnvironment.alerts = &alerts;
        loginEnvironment.appDelegate = &delegate;
        KXLoginWindow login(loginEnvironment);
        KXloginView loginView(&login);
        login.setView(&loginView);
        KXFirstPaintReporter firstPaint;
        const char* reportFirstPaint = std::getenv("KX_REPORT_FIRST_PAINT");
        if (reportFirstPaint && std::string(reportFirstPaint) == "1") loginView.installEventFilter(&firstPaint);
        delegate.setMainWin(&login);

        KXQuitSignals quitSignals([&delegate] { delegate.terminate(); });
        instance.setReopenHandler([&delegate, &loginView] {
            if (loginView.isVisible()) {
                loginView.showWindow();
                return;
            }
            delegate.applicationShouldHandleReopen(false);
        });

        login.awakeFromNib();
        delegate.applicationDidFinishLaunching();
        status = QApplication::exec();
        // No sound effect outlives the application object.
        KXSoundHelper::setPlayer(nullptr);
        // Nor an alert.
        KXAlertQueue::shared().setPresenter(nullptr);
        // Work posted from now on is held by the front, not sent to a loop
        // that is going away.
        platform::MainLoop::uninstall(&mainLoop);
    }
    return status;
}
