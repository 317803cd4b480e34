/*
 * Keeps one process-wide opener behind a mutex and runs it from closures posted to the main loop.
 * The opener is looked up when the closure runs, so one installed after open() returned can still
 * serve that call.
 */
#include "platform/urlopener.h"

#include <iostream>
#include <mutex>

#include "platform/mainloop.h"

namespace platform {

namespace {

struct InstalledOpener {
    std::mutex mutex;
    UrlOpener::Opener opener;
};

InstalledOpener& installedOpener() {
    // Built on first use, so a setOpener() call during static initialization already finds a
    // constructed mutex.
    static InstalledOpener installed;
    return installed;
}

}  // namespace

void UrlOpener::setOpener(Opener opener) {
    auto& installed = installedOpener();
    std::lock_guard<std::mutex> lock(installed.mutex);
    installed.opener = std::move(opener);
}

void UrlOpener::open(const std::string& url) {
    MainLoop::instance().post([url] {
        Opener opener;
        {
            auto& installed = installedOpener();
            std::lock_guard<std::mutex> lock(installed.mutex);
            opener = installed.opener;
        }
        // Called outside the lock: an opener may replace itself.
        if (opener)
            opener(url);
        else
            std::cerr << "no URL opener installed; not opened: " << url << std::endl;
    });
}

}  // namespace platform
