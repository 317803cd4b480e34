/*
 * Holds one log sink and one alert handler for the whole process, both guarded by the same mutex.
 * A log line goes to the sink on the calling thread. An alert is first written as a log line
 * there, then posted to the main loop, where the handler gets it. Each hook is copied under the
 * lock and called after it is released, so a hook may itself log or install another hook without
 * deadlock.
 */
#include "app/storage/storagelog.h"

#include <mutex>

#include "core/utility/trace.h"
#include "platform/mainloop.h"

namespace storage {
namespace {

// Built on first use, so code running during static initialisation can already log or install a
// hook.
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

void postAlert(const Alert& alert) {
    std::string line = std::string("alert: ") + toString(alert.kind) + " " + alert.path;
    if (!alert.asidePath.empty()) line += " -> " + alert.asidePath;
    // Tests whether a count is present, not its value: a count of 0 is still written.
    if (alert.recovered) line += ", " + std::to_string(*alert.recovered) + " rows recovered";
    if (!alert.detail.empty()) line += ": " + alert.detail;
    log(line);
    // The handler is looked up on the main thread, so one installed after
    // the post still sees the alert.
    platform::MainLoop::instance().post([alert] {
        AlertHandler handler;
        {
            std::lock_guard lock(hookMutex());
            handler = installedAlertHandler();
        }
        if (handler) handler(alert);
    });
}

const char* toString(Alert::Kind kind) {
    switch (kind) {
    case Alert::Kind::FolderUnusable: return "folder-unusable";
    case Alert::Kind::FileUnusable: return "file-unusable";
    case Alert::Kind::CannotWrite: return "cannot-write";
    case Alert::Kind::ReadingBack: return "reading-back";
    case Alert::Kind::WritesAgain: return "writes-again";
    case Alert::Kind::SetAside: return "set-aside";
    case Alert::Kind::FileGone: return "file-gone";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

}  // namespace storage
