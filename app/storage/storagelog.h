#pragma once
// Where the storage layer reports what it cannot hand back to a caller:
// log lines (failed jobs, failed commits, dropped writes) and user alerts
// (a store that cannot be opened). Both hooks may be replaced at any time,
// from any thread; tests install their own to observe them.
#include <functional>
#include <string>

namespace storage {

using LogSink = std::function<void(const std::string& line)>;
using AlertHandler = std::function<void(const std::string& message)>;

// The default sink writes trace lines; an empty sink restores it.
void setLogSink(LogSink sink);
void log(const std::string& line);

// The application shows alerts; until it installs its handler an alert is
// only logged.
void setAlertHandler(AlertHandler handler);
// Posts the alert to the main loop from any thread; the handler runs there.
void postAlert(const std::string& message);

}  // namespace storage
