// The kx program: the Qt application and its main loop, one instance per
// session, the application delegate's start-up and the login window; the
// main window (app/main) follows the first login. `kx --version` prints the
// build's version and build number and ends, without a display, as
// `kx --help` does with the options.
#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QWidget>

#include <malloc.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/chat/kxchatparts.h"
#include "app/chat/kxpictureloader.h"
#include "app/chat/widgets/kxscreencapturedesktop.h"
#include "app/common/kxalertqueue.h"
#include "app/common/kxdesktopbus.h"
#include "app/common/kxdesktopopener.h"
#include "app/common/kxlocalized.h"
#include "app/common/kxsoundhelper.h"
#include "app/common/kxsystemeventsource.h"
#include "app/common/widgets/kxalertsheetpresenter.h"
#include "app/common/widgets/kxapplicationicon.h"
#include "app/filetransfer/kxfiletransfersession.h"
#include "app/main/kxdesktopeventwatcher.h"
#include "app/main/kxdocktile.h"
#include "app/main/kxlauncherentry.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxmainwindownotices.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/main/widgets/kxcontactsviews.h"
#include "app/main/widgets/kxdesktopinputevents.h"
#include "app/main/widgets/kxmainwindow.h"
#include "app/main/widgets/kxmainwindowpanes.h"
#include "app/main/widgets/kxmainwindowshell.h"
#include "app/main/widgets/kxstatusmenuwidget.h"
#include "app/main/widgets/kxtrayicon.h"
#include "app/main/widgets/kxtraynotificationfallback.h"
#include "app/shell/kxappdelegate.h"
#include "app/shell/kxappstorealerts.h"
#include "app/shell/kxbuildversion.h"
#include "app/shell/kxhotkeyservice.h"
#include "app/shell/kxhotkeyviewcontroller.h"
#include "app/shell/kxlogincore.h"
#include "app/shell/kxloginwindow.h"
#include "app/shell/kxmainloopwatch.h"
#include "app/shell/kxqtmainloop.h"
#include "app/shell/kxqueueshellalerts.h"
#include "app/shell/kxquitsignals.h"
#include "app/shell/kxrelauncher.h"
#include "app/shell/kxserveroption.h"
#include "app/shell/kxsettingwindowcontroller.h"
#include "app/shell/kxsingleinstance.h"
#include "app/shell/widgets/kxapplicationstyle.h"
#include "app/shell/widgets/kxcaretblinktimeout.h"
#include "app/shell/widgets/kxdesktoplauncher.h"
#include "app/shell/widgets/kxdesktopwindowservices.h"
#include "app/shell/widgets/kxhotkeywindowhandlers.h"
#include "app/shell/widgets/kxloginview.h"
#include "app/shell/widgets/kxmenuaboutwindowwidget.h"
#include "app/shell/widgets/kxqtsoundplayer.h"
#include "app/shell/widgets/kxsecondarywindowkeys.h"
#include "app/shell/widgets/kxx11hotkeyservice.h"
#include "app/storage/kxcontactstorage.h"
#include "app/storage/services/kximagedecoder.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/xmppproxy.h"
#include "core/services/curlproxy.h"
#include "platform/desktopevents.h"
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

// Whether the environment sets `name` to "1" (the tests' and benchmarks'
// reports).
bool kxEnvironmentFlagSet(const char* name) {
    const char* value = std::getenv(name);
    return value && std::string(value) == "1";
}

// With KX_REPORT_PAINTS=1 in the environment, kx writes one line on its
// standard output for each paint event a widget handles: "paint", the object
// name of the widget's window (its class when it has none), then the
// widget's class and object name (the idle journeys count the main window's
// lines). Nothing is watched otherwise.
class KXPaintReporter final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
        const auto* widget = static_cast<QWidget*>(watched);
        const QWidget* window = widget->window();
        const QString windowName = window->objectName().isEmpty()
                                       ? QString::fromLatin1(window->metaObject()->className())
                                       : window->objectName();
        std::printf("paint %s %s %s\n", qPrintable(windowName), widget->metaObject()->className(),
                    qPrintable(widget->objectName()));
        std::fflush(stdout);
        return false;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    // Answered before Qt looks for a display.
    if (kxAsksForVersion(std::vector<std::string>(argv, argv + argc))) {
        std::cout << kxVersionLine() << std::endl;
        return 0;
    }
    if (kxAsksForHelp(std::vector<std::string>(argv, argv + argc))) {
        std::cout << kxHelpText() << std::flush;
        return 0;
    }
    // A block of a megabyte or more (a long received body and its copies
    // on the way through the core's queues) is mapped on its own and given
    // back when it is freed: with the allocator's sliding threshold, one
    // freed 10 MB body raised it, and the next ones stayed resident in the
    // queue threads' arenas.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // The core writes what it decides on its own (a discussion's lines
    // dropped unconfirmed, a journal it cannot write) to the system log;
    // each line goes to kx's standard error too, where a terminal or a
    // journey's log reads it.
    ::openlog("kx", LOG_PID | LOG_PERROR, LOG_USER);
    QApplication application(argc, argv);
    // No picture a colleague sends is decoded beyond the chat's bounds, by
    // whichever decoder of Qt's reads it.
    kxSetPictureAllocationLimit();
    // The style Qt chose; the icons a sign-in shows are read without loading
    // every image plugin.
    QApplication::setStyle(new KXApplicationStyle(QStyleFactory::create(QApplication::style()->name())));
    KXPaintReporter paintReporter;
    if (kxEnvironmentFlagSet("KX_REPORT_PAINTS")) application.installEventFilter(&paintReporter);
    QCoreApplication::setApplicationVersion(QString::fromStdString(kxApplicationVersion()));
    // The desktop ties the windows, banners and the launcher's count to the
    // installed entry kx.desktop; windows and the tray show its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("kx"));
    QApplication::setWindowIcon(kxApplicationIcon());
    // Window titles and dialogs name the program "KX", not its file "kx".
    QGuiApplication::setApplicationDisplayName(QStringLiteral("KX"));
    // Every way out goes through the delegate's quit path.
    QApplication::setQuitOnLastWindowClosed(false);
    // A caret left alone stops blinking, so an untouched kx draws nothing.
    KXCaretBlinkTimeout caretBlink;
    int status = 0;
    KXProcessRelauncher relauncher;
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
            } else {
                // The running kx was asked to come to the front; what this
                // start was given stays unused, and a script learns it.
                std::cerr << kxAlreadyRunningText(option) << std::flush;
                if (option.given || option.pictureServerGiven) status = 1;
            }
            platform::MainLoop::uninstall(&mainLoop);
            return status;
        }
        kxApplyServerOption(option, platform::UserDefaults::standardUserDefaults());
        if (const auto keepAlive = kxParseKeepAlive(std::getenv("KX_KEEPALIVE_SECONDS")))
            XmppProxy::instance()->setKeepAlive(keepAlive->first, keepAlive->second);
        if (const auto floor = kxParsePictureDiskFloor(std::getenv("KX_PICTURE_DISK_FLOOR_MB"))) {
            CurlProxy::Settings pictures = CurlProxy::instance().settings();
            pictures.diskFloor = *floor;
            CurlProxy::instance().setSettings(pictures);
        }
        // The core's texts (the reserved root names) come from the same table.
        KXLocalized::installInCore();
        // A received line is receipted once the history holds it: the
        // service stops delivering a receipted line.
        XmppProxy::instance()->setReceiptsAwaitStorage(true);
        KXServiceCenter::defualtCenter().getService<KXMessageService>()->setReceivedLineStorage(
            XmppProxy::instance().get());
        // A line typed here leaves the core's journal once it is confirmed
        // and the history holds it: a kill in between leaves it to the next
        // sign-in, never lost from the history.
        XmppProxy::instance()->setSentLinesAwaitStorage(true);
        KXServiceCenter::defualtCenter().getService<KXMessageService>()->setSentLineStorage(
            XmppProxy::instance().get());
        // The history keeps each own line as not yet confirmed until the
        // core hears that it arrived.
        XmppProxy::instance()->setSentLineArrivals(KXServiceCenter::defualtCenter().getService<KXMessageService>());
        // Transfers made from now on (and those restored at login) run on
        // the offline-file engine.
        KXFileTransferEngineSessions::install();
        KXSoundHelper::setPlayer(std::make_shared<KXQtSoundPlayer>());
        // Global hot keys where the desktop offers them (X11); elsewhere
        // every hot key is refused and logged.
        std::unique_ptr<KXX11HotKeyService> hotKeyService = KXX11HotKeyService::create();
        KXHotKeyService::install(hotKeyService.get());
        kxInstallMenuAboutWindowWidget();

        // Every alert goes through the process's queue: sheets on the main
        // window one at a time, the others standing on their own.
        KXAlertQueue::shared().setPresenter(std::make_shared<KXAlertSheetPresenter>());
        KXQueueShellAlerts alerts(KXAlertQueue::shared());
        // Pages (webmail, applications, the update download), links and
        // pictures go to the desktop's default programs; one that no program
        // takes is named in an alert.
        KXDesktopProgramLauncher desktopLauncher;
        KXDesktopOpener desktopOpener(desktopLauncher, alerts);
        KXDesktopOpener::install(&desktopOpener);
        // The screen capture (X11; elsewhere its start shows an alert).
        kxInstallScreenCapture(&alerts);
        KXDesktopWindowServices windowServices;
        KXMainWindowController::Environment mainWindowEnvironment;
        mainWindowEnvironment.enableHotkeys = [] { KXHotKeyViewController::shareInstance().enableHotkey(); };
        // Refused file sends show their sheets on the main window.
        mainWindowEnvironment.alerts = &alerts;
        mainWindowEnvironment.settings = &KXSettingWindowController::shareInstance();
        KXContactsParts::Services contactsServices;
        contactsServices.alerts = &alerts;
        mainWindowEnvironment.parts = std::make_shared<KXChatParts>(contactsServices);
        KXMainWindowController::setSharedEnvironment(std::move(mainWindowEnvironment));
        // With KX_WATCH_MAIN_LOOP=SECONDS, a watchdog on the main loop writes
        // its longest stalls and the main window's first paint on standard
        // output until SECONDS after that paint (for the benchmarks); with
        // KX_WATCH_MAIN_LOOP_HEAP set, its heap figures too.
        std::unique_ptr<KXMainLoopWatch> loopWatch;
        if (const auto length = KXMainLoopWatch::lengthFromText(std::getenv("KX_WATCH_MAIN_LOOP"))) {
            KXMainLoopWatch::Timing timing;
            timing.heap = std::getenv("KX_WATCH_MAIN_LOOP_HEAP") != nullptr;
            loopWatch = std::make_unique<KXMainLoopWatch>(
                *length,
                [](const std::string& line) {
                    std::fputs((line + "\n").c_str(), stdout);
                    std::fflush(stdout);
                },
                timing);
            loopWatch->start();
        }
        KXAppDelegate* delegatePointer = nullptr;
        QSystemTrayIcon* trayPointer = nullptr;
        KXTrayIcon* trayIconPointer = nullptr;
        std::unique_ptr<KXTrayNotificationFallback> bannerFallback;
        KXAppDelegate::Environment environment;
        environment.alerts = &alerts;
        environment.relauncher = &relauncher;
        environment.windowServices = &windowServices;
        environment.makeMainWindow = [&delegatePointer, &alerts, &trayPointer, &trayIconPointer, &bannerFallback,
                                      &loopWatch] {
            auto window = std::make_unique<KXMainWindowShell>([&delegatePointer] { delegatePointer->terminate(); },
                                                              [&delegatePointer] { delegatePointer->switchAccount(); });
            if (loopWatch) loopWatch->watchFirstPaint(window->window());
            alerts.setMainWindow(window->window());
            kxInstallContactsViews(*window->window(), window->controller());
            kxInstallChatViews(*window->window(), window->controller());
            kxInstallFileTransferWindow(window->controller(), window->window());
            // Signed in: the settings window shows all its pages from now on.
            KXSettingWindowController::shareInstance().setIsOnlyNetWorkSetting(false);
            kxConnectHotKeysToMainWindow(KXHotKeyViewController::shareInstance(), window->window());
            KXStatusMenuWidget* statusMenu =
                kxAddStatusMenu(window->window()->menuBar(), *delegatePointer, window->applicationMenu());
            // The capture item shows the capture hot key's combination: the
            // one registered with the window (above) and each one recorded.
            const auto showCaptureShortcut = [statusMenu = QPointer<KXStatusMenuWidget>(statusMenu),
                                              &trayIconPointer](const std::string& text) {
                if (statusMenu) statusMenu->setScreenCaptureShortcut(text);
                if (trayIconPointer) trayIconPointer->menu().setScreenCaptureShortcut(text);
            };
            KXHotKeyViewController& hotKeys = KXHotKeyViewController::shareInstance();
            const KXHotKey* snip = hotKeys.hotKey(KXHotKeyRecorder::Snip);
            showCaptureShortcut(snip ? snip->shortcutText() : std::string());
            hotKeys.setScreenCaptureShortcutHandler(showCaptureShortcut);
            // Closing the window hides it while the tray can open it again;
            // the title carries the unread total while no tray shows it.
            const auto trayShown = [&trayIconPointer] { return trayIconPointer && trayIconPointer->isShown(); };
            window->window()->setTrayShown(trayShown);
            window->window()->setUnreadShownBeside(trayShown);
            // The unread total beside the application: tray icon and launcher.
            QObject::connect(&window->sessionList(), &KXSessionListController::unreadTotalChanged,
                             [](qint64 total) { KXDockTile::shared().setUnreadTotal(total); });
            // Banners no notification server takes show on the tray icon.
            bannerFallback = std::make_unique<KXTrayNotificationFallback>(
                trayPointer, &KXMainWindowNotices::of(window->controller()).bannerCenter());
            return window;
        };
        environment.quitApplication = [] { QCoreApplication::quit(); };
        environment.releaseSingleInstance = [&instance] { instance.release(); };

        KXAppDelegate delegate(environment);
        delegatePointer = &delegate;
        delegate.init();

        // The desktop's system events (sleep, wake, lock, screen saver,
        // display sleep and wake, network changes) and input (idle time),
        // for the availability and the automatic status; in place before the
        // delegate starts.
        KXDesktopEventWatcher systemEvents;
        KXDesktopEventWatcher::Options systemEventOptions;
        systemEventOptions.watchNetwork = true;
        systemEvents.start(systemEventOptions);
        KXSystemEventSource::install(&systemEvents);
        KXDesktopInputEvents inputEvents;
        platform::DesktopEvents::install(&inputEvents);
        // The display's power is read with the idle time, on its poll.
        inputEvents.setDisplayPowerHandler(
            [&systemEvents](const std::optional<KXDisplayPowerState>& state) { systemEvents.displayPowerRead(state); });

        // The signature kept in the contacts' store from the account's last
        // sign-in goes with each sign-in.
        KXCoreLoginCore core([](const std::string& jid) {
            KXContactStorage* contacts = KXContactStorage::sharedInstance();
            const auto stored = contacts ? contacts->contactWithJID(jid) : std::nullopt;
            return stored ? stored->sigintext : std::string();
        });
        KXLoginWindow::Environment loginEnvironment;
        loginEnvironment.core = &core;
        loginEnvironment.alerts = &alerts;
        loginEnvironment.appDelegate = &delegate;
        KXLoginWindow login(loginEnvironment);
        KXloginView loginView(&login);
        login.setView(&loginView);
        KXFirstPaintReporter firstPaint;
        if (kxEnvironmentFlagSet("KX_REPORT_FIRST_PAINT")) loginView.installEventFilter(&firstPaint);
        delegate.setMainWin(&login);

        // A main thread that does not answer a quit signal does not keep
        // kx alive: the backstop ends it once the line journal is flushed
        // and the stores' unsaved writes are in their journals or named in
        // the log as lost.
        KXQuitSignals quitSignals([&delegate] { delegate.terminateBySignal(); }, nullptr, KXQuitSignals::kBackstop,
                                  [] {
                                      XmppProxy::instance()->flushLines();
                                      KXAppStoreAlerts::logUnstoredWrites();
                                  });
        // Escape and Ctrl+W close the windows beside the main window.
        KXSecondaryWindowKeys secondaryWindowKeys([&loginView](const QWidget* window) {
            return window == &loginView || dynamic_cast<const KXMainWindow*>(window) != nullptr;
        });
        application.installEventFilter(&secondaryWindowKeys);
        instance.setReopenHandler([&delegate, &loginView] {
            if (loginView.isVisible()) {
                loginView.showWindow();
                return;
            }
            delegate.applicationShouldHandleReopen(false);
        });

        // Beside the windows: the tray icon (the status menu, reopening, the
        // unread total) and the launcher entry's count.
        KXTrayIcon tray(delegate);
        tray.show();
        trayPointer = &tray.trayIcon();
        trayIconPointer = &tray;
        KXLauncherEntry launcher(KXDesktopBus::session());
        KXDockTile::shared().addView(&launcher);

        login.awakeFromNib();
        delegate.applicationDidFinishLaunching();
        // The main window's search field loads the style's clear-button icon
        // on first use: some 60 ms that made the longest stall of the
        // sign-in while it loaded every image plugin. Loaded once the login
        // window is up, it is ready when the main window is made.
        QTimer::singleShot(300, [] { (void)QApplication::style()->standardIcon(QStyle::SP_LineEditClearButton); });
        status = QApplication::exec();
        quitSignals.loopEnded();
        // A picture still decoding gives up: the way out waits for none.
        kxStopImageDecoding();
        // Every line handed over is on the disk before the process goes.
        XmppProxy::instance()->flushLines();
        KXDockTile::shared().removeView(&launcher);
        platform::DesktopEvents::install(nullptr);
        KXSystemEventSource::install(nullptr);
        // No sound effect outlives the application object.
        KXSoundHelper::setPlayer(nullptr);
        // Nor an opened page.
        KXDesktopOpener::install(nullptr);
        // Nor an alert.
        KXAlertQueue::shared().setPresenter(nullptr);
        // Nor a key grab.
        KXHotKeyService::install(nullptr);
        // Nor a capture window.
        kxUninstallScreenCapture();
        hotKeyService.reset();
        // Work posted from now on is held by the front, not sent to a loop
        // that is going away.
        platform::MainLoop::uninstall(&mainLoop);
    }
    // A change of account: the program runs again in this process, once
    // everything this run writes is written.
    if (relauncher.asked()) {
        platform::UserDefaults::standardUserDefaults().synchronize();
        relauncher.replaceProcessIfAsked();
    }
    return status;
}
