// The kx program: the Qt application, its main loop and the first window.
#include <QApplication>

#include "app/shell/kxqtmainloop.h"
#include "app/shell/widgets/kxplaceholderwindow.h"
#include "platform/mainloop.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    int status = 0;
    {
        KXQtMainLoop mainLoop;
        // Installed before anything reaches KXCoreManager::sharedInstance(),
        // so the core's timers and posts go to Qt's loop from the start.
        platform::MainLoop::install(&mainLoop);
        KXPlaceholderWindow window;
        window.show();
        status = QApplication::exec();
        // Work posted from now on is held by the front, not sent to a loop
        // that is going away.
        platform::MainLoop::uninstall(&mainLoop);
    }
    return status;
}
