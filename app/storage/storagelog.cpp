#include "app/storage/storagelog.h"

#include <mutex>

#include "core/utility/trace.h"
#include "platform/mainloop.h"

namespace storage {
namespace {

std::mutex& hookMutex() {
    static std::mutex mutex;
    return mutex;
}
LogSink& installedSink() {
    static LogSink sink;
    return sink;
}
AlertHandler& installedAlertHandler() {
    static AlertHandler handler;
    return handler;
}

}  // namespace

void setLogSink(LogSink sink) {
    std::lock_guard lock(hookMutex());
    installedSink() = std::move(sink);
}

void log(const std::string& line) {
    LogSink sink;
    {
        std::lock_guard lock(hookMutex());
        sink = installedSink();
    }
    if (sink)
        sink(line);
    else
        kxTrace("[storage] " + line);
}

void setAlertHandler(AlertHandler handler) {
    std::lock_guard lock(hookMutex());
    installedAlertHandler() = std::move(handler);
}

void postAlert(const std::string& message) {
    log("alert: " + message);
    // The handler is looked up on the main thread, so one installed after
    // the post still sees the alert.
    platform::MainLoop::instance().post([message] {
        AlertHandler handler;
        {
            std::lock_guard lock(hookMutex());
            handler = installedAlertHandler();
        }
        if (handler) handler(message);
    });
}

}  // namespace storage
